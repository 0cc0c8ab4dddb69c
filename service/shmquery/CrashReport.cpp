// shmquery's error log and the form of its crash report.
#include "service/shmquery/CrashReport.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/CrashHandler.h"

namespace orvan::shmquery {

namespace {

constexpr int kLogFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens the log for appending: the file already there (opened without
// O_CREAT, which the kernel's protection of sticky directories would refuse
// root for another user's file), or one this call creates exclusively and
// gives mode 0666, so that every user's shmquery can append to it whoever
// ran first.
int OpenLog(const char* path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, kLogFlags);
        if (fd != -1 || errno != ENOENT) return fd;
        fd = open(path, kLogFlags | O_CREAT | O_EXCL, 0666);
        if (fd != -1) {
            fchmod(fd, 0666);  // the file this call created, whatever the umask
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool AppendErrorsTo(const char* path) {
    const int fd = OpenLog(path);
    if (fd == -1) return false;
    // Only a plain file with one name: a hard link planted at the log's name
    // would make the caller (root among others) append to someone's file.
    // Root appends only to a log of its own: another user's file at the
    // log's name is that user's to fill.
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                  (geteuid() != 0 || info.st_uid == 0) && fcntl(fd, F_SETFL, O_APPEND) == 0 &&
                  dup2(fd, STDERR_FILENO) != -1;
    close(fd);
    return usable;
}

int CrashWordCount(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) return argc < 1 ? 0 : 1;
    const std::string_view command = argv[1];
    for (const std::string_view takesValue : {"unlock", "setlast", "RfTimer"}) {
        if (command.size() == takesValue.size() &&
            strncasecmp(command.data(), takesValue.data(), command.size()) == 0)
            return 2;
    }
    return argc < 3 ? argc : 3;
}

void KeepCrashWords(int argc, const char* const* argv) {
    orvan::KeepCrashWords(argc, argv, CrashWordCount(argc, argv),
                          {"\n[shmquery] ", true, " crashed!! argv[]= "});
}

}  // namespace orvan::shmquery
