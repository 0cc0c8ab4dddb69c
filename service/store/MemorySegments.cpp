// A memory image of both store segments.
#include "service/store/MemorySegments.h"

#include <cerrno>

namespace orvan::store {

// Keeps both segments as two zero-filled byte vectors and serves the get, attach and detach steps
// from them. A handle is the index of its vector, 0 for status and 1 for list, and Attach() hands
// out the vector's own memory, so a write in one cycle is seen by later ones and through slot()
// and entry(). A stored error number makes its step fail with that errno.
MemorySegments::MemorySegments() {
    segments_[0].assign(kStatusSegmentSize, std::byte{0});
    segments_[1].assign(kListSegmentSize, std::byte{0});
}

int MemorySegments::Get(SegmentId id, Access /*access*/) {
    if (getError_[Index(id)] != 0) {
        errno = getError_[Index(id)];
        return -1;
    }
    return Index(id);
}

std::byte* MemorySegments::Attach(int handle, Access /*access*/) {
    if (handle != 0 && handle != 1) {
        errno = EINVAL;
        return nullptr;
    }
    if (attachError_[handle] != 0) {
        errno = attachError_[handle];
        return nullptr;
    }
    ++attached_;
    return segments_[handle].data();
}

bool MemorySegments::Detach(std::byte* base) {
    int handle = base == segments_[0].data() ? 0 : base == segments_[1].data() ? 1 : -1;
    if (handle == -1) {
        errno = EINVAL;
        return false;
    }
    // Counted down even when the failure below is simulated, because Attachment drops its pointer
    // after a failed detach and does not retry.
    --attached_;
    if (detachError_[handle] != 0) {
        errno = detachError_[handle];
        return false;
    }
    return true;
}

StatusSlot& MemorySegments::slot(int n) {
    return *reinterpret_cast<StatusSlot*>(segments_[0].data() +
                                          static_cast<std::size_t>(n) * sizeof(StatusSlot));
}

PrinterListEntry& MemorySegments::entry(int n) {
    return *reinterpret_cast<PrinterListEntry*>(segments_[1].data() + static_cast<std::size_t>(n) *
                                                                          sizeof(PrinterListEntry));
}

}  // namespace orvan::store
