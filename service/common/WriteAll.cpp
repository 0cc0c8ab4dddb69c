// Writing a whole buffer to a descriptor.
#include "service/common/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace orvan {

// Repeats write until the buffer is used up, since one call may take only part; zero length
// succeeds without writing.
bool WriteAll(int fd, const void* data, std::size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = write(fd, next, length);
        // Interrupted before any byte went out, so the same range is retried.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace orvan
