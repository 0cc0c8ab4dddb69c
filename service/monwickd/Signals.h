// monwickd's signal handlers: CancelJob for SIGTERM and SIGINT, and the common crash
// report (CrashHandler.h) for SIGSEGV, SIGBUS and SIGABRT, with the line
// "\n[monwickd] <asctime text> crashed!!\n". Both do only async-signal-safe
// work and end the process with _exit(0).
#pragma once

#include "common/CrashHandler.h"

namespace orvan::monwickd {

// Takes the local time's current offset from UTC for the crash report.
// Called at start and on every pass.
using orvan::RefreshLocalTimeOffset;

// Installs CancelJob for SIGTERM and SIGINT and the crash report for
// SIGSEGV, SIGBUS and SIGABRT.
void InstallSignalHandlers();

// Tells CancelJob that this process holds the lock, so the lock file at
// `lockPath` (kept, not copied: a constant) is its to remove.
void MarkLockHeld(const char* lockPath);

// Writes "CancelJob () " to standard output, removes the lock file with
// unlink when this process holds the lock, and exits with status 0.
void CancelJob(int signal);

}  // namespace orvan::monwickd
