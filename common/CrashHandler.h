// The crash report of the status-service programs: on SIGSEGV, SIGBUS or
// SIGABRT, one line on standard error, then exit status 0. Each program
// chooses the line's lead-in, whether it shows the local time, and how many
// command-line words it keeps.
//
// Async-signal-safe: everything the line holds is prepared before a signal
// (words copied, texts kept, the local time's offset from UTC taken), so the
// handler only resets the three signals, reads the clock (time(2)), formats
// digits into its own stack buffer, writes and ends the process (the system
// calls write and exit_group, as write(2) and _exit(2) make them).
#pragma once

namespace orvan {

inline constexpr int kMaxCrashWords = 4;
inline constexpr int kCrashWordSize = 1024;  // each word is cut to 1023 bytes

// How the line starts: `lead` (may be empty), then, when `withTime`, the
// local time in asctime form (which ends with its own line end) and
// `afterTime`. The kept words follow, each with one blank, then a line end.
struct CrashLine {
    const char* lead;
    bool withTime;
    const char* afterTime;
};

// Prepares the line: keeps the first `wordCount` (at most kMaxCrashWords)
// words of argv, the program name included, and the line's form, and takes
// the local time's offset. `line`'s texts must live for the whole run
// (literals). Call before InstallCrashHandler, from one thread.
void KeepCrashWords(int argc, const char* const* argv, int wordCount, const CrashLine& line);

// Takes the local time's current offset from UTC for the report (the handler
// cannot consult the time-zone data). A long-running program calls it again
// now and then (monwickd: every pass) to follow daylight-saving changes.
void RefreshLocalTimeOffset();

// Installs hCrash for SIGSEGV, SIGBUS and SIGABRT.
void InstallCrashHandler();

// Resets the three signals to their default actions, writes the prepared
// line to standard error and exits with status 0.
void hCrash(int signal);

namespace detail {
// Writes the asctime text of `seconds` since the epoch, taken as UTC
// ("Www Mmm dd hh:mm:ss yyyy\n", day padded with a blank, years before 0
// shown as 0) into `out`, which holds at least 64 bytes. Async-signal-safe.
void FormatAsctime(long long seconds, char* out);
}  // namespace detail

}  // namespace orvan
