// The status-service crash report.
#include "CrashHandler.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace orvan::crash {
namespace {

// Copies the command-line words into static storage ahead of time, so the handler reads ready text
// and needs neither argv nor the heap. Until KeepCrashWords has run, a report is only a line end.
// WriteText resumes after partial writes and gives up on an error.
int crargc = 0;
char crargv[kMaxCrashWords][kCrashWordSize];
CrashLine crashLine{"", false, ""};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

void WriteText(const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void KeepCrashWords(int argc, const char* const* argv, int wordCount, const CrashLine& line) {
    if (wordCount > kMaxCrashWords) wordCount = kMaxCrashWords;
    // With argc 2 and wordCount 4, two words are kept; a negative result becomes zero below.
    crargc = argc < wordCount ? argc : wordCount;
    if (crargc < 0) crargc = 0;
    for (int i = 0; i < crargc; ++i) {
        std::strncpy(crargv[i], argv[i] != nullptr ? argv[i] : "", kCrashWordSize - 1);
        // strncpy writes no terminator when a word has 1023 bytes or more.
        crargv[i][kCrashWordSize - 1] = '\0';
    }
    crashLine = line;
}

void InstallCrashHandler() {
    struct sigaction action {};
    action.sa_handler = hCrash;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void hCrash(int) {
    // Done first, so that another of these signals during the report takes its default action
    // instead of entering hCrash again.
    for (int signal : kCrashSignals) std::signal(signal, SIG_DFL);
    if (crashLine.lead != nullptr) WriteText(crashLine.lead);
    if (crashLine.withTime) {
        const std::time_t now = std::time(nullptr);
        struct tm local {};
        char when[64] = "?\n";
        if (localtime_r(&now, &local) != nullptr) asctime_r(&local, when);
        WriteText(when);
        if (crashLine.afterTime != nullptr) WriteText(crashLine.afterTime);
    }
    for (int i = 0; i < crargc; ++i) {
        WriteText(crargv[i]);
        WriteText(" ");
    }
    WriteText("\n");
    _exit(0);
}

}  // namespace orvan::crash
