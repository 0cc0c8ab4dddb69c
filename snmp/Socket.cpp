// CSocket: open, cancel, wait, connect, transfer and close.
#include "snmp/Socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace orvan::ml {
namespace {

// Runs a socket whose waits another thread can end. Open creates the socket and a local stream
// pair; Connect, Write and Read try their system call first and turn to Select only when it cannot
// finish at once. Select polls the pair beside the socket, so the byte that Cancel writes ends the
// wait. Close resets the descriptors and the cancel flag, after which Open can be called again.
void CloseDescriptor(int& fd) {
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

// One transfer step of Write or Read: the count of the system call.
using TransferStep = ssize_t (*)(int fd, void* data, unsigned long length);

ssize_t SendStep(int fd, void* data, unsigned long length) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; without it SIGPIPE would by
    // default end the process.
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

ssize_t ReceiveStep(int fd, void* data, unsigned long length) {
    return ::recv(fd, data, length, 0);
}

}  // namespace

CSocket::~CSocket() {
    Cancel();
    Close();
}

bool CSocket::Valid() const {
    if (mSocket == -1 || mCancelWrite == -1 || mCancelRead == -1) return false;
    return mSocket <= mMaxFd && mCancelWrite <= mMaxFd && mCancelRead <= mMaxFd;
}

int CSocket::Open(int domain, int type, int protocol) {
    if (Valid()) {
        Cancel();
        Close();
    }
    mSocket = ::socket(domain, type, protocol);
    int pair[2] = {-1, -1};
    if (mSocket == -1 || ::fcntl(mSocket, F_SETFL, O_NONBLOCK) == -1 ||
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == -1) {
        // Saved first, because the close calls in Close may overwrite errno.
        const int error = errno;
        Close();
        return error;
    }
    mCancelWrite = pair[0];
    mCancelRead = pair[1];
    mMaxFd = std::max({mSocket, mCancelWrite, mCancelRead});
    return 0;
}

int CSocket::Cancel() {
    if (mCancelled) return 0;
    if (::write(mCancelWrite, kCancelMessage, sizeof kCancelMessage) < 0) return errno;
    // Set only after the write succeeded, so a failed Cancel can be tried again.
    mCancelled = true;
    return 0;
}

int CSocket::Select(SOCKETSELECTMODE mode, bool* ready) {
    if (mSocket < 0 || mCancelRead < 0) return EBADF;
    short events = POLLIN | POLLOUT;
    if (mode == SOCKETSELECT_READ) events = POLLIN;
    if (mode == SOCKETSELECT_WRITE) events = POLLOUT;
    pollfd fds[2] = {{mCancelRead, POLLIN, 0}, {mSocket, events, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    // A closed or failed peer end counts as ready, as select reports it.
    if (fds[0].revents != 0) return ECANCELED;
    if (ready != nullptr && mode != SOCKETSELECT_BOTH) *ready = fds[1].revents != 0;
    return 0;
}

int CSocket::Connect(const sockaddr* address, int addressLength) {
    if (address == nullptr) return -1;
    if (::connect(mSocket, address, static_cast<socklen_t>(addressLength)) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (const int waited = Select(SOCKETSELECT_BOTH, nullptr); waited != 0) return waited;
    // The address itself is not wanted: getpeername only tells a connected socket from one whose
    // connection failed (ENOTCONN).
    socklen_t noLength = 0;
    if (::getpeername(mSocket, nullptr, &noLength) == 0) return 0;
    if (errno != ENOTCONN) return errno;
    int pending = 0;
    socklen_t pendingLength = sizeof pending;
    if (::getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0) return errno;
    return pending;
}

namespace {

int Transfer(CSocket& socket, TransferStep step, SOCKETSELECTMODE waitMode, void* data,
             unsigned long length, unsigned long* count) {
    auto* position = static_cast<unsigned char*>(data);
    unsigned long rest = length;
    int error = 0;
    // Partial transfers add up: if 6 of 10 bytes move and the next step would block, Select waits
    // and the loop goes on with the last 4. If that wait is cancelled, the count is 6.
    while (rest > 0 && error == 0) {
        const ssize_t moved = step(socket.mSocket, position, rest);
        if (moved > 0) {
            position += moved;
            rest -= static_cast<unsigned long>(moved);
        } else if (moved == 0) {
            // As rest is above 0 here, a receive count of 0 means the peer ended the stream.
            error = EPIPE;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            error = socket.Select(waitMode, nullptr);
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (count != nullptr) *count = length - rest;
    return error;
}

}  // namespace

int CSocket::Write(const void* data, unsigned long length, unsigned long* count) {
    if (!Valid()) return -1;
    // Dropping const is sound because SendStep only hands the data to send, which does not modify
    // it.
    return Transfer(*this, SendStep, SOCKETSELECT_WRITE, const_cast<void*>(data), length, count);
}

int CSocket::Read(void* buffer, unsigned long length, unsigned long* count) {
    if (!Valid()) return -1;
    return Transfer(*this, ReceiveStep, SOCKETSELECT_READ, buffer, length, count);
}

void CSocket::Close() {
    CloseDescriptor(mSocket);
    CloseDescriptor(mCancelWrite);
    CloseDescriptor(mCancelRead);
    // If the flag stayed set, Cancel after the next Open would return without writing its byte,
    // and waits would go on.
    mCancelled = false;
}

}  // namespace orvan::ml
