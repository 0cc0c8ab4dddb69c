// shmquery's error log and crash report.
#include "CrashReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace orvan::svc {
namespace {

constexpr int kCrashWordCount = 4;
constexpr int kCrashWordSize = 1024;

int crargc = 0;
char crargv[kCrashWordCount][kCrashWordSize];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

void WriteAll(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void WriteText(const char* text) { WriteAll(text, std::strlen(text)); }

}  // namespace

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
    crargc = argc < kCrashWordCount ? argc : kCrashWordCount;
    for (int i = 0; i < crargc; ++i) {
        std::strncpy(crargv[i], argv[i] != nullptr ? argv[i] : "", kCrashWordSize - 1);
        crargv[i][kCrashWordSize - 1] = '\0';
    }
}

void InstallCrashHandler() {
    struct sigaction action {};
    action.sa_handler = hCrash;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void hCrash(int) {
    for (int signal : kCrashSignals) std::signal(signal, SIG_DFL);
    std::time_t now = std::time(nullptr);
    struct tm local {};
    char when[64] = "?\n";
    if (localtime_r(&now, &local) != nullptr) asctime_r(&local, when);
    WriteText("\n[shmquery] ");
    WriteText(when);
    WriteText(" crashed!! argv[]= ");
    for (int i = 0; i < crargc; ++i) {
        WriteText(crargv[i]);
        WriteText(" ");
    }
    WriteText("\n");
    _exit(0);
}

}  // namespace orvan::svc
