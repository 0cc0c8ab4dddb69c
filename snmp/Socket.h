// CSocket: a socket with a private cancel channel (markerlevel build).
//
// This is the part that CNetIO's construction and destruction need; the
// connection operations (Open, Select, Connect, Read, Write) come with the
// TCP helpers. Error results are errno values.
#pragma once

namespace orvan::ml {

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

    // Writes the one cancel byte into the pair once; 0 on success (also when
    // already cancelled), else the errno of the write (EBADF when never
    // opened), leaving the object unchanged.
    int Cancel();

    // Closes each open descriptor, sets it to -1 and clears mCancelled.
    void Close();

    int mSocket = -1;       // the connection's descriptor
    int mCancelWrite = -1;  // write end of the cancel pair
    int mCancelRead = -1;   // read end of the cancel pair
    int mMaxFd = -1;        // highest of the three while open
    bool mCancelled = false;
};

}  // namespace orvan::ml
