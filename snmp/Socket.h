// CSocket: a non-blocking socket with a private cancel channel (markerlevel
// build).
//
// Every wait (connection completion, data to read, room to write) is a poll
// on the socket and on the read end of a local socket pair, without a
// time-out. Another thread ends such a wait at once with Cancel, which writes
// kCancelMessage into the pair; the byte is never read back, so every later
// wait returns ECANCELED until Close. One thread performs the operations;
// any other thread may call Cancel (the channel is the only coordination;
// Cancel is safe to repeat).
// Error results are errno values; nothing is logged.
#pragma once

#include <sys/socket.h>

#include <atomic>

namespace orvan::ml {

enum SOCKETSELECTMODE {
    SOCKETSELECT_BOTH = 0,  // readable or writable (connection completion)
    SOCKETSELECT_READ = 1,
    SOCKETSELECT_WRITE = 2,
};

// The one byte Cancel writes into the cancel pair.
inline constexpr unsigned char kCancelMessage[1] = {0};

class CSocket {
public:
    // Closed: all three descriptors -1, not cancelled.
    CSocket() = default;
    // Cancels any wait, then closes every descriptor that is open.
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // True when no descriptor is -1 and none exceeds mMaxFd.
    bool Valid() const;

    // Cancels and closes a valid object first, then creates the socket (set
    // to O_NONBLOCK) and the blocking AF_UNIX stream pair. 0, or the errno
    // of the failing step with the object left closed.
    int Open(int domain, int type, int protocol);

    // Writes the one cancel byte into the pair once; 0 on success (also when
    // already cancelled), else the errno of the write (EBADF when never
    // opened), leaving the object unchanged.
    int Cancel();

    // Waits, without a time-out, for the socket (readable, writable or
    // either) or the cancel pair. ECANCELED when the pair is readable (also
    // when the socket is ready at the same time); else 0, storing in *ready
    // (when non-null and the mode is READ or WRITE) whether the socket is
    // ready. EINTR waits again; another failure returns its errno (EBADF
    // for an object that is not open).
    int Select(SOCKETSELECTMODE mode, bool* ready);

    // Connects; waits for completion when it is in progress. 0 connected,
    // -1 for a null address, ECANCELED, or the errno why it failed (e.g.
    // ECONNREFUSED, immediate or after the wait).
    int Connect(const sockaddr* address, int addressLength);

    // Transfers exactly `length` bytes, waiting when the socket is not ready.
    // -1 (count untouched) when not valid; EPIPE when the peer closed (Read)
    // or a write transferred nothing; ECANCELED; or another errno. *count
    // (when non-null) gets the bytes transferred, also on failure.
    int Write(const void* data, unsigned long length, unsigned long* count);
    int Read(void* buffer, unsigned long length, unsigned long* count);

    // Closes each open descriptor, sets it to -1 and clears mCancelled.
    void Close();

    int mSocket = -1;       // the connection's descriptor
    int mCancelWrite = -1;  // write end of the cancel pair
    int mCancelRead = -1;   // read end of the cancel pair
    int mMaxFd = -1;        // highest of the three while open
    // Atomic so that a Cancel from another thread is a defined write.
    std::atomic<bool> mCancelled{false};
};

}  // namespace orvan::ml
