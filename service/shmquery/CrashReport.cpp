// shmquery's error log and the form of its crash report.
#include "service/shmquery/CrashReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/common/CrashHandler.h"

namespace orvan::svc {

bool AppendErrorsTo(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd == -1) return false;
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  fcntl(fd, F_SETFL, O_APPEND) == 0 && dup2(fd, STDERR_FILENO) != -1;
    close(fd);
    return usable;
}

void KeepCrashWords(int argc, const char* const* argv) {
    crash::KeepCrashWords(argc, argv, crash::kMaxCrashWords,
                          {"\n[shmquery] ", true, " crashed!! argv[]= "});
}

}  // namespace orvan::svc
