// CNetIO: SNMPv3 discovery of supported printers, interface by interface.
#include "NetIO.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SnmpV3.h"
#include "SnmpV3Credentials.h"
#include "discovery_common.h"
#include "udp_exchange.h"

namespace orvan::ml {
namespace {

using discovery::AddressText;
using discovery::Descriptor;
using discovery::InterfaceAddresses;
using discovery::OpenDiscoverySocket;
using discovery::ReceiveAny;
using discovery::TextOf;

constexpr long kTimeoutMicros = 1'000'000;
constexpr char kSysObjIdText[] = "1.3.6.1.2.1.1.2.0";
constexpr char kSysNameText[] = "1.3.6.1.2.1.1.5.0";
constexpr char kDeviceIdText[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0";

socklen_t SizeOf(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The engine-discovery message (counters advanced) and the capture OIDs.
int PrepareDiscovery(unsigned char* message) {
    const int length = CNetIO::BuildSnmpV3GetEngineIdPacket(SNMPv3RequestID, SNMPv3MsgID, message,
                                                            kSnmpV3BufferSize);
    ++SNMPv3RequestID;
    ++SNMPv3MsgID;
    CNetIO::oidEncode(kSysObjIdText, _sysObjIdOid);
    CNetIO::oidEncode(kSysNameText, _sysNameOid);
    return length;
}

// The sysObjectID captured from the reply just parsed is a target.
bool CapturedIsTarget(const CNetIO& io) {
    if (_sysObjIdLen < 1 || _sysObjIdLen > static_cast<int>(sizeof io.mTargetOid1)) return false;
    const auto n = static_cast<std::size_t>(_sysObjIdLen);
    return std::memcmp(_sysObjIdValue, io.mTargetOid1, n) == 0 ||
           std::memcmp(_sysObjIdValue, io.mTargetOid2, n) == 0;
}

void Report(AgentFoundCallback callback, const std::string& address, void* context) {
    std::string text = address;
    callback(text.data(), nullptr, context);
}

// What one search needs for the request step.
struct Search {
    CNetIO& io;
    const detail::SnmpV3Credentials& credentials;
    AgentFoundCallback callback;
    void* context;
    bool ipv6;
};

// Parses one Response on the request socket; reports a target.
void ExamineResponse(const Search& search, unsigned char* response, long length,
                     _SNMP_PARAM_V3* record, const std::string& agent) {
    record->valueCallback = searchAgentProCallbackEx2;
    if (!search.ipv6) std::printf("parseSnmpV3Response begin\n");
    // Only this Response's sysObjectID may decide, never an older one.
    _sysObjIdLen = 0;
    unsigned char errorStatus = 0;
    const bool accepted = CNetIO::parseSnmpV3Response(response, static_cast<int>(length), nullptr,
                                                      nullptr, &errorStatus, nullptr, record) &&
                          errorStatus == 0;
    if (!search.ipv6)
        std::printf(accepted ? "parseSnmpV3Response end1\n" : "parseSnmpV3Response end\n");
    if (!accepted || !CapturedIsTarget(search.io) || search.callback == nullptr) return;
    std::printf(search.ipv6 ? "FindSnmpV3AgentV6_ szAddr=%s\n" : "FindSnmpV3Agent szAddr=%s\n",
                agent.c_str());
    Report(search.callback, agent, search.context);
}

// The GetRequest to the agent that sent an accepted discovery reply, from a
// second socket bound to `local`, and its Responses (from that agent's port
// 161 only) until the wait runs out.
void RequestFromAgent(const Search& search, const sockaddr* local, const sockaddr_storage& from,
                      _SNMP_PARAM_V3* record) {
    const int family = from.ss_family;
    const orvan::detail::UdpSocket socket(family, kTimeoutMicros);
    if (!socket.valid()) return;
    if (::bind(socket.fd(), local, SizeOf(family)) != 0) {
        if (!search.ipv6) std::perror("nSendSock2 [ipv4 BC] ERROR on binding");
        return;
    }
    const char* oids[] = {kSysObjIdText, kSysNameText, kDeviceIdText};
    unsigned char request[kSnmpV3BufferSize];
    const int length = CNetIO::BuildSnmpV3RequestPacket(
        record->engineID, record->engineIDLen, record->engineBoots, record->engineTime, 3, oids,
        nullptr, nullptr, nullptr, record->userName, record->authPassword, record->privPassword,
        record->authKey, record->privKey, request);
    if (search.ipv6) std::printf("snmpv3RequestPacketLen = %d", length);
    if (length <= 0) return;
    orvan::detail::Destination agent;
    std::memcpy(&agent.address, &from, sizeof from);
    agent.size = SizeOf(family);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(agent.address).sin6_port = htons(161);
    else
        reinterpret_cast<sockaddr_in&>(agent.address).sin_port = htons(161);
    if (::sendto(socket.fd(), request, static_cast<std::size_t>(length), MSG_NOSIGNAL, agent.get(),
                 agent.size) != length)
        return;
    const std::string agentText = AddressText(from);
    unsigned char response[kSnmpV3BufferSize];
    for (;;) {
        std::memset(response, 0, sizeof response);
        // Datagrams from anyone but the agent's port 161 are dropped within
        // the same 1-second wait.
        const long n = orvan::detail::ReceiveFromDestination(socket, agent, response,
                                                             sizeof response, kTimeoutMicros);
        if (search.ipv6) {
            if (n > 0) std::printf("szAddr=%s\n", agentText.c_str());
        } else {
            std::printf("recvfrom nRecv2 = %d, szAddr=%s\n", static_cast<int>(n),
                        n > 0 ? agentText.c_str() : "");
        }
        if (n <= 0) {
            if (!search.ipv6) std::printf("break\n");
            return;
        }
        ExamineResponse(search, response, n, record, agentText);
    }
}

// One accepted and engine-checked discovery reply leads to the request.
void HandleDiscoveryReply(const Search& search, const sockaddr* local, unsigned char* reply,
                          long length, const sockaddr_storage& from) {
    detail::WipedRecord guard;
    search.credentials.Fill(&guard.record);
    unsigned char errorStatus = 0;
    if (!CNetIO::parseSnmpV3Response(reply, static_cast<int>(length), nullptr, nullptr,
                                     &errorStatus, nullptr, &guard.record) ||
        errorStatus != 0 || !search.credentials.PrefixMatches(guard.record))
        return;
    RequestFromAgent(search, local, from, &guard.record);
}

}  // namespace

bool CNetIO::FindSnmpV3Agent(const char* community, const char* address, const char* oid,
                             AgentFoundCallback callback, void* context, bool broadcast) {
    if (address == nullptr) return true;
    addrinfo* results = nullptr;
    if (const int failure = ::getaddrinfo(address, nullptr, nullptr, &results); failure != 0) {
        std::fprintf(stderr, "error in getaddrinfo: %s\n", ::gai_strerror(failure));
        return true;
    }
    const bool ipv6 = results->ai_family == AF_INET6;
    ::freeaddrinfo(results);
    if (ipv6) return FindSnmpV3AgentV6_(community, address, oid, callback, context, broadcast);

    const detail::SnmpV3Credentials credentials;
    if (!credentials.loaded()) return true;
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = PrepareDiscovery(discovery);
    if (length <= 0) return true;
    InterfaceAddresses interfaces;
    if (!interfaces.ok()) {
        std::perror("[ipv4 BC] getifaddrs Error! errno");
        return true;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(161);
    if (::inet_pton(AF_INET, address, &destination.sin_addr) != 1) return true;
    const Search search{*this, credentials, callback, context, false};
    for (const ifaddrs* entry = interfaces.begin(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        std::fprintf(stderr, "[ipv4 BC] %s\n", entry->ifa_name);
        std::fprintf(stderr, "[ipv4 BC] IPv4   : %s\n", TextOf(entry->ifa_addr).c_str());
        std::fprintf(stderr, "[ipv4 BC] netmask: %s\n", TextOf(entry->ifa_netmask).c_str());
        Descriptor socket(OpenDiscoverySocket(AF_INET, broadcast));
        if (socket.get() < 0) continue;
        sockaddr_in local{};
        std::memcpy(&local, entry->ifa_addr, sizeof local);
        local.sin_port = 0;
        const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
        if (::bind(socket.get(), localAddress, sizeof local) != 0) {
            std::perror("[ipv4 BC] ERROR on binding");
            continue;
        }
        std::printf("ipv4=%s\n", address);
        const long sent =
            ::sendto(socket.get(), discovery, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&destination), sizeof destination);
        std::printf("sendto: nRet=%d\n", static_cast<int>(sent));
        if (sent <= 0) continue;
        ::usleep(30);
        unsigned char reply[kSnmpV3BufferSize];
        sockaddr_storage from{};
        for (long n; (n = ReceiveAny(socket.get(), reply, sizeof reply, &from)) > 0;) {
            std::printf("recvfrom nRecv = %d, szAddr=%s\n", static_cast<int>(n),
                        AddressText(from).c_str());
            HandleDiscoveryReply(search, localAddress, reply, n, from);
        }
    }
    return true;
}

bool CNetIO::FindSnmpV3AgentV6_(const char*, const char* address, const char*,
                                AgentFoundCallback callback, void* context, bool broadcast) {
    const detail::SnmpV3Credentials credentials;
    if (address == nullptr || !credentials.loaded()) return true;
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = PrepareDiscovery(discovery);
    if (length <= 0) return true;
    InterfaceAddresses interfaces;
    if (!interfaces.ok()) {
        std::perror("[ipv6 BC] getifaddrs Error! errno");
        return true;
    }
    const Search search{*this, credentials, callback, context, true};
    for (const ifaddrs* entry = interfaces.begin(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
        sockaddr_in6 local{};
        std::memcpy(&local, entry->ifa_addr, sizeof local);
        if (local.sin6_scope_id == 0) local.sin6_scope_id = ::if_nametoindex(entry->ifa_name);
        const auto scope = local.sin6_scope_id;
        std::fprintf(stderr, "[ipv6 BC] %s\n", entry->ifa_name);
        std::fprintf(stderr, "[ipv6 BC] IPv6   : %s\n", TextOf(entry->ifa_addr).c_str());
        std::fprintf(stderr, "[ipv6 BC] netmask: %s\n", TextOf(entry->ifa_netmask).c_str());
        std::fprintf(stderr, "[ipv6 BC] sin6_scope_id: %d\n", static_cast<int>(scope));
        Descriptor socket(OpenDiscoverySocket(AF_INET6, broadcast));
        if (socket.get() < 0) {
            std::perror("[ipv6 BC] socket failed");
            return false;
        }
        local.sin6_port = 0;
        const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
        if (::bind(socket.get(), localAddress, sizeof local) != 0) {
            std::perror("[ipv6 BC] ERROR on binding");
            continue;
        }
        std::printf("tmpip=%s%%en0\n", address);
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        destination.sin6_port = htons(161);
        destination.sin6_scope_id = scope;
        if (::inet_pton(AF_INET6, address, &destination.sin6_addr) != 1) return true;
        if (::sendto(socket.get(), discovery, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&destination), sizeof destination) <= 0) {
            std::perror("[ipv6 BC] snedto failed");
            continue;
        }
        unsigned char reply[kSnmpV3BufferSize];
        sockaddr_storage from{};
        for (;;) {
            const long n = ReceiveAny(socket.get(), reply, sizeof reply, &from);
            if (n > 0) std::printf("szAddr=%s\n", AddressText(from).c_str());
            std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(n));
            if (n <= 0) break;
            if (scope_id <= 0) {
                scope_id = static_cast<int>(reinterpret_cast<sockaddr_in6&>(from).sin6_scope_id);
                std::snprintf(g_ifsName, sizeof g_ifsName, "%%%s", entry->ifa_name);
            }
            HandleDiscoveryReply(search, localAddress, reply, n, from);
        }
    }
    return true;
}

}  // namespace orvan::ml
