// A crash report for the status-service programs: on SIGSEGV, SIGBUS or
// SIGABRT, one line with the kept command-line words on standard error, then
// exit status 0. Each program chooses the line's lead-in and how many words
// it keeps.
#pragma once

namespace orvan::crash {

inline constexpr int kMaxCrashWords = 4;
inline constexpr int kCrashWordSize = 1024;  // each word is cut to 1023 bytes

// How the line starts: `lead` (may be empty), then, when `withTime`, the
// local time in asctime form and `afterTime`.
struct CrashLine {
    const char* lead;
    bool withTime;
    const char* afterTime;
};

// Keeps the first `wordCount` (at most kMaxCrashWords) words of argv, the
// program name included, and the line's form. `line`'s texts must live for
// the whole run (literals).
void KeepCrashWords(int argc, const char* const* argv, int wordCount, const CrashLine& line);

// Installs hCrash for SIGSEGV, SIGBUS and SIGABRT.
void InstallCrashHandler();

// Resets the three signals to their default actions, writes the lead-in and
// each kept word followed by one blank, then a line end, to standard error
// (async-signal-safe writes), and exits with status 0.
void hCrash(int signal);

}  // namespace orvan::crash
