// The UDP steps of an SNMP read, shared by both builds: socket set-up, the
// copies of a request, and a receive that accepts only the agent's reply.
#pragma once

#include <chrono>
#include <cstddef>

#include <netinet/in.h>
#include <sys/socket.h>

namespace orvan::detail {

// A UDP socket with SO_BROADCAST off and a receive time-out; closed by the
// destructor. valid() is false when it could not be opened or set up.
class UdpSocket {
public:
    UdpSocket(int family, long timeoutMicros);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A destination of a read: the address and its size.
struct Destination {
    sockaddr_storage address{};
    socklen_t size = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Fills `out` with a numeric dotted IPv4 text and `port`; false (and `out`
// unusable) for anything that is not a dotted IPv4 address.
bool MakeIPv4Destination(const char* address, int port, Destination* out);

// The same for a numeric IPv6 text, with flow information 0 and `scopeId`.
bool MakeIPv6Destination(const char* address, int port, int scopeId, Destination* out);

// Sends `copies` copies of the request, pausing `pauseMicros` after each
// (0: back to back). Returns the last send's result: bytes sent, or -1 with
// errno set.
long SendCopies(const UdpSocket& socket, const Destination& destination, const unsigned char* data,
                std::size_t size, int copies, long pauseMicros);

// The end of a read's wait. Taken just before the first copy is sent, so
// that the time-out counts from the request: an answer that leaves the agent
// later than that is never accepted, however the reader is scheduled.
using Deadline = std::chrono::steady_clock::time_point;
Deadline DeadlineAfter(long timeoutMicros);

// Receives one datagram of at most `size` bytes whose source is the
// destination's address and port, before `deadline`. Datagrams from any
// other source are discarded and the wait goes on with the time left (never
// restarted); a datagram taken after the deadline counts as none. Returns
// the bytes received (0 for an empty datagram), or -1 when nothing
// acceptable came in time or the receive failed.
long ReceiveFromDestination(const UdpSocket& socket, const Destination& destination,
                            unsigned char* buffer, std::size_t size, Deadline deadline);
// The same with a wait of `timeoutMicros` from the call.
long ReceiveFromDestination(const UdpSocket& socket, const Destination& destination,
                            unsigned char* buffer, std::size_t size, long timeoutMicros);

// True when `source` has the same family, address and port as `destination`.
bool SameAddressAndPort(const sockaddr_storage& source, const Destination& destination);

}  // namespace orvan::detail
