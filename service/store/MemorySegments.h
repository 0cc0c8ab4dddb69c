// A memory image of both store segments, reached through the same access
// code as the System V store: for tests and fuzzing of the read and copy
// paths without real segments. Steps can be made to fail with an errno.
#pragma once

#include <vector>

#include "service/store/StatusStore.h"

namespace orvan::store {

class MemorySegments final : public SegmentProvider {
public:
    MemorySegments();  // both segments all zero, like freshly created ones

    int Get(SegmentId id, Access access) override;
    std::byte* Attach(int handle, Access access) override;
    bool Detach(std::byte* base) override;

    // The next Get/Attach/Detach of that kind fails with `error` until cleared
    // (error 0).
    void FailGet(SegmentId id, int error) { getError_[Index(id)] = error; }
    void FailAttach(SegmentId id, int error) { attachError_[Index(id)] = error; }
    void FailDetach(SegmentId id, int error) { detachError_[Index(id)] = error; }

    StatusSlot& slot(int n);
    PrinterListEntry& entry(int n);
    std::byte* bytes(SegmentId id) { return segments_[Index(id)].data(); }
    int attachedCount() const { return attached_; }  // attachments not yet detached

private:
    static int Index(SegmentId id) { return id == SegmentId::kStatus ? 0 : 1; }

    std::vector<std::byte> segments_[2];
    int getError_[2] = {0, 0};
    int attachError_[2] = {0, 0};
    int detachError_[2] = {0, 0};
    int attached_ = 0;
};

}  // namespace orvan::store
