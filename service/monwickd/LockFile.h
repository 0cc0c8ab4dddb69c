// monwickd's single-instance lock, in root's runtime directory, and the
// running marker "/tmp/QzMonwick.lock" (see common/ServiceLock.h).
#pragma once

#include "common/ServiceLock.h"
#include "orvan_paths.h"

namespace orvan::monwickd {

inline constexpr const char* kLockPath = kRunningMarkerPath;

// Takes the single-instance lock: makes `runDir` when missing (0755), and
// refuses it unless it is a real directory of this user (root) that nobody
// else may write to; opens `lockPath` in it (created exclusively, 0644, so
// every user may probe it) and sets a write lock on its first byte without
// waiting. Returns the descriptor, which the caller keeps open for the life
// of the process, or -1 with errno EAGAIN when another process holds the
// lock, or with the errno of the step that failed (EPERM for a directory
// others could write to or that another user owns).
int get_lock(const char* runDir = paths::kRunDir, const char* lockPath = paths::kInstanceLock);

// Makes the running marker at `path`, for a caller holding the instance
// lock (so whatever is at `path` is no live daemon's marker): removes what
// is there (a stale marker of a crashed daemon, or a file, link or FIFO
// someone planted; removing never follows or opens it), creates the file
// exclusively without following links, gives the file it created mode 0666,
// and locks its first byte. Returns the descriptor (kept open for the life
// of the process) or -1 with errno when `path` cannot be cleared or made
// (for example a directory someone made there).
int MakeRunningMarker(const char* path = kLockPath);

}  // namespace orvan::monwickd
