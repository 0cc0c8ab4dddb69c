// Reading the CUPS server's printers.conf.
#include "common/ServerConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orvan_cups_paths.h"

namespace orvan {
namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(kBlanks);
    return text.substr(start, end - start + 1);
}

// One line as cupsd's reader sees it: an unescaped "#" ends it, "\#" is "#".
std::string Uncomment(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
            out.push_back('#');
            ++i;
        } else if (line[i] == '#') {
            break;
        } else {
            out.push_back(line[i]);
        }
    }
    return out;
}

bool HasControlByte(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f) return true;
    }
    return false;
}

// The queue name of a section start ("<Printer Q>", "<DefaultPrinter Q>").
std::optional<std::string> SectionName(std::string_view line) {
    for (const std::string_view opening : {"<Printer ", "<DefaultPrinter "}) {
        if (line.starts_with(opening) && line.size() > opening.size() + 1 && line.back() == '>') {
            const std::string_view name =
                Trim(line.substr(opening.size(), line.size() - opening.size() - 1));
            if (!name.empty()) return std::string(name);
        }
    }
    return std::nullopt;
}

bool OwnedByRootOnly(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string ServerRoot() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    if (root != nullptr && root[0] != '\0') return root;
    return paths::kCupsServerRoot;
}

std::map<std::string, std::string> ParseDeviceUris(std::string_view text) {
    std::map<std::string, std::string> uris;
    std::optional<std::string> queue, uri;
    bool usable = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (raw.size() > kMaxServerConfigLine || HasControlByte(raw)) {
            usable = false;  // spoils the section it is in
            continue;
        }
        const std::string line(Trim(Uncomment(raw)));
        if (line.empty()) continue;
        if (line == "</Printer>" || line == "</DefaultPrinter>") {
            if (queue && uri && usable) uris.insert_or_assign(*queue, *uri);
            queue.reset();
            uri.reset();
            continue;
        }
        if (const auto name = SectionName(line)) {
            queue = name;
            uri.reset();
            usable = true;
            continue;
        }
        if (!queue || !line.starts_with("DeviceURI")) continue;
        const std::string_view rest = std::string_view(line).substr(9);
        if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) continue;
        if (uri) usable = false;  // named twice: which one cupsd holds is unclear
        uri = std::string(Trim(rest));
    }
    return uris;
}

std::optional<std::string> ReadServerConfig(const std::string& root, std::string* why) {
    const auto fail = [&](const std::string& reason) -> std::optional<std::string> {
        *why = reason;
        return std::nullopt;
    };
    const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(root + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(dir, &info) != 0 || !OwnedByRootOnly(info)) {
        close(dir);
        return fail(root + ": not owned by root or writable by others");
    }
    const int fd = openat(dir, "printers.conf", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    close(dir);
    const std::string path = root + "/printers.conf";
    if (fd < 0 && openError == ENOENT) return std::string();  // nothing saved yet
    if (fd < 0) return fail(path + ": " + std::strerror(openError));
    std::string text;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !OwnedByRootOnly(info)) {
        close(fd);
        return fail(path + ": not a regular file owned by root and writable by root only");
    }
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxServerConfigBytes) {
        close(fd);
        return fail(path + ": too large");
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int readError = errno;
            close(fd);
            return fail(path + ": " + std::strerror(readError));
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxServerConfigBytes) {
            close(fd);
            return fail(path + ": too large");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

std::string SanitizedUri(const std::string& uri) {
    // cupsd's own rule: after the scheme and its slashes, a "user:password@"
    // before the next slash is dropped; the text is cut to 1023 bytes.
    std::string shown = uri.substr(0, kMaxShownUriBytes);
    const std::size_t colon = shown.find(':');
    if (colon == std::string::npos) return shown;
    const std::size_t start = shown.find_first_not_of('/', colon + 1);
    if (start == std::string::npos) return shown;
    const std::size_t slash = shown.find('/', start);
    const std::size_t at = shown.find('@', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash))
        shown.erase(start, at + 1 - start);
    return shown;
}

bool HasCredentials(const std::string& uri) {
    return uri.size() <= kMaxShownUriBytes && SanitizedUri(uri) != uri;
}

}  // namespace orvan
