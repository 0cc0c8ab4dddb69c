// The UDP steps of an SNMP read, shared by both builds.
#include "snmp/UdpExchange.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace orvan::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Splits so that tv_usec stays below one million, as the socket option requires: 1,500,000 becomes
// 1 second and 500,000 microseconds.
timeval ToTimeval(long micros) {
    timeval tv{};
    tv.tv_sec = micros / 1'000'000;
    tv.tv_usec = micros % 1'000'000;
    return tv;
}

// Replaces any earlier time-out on the socket. The constructor sets the first one, and
// ReceiveFromDestination sets a new one before each receive.
bool SetReceiveTimeout(int fd, long micros) {
    const timeval tv = ToTimeval(micros);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void PauseMicros(long micros) {
    if (micros <= 0) return;
    timespec pause{micros / 1'000'000, (micros % 1'000'000) * 1000};
    // When a signal interrupts the sleep, nanosleep stores the time still left in `pause`, so the
    // next call sleeps only the remainder and the total pause is not restarted.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

UdpSocket::UdpSocket(int family, long timeoutMicros) {
    const int fd = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return;
    const int off = 0;
    // The descriptor reaches fd_ only after both options are set. On failure it is closed here and
    // fd_ stays -1, so the destructor does not close it again.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &off, sizeof off) != 0 ||
        !SetReceiveTimeout(fd, timeoutMicros)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool MakeIPv4Destination(const char* address, int port, Destination* out) {
    if (address == nullptr) return false;
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 1 only for valid numeric text; no name is looked up. `out` is written
    // after this test, so a failure leaves it as it was.
    if (::inet_pton(AF_INET, address, &ipv4.sin_addr) != 1) return false;
    std::memcpy(&out->address, &ipv4, sizeof ipv4);
    out->size = sizeof ipv4;
    return true;
}

bool MakeIPv6Destination(const char* address, int port, int scopeId, Destination* out) {
    if (address == nullptr) return false;
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(static_cast<std::uint16_t>(port));
    ipv6.sin6_flowinfo = 0;
    // The scope selects the interface for link-local addresses. It is passed as a number, apart
    // from the address text.
    ipv6.sin6_scope_id = static_cast<std::uint32_t>(scopeId);
    if (::inet_pton(AF_INET6, address, &ipv6.sin6_addr) != 1) return false;
    std::memcpy(&out->address, &ipv6, sizeof ipv6);
    out->size = sizeof ipv6;
    return true;
}

long SendCopies(const UdpSocket& socket, const Destination& destination, const unsigned char* data,
                std::size_t size, int copies, long pauseMicros) {
    // Stays -1 when `copies` is below 1. A failed copy does not stop the later ones, and each send
    // overwrites the result of the one before.
    long result = -1;
    for (int i = 0; i < copies; ++i) {
        result = ::sendto(socket.fd(), data, size, 0, destination.get(), destination.size);
        PauseMicros(pauseMicros);
    }
    return result;
}

bool SameAddressAndPort(const sockaddr_storage& source, const Destination& destination) {
    // The families must agree before the casts below, so that both addresses are read with the
    // same layout.
    if (source.ss_family != destination.address.ss_family) return false;
    if (source.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(source);
        const auto& b = reinterpret_cast<const sockaddr_in&>(destination.address);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (source.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(source);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(destination.address);
        // Only port and address decide for IPv6; flow information and scope are not compared.
        return a.sin6_port == b.sin6_port &&
               std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

Deadline DeadlineAfter(long timeoutMicros) {
    // The steady clock is used so that setting the system time neither shortens nor extends the
    // wait.
    return Clock::now() + std::chrono::microseconds(timeoutMicros);
}

long ReceiveFromDestination(const UdpSocket& socket, const Destination& destination,
                            unsigned char* buffer, std::size_t size, Deadline deadline) {
    for (;;) {
        // Computed anew on each turn, so stray datagrams and signals use up the time. With 500 ms
        // allowed and a stray datagram after 200 ms, the next receive waits at most 300 ms. A
        // remainder under one microsecond truncates to 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // A zero SO_RCVTIMEO would wait for ever: at least one microsecond.
        if (left.count() <= 0 || !SetReceiveTimeout(socket.fd(), left.count())) return -1;
        sockaddr_storage source{};
        socklen_t sourceSize = sizeof source;
        const long received = ::recvfrom(socket.fd(), buffer, size, 0,
                                         reinterpret_cast<sockaddr*>(&source), &sourceSize);
        if (received < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A datagram from another source has overwritten `buffer` by now, so its content means
        // something only when a count is returned.
        if (!SameAddressAndPort(source, destination)) continue;
        // SO_RCVTIMEO counts from the call: a reader descheduled between
        // computing `left` and receiving would otherwise wait past the end.
        return Clock::now() <= deadline ? received : -1;
    }
}

long ReceiveFromDestination(const UdpSocket& socket, const Destination& destination,
                            unsigned char* buffer, std::size_t size, long timeoutMicros) {
    return ReceiveFromDestination(socket, destination, buffer, size, DeadlineAfter(timeoutMicros));
}

}  // namespace orvan::detail
