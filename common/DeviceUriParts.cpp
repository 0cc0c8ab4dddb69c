// The parts of a queue's device URI, split as libcups's httpSeparateURI
// splits them (decoding the user name and the host), without libcups: the
// status agent runs once per printer and poll, and loading libcups and its
// thirty libraries costs it ten times its own work.
#include "common/DeviceUriParts.h"

#include <cstring>
#include <string_view>

#include "common/Text.h"
#include "common/WrappedUri.h"

namespace orvan {
namespace {

// Takes the scheme and host out of a device URI and drops the user, port and resource, which
// httpSeparateURI needs room for all the same.
constexpr std::size_t kSchemeSize = 255;  // at most 254 characters

constexpr std::string_view kSchemeBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-+.";
// What a host that is not a bracketed address may hold: RFC 3986's
// unreserved and sub-delims, "%" for encoded bytes, and "\" for SMB domains.
constexpr std::string_view kHostBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%!$&'()*+,;=\\";

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool IsIn(std::string_view set, char c) {
    return c != '\0' && set.find(c) != std::string_view::npos;
}

// Copies `uri` from `*pos` up to a byte of `terminators` (or the end) into
// `out`, at most `size` - 1 bytes (the rest is skipped unchecked), decoding
// "%XX". A "%" without two hex digits, or a control, blank or non-ASCII
// byte while there is room, fails. A decoded NUL ends the text, as it ends
// a C string.
bool CopyDecoded(std::string_view uri, std::size_t* pos, std::size_t size,
                 std::string_view terminators, std::string* out) {
    std::string copy;
    std::size_t i = *pos;
    for (; i < uri.size() && !IsIn(terminators, uri[i]); ++i) {
        if (copy.size() + 1 >= size) continue;
        const char c = uri[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%') {
            if (i + 2 >= uri.size() || !IsHexDigit(uri[i + 1]) || !IsHexDigit(uri[i + 2]))
                return false;
            copy += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
            i += 2;
        } else if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        } else {
            copy += c;
        }
    }
    *pos = i;
    *out = copy.substr(0, copy.find('\0'));
    return true;
}

// The scheme, or none for a URI whose scheme is missing or malformed.
bool SplitScheme(std::string_view uri, std::size_t* pos, std::string* scheme) {
    if (uri.starts_with("//")) {
        *scheme = "ipp";
        return true;
    }
    if (uri.starts_with("/")) {
        *scheme = "file";
        return true;
    }
    std::size_t i = 0;
    while (i < uri.size() && i < kSchemeSize - 1 && IsIn(kSchemeBytes, uri[i])) ++i;
    if (i == uri.size() || uri[i] != ':' || i == 0 || uri[0] == '.') return false;
    *scheme = std::string(uri.substr(0, i));
    *pos = i + 1;
    return true;
}

// A bracketed IPv6 address ("[...]", "[v1.fe80::1+eth0]"), starting after
// the "[": the address with "+" turned into the "%" of its zone.
bool SplitBracketedHost(std::string_view uri, std::size_t* pos, std::string* host) {
    std::size_t i = *pos;
    if (i < uri.size() && uri[i] == 'v') {
        ++i;
        while (i < uri.size() && IsHexDigit(uri[i])) ++i;
        if (i >= uri.size() || uri[i] != '.') return false;
        ++i;
    }
    std::string copy;
    if (!CopyDecoded(uri, &i, kDeviceUriHostSize, "]", &copy)) return false;
    if (i >= uri.size() || uri[i] != ']') return false;
    for (char& c : copy) {
        if (c == '+') {
            c = '%';
            break;
        }
        if (c == '%') break;
        if (c != ':' && c != '.' && !IsHexDigit(c)) return false;
    }
    *host = copy;
    *pos = i + 1;
    return true;
}

// The host of "//[user@]host...", starting after the "//".
bool SplitHost(std::string_view uri, std::size_t* pos, std::string* host) {
    std::size_t i = *pos;
    const std::size_t separator = uri.find_first_of("@/", i);
    if (separator != std::string_view::npos && uri[separator] == '@') {
        std::string user;
        if (!CopyDecoded(uri, &i, kDeviceUriHostSize, "@", &user)) return false;
        ++i;
    }
    if (i < uri.size() && uri[i] == '[') {
        ++i;
        return SplitBracketedHost(uri, &i, host) && ((*pos = i), true);
    }
    for (std::size_t j = i; j < uri.size() && !IsIn(":?/", uri[j]); ++j)
        if (!IsIn(kHostBytes, uri[j])) return false;
    std::string copy;
    if (!CopyDecoded(uri, &i, kDeviceUriHostSize, ":?/", &copy)) return false;
    *host = copy;
    *pos = i;
    return true;
}

}  // namespace

DeviceUriParts SplitDeviceUri(const std::string& text) {
    DeviceUriParts parts;
    // The URI as a C string would be.
    const std::string_view uri(text.c_str(), std::strlen(text.c_str()));
    std::size_t pos = 0;
    if (uri.empty() || !SplitScheme(uri, &pos, &parts.scheme)) return parts;
    if (uri.substr(pos).starts_with("//")) {
        pos += 2;
        if (!SplitHost(uri, &pos, &parts.host)) return parts;
        // A file URI names no host but localhost.
        if (parts.scheme == "file" && !parts.host.empty() && parts.host != "localhost")
            parts.host.clear();
    }
    return parts;
}

std::string ConnectionOf(const std::string& deviceUri) {
    const DeviceUriParts parts = SplitDeviceUri(std::string(RealDeviceUri(deviceUri)));
    if (EqualsIgnoringCase(parts.scheme, "usb")) return "usb";
    return parts.host;
}

}  // namespace orvan
