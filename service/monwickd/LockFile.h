// monwickd's single-instance lock: "/tmp/QzMonwick.lock", write lock on byte 0.
#pragma once

namespace orvan::monwick {

inline constexpr char kLockPath[] = "/tmp/QzMonwick.lock";

// Opens `path` for writing (created 0666 when missing; a symbolic link, a
// FIFO or anything but a regular file is refused without being followed or
// waited on) and sets a write lock on its first byte without waiting.
// Returns the open descriptor, which the caller keeps open for the life of
// the process (closing it drops the lock), or -1 when the file cannot be
// opened or another process holds the lock.
int get_lock(const char* path = kLockPath);

}  // namespace orvan::monwick
