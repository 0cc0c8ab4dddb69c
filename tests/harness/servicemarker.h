// Marks the status service as running the way the status view tests it (a
// lock held on the service's single-instance lock file, in the test's
// private runtime directory), without a real service polling the store
// behind a test's back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "orvan_paths.h"

namespace harness {

class ServiceMarker {
public:
    ServiceMarker() { Hold(); }
    ~ServiceMarker() { Release(); }
    ServiceMarker(const ServiceMarker&) = delete;
    ServiceMarker& operator=(const ServiceMarker&) = delete;

    // Takes the lock (again); true when held.
    bool Hold() {
        if (fd_ == -1)
            fd_ =
                open(orvan::paths::kInstanceLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        held_ = fd_ != -1 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        return held_;
    }
    // The service "stops": the lock is gone.
    void Release() {
        if (fd_ != -1) close(fd_);
        fd_ = -1;
        held_ = false;
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace harness
