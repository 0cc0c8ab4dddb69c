// Candidate addresses of a device URI: host names through the name service,
// Bonjour instance names through Avahi.
#include "supply/AddressResolution.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/Text.h"
#include "supply/BonjourResolve.h"

namespace orvan::supply {

// Turns a device URI into two parallel lists of address texts and families. The scheme picks the
// route: a name-service lookup, which gives at most one candidate, or a Bonjour resolution, which
// can give several. Both routes append through AddCandidate, which keeps the lists index for
// index. The lists are shared by the whole process without a lock, and the next getAddressFromURL
// call clears them, so a caller must be done with them by then.
std::vector<std::string> mDNSIP;
std::vector<std::string> mDNSType;

namespace {

constexpr auto kBonjourDeadline = std::chrono::milliseconds(3000);
constexpr char kIPv4[] = "IPv4";
constexpr char kIPv6[] = "IPv6";

void AddCandidate(const char* family, std::string address) {
    mDNSType.emplace_back(family);
    mDNSIP.push_back(std::move(address));
}

// The URI's host, percent-decoded; empty when the URI has none.
std::string UriHost(const char* url) {
    char scheme[32], user[256], host[1024], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, url, scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return {};
    }
    return host;
}

std::string WithoutCharacters(std::string text, std::string_view unwanted) {
    for (const char c : unwanted) text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

// The first address of `name` in `family`, as text; empty when none.
std::string FirstAddress(const std::string& name, int family) {
    // The result lies in static storage that the next lookup overwrites, so it is turned into
    // owned text before returning.
    const hostent* entry = gethostbyname2(name.c_str(), family);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr ||
        entry->h_addrtype != family) {
        return {};
    }
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(family, entry->h_addr_list[0], text, sizeof text) == nullptr) return {};
    return text;
}

// IPv4 is asked only when IPv6 gives nothing, so a host with both gets a single IPv6 candidate.
void ResolveHost(const std::string& host) {
    const std::string name = WithoutCharacters(host, "][ ");
    if (std::string address = FirstAddress(name, AF_INET6); !address.empty()) {
        AddCandidate(kIPv6, std::move(address));
    } else if (std::string v4 = FirstAddress(name, AF_INET); !v4.empty()) {
        AddCandidate(kIPv4, std::move(v4));
    }
}

void ResolveBonjour(const std::string& host) {
    // "Office._printer._tcp.local" gives "Office"; without a dot, find returns npos and the whole
    // host is taken.
    const std::string instance = host.substr(0, host.find('.'));
    for (ResolvedAddress& address : ResolvePrinterInstance(instance, kBonjourDeadline)) {
        AddCandidate(address.family == AF_INET6 ? kIPv6 : kIPv4, std::move(address.text));
    }
}

bool SchemeIsOneOf(std::string_view scheme, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return EqualsIgnoringCase(scheme, name); });
}

}  // namespace

void getAddressFromURL(const char* url) {
    // Cleared before the null check, so a null URL cannot leave the previous queue's candidates
    // behind.
    mDNSIP.clear();
    mDNSType.clear();
    if (url == nullptr) return;
    const std::string_view scheme = UriScheme(url);
    if (SchemeIsOneOf(scheme, {"socket", "ipp", "lpd"})) {
        ResolveHost(UriHost(url));
    } else if (SchemeIsOneOf(scheme, {"mdns", "dnssd"})) {
        const std::string host = UriHost(url);
        if (!host.empty()) ResolveBonjour(host);
    }
}

}  // namespace orvan::supply
