// printerpoll's network route: host clean-up, name resolution and the DNS-SD
// instance name of a Bonjour host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/DeviceUriParts.h"

namespace orvan::printerpoll {

// The host as the network route uses it: cleaned by removeIPChar2 for the
// schemes of SchemeNeedsHostCleanUp, unchanged for any other.
std::string RouteHost(const DeviceUriParts& parts);

// Writes `source` to `target` (`targetSize` bytes, always terminated) without
// any "[" or blank, cut at the first "]". With LogHostCleanUp(true) it logs
// "before dec : <source>" and "after dec: <text after the removals, before
// the cut>" to syslog (debugging only: two lines per poll would fill the
// journal).
void removeIPChar2(const char* source, char* target, std::size_t targetSize);

// Turns removeIPChar2's two log lines on or off (off at start).
void LogHostCleanUp(bool on);

// True for the schemes whose host is cleaned by removeIPChar2: "socket",
// "ipp" and "lpd", in any case.
bool SchemeNeedsHostCleanUp(std::string_view scheme);

enum class HostKind {
    kIPv4,           // host replaced by its numeric IPv4 text
    kLinkLocalIPv6,  // fe80:: address: host kept as it is
    kIPv6,           // host replaced by its numeric IPv6 text
    kUnresolved,     // no answer or another family: a Bonjour name
};

// Resolves `host` for service 9100, stream sockets, any family, and looks at
// the first result only. Prints "It's IPv6 xx. Keep it." or "It's IPv6 xx.
// Convert it." for IPv6 answers. `host` is updated as HostKind describes.
HostKind ResolveHost(std::string& host);

// The DNS-SD instance name in a host such as
// "My Printer._pdl-datastream._tcp.local.": the text before the "." that
// starts the service type (the nearest "._" before the first "._tcp", not at
// the host's first character). None when there is no "._tcp" or no such ".".
std::optional<std::string> BonjourInstanceName(std::string_view host);

// True when `text` is a valid dotted IPv4 address.
bool IsDottedIPv4(const char* text);

}  // namespace orvan::printerpoll
