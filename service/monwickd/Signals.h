// monwickd's signal handlers: CancelJob for SIGTERM, hCrash for SIGSEGV,
// SIGBUS and SIGABRT. Both do only async-signal-safe work and end the
// process with _exit(0).
#pragma once

namespace orvan::monwick {

// Takes the local time's current offset from UTC for hCrash (which cannot
// consult the time-zone data safely). Called at start and on every pass.
void RefreshLocalTimeOffset();

// Installs CancelJob for SIGTERM and hCrash for SIGSEGV, SIGBUS and SIGABRT.
void InstallSignalHandlers();

// Tells CancelJob that this process holds the lock, so the lock file at
// `lockPath` (kept, not copied: a constant) is its to remove.
void MarkLockHeld(const char* lockPath);

// Writes "CancelJob () " to standard output, removes the lock file with
// unlink when this process holds the lock, and exits with status 0.
void CancelJob(int signal);

// Resets SIGSEGV, SIGBUS and SIGABRT to their default actions, writes
// "\n[monwickd] <asctime text> crashed!!\n" to standard error and exits with
// status 0.
void hCrash(int signal);

namespace detail {
// Writes the asctime text of `seconds` since the epoch, taken as UTC
// ("Www Mmm dd hh:mm:ss yyyy\n", day padded with a blank, years before 0
// shown as 0) into `out`, which holds at least 64 bytes. Async-signal-safe.
void FormatAsctime(long long seconds, char* out);
}  // namespace detail

}  // namespace orvan::monwick
