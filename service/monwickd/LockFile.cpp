// monwickd's single-instance lock and running marker.
#include "service/monwickd/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvan::monwickd {
namespace {

// Attempts to replace a marker that someone keeps recreating.
constexpr int kMarkerAttempts = 3;

// `dir` exists (made 0755 when missing), is a directory and not a link to
// one, belongs to this user and is writable by nobody else.
bool IsPrivateDirectory(const char* dir) {
    if (mkdir(dir, 0755) == -1 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(dir, &info) == -1) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Opens the lock file in the private directory: created exclusively, or the
// regular file of ours already there.
int OpenLockFile(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd != -1) {
        fchmod(fd, 0644);  // ours: readable by every user for the probe, whatever the umask
        return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) return -1;
    struct stat info {};
    if (fstat(fd, &info) == -1 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

int get_lock(const char* runDir, const char* lockPath) {
    if (!IsPrivateDirectory(runDir)) return -1;
    const int fd = OpenLockFile(lockPath);
    if (fd == -1) return -1;
    if (!LockFirstByte(fd)) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

int MakeRunningMarker(const char* path) {
    for (int attempt = 0; attempt < kMarkerAttempts; ++attempt) {
        const int fd =
            open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd != -1) {
            // The file this call created (never one found there): the mode
            // the status monitor expects, whatever the umask.
            fchmod(fd, 0666);
            if (LockFirstByte(fd)) return fd;
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (errno != EEXIST) return -1;
        if (unlink(path) == -1 && errno != ENOENT) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace orvan::monwickd
