// CSocket and CNetIO's TCP helpers against a loopback TCP server in the test:
// connect over IPv4 and IPv6, exact-length transfers, the peer closing,
// refusal, and cancellation from another thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "snmp/NetIO.h"
#include "snmp/Socket.h"

namespace {

using namespace orvan::ml;

// A listening TCP socket on an ephemeral loopback port.
class Listener {
public:
    // The zeroed address carries port 0, so the kernel picks a free port at bind and tests running
    // side by side do not collide. Failures here are recorded with EXPECT, so construction goes on
    // after them.
    explicit Listener(int family) {
        fd_ = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        }
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << errno;
        EXPECT_EQ(::listen(fd_, 4), 0);
        // The assigned port can be read back only after bind. `length` is both input and output
        // here: it goes in as the address size for the family.
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~Listener() {
        if (fd_ != -1) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Blocks until a connection is queued; the caller owns the returned descriptor and must close
    // it. The kernel completes the handshake from the listen backlog, so a test can connect first
    // and accept afterwards on the same thread.
    int Accept() const { return ::accept(fd_, nullptr, nullptr); }
    int port() const { return port_; }
    // A port nothing listens on any more.
    int CloseAndKeepPort() {
        ::close(fd_);
        // Marks the descriptor as gone, so the destructor does not close the same number again
        // after the process may have reused it.
        fd_ = -1;
        return port_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

sockaddr_in LoopbackV4(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Both CSocket calls report success as 0, so false means that either step failed. `socket` is
// opened here, and the caller needs no Open of its own.
bool ConnectV4(CSocket& socket, int port) {
    if (socket.Open(AF_INET, SOCK_STREAM, IPPROTO_TCP) != 0) return false;
    const sockaddr_in address = LoopbackV4(port);
    return socket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TEST(CSocketTest, LifecycleOfAnObjectNeverOpenedOpenedAndClosed) {
    CSocket socket;
    EXPECT_FALSE(socket.Valid());
    // The odd start value shows that a transfer on a socket that was never opened returns before
    // it touches the count.
    unsigned long count = 77;
    char byte = 0;
    EXPECT_EQ(socket.Write(&byte, 1, &count), -1);
    EXPECT_EQ(socket.Read(&byte, 1, &count), -1);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(socket.Cancel(), EBADF);
    EXPECT_FALSE(socket.mCancelled);

    ASSERT_EQ(socket.Open(AF_INET, SOCK_STREAM, IPPROTO_TCP), 0);
    EXPECT_TRUE(socket.Valid());
    EXPECT_EQ(socket.Cancel(), 0);
    EXPECT_TRUE(socket.mCancelled);
    EXPECT_EQ(socket.Cancel(), 0);  // no second byte: the pair holds exactly one
    char pending[4];
    // Room for four bytes but exactly one arrives, although Cancel ran twice: a second write would
    // make this 2. MSG_DONTWAIT keeps the test from hanging if no byte was written.
    EXPECT_EQ(::recv(socket.mCancelRead, pending, sizeof pending, MSG_DONTWAIT), 1);
    ASSERT_EQ(socket.Open(AF_INET, SOCK_STREAM, IPPROTO_TCP), 0);  // reopens, not cancelled
    EXPECT_FALSE(socket.mCancelled);
    EXPECT_TRUE(socket.Valid());
    // The highest descriptor to wait on has to cover the socket itself, or a select-style wait
    // would miss it.
    EXPECT_LE(socket.mSocket, socket.mMaxFd);

    // Cancelling first gives Close a raised flag and a pending byte to clear, not just open
    // descriptors.
    socket.Cancel();
    socket.Close();
    EXPECT_FALSE(socket.Valid());
    EXPECT_FALSE(socket.mCancelled);
    EXPECT_EQ(socket.mSocket, -1);
    EXPECT_EQ(socket.mCancelRead, -1);
    EXPECT_EQ(socket.mCancelWrite, -1);
}

TEST(CSocketTest, ConnectFailures) {
    CSocket socket;
    ASSERT_EQ(socket.Open(AF_INET, SOCK_STREAM, IPPROTO_TCP), 0);
    // A null address gives -1, not an errno value, and the socket stays usable for the real
    // attempt below.
    EXPECT_EQ(socket.Connect(nullptr, 16), -1);

    Listener listener(AF_INET);
    // Binding and then closing yields a port that was free a moment ago, so a connect to it is
    // refused at once instead of timing out.
    const int deadPort = listener.CloseAndKeepPort();
    const sockaddr_in address = LoopbackV4(deadPort);
    EXPECT_EQ(socket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address),
              ECONNREFUSED);

    CNetIO netio;
    EXPECT_EQ(netio.NetworkConnect("127.0.0.1", deadPort), ECONNREFUSED);
    EXPECT_EQ(netio.NetworkConnect("::1", deadPort), ECONNREFUSED);
}

TEST(CSocketTest, UnresolvableHostOpensNoSocket) {
    CNetIO netio;
    // A name that cannot be resolved is reported as -1, which keeps it apart from connect errors
    // such as ECONNREFUSED.
    EXPECT_EQ(netio.NetworkConnect("no such host", 9100), -1);
    EXPECT_EQ(netio.NetworkConnect(nullptr, 9100), -1);
    EXPECT_FALSE(netio.mSocket.Valid());
    EXPECT_EQ(netio.mSocket.mSocket, -1);
}

TEST(CSocketTest, SelectWithSocketAndCancelBothReadyIsCancelled) {
    Listener listener(AF_INET);
    CSocket socket;
    ASSERT_TRUE(ConnectV4(socket, listener.port()));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The byte is sent before any Select, so the socket is readable as well as writable when the
    // cancellation arrives.
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    bool ready = false;
    EXPECT_EQ(socket.Select(SOCKETSELECT_READ, &ready), 0);
    EXPECT_TRUE(ready);
    EXPECT_EQ(socket.Select(SOCKETSELECT_WRITE, &ready), 0);
    EXPECT_TRUE(ready);
    ASSERT_EQ(socket.Cancel(), 0);
    // Cancellation wins over readiness in each mode. Three calls in a row report it, so Select
    // must leave the cancellation pending rather than use it up.
    for (SOCKETSELECTMODE mode : {SOCKETSELECT_BOTH, SOCKETSELECT_READ, SOCKETSELECT_WRITE})
        EXPECT_EQ(socket.Select(mode, &ready), ECANCELED) << mode;
    // Data that is there is still transferred after Cancel.
    char byte = 0;
    unsigned long count = 0;
    EXPECT_EQ(socket.Read(&byte, 1, &count), 0);
    EXPECT_EQ(count, 1u);
    // The single byte is gone, so this Read would have to wait, and the pending cancellation ends
    // it with a count of 0.
    EXPECT_EQ(socket.Read(&byte, 1, &count), ECANCELED);
    EXPECT_EQ(count, 0u);
    ::close(peer);
}

TEST(CSocketTest, ReadEndsWithEpipeWhenThePeerClosesEarly) {
    Listener listener(AF_INET);
    CSocket socket;
    ASSERT_TRUE(ConnectV4(socket, listener.port()));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::thread sender([peer] {
        // The pause makes it likely that Read is already waiting when the four bytes and the close
        // arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)::send(peer, "abcd", 4, 0);
        ::close(peer);
    });
    char buffer[10] = {};
    unsigned long count = 0;
    // Ten bytes are wanted and four come before the close: the result is EPIPE, yet the count
    // still tells the caller how much of the buffer is valid.
    EXPECT_EQ(socket.Read(buffer, sizeof buffer, &count), EPIPE);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    sender.join();
    // Writing to the closed peer fails with an error (no SIGPIPE ends the test).
    std::string block(1 << 16, 'z');
    // The first writes may succeed, because the kernel accepts data before the peer's reset comes
    // back. Up to 20 blocks of 65536 bytes give the error time to show, and which of the two codes
    // appears depends on timing.
    int result = 0;
    for (int i = 0; i < 20 && result == 0; ++i)
        result = socket.Write(block.data(), block.size(), nullptr);
    EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
}

TEST(CSocketTest, NetworkHelpersTransferExactLengthsOverBothFamilies) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family);
        Listener listener(family);
        CNetIO netio;
        ASSERT_EQ(netio.NetworkConnect(family == AF_INET ? "127.0.0.1" : "::1", listener.port()),
                  0);
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        // Larger than the socket buffers: the write has to wait for room.
        const std::string payload(4 << 20, 'p');
        std::string received;
        // The peer must drain the connection while the main thread writes; with no reader, the
        // 4194304-byte write would block once the buffers were full. The reply goes out after the
        // whole payload has been received or the connection has ended.
        std::thread echo([peer, &received, size = payload.size()] {
            char chunk[65536];
            while (received.size() < size) {
                const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                received.append(chunk, static_cast<std::size_t>(n));
            }
            (void)::send(peer, "reply", 5, 0);
        });
        // Unlike CSocket::Write, which returns an error code, this helper returns the number of
        // bytes transferred, so 0 after NetworkClose means that nothing was sent.
        EXPECT_EQ(netio.NetworkWrite(0, payload.data(), payload.size()), payload.size());
        char reply[5];
        EXPECT_EQ(netio.NetworkRead(0, reply, sizeof reply), 5u);
        // `received` belongs to the echo thread until this join; reading it earlier would be a
        // data race.
        echo.join();
        EXPECT_EQ(received.size(), payload.size());
        EXPECT_EQ(std::string(reply, 5), "reply");
        netio.NetworkClose(0);
        EXPECT_FALSE(netio.mSocket.Valid());
        EXPECT_EQ(netio.NetworkWrite(0, "x", 1), 0u);
        ::close(peer);
    }
}

TEST(CSocketTest, CancelFromAnotherThreadEndsABlockedRead) {
    Listener listener(AF_INET);
    CSocket socket;
    ASSERT_TRUE(ConnectV4(socket, listener.port()));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The read has no time-out: only the cancel can end it (a cancel that
    // came first ends it as well, so the pause only makes the blocked read
    // the usual case and decides nothing).
    std::thread canceller([&socket] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        socket.Cancel();
    });
    char buffer[8];
    unsigned long count = 99;
    EXPECT_EQ(socket.Read(buffer, sizeof buffer, &count), ECANCELED);
    canceller.join();
    EXPECT_EQ(count, 0u);
    ::close(peer);
}

}  // namespace
