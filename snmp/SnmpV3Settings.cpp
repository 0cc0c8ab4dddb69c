// SNMPv3 reader settings file: reading and strict parsing.
#include "snmp/SnmpV3Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orvan_paths.h"
#include "snmp/Usm.h"

namespace orvan::ml {

namespace {

// Loads SNMPv3 credentials from a small text file into a fixed-size record owned by the caller,
// all or nothing. The text is read into a stack buffer and cut into trimmed lines, and each line
// goes to the field its key names. One seen array is shared by all lines of a parse, so both
// repeated and absent keys make it fail. The record is zeroed before parsing and again on failure,
// which lets the line helpers stop halfway without cleaning up.
constexpr std::size_t kMaxFileSize = 4096;

void WipeBytes(void* p, std::size_t n) {
    detail::WipeSecret(p, n);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // '\r' is dropped at the end only, so files with CRLF line ends parse like those with plain
    // newlines.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A credential: 1-35 printable ASCII characters other than space.
bool StoreText(std::string_view value, char* out) {
    // The size test comes before the copy and keeps room for the terminator: 35 characters fit, 36
    // fail.
    if (value.empty() || value.size() >= static_cast<std::size_t>(kSnmpV3TextSize)) return false;
    // Octets from 0x80 up fail whether char is signed or not: they are either negative, so below '
    // ', or above '~'.
    for (char c : value)
        if (c <= ' ' || c > '~') return false;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one octet: "9F" gives 9 << 4 | 15 = 0x9F. A bad digit can leave earlier octets
// already written; the caller's wipe removes them.
bool StorePrefix(std::string_view value, unsigned char* out) {
    if (value.size() != 8) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        int hi = HexDigit(value[2 * i]);
        int lo = HexDigit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

enum Key { kUser, kAuth, kPriv, kPrefix, kKeyCount };

// Stores one "key = value" line; false for an unknown key, a repeated key or
// a bad value.
bool StoreLine(std::string_view line, SnmpV3Settings* out, bool seen[kKeyCount]) {
    // The split is at the first '=', so a value may contain more of them: "user = a=b" stores
    // "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    int which;
    bool ok;
    if (key == "user") {
        which = kUser;
        ok = StoreText(value, out->userName);
    } else if (key == "auth_password") {
        which = kAuth;
        ok = StoreText(value, out->authPassword);
    } else if (key == "priv_password") {
        which = kPriv;
        ok = StoreText(value, out->privPassword);
    } else if (key == "engine_id_prefix") {
        which = kPrefix;
        ok = StorePrefix(value, out->engineIdPrefix);
    } else {
        return false;
    }
    // A repeated key has already overwritten the field here; returning false makes the whole parse
    // fail and the record is wiped.
    if (!ok || seen[which]) return false;
    seen[which] = true;
    return true;
}

bool ParseLines(std::string_view text, SnmpV3Settings* out) {
    bool seen[kKeyCount] = {};
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        // Without a further newline `nl` is npos and substr takes the rest, so the last line needs
        // no line end.
        std::string_view line = Trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (!StoreLine(line, out, seen)) return false;
    }
    // Empty text skips the loop and fails here, since no key was seen.
    for (bool s : seen)
        if (!s) return false;
    return true;
}

// Reads a whole regular file of at most kMaxFileSize octets into `buf`;
// returns the octet count, or -1.
long ReadSmallFile(const char* path, char* buf) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    long total = -1;
    // The checks use the open descriptor, not the path, so they concern the very file that is read
    // below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) <= kMaxFileSize) {
        total = 0;
        // The buffer holds one octet more than the limit. If the file grows after fstat, that
        // extra octet is filled, `total` becomes 4097, the loop ends and the result turns into -1.
        while (static_cast<std::size_t>(total) <= kMaxFileSize) {
            ssize_t n = ::read(fd, buf + total, kMaxFileSize + 1 - static_cast<std::size_t>(total));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                total = -1;
                break;
            }
            if (n == 0) break;
            total += n;
        }
        if (total > static_cast<long>(kMaxFileSize)) total = -1;
    }
    ::close(fd);
    return total;
}

}  // namespace

const char* SnmpV3SettingsPath() {
    const char* env = std::getenv(kSnmpV3SettingsEnv);
    if (env != nullptr && env[0] != '\0') return env;
    return orvan::paths::kSnmpV3Settings;
}

void WipeSnmpV3Settings(SnmpV3Settings* settings) {
    if (settings != nullptr) WipeBytes(settings, sizeof *settings);
}

bool ParseSnmpV3Settings(std::string_view text, SnmpV3Settings* out) {
    if (out == nullptr) return false;
    WipeSnmpV3Settings(out);
    if (ParseLines(text, out)) return true;
    WipeSnmpV3Settings(out);
    return false;
}

bool LoadSnmpV3SettingsFrom(const char* path, SnmpV3Settings* out) {
    if (out == nullptr) return false;
    WipeSnmpV3Settings(out);
    if (path == nullptr) return false;
    char buf[kMaxFileSize + 1];
    long n = ReadSmallFile(path, buf);
    // The sign is tested first because -1 converted to size_t would give an enormous view.
    bool ok =
        n >= 0 && ParseSnmpV3Settings(std::string_view(buf, static_cast<std::size_t>(n)), out);
    // The whole buffer is wiped, not just `n` octets: a failed read reports -1 but may have left
    // text behind.
    WipeBytes(buf, sizeof buf);
    return ok;
}

bool LoadSnmpV3Settings(SnmpV3Settings* out) {
    return LoadSnmpV3SettingsFrom(SnmpV3SettingsPath(), out);
}

}  // namespace orvan::ml
