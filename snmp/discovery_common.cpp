// Sockets, interface lists and address texts of the agent discoveries.
#include "discovery_common.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cstring>

namespace orvan::ml::discovery {

// Runs a discovery over the local network interfaces. SearchInterfaces walks the getifaddrs list
// and, for each address of the wanted family, binds a UDP socket to it, calls the caller's send
// step and passes on the replies until a receive brings nothing. The small functions around it
// open the socket, receive one datagram and turn addresses into text, while ResolvedFamily stands
// apart as a plain resolver query. An IPv6 search also records a scope id and an interface name in
// scope_id and g_ifsName.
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
    // recvfrom replaces this with the size of the sender's address, so it has to start at the full
    // size on every call.
    socklen_t length = sizeof *from;
    return ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), &length);
}

std::string AddressText(const sockaddr_storage& address) {
    // Zeroed at the start, so a family other than the two below yields an empty text.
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
    // Copies only the size of the family's own structure, because the object behind the pointer
    // may be smaller than a sockaddr_storage.
    std::memcpy(&copy, address,
                address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    return AddressText(copy);
}

}  // namespace orvan::ml::discovery
