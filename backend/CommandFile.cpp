// Reading the commands of a CUPS command file.
#include "backend/CommandFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvan::backend {
namespace {

// Decides whether a print job is a CUPS command file and, if it is, returns its command words.
// JobCommands checks the content types first, reads the named file or standard input through one
// size-capped reader, and hands the text to CommandsOf, which insists on the marker line before it
// collects words.
bool Is(const char* text, std::string_view expected) {
    return text != nullptr && std::string_view(text) == expected;
}

// At most kMaxCommandFileSize bytes of `fd`.
std::string ReadBounded(int fd) {
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxCommandFileSize) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Only what still fits is kept: with 65,000 bytes held, a 4096-byte read adds 536, and the
        // loop ends at 65,536.
        text.append(buffer,
                    std::min(static_cast<std::size_t>(n), kMaxCommandFileSize - text.size()));
    }
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> CommandsOf(std::string_view text) {
    std::vector<std::string> commands;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos; the whole rest was taken as the line, and text
        // becomes empty here.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The marker begins with "#" itself, so it must be tested before the comment check below
        // would skip it.
        if (first) {
            if (line != kCommandFileMark) return std::nullopt;
            first = false;
            continue;
        }
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#') continue;
        line.remove_prefix(start);
        commands.emplace_back(line.substr(0, line.find_first_of(" \t")));
    }
    if (first) return std::nullopt;
    return commands;
}

std::optional<std::vector<std::string>> JobCommands(const char* contentType, const char* finalType,
                                                    const char* file) {
    if (!Is(contentType, kCommandFileType)) return std::nullopt;
    if (file == nullptr) {
        if (!Is(finalType, kCommandFileType)) return std::nullopt;
        // A missing marker becomes an empty list, so the caller can still tell this job from one
        // that is no command file.
        return CommandsOf(ReadBounded(STDIN_FILENO)).value_or(std::vector<std::string>{});
    }
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::vector<std::string>{};
    const std::string text = ReadBounded(fd);
    close(fd);
    return CommandsOf(text).value_or(std::vector<std::string>{});
}

}  // namespace orvan::backend
