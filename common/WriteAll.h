// Writing a whole buffer to a descriptor, safe inside a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvan {

// Writes all `length` bytes of `data` to `fd`, continuing after short writes
// and EINTR. Uses only the write system call, so it may be called from a
// signal handler.
// False when write fails or accepts nothing (the rest is then dropped).
bool WriteAll(int fd, const void* data, std::size_t length);
inline bool WriteAll(int fd, std::string_view text) {
    return WriteAll(fd, text.data(), text.size());
}

}  // namespace orvan
