// Internal to the SNMPv1 and SNMPv3 agent discoveries: sockets, interface
// lists and address texts that both searches use.
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace orvan::ml::discovery {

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

}  // namespace orvan::ml::discovery
