// SNMP searches and the identification of each responder.
#include "backend/SnmpDiscovery.h"

#include "snmp/NetIO.h"
#include "snmp/SnmpConstants.h"
#include "snmp/SnmpV3.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
// <net/if.h> defines ifr_name for struct ifreq, which is not used here.
#undef ifr_name

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "common/WrappedUri.h"

namespace orvan::backend {
namespace {

using ml::CNetIO;

// Turns the settings into a list of searches, runs one search, and turns a responder into a
// printer for the listing. Addresses are made numeric while the list is built, so a search does no
// name lookup of its own here. A search reports through a C-style callback that filters the
// address and passes a responder on; identifying it is a separate, later step. The library leaves
// names and Device IDs in global buffers, so the code clears them around each use and copies the
// text out, and two reads at once in one process would overwrite each other.
constexpr std::size_t kMaxSearches = 16;
constexpr int kMaxAddressesPerName = 4;
constexpr char kSysLocationOid[] = "1.3.6.1.2.1.1.6.0";
// sysName and sysLocation are read into buffers of this size.
constexpr int kValueSize = 256;

// Gives "" for a family other than IPv4 and IPv6, which NumericAddresses then drops. inet_ntop
// sees only the address bytes, so an IPv6 scope never shows in the text.
std::string NumericText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

// The IPv4 broadcast address of an interface address: the one it was
// given, else (an address added without one) its subnet's.
std::string BroadcastOf(const ifaddrs& entry) {
    in_addr broadcast{};
    if (entry.ifa_broadaddr != nullptr && entry.ifa_broadaddr->sa_family == AF_INET)
        broadcast = reinterpret_cast<const sockaddr_in*>(entry.ifa_broadaddr)->sin_addr;
    // An all-zero broadcast address counts as not given.
    if (broadcast.s_addr == 0 && entry.ifa_netmask != nullptr) {
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr;
        const in_addr mask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr;
        // Setting all host bits gives the subnet's broadcast address: a last octet of 20 under a
        // mask octet of 0 becomes 20 | 255 = 255. Both operands are in network byte order, so no
        // conversion is needed.
        broadcast.s_addr = address.s_addr | ~mask.s_addr;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &broadcast, text, sizeof text);
    return text;
}

// The IPv4 broadcast address of interface `name`, or "".
std::string BroadcastOf(const std::string& name) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    // The loop stops at the first match, so an interface with several IPv4 addresses gives the
    // broadcast address of the first one listed.
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        // An entry may come without an address, so the null test must stand first. ifa_broadaddr
        // shares its storage with the point-to-point peer address and holds a broadcast address
        // only when IFF_BROADCAST is set.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_BROADCAST) == 0 || name != entry->ifa_name)
            continue;
        found = BroadcastOf(*entry);
    }
    ::freeifaddrs(list);
    return found;
}

// The numeric addresses of an address text or host name (a few at most).
std::vector<std::string> NumericAddresses(const std::string& address) {
    addrinfo hints{};
    // Without a socket type getaddrinfo would return each address once per type. The family stays
    // unspecified, so a host name can give both IPv4 and IPv6 addresses.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &results) != 0) return {};
    std::vector<std::string> texts;
    // The limit counts distinct texts, not results, since duplicates are not stored.
    for (const addrinfo* r = results; r != nullptr && texts.size() < kMaxAddressesPerName;
         r = r->ai_next) {
        const std::string text = NumericText(r->ai_addr);
        if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(text);
    }
    ::freeaddrinfo(results);
    return texts;
}

// Adds one SNMPv1 search per community and then a single SNMPv3 search, which carries no
// community. Two communities thus make three searches for an address, and six for "@LOCAL", which
// calls this twice.
void AddSearches(const std::string& address, bool broadcast, const SnmpSettings& settings,
                 std::vector<SnmpSearch>* searches) {
    for (const std::string& community : settings.communities)
        searches->push_back({SnmpSearch::Version::kV1, address, community, broadcast});
    searches->push_back({SnmpSearch::Version::kV3, address, "", broadcast});
}

// IPv4 text does not parse as AF_INET6, so it is never taken for link-local.
bool IsLinkLocal(const std::string& address) {
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1 && IN6_IS_ADDR_LINKLOCAL(&parsed);
}

// Carries the search and the caller's callback through the library's void pointer. It holds bare
// pointers, so both must outlive the search.
struct SearchContext {
    const SnmpSearch* search;
    const std::function<void(const SnmpResponder&)>* found;
};

// Called by the library for each agent. An address that is missing, empty or link-local is
// skipped, and the result is true on every path, whether or not the agent was passed on.
bool OnAgentFound(char* address, char*, void* context) {
    const auto* search = static_cast<SearchContext*>(context);
    if (address == nullptr) return true;
    // strnlen bounds the scan, so an unterminated address is not read past INET6_ADDRSTRLEN bytes.
    const std::string text(address, ::strnlen(address, INET6_ADDRSTRLEN));
    if (text.empty() || IsLinkLocal(text)) return true;
    SnmpResponder responder{text, search->search->community,
                            search->search->version == SnmpSearch::Version::kV3, ""};
    // The SNMPv3 search reports from inside its receive loop, right after
    // the answer's values went into the capture table.
    // Cleared once taken: the library clears it only per discovery reply,
    // and the next agent's answer may hold no name.
    if (responder.v3) {
        responder.name = ListedText(
            std::string_view(ml::_sysNameValue, ::strnlen(ml::_sysNameValue, ml::kCaptureSize)),
            kMaxInfoBytes);
        std::memset(ml::_sysNameValue, 0, sizeof ml::_sysNameValue);
    }
    (*search->found)(responder);
    return true;
}

