// monwickd's signal handlers.
#include "service/monwickd/Signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "common/WriteAll.h"

namespace orvan::monwickd {
namespace {

// Set once the lock is held; read by CancelJob.
std::atomic<const char*> heldLockPath{nullptr};
// CancelJob reads this inside a signal handler; an atomic built on a lock could deadlock there if
// the signal interrupted its holder.
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

void InstallSignalHandlers() {
    KeepCrashWords(0, nullptr, 0, {"\n[monwickd] ", true, " crashed!!"});
    struct sigaction action {};
    action.sa_handler = CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // Ctrl-C in a terminal ends it as a stop does (the marker removed).
    sigaction(SIGINT, &action, nullptr);
    InstallCrashHandler();
}

void MarkLockHeld(const char* lockPath) {
    heldLockPath.store(lockPath);
}

void CancelJob(int) {
    WriteAll(STDOUT_FILENO, "CancelJob () ");
    const char* lockPath = heldLockPath.load();
    // Null means MarkLockHeld has not run, so a file at that path may belong to another process
    // and is left alone.
    if (lockPath != nullptr) unlink(lockPath);
    _exit(0);
}

}  // namespace orvan::monwickd
