// Internal to the markerlevel build's SNMP code: sockets, interface lists and
// address texts that the SNMPv1 and SNMPv3 agent discoveries share, and the
// resolver family test that the status reads use too.
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvan::ml {

// A socket descriptor closed by the destructor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Hands the descriptor over without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The getifaddrs list, released by the destructor.
class InterfaceAddresses {
public:
    InterfaceAddresses() { ok_ = ::getifaddrs(&list_) == 0; }
    ~InterfaceAddresses() {
        if (list_ != nullptr) ::freeifaddrs(list_);
    }
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;
    bool ok() const { return ok_; }
    const ifaddrs* begin() const { return list_; }

private:
    ifaddrs* list_ = nullptr;
    bool ok_ = false;
};

// A UDP socket of `family` with the 1-second receive time-out and
// SO_BROADCAST = `broadcast`; -1 on failure.
int OpenDiscoverySocket(int family, bool broadcast);

// One datagram of at most `size` bytes from anyone, within the socket's
// time-out; the sender goes to `from`. recvfrom's result.
long ReceiveAny(int fd, unsigned char* buffer, std::size_t size, sockaddr_storage* from);

// The numeric text of an IPv4 or IPv6 address (no scope); "" for others.
std::string AddressText(const sockaddr_storage& address);
std::string TextOf(const sockaddr* address);  // "" for null

// Family of the first resolver result for `address` (no hints), or -1 when
// it does not resolve, with "error in getaddrinfo: %s\n" on stderr unless
// `reportFailure` is false. `ipv4`, when not null, gets the first result's
// address when that is IPv4. Used by the status reads as well as the
// discoveries.
int ResolvedFamily(const char* address, in_addr* ipv4 = nullptr, bool reportFailure = true);

// What a send step of SearchInterfaces asks next.
enum class SendStep { kSent, kSkipInterface, kEndSearch };

// One search, interface by interface, shared by the SNMPv1 and SNMPv3
// discoveries. For every interface address of `family`: its lines on stderr
// ("<tag> <name>", the address, the netmask and, for IPv6, the scope id), a
// discovery socket bound to that address (port 0), `send`, then every
// datagram until the socket's time-out. The first IPv6 reply of a search
// sets scope_id and g_ifsName while scope_id <= 0.
struct InterfaceSearch {
    int family = AF_INET;  // AF_INET or AF_INET6
    bool broadcast = false;
    bool socketFailureEnds = false;  // a socket that cannot be opened ends the search
    std::size_t replySize = 0;       // the longest datagram taken
    // Sends the request from `fd`; `scope` is the interface's IPv6 scope id.
    std::function<SendStep(int fd, std::uint32_t scope)> send;
    // Every receive, also the last, failed one (diagnostics; may be empty).
    std::function<void(long n, const sockaddr_storage& from)> received;
    // Every datagram; `local` is the address the socket is bound to.
    std::function<void(unsigned char* reply, long n, const sockaddr_storage& from,
                       const sockaddr* local)>
        handle;
};

// Runs `search`; false when a socket failure ended it, true otherwise (also
// after kEndSearch, and when the interface list cannot be read, which is
// named on stderr).
bool SearchInterfaces(const InterfaceSearch& search);

}  // namespace orvan::ml
