// The status service's locks, and the one rule for "the service is running"
// that the daemon and every program showing the status share.
//
// The single-instance lock is a write lock on byte 0 of a file in root's own
// runtime directory (paths::kInstanceLock, "/run/monwickd/monwickd.lock"),
// where no other user can create, replace or hold it. The service runs
// exactly when a live process holds that lock: the daemon refuses to start
// while it is held, and the desktop tools report "running" only then.
// "/tmp/QzMonwick.lock" is the running marker the status monitor looks at:
// the daemon creates it afresh and holds the same kind of lock on it, but a
// marker proves nothing, as any user can create that name.
#pragma once

namespace orvan {

inline constexpr char kRunningMarkerPath[] = "/tmp/QzMonwick.lock";

// Sets a write lock on byte 0 of the open file `fd` without waiting. Returns
// false (errno EAGAIN or EACCES) when another process holds a lock there.
bool LockFirstByte(int fd);

// True when `path` names a regular file (a symbolic link is not followed, a
// FIFO not waited on) on whose byte 0 a live process holds a lock that a
// write lock would conflict with. Opens it read-only; never creates, locks
// or changes it, and never drops a lock the caller holds.
bool IsLockHeld(const char* path);

// The shared rule: the status service runs when its single-instance lock
// (`instanceLockPath`, by default the installed one) is held.
bool IsServiceRunning(const char* instanceLockPath = nullptr);

}  // namespace orvan
