// CSocket: construction, validity, cancel and close.
#include "Socket.h"

#include <cerrno>
#include <unistd.h>

namespace orvan::ml {
namespace {

constexpr unsigned char kCancelMessage[1] = {0};

void CloseDescriptor(int& fd) {
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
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

int CSocket::Cancel() {
    if (mCancelled) return 0;
    if (::write(mCancelWrite, kCancelMessage, sizeof kCancelMessage) < 0) return errno;
    mCancelled = true;
    return 0;
}

void CSocket::Close() {
    CloseDescriptor(mSocket);
    CloseDescriptor(mCancelWrite);
    CloseDescriptor(mCancelRead);
    mCancelled = false;
}

}  // namespace orvan::ml
