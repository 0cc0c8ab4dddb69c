// Sockets, interface lists and address texts of the agent discoveries.
#include "snmp/DiscoveryCommon.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/time.h>
// <net/if.h> defines ifr_name for struct ifreq, which is not used here.
#undef ifr_name

#include <cstdio>
#include <cstring>
#include <vector>

#include "snmp/NetIO.h"

namespace orvan::ml {

int OpenDiscoverySocket(int family, bool broadcast) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return -1;
    const int on = broadcast ? 1 : 0;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

long ReceiveAny(int fd, unsigned char* buffer, std::size_t size, sockaddr_storage* from) {
    socklen_t length = sizeof *from;
    return ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), &length);
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    } else if (address.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
    }
    return text;
}

std::string TextOf(const sockaddr* address) {
    if (address == nullptr) return "";
    sockaddr_storage copy{};
    std::memcpy(&copy, address,
                address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    return AddressText(copy);
}

int ResolvedFamily(const char* address, in_addr* ipv4, bool reportFailure) {
    addrinfo* results = nullptr;
    const int failure = ::getaddrinfo(address, nullptr, nullptr, &results);
    if (failure != 0 || results == nullptr) {
        if (reportFailure)
            std::fprintf(stderr, "error in getaddrinfo: %s\n", ::gai_strerror(failure));
        return -1;
    }
    const int family = results->ai_family;
    if (ipv4 != nullptr && family == AF_INET && results->ai_addrlen >= sizeof(sockaddr_in))
        *ipv4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
    ::freeaddrinfo(results);
    return family;
}

namespace {

socklen_t SizeOf(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The interface's address with port 0 (IPv6: its scope id filled in from the
// name when the list has none), logged on stderr.
sockaddr_storage LocalAddress(const ifaddrs& entry, const char* tag) {
    sockaddr_storage local{};
    std::memcpy(&local, entry.ifa_addr, SizeOf(entry.ifa_addr->sa_family));
    std::fprintf(stderr, "%s %s\n", tag, entry.ifa_name);
    if (local.ss_family == AF_INET6) {
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(local);
        if (ipv6.sin6_scope_id == 0) ipv6.sin6_scope_id = ::if_nametoindex(entry.ifa_name);
        ipv6.sin6_port = 0;
        std::fprintf(stderr, "%s IPv6   : %s\n", tag, TextOf(entry.ifa_addr).c_str());
        std::fprintf(stderr, "%s netmask: %s\n", tag, TextOf(entry.ifa_netmask).c_str());
        std::fprintf(stderr, "%s sin6_scope_id: %d\n", tag, static_cast<int>(ipv6.sin6_scope_id));
    } else {
        reinterpret_cast<sockaddr_in&>(local).sin_port = 0;
        std::fprintf(stderr, "%s IPv4   : %s\n", tag, TextOf(entry.ifa_addr).c_str());
        std::fprintf(stderr, "%s netmask: %s\n", tag, TextOf(entry.ifa_netmask).c_str());
    }
    return local;
}

std::uint32_t ScopeOf(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET6) return 0;
    return reinterpret_cast<const sockaddr_in6&>(address).sin6_scope_id;
}

}  // namespace

bool SearchInterfaces(const InterfaceSearch& search) {
    const bool ipv6 = search.family == AF_INET6;
    const char* tag = ipv6 ? "[ipv6 BC]" : "[ipv4 BC]";
    const InterfaceAddresses interfaces;
    if (!interfaces.ok()) {
        std::perror(ipv6 ? "[ipv6 BC] getifaddrs Error! errno"
                         : "[ipv4 BC] getifaddrs Error! errno");
        return true;
    }
    std::vector<unsigned char> reply(search.replySize);
    for (const ifaddrs* entry = interfaces.begin(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != search.family) continue;
        const sockaddr_storage local = LocalAddress(*entry, tag);
        const Descriptor socket(OpenDiscoverySocket(search.family, search.broadcast));
        if (socket.get() < 0) {
            if (ipv6) std::perror("[ipv6 BC] socket failed");
            if (search.socketFailureEnds) return false;
            continue;
        }
        const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
        if (::bind(socket.get(), localAddress, SizeOf(search.family)) != 0) {
            std::perror(ipv6 ? "[ipv6 BC] ERROR on binding" : "[ipv4 BC] ERROR on binding");
            continue;
        }
        const SendStep step = search.send(socket.get(), ScopeOf(local));
        if (step == SendStep::kEndSearch) return true;
        if (step == SendStep::kSkipInterface) continue;
        sockaddr_storage from{};
        for (;;) {
            const long n = ReceiveAny(socket.get(), reply.data(), reply.size(), &from);
            if (search.received) search.received(n, from);
            if (n <= 0) break;
            if (ipv6 && scope_id <= 0) {
                scope_id = static_cast<int>(ScopeOf(from));
                std::snprintf(g_ifsName, sizeof g_ifsName, "%%%s", entry->ifa_name);
            }
            search.handle(reply.data(), n, from, localAddress);
        }
    }
    return true;
}

}  // namespace orvan::ml
