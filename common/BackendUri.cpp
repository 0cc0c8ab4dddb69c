// Choosing the real backend program and the URI it sees.
#include "common/BackendUri.h"

#include "common/Text.h"

namespace orvan {
namespace {

// Turns a wrapped device URI into the path of the program that serves it and the URI that program
// receives. The two results are computed independently from the same real URI. Only the scheme
// reaches the path, and only after the plain-name and self-wrapping checks pass; the URI is copied
// whole and at most gains one option. Nothing here touches the file system or keeps state.
constexpr std::size_t kMaxSchemeLength = 64;
constexpr std::string_view kSocketScheme = "socket";
constexpr std::string_view kWrapperScheme = "orvan";
constexpr std::string_view kNoSupplyPolling = "snmp=false";

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when the option list `query` ("a=b&c" or "a=b+c", the socket
// backend's separators) has an option named `name`.
bool HasOption(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find_first_of("&+");
        const std::string_view option = query.substr(0, end);
        // The whole name must match, with or without a value: "snmp" and "snmp=true" both count,
        // "snmpx=1" does not.
        if (option.substr(0, option.find('=')) == name) return true;
        // Leaving here matters: npos + 1 wraps to 0, so nothing would be removed and the loop
        // would never end.
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

bool IsPlainScheme(std::string_view scheme) {
    // The empty test must come first, because scheme[0] is read last.
    if (scheme.empty() || scheme.size() > kMaxSchemeLength || !IsAsciiLetter(scheme[0]))
        return false;
    for (const char c : scheme) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::optional<std::string> RealBackendPath(std::string_view backendDir, std::string_view realUri,
                                           std::string* reason) {
    const std::string_view scheme = UriScheme(realUri);
    if (scheme.empty()) {
        *reason = "the device URI has no scheme";
        return std::nullopt;
    }
    if (!IsPlainScheme(scheme)) {
        *reason = "the device URI's scheme is not a plain scheme name";
        return std::nullopt;
    }
    if (scheme == kWrapperScheme) {
        *reason = "the real device URI is itself wrapped";
        return std::nullopt;
    }
    std::string path(backendDir);
    path += '/';
    path += scheme;
    return path;
}

std::string UriForRealBackend(std::string_view realUri) {
    std::string uri(realUri);
    if (UriScheme(realUri) != kSocketScheme) return uri;
    const auto question = uri.find('?');
    if (question != std::string::npos) {
        if (HasOption(std::string_view(uri).substr(question + 1), "snmp")) return uri;
        if (uri.back() != '?' && uri.back() != '&') uri += '&';
        uri += kNoSupplyPolling;
        return uri;
    }
    // "socket://host:port" has no path yet: the options follow "/?".
    const auto authority = kSocketScheme.size() + 3;  // after "socket://"
    if (uri.size() < authority || uri.find('/', authority) == std::string::npos) uri += '/';
    uri += '?';
    uri += kNoSupplyPolling;
    return uri;
}

}  // namespace orvan
