// CNetIO: TCP connection helpers on the CSocket member.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "snmp/DiscoveryCommon.h"
#include "snmp/NetIO.h"

namespace orvan::ml {

int CNetIO::NetworkConnect(const char* host, int port) {
    std::printf("NetworkConnect server=%s\n", host != nullptr ? host : "(null)");
    if (host == nullptr) return -1;
    in_addr ipv4{};
    const int family = ResolvedFamily(host, &ipv4);
    if (family == -1) return -1;
    if (family == AF_INET6) {
        const int result = NetworkConnectV6(host, port);
        std::printf("nReturn = %x\n", static_cast<unsigned>(result));
        return result;
    }
    if (family != AF_INET) return -1;
    if (mSocket.Open(AF_INET, SOCK_STREAM, IPPROTO_TCP) != 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    address.sin_addr = ipv4;  // the resolved address, also for a non-dotted text
    return mSocket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int CNetIO::NetworkConnectV6(const char* host, int port) {
    if (host == nullptr) return -1;
    std::printf("NetworkConnectV6=%s%s\n", host, g_ifsName);
    sockaddr_in6 address{};
    // inet_pton takes numeric text and does no name lookup. Parsing before Open leaves the socket
    // unopened when the text is bad.
    if (::inet_pton(AF_INET6, host, &address.sin6_addr) != 1) return -1;
    if (mSocket.Open(AF_INET6, SOCK_STREAM, IPPROTO_TCP) != 0) return -1;
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    address.sin6_flowinfo = 0;
    address.sin6_scope_id = static_cast<std::uint32_t>(scope_id);
    const int result = mSocket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    std::printf("nRet = %x\n", static_cast<unsigned>(result));
    return result;
}

unsigned long CNetIO::NetworkWrite(int /*unused*/, const void* data, unsigned long length) {
    // The caller gets the byte count alone, not what Write returns; starting at 0 makes a call
    // that stores no count report 0 bytes.
    unsigned long written = 0;
    mSocket.Write(data, length, &written);
    return written;
}

unsigned long CNetIO::NetworkRead(int /*unused*/, void* buffer, unsigned long length) {
    unsigned long read = 0;
    mSocket.Read(buffer, length, &read);
    return read;
}

void CNetIO::NetworkClose(int /*unused*/) {
    mSocket.Close();
}

}  // namespace orvan::ml
