// Writing a whole buffer to a descriptor.
#include "common/WriteAll.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace orvan {

bool WriteAll(int fd, const void* data, std::size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        // The system call itself, not a wrapper: a sanitizer runtime's write
        // interceptor takes locks, which a crash signal may have interrupted.
        const ssize_t written = syscall(SYS_write, fd, next, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace orvan
