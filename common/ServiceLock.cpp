// The status service's lock rule, shared by the daemon and the status view.
#include "common/ServiceLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvan_paths.h"

namespace orvan {
namespace {

struct flock FirstByteWriteLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

}  // namespace

bool LockFirstByte(int fd) {
    struct flock lock = FirstByteWriteLock();
    return fcntl(fd, F_SETLK, &lock) == 0;
}

bool IsLockHeld(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) return false;
    struct stat info {};
    bool held = false;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // An open-file-description probe sees locks of every process, our own
        // included, and never drops any we might hold on closing.
        struct flock probe = FirstByteWriteLock();
        held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    close(fd);
    return held;
}

bool IsServiceRunning(const char* instanceLockPath) {
    return IsLockHeld(instanceLockPath != nullptr ? instanceLockPath : paths::kInstanceLock);
}

}  // namespace orvan