// The Device ID without its status field: what stays the same between reads.
std::string IdentityOf(std::string_view deviceId, std::string_view name) {
    // "MFG:A;STS:12;MDL:B" with the name "lab" becomes "MFG:A;MDL:B;", the separator and "lab".
    // Every kept field gets its own ';', so an ID with a closing ';' and the same one without it
    // give the same identity.
    std::string identity;
    while (!deviceId.empty()) {
        const std::size_t end = deviceId.find(';');
        const std::string_view field = deviceId.substr(0, end);
        deviceId = end == std::string_view::npos ? std::string_view() : deviceId.substr(end + 1);
        if (field.size() >= 4 && EqualsIgnoringCase(field.substr(0, 4), "STS:")) continue;
        identity.append(field).push_back(';');
    }
    // A control character divides the two parts, so that the end of the Device ID and the start of
    // the name do not run together.
    identity.push_back('\x1f');
    identity.append(name);
    return identity;
}

// The Device ID text the library's read left behind, cleared first.
std::string ReadDeviceId(const SnmpResponder& responder) {
    PRINTER_STATUS status{};
    // The reads' results are not looked at; the text alone tells. Without this a read that brings
    // nothing would hand back the previous printer's Device ID.
    ml::g_deviceid[0] = '\0';
    if (!responder.v3) {
        CNetIO io;
        io.NetworkReadStatus(responder.community.c_str(), responder.address.c_str(), &status);
    } else {
        ml::NetworkReadStatusSNMPv3(nullptr, responder.address.c_str(), &status);
    }
    // Ends the text within the buffer whatever the read wrote, before it is copied into the
    // returned string.
    ml::g_deviceid[sizeof ml::g_deviceid - 1] = '\0';
    return ml::g_deviceid;
}

// One SNMPv1 value (any type) as listed text; "" when it does not come.
std::string ReadValue(const SnmpResponder& responder, const char* oid) {
    char value[kValueSize] = {};
    CNetIO io;
    // Only IPv6 text contains a colon, so this picks the call for the address family.
    const bool ipv6 = responder.address.find(':') != std::string::npos;
    const bool read = ipv6 ? io.NetSnmpGetV6(responder.address.c_str(), responder.community.c_str(),
                                             oid, value, sizeof value)
                           : io.NetSnmpGetV4(responder.address.c_str(), responder.community.c_str(),
                                             oid, value, sizeof value);
    if (!read) return {};
    value[sizeof value - 1] = '\0';
    return ListedText(value, kMaxInfoBytes);
}

}  // namespace

std::vector<SnmpSearch> SearchesFor(const SnmpSettings& settings) {
    std::vector<SnmpSearch> searches;
    for (const std::string& address : settings.addresses) {
        if (address == "@LOCAL") {
            AddSearches("255.255.255.255", true, settings, &searches);
            AddSearches("ff02::1", false, settings, &searches);
        } else if (address.starts_with("@IF(") && address.ends_with(")")) {
            // Drops the four characters "@IF(" and the closing bracket: "@IF(eth0)" has 9
            // characters, so substr(4, 4) gives "eth0". An interface without an IPv4 broadcast
            // address adds no search.
            const std::string broadcast = BroadcastOf(address.substr(4, address.size() - 5));
            if (!broadcast.empty()) AddSearches(broadcast, true, settings, &searches);
        } else {
            // The broadcast flag is set for every IPv4 address here, a single host's included, and
            // clear for IPv6.
            for (const std::string& numeric : NumericAddresses(address))
                AddSearches(numeric, numeric.find(':') == std::string::npos, settings, &searches);
        }
    }
    // Searches are kept in the order of the settings, so the ones dropped come from the last
    // addresses.
    if (searches.size() > kMaxSearches) searches.resize(kMaxSearches);
    return searches;
}

void RunSnmpSearch(const SnmpSearch& search,
                   const std::function<void(const SnmpResponder&)>& found) {
    CNetIO io;
    io.InitTargetOID(kPrinterSysObjectId, kMakerEnterpriseOid);
    // Lives on this stack frame, so the callback may use it only until the find call below
    // returns.
    SearchContext context{&search, &found};
    if (search.version == SnmpSearch::Version::kV1)
        io.FindSnmpAgent(search.community.c_str(), search.address.c_str(),
                         orvan::detail::kSysObjectIdOid, OnAgentFound, &context, search.broadcast);
    else
        io.FindSnmpV3Agent(nullptr, search.address.c_str(), orvan::detail::kSysObjectIdOid,
                           OnAgentFound, &context, search.broadcast);
}

std::optional<NetworkPrinter> IdentifyResponder(const SnmpResponder& responder) {
    const std::string deviceId = ReadDeviceId(responder);
    // The model is settled before any other value is asked for, so an unsupported or silent
    // responder costs no further requests.
    const auto model = RecogniseDeviceId(deviceId);
    if (!model) return std::nullopt;
    NetworkPrinter printer;
    const std::string name =
        responder.v3 ? responder.name : ReadValue(responder, detail::kSysNameOid);
    printer.device.deviceClass = "network";
    printer.device.uri = std::string(kWrapperUriPrefix) + SocketDeviceUri(responder.address);
    printer.device.makeAndModel = model->makeAndModel;
    printer.device.info = name.empty() ? model->makeAndModel : name;
    printer.device.deviceId = model->deviceId;
    if (!responder.v3) printer.device.location = ReadValue(responder, kSysLocationOid);
    // Built from the Device ID as read and the name as answered, not from the listed texts: with
    // no name, `info` falls back to the model but the identity keeps an empty name.
    printer.identity = IdentityOf(deviceId, name);
    return printer;
}

}  // namespace orvan::backend
