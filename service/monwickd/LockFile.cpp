// monwickd's single-instance lock file.
#include "service/monwickd/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvan::monwick {
namespace {

// A regular file owned by us gets the lock file's mode whatever the umask.
bool IsUsableLockFile(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_uid == geteuid() && (info.st_mode & 07777) != 0666) fchmod(fd, 0666);
    return true;
}

bool LockFirstByte(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

int get_lock(const char* path) {
    // O_NONBLOCK keeps a planted FIFO from blocking the open; O_NOFOLLOW
    // refuses a planted symbolic link.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd == -1) return -1;
    if (!IsUsableLockFile(fd) || !LockFirstByte(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace orvan::monwick
