// printerpoll's host clean-up, resolution and instance-name cut.
#include "service/printerpoll/HostRoute.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

namespace orvan::printerpoll {
namespace {

// Prepares the host part of a device URI for use: strips brackets and spaces, resolves a name to
// numeric text, cuts the instance name out of a DNS-SD host, and recognises dotted IPv4 text. The
// only state kept between calls is the switch for the clean-up's log lines.
constexpr char kPrinterPort[] = "9100";

bool logHostCleanUp = false;

std::string NumericText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    // Families other than AF_INET are read as IPv6, so callers must check the family first.
    const void* bytes =
        address->sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    if (inet_ntop(address->sa_family, bytes, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace

std::string RouteHost(const DeviceUriParts& parts) {
    if (!SchemeNeedsHostCleanUp(parts.scheme)) return parts.host;
    char cleaned[kDeviceUriHostSize];
    removeIPChar2(parts.host.c_str(), cleaned, sizeof cleaned);
    return cleaned;
}

void removeIPChar2(const char* source, char* target, std::size_t targetSize) {
    if (targetSize == 0) return;
    if (logHostCleanUp) syslog(LOG_DEBUG, "before dec : %s", source);
    std::size_t used = 0;
    // One byte is kept back for the terminator, so a long host is cut. "[fe80::1]" becomes
    // "fe80::1]" here, and the cut at the first "]" below, made after the log line, leaves
    // "fe80::1".
    for (const char* p = source; *p != '\0' && used + 1 < targetSize; ++p) {
        if (*p != '[' && *p != ' ') target[used++] = *p;
    }
    target[used] = '\0';
    if (logHostCleanUp) syslog(LOG_DEBUG, "after dec: %s", target);
    if (char* close = std::strchr(target, ']')) *close = '\0';
}

void LogHostCleanUp(bool on) {
    logHostCleanUp = on;
}

bool SchemeNeedsHostCleanUp(std::string_view scheme) {
    for (const char* candidate : {"socket", "ipp", "lpd"}) {
        // Comparing sizes first keeps "ipps" from matching "ipp" and keeps strncasecmp within the
        // view, which need not be terminated.
        if (scheme.size() == std::strlen(candidate) &&
            strncasecmp(scheme.data(), candidate, scheme.size()) == 0)
            return true;
    }
    return false;
}

HostKind ResolveHost(std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids a repeated entry per type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), kPrinterPort, &hints, &results) != 0 || results == nullptr)
        return HostKind::kUnresolved;
    HostKind kind = HostKind::kUnresolved;
    const sockaddr* first = results->ai_addr;
    if (first != nullptr && first->sa_family == AF_INET) {
        host = NumericText(first);
        kind = HostKind::kIPv4;
    } else if (first != nullptr && first->sa_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(first)->sin6_addr;
        // The host text is kept as given, because inet_ntop writes no interface scope and
        // converting would lose it.
        if (address.s6_addr[0] == 0xFE && address.s6_addr[1] == 0x80) {
            std::printf("It's IPv6 xx. Keep it.\n");
            kind = HostKind::kLinkLocalIPv6;
        } else {
            std::printf("It's IPv6 xx. Convert it.\n");
            host = NumericText(first);
            kind = HostKind::kIPv6;
        }
    }
    freeaddrinfo(results);
    return kind;
}

std::optional<std::string> BonjourInstanceName(std::string_view host) {
    const std::size_t tcp = host.find("._tcp");
    // The test for 0 also keeps `tcp - 1` below from wrapping round.
    if (tcp == std::string_view::npos || tcp == 0) return std::nullopt;
    // From the character before "._tcp" back to the host's second character.
    for (std::size_t dot = tcp - 1; dot >= 1; --dot) {
        // In "Lab._pdl-datastream._tcp.local" the search starts at 18 and stops at the dot at 3,
        // giving "Lab". Dots inside the instance name are kept, since only one followed by "_"
        // ends it.
        if (host[dot] == '.' && dot + 1 < host.size() && host[dot + 1] == '_')
            return std::string(host.substr(0, dot));
    }
    return std::nullopt;
}

bool IsDottedIPv4(const char* text) {
    in_addr address{};
    // inet_pton wants all four decimal parts, so a short form such as "10.1" is refused.
    return inet_pton(AF_INET, text, &address) == 1;
}

}  // namespace orvan::printerpoll
