// CNetIO: SNMPv3 discovery of supported printers, interface by interface.
#include "snmp/NetIO.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "snmp/DiscoveryCommon.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Credentials.h"
#include "snmp/SnmpV3Exchange.h"
#include "snmp/UdpExchange.h"

namespace orvan::ml {
namespace {

// The first two OIDs are both requested and encoded into the capture table, so their bindings can
// be matched in an answer. The third is only requested here; PrepareDiscovery makes no table entry
// for it.
constexpr const char* kSysObjIdText = orvan::detail::kSysObjectIdOid;
constexpr const char* kSysNameText = orvan::detail::kSysNameOid;
constexpr const char* kDeviceIdText = orvan::detail::kMarkerlevelStatusOid;

// Any family other than AF_INET6 counts as IPv4. The size must fit the family because bind() gets
// a pointer to a generic address and has nothing else to tell how much to read.
socklen_t SizeOf(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The engine-discovery message (counters advanced) and the capture OIDs.
int PrepareDiscovery(unsigned char* message) {
    // The table has to be filled before any agent answers, because searchAgentProCallbackEx2
    // recognises a binding by comparing its OID with these encoded forms.
    CNetIO::oidEncode(kSysObjIdText, _sysObjIdOid);
    CNetIO::oidEncode(kSysNameText, _sysNameOid);
    return detail::BuildDiscoveryMessage(message);
}

// The sysObjectID captured from the reply just parsed is a target.
bool CapturedIsTarget(const CNetIO& io) {
    // Both bounds matter: with length 0 memcmp would compare nothing and every agent would match,
    // and above 32 it would read past the target buffers, although a captured value may have up to
    // 128 octets.
    if (_sysObjIdLen < 1 || _sysObjIdLen > static_cast<int>(sizeof io.mTargetOid1)) return false;
    const auto n = static_cast<std::size_t>(_sysObjIdLen);
    // The captured length decides how much is compared: a 9-octet value is checked against the
    // first 9 octets of each target, and the rest of the target is not looked at. InitTargetOID
    // must have run before, since the constructor leaves both buffers uninitialised.
    return std::memcmp(_sysObjIdValue, io.mTargetOid1, n) == 0 ||
           std::memcmp(_sysObjIdValue, io.mTargetOid2, n) == 0;
}

void Report(AgentFoundCallback callback, const std::string& address, void* context) {
    // The callback takes a non-const char*, so it gets a writable copy. The copy dies on return,
    // so a callback that wants to keep the address must copy it.
    std::string text = address;
    callback(text.data(), nullptr, context);
}

// What one search needs for the request step.
struct Search {
    // Both references point into the frame of the running search, and the lambdas below hold the
    // Search itself by reference. It must therefore outlive every query and InterfaceSearch made
    // from it.
    CNetIO& io;
    const detail::SnmpV3Credentials& credentials;
    AgentFoundCallback callback;
    void* context;
    // Selects the diagnostics, and in Searching also the socket family and whether a socket
    // failure ends the search.
    bool ipv6;
};

// The request for sysObjectID, sysName and the Device ID to one agent and
// the judging of its Responses: a target's address is reported.
detail::V3Query AgentQuery(const Search& search, const std::string& agentText) {
    // Static because the query keeps a pointer to this array after the function has returned.
    static const char* oids[] = {kSysObjIdText, kSysNameText, kDeviceIdText};
    detail::V3Query query;
    query.oids = oids;
    query.capture = searchAgentProCallbackEx2;
    query.requestBuilt = [&search](int length) {
        if (search.ipv6) std::printf("snmpv3RequestPacketLen = %d", length);
    };
    // The address text is captured by value, while `search` stays a reference; the closure then
    // does not depend on the caller's temporary string.
    query.responseReceived = [&search, agentText](long n) {
        if (search.ipv6) {
            if (n > 0) std::printf("szAddr=%s\n", agentText.c_str());
        } else {
            std::printf("recvfrom nRecv2 = %d, szAddr=%s\n", static_cast<int>(n),
                        n > 0 ? agentText.c_str() : "");
            if (n <= 0) std::printf("break\n");
        }
    };
    // Only this Response's sysObjectID may decide, never an older one.
    query.clearCaptured = [&search] {
        if (!search.ipv6) std::printf("parseSnmpV3Response begin\n");
        // Resetting the length is enough: the old octets stay in _sysObjIdValue, but
        // CapturedIsTarget refuses a length of 0 before it looks at them.
        _sysObjIdLen = 0;
    };
    query.takeCaptured = [&search, agentText](bool accepted) {
        if (!search.ipv6)
            std::printf(accepted ? "parseSnmpV3Response end1\n" : "parseSnmpV3Response end\n");
        // `accepted` is tested first because a message can fill the capture table and still be
        // rejected later in parsing. A null callback also gives false, so true means that the
        // agent was really reported.
        if (!accepted || !CapturedIsTarget(search.io) || search.callback == nullptr) return false;
        std::printf(search.ipv6 ? "FindSnmpV3AgentV6_ szAddr=%s\n" : "FindSnmpV3Agent szAddr=%s\n",
                    agentText.c_str());
        Report(search.callback, agentText, search.context);
        return true;
    };
    return query;
}

// The GetRequest to the agent that sent an accepted discovery reply, from a
// second socket bound to `local`, and its Responses (from that agent's port
// 161 only) until the wait runs out.
void RequestFromAgent(const Search& search, const sockaddr* local, const sockaddr_storage& from,
                      _SNMP_PARAM_V3* record) {
    const int family = from.ss_family;
    const orvan::detail::UdpSocket socket(family, detail::kSnmpV3WaitMicros);
    if (!socket.valid()) return;
    // Binding to the local address handed in with the discovery reply keeps the request on the
    // interface where the agent was found. A failure gives up this agent only.
    if (::bind(socket.fd(), local, SizeOf(family)) != 0) {
        if (!search.ipv6) std::perror("nSendSock2 [ipv4 BC] ERROR on binding");
        return;
    }
    orvan::detail::Destination agent;
    // The whole address is copied, so an IPv6 sender keeps its scope id, without which a
    // link-local agent could not be reached. Only the port is replaced below, in network byte
    // order.
    std::memcpy(&agent.address, &from, sizeof from);
    agent.size = SizeOf(family);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(agent.address).sin6_port = htons(orvan::detail::kSnmpPort);
    else
        reinterpret_cast<sockaddr_in&>(agent.address).sin_port = htons(orvan::detail::kSnmpPort);
    // Datagrams from anyone but the agent's port 161 are dropped within the
    // same 1-second wait.
    detail::RequestFromEngine(socket, agent, record, AgentQuery(search, AddressText(from)));
}

// One accepted and engine-checked discovery reply leads to the request.
void HandleDiscoveryReply(const Search& search, const sockaddr* local, unsigned char* reply,
                          long length, const sockaddr_storage& from) {
    detail::WipedRecord guard;
    // AcceptEngine fills the record that the request then uses, so the order is fixed. The request
    // runs inside the receive handler and holds up the interface search until its own wait is
    // over.
    if (detail::AcceptEngine(search.credentials, reply, length, &guard.record))
        RequestFromAgent(search, local, from, &guard.record);
}

// The interface search of both families without its send step.
InterfaceSearch Searching(const Search& search, bool broadcast) {
    InterfaceSearch interfaces;
    interfaces.family = search.ipv6 ? AF_INET6 : AF_INET;
    interfaces.broadcast = broadcast;
    interfaces.socketFailureEnds = search.ipv6;
    interfaces.replySize = kSnmpV3BufferSize;
    interfaces.handle = [&search](unsigned char* reply, long n, const sockaddr_storage& from,
                                  const sockaddr* local) {
        HandleDiscoveryReply(search, local, reply, n, from);
    };
    return interfaces;
}

}  // namespace

bool CNetIO::FindSnmpV3Agent(const char* community, const char* address, const char* oid,
                             AgentFoundCallback callback, void* context, bool broadcast) {
    if (address == nullptr) return true;
    const int family = ResolvedFamily(address);
    if (family == -1) return true;
    if (family == AF_INET6)
        return FindSnmpV3AgentV6_(community, address, oid, callback, context, broadcast);

    const detail::SnmpV3Credentials credentials;
    if (!credentials.loaded()) return true;
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = PrepareDiscovery(discovery);
    if (length <= 0) return true;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(orvan::detail::kSnmpPort);
    if (::inet_pton(AF_INET, address, &destination.sin_addr) != 1) return true;
    const Search search{*this, credentials, callback, context, false};
    InterfaceSearch interfaces = Searching(search, broadcast);
    interfaces.send = [&](int fd, std::uint32_t) {
        std::printf("ipv4=%s\n", address);
        const long sent = ::sendto(fd, discovery, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&destination), sizeof destination);
        std::printf("sendto: nRet=%d\n", static_cast<int>(sent));
        if (sent <= 0) return SendStep::kSkipInterface;
        ::usleep(30);
        return SendStep::kSent;
    };
    interfaces.received = [](long n, const sockaddr_storage& from) {
        if (n > 0)
            std::printf("recvfrom nRecv = %d, szAddr=%s\n", static_cast<int>(n),
                        AddressText(from).c_str());
    };
    SearchInterfaces(interfaces);
    return true;
}

bool CNetIO::FindSnmpV3AgentV6_(const char*, const char* address, const char*,
                                AgentFoundCallback callback, void* context, bool broadcast) {
    const detail::SnmpV3Credentials credentials;
    if (address == nullptr || !credentials.loaded()) return true;
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = PrepareDiscovery(discovery);
    if (length <= 0) return true;
    const Search search{*this, credentials, callback, context, true};
    InterfaceSearch interfaces = Searching(search, broadcast);
    interfaces.send = [&](int fd, std::uint32_t scope) {
        std::printf("tmpip=%s%%en0\n", address);
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        destination.sin6_port = htons(orvan::detail::kSnmpPort);
        destination.sin6_scope_id = scope;
        if (::inet_pton(AF_INET6, address, &destination.sin6_addr) != 1)
            return SendStep::kEndSearch;
        if (::sendto(fd, discovery, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&destination), sizeof destination) <= 0) {
            std::perror("[ipv6 BC] snedto failed");
            return SendStep::kSkipInterface;
        }
        return SendStep::kSent;
    };
    interfaces.received = [](long n, const sockaddr_storage& from) {
        if (n > 0) std::printf("szAddr=%s\n", AddressText(from).c_str());
        std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(n));
    };
    return SearchInterfaces(interfaces);
}

}  // namespace orvan::ml
