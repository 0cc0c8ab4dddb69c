// The shared status store: System V access and the bounded copies.
#include "StatusStore.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstring>

namespace orvan::store {
namespace {

class SystemVProvider final : public SegmentProvider {
public:
    int Get(SegmentId id) override { return shmget(SegmentKey(id), SegmentSize(id), kSegmentFlags); }
    std::byte* Attach(int handle) override {
        void* base = shmat(handle, nullptr, 0);
        return base == reinterpret_cast<void*>(-1) ? nullptr : static_cast<std::byte*>(base);
    }
    bool Detach(std::byte* base) override { return shmdt(base) == 0; }
};

bool FieldFitsSlot(SlotField field) {
    return field.offset <= sizeof(StatusSlot) && field.size <= sizeof(StatusSlot) - field.offset;
}

// Runs one cycle on record n of `id`, handing `copy` the record's first byte.
template <typename CopyFn>
int WithRecord(SegmentProvider& provider, SegmentId id, long n, const AccessMessages& messages,
               CopyFn copy) {
    if (!IsValidIndex(n)) return -1;
    Attachment attachment(provider, id, messages);
    if (!attachment.attached()) return attachment.Detach();
    std::byte* record = id == SegmentId::kStatus
                            ? reinterpret_cast<std::byte*>(attachment.slot(n))
                            : reinterpret_cast<std::byte*>(attachment.entry(n));
    copy(record);
    return attachment.Detach();
}

}  // namespace

key_t SegmentKey(SegmentId id) {
    return id == SegmentId::kStatus ? kStatusSegmentKey : kListSegmentKey;
}

std::size_t SegmentSize(SegmentId id) {
    return id == SegmentId::kStatus ? kStatusSegmentSize : kListSegmentSize;
}

std::string_view FieldText(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return {field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size};
}

void StoreText(char* field, std::size_t size, std::string_view text) {
    if (size == 0) return;
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

SegmentProvider& SystemVSegments() {
    static SystemVProvider provider;
    return provider;
}

Attachment::Attachment(SegmentProvider& provider, SegmentId id, const AccessMessages& messages)
    : provider_(provider), id_(id), messages_(messages) {
    handle_ = provider_.Get(id_);
    if (handle_ == -1) {
        std::perror(messages_.get);
        failed_ = true;
        return;
    }
    base_ = provider_.Attach(handle_);
    if (base_ == nullptr) {
        std::perror(messages_.attach);
        failed_ = true;
    }
}

Attachment::~Attachment() { Detach(); }

StatusSlot* Attachment::slot(long n) const {
    if (base_ == nullptr || id_ != SegmentId::kStatus || !IsValidIndex(n)) return nullptr;
    return reinterpret_cast<StatusSlot*>(base_ + n * sizeof(StatusSlot));
}

PrinterListEntry* Attachment::entry(long n) const {
    if (base_ == nullptr || id_ != SegmentId::kList || !IsValidIndex(n)) return nullptr;
    return reinterpret_cast<PrinterListEntry*>(base_ + n * sizeof(PrinterListEntry));
}

int Attachment::Detach() {
    if (base_ != nullptr) {
        if (!provider_.Detach(base_)) {
            std::perror(messages_.detach);
            failed_ = true;
        }
        base_ = nullptr;
    }
    return failed_ ? -1 : 0;
}

int LoadListEntry(SegmentProvider& provider, long n, PrinterListEntry* out,
                  const AccessMessages& messages) {
    return WithRecord(provider, SegmentId::kList, n, messages,
                      [&](const std::byte* record) { std::memcpy(out, record, sizeof *out); });
}

int SaveListEntry(SegmentProvider& provider, long n, const PrinterListEntry& in,
                  const AccessMessages& messages) {
    return WithRecord(provider, SegmentId::kList, n, messages,
                      [&](std::byte* record) { std::memcpy(record, &in, sizeof in); });
}

int LoadSlotStatus(SegmentProvider& provider, long n, PRINTER_STATUS* out,
                   const AccessMessages& messages) {
    return ReadSlotField(provider, n, kSlotStatus, out, messages);
}

int LoadSlotSettings(SegmentProvider& provider, long n, SlotSettings* out,
                     const AccessMessages& messages) {
    return ReadSlotField(provider, n, kSlotSettings, out, messages);
}

int SaveSlotSettings(SegmentProvider& provider, long n, const SlotSettings& in,
                     const AccessMessages& messages) {
    return WriteSlotField(provider, n, kSlotSettings, &in, messages);
}

int ReadSlotField(SegmentProvider& provider, long n, SlotField field, void* out,
                  const AccessMessages& messages) {
    if (!FieldFitsSlot(field)) return -1;
    return WithRecord(provider, SegmentId::kStatus, n, messages, [&](const std::byte* record) {
        std::memcpy(out, record + field.offset, field.size);
    });
}

int WriteSlotField(SegmentProvider& provider, long n, SlotField field, const void* in,
                   const AccessMessages& messages) {
    if (!FieldFitsSlot(field)) return -1;
    return WithRecord(provider, SegmentId::kStatus, n, messages, [&](std::byte* record) {
        std::memcpy(record + field.offset, in, field.size);
    });
}

}  // namespace orvan::store
