// The shared status store: System V access and the bounded copies.
#include "service/store/StatusStore.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace orvan::store {
namespace {

// Moves records between a caller's memory and the two shared segments. An Attachment takes a
// SegmentProvider through get and attach, hands out pointers to records and keeps the outcome for
// Detach(). Bulk reads come through CopyRecords(), which checks the whole range first;
// single-record loads, saves and field copies run as callbacks of WithSlot() or WithEntry(). Text
// and index helpers at either end touch no segment.
class SystemVProvider final : public SegmentProvider {
public:
    int Get(SegmentId id, Access access) override {
        // The layout's size in both modes: a smaller segment under the key
        // (EINVAL) is never attached.
        const int flags = access == Access::kReadOnly ? 0 : kSegmentFlags;
        return shmget(SegmentKey(id), SegmentSize(id), flags);
    }
    std::byte* Attach(int handle, Access access) override {
        void* base = shmat(handle, nullptr, access == Access::kReadOnly ? SHM_RDONLY : 0);
        // shmat() says it failed with the address -1.
        return base == reinterpret_cast<void*>(-1)  // NOLINT(performance-no-int-to-ptr)
                   ? nullptr
                   : static_cast<std::byte*>(base);
    }
    bool Detach(std::byte* base) override { return shmdt(base) == 0; }
};

// perror() appends the text for the current errno, so this has to run before any other call that
// could change it.
void Report(const char* text) {
    if (text != nullptr) std::perror(text);
}

// Compares by subtraction because offset + size could wrap around. For kSlotCommunity, 3453 - 2421
// leaves 1032 bytes, enough for its 1028.
bool FieldFitsSlot(SlotField field) {
    return field.offset <= sizeof(StatusSlot) && field.size <= sizeof(StatusSlot) - field.offset;
}

// Copies records first .. first + out.size() - 1 of `id` in one cycle.
template <typename Record>
AccessResult CopyRecords(SegmentProvider& provider, SegmentId id, long first, std::span<Record> out,
                         const AccessMessages& messages, Access access) {
    // The index check comes before the subtraction, which then yields 1 to 255 and cannot turn
    // into a huge unsigned number. With first = 250, five records pass and six are refused.
    if (out.empty() || !IsValidIndex(first) ||
        out.size() > static_cast<std::size_t>(kSlotCount - first)) {
        return AccessResult::kBadIndex;
    }
    Attachment attachment(provider, id, messages, access);
    // With nothing attached, Detach() only returns the failure the constructor recorded.
    if (!attachment.attached()) return attachment.Detach();
    // Only `first` is checked again here; the range test above covers the records after it, which
    // lie back to back. Record has to be the type that belongs to `id`, as in both callers.
    const void* records = id == SegmentId::kStatus
                              ? static_cast<const void*>(attachment.readSlot(first))
                              : static_cast<const void*>(attachment.readEntry(first));
    std::memcpy(out.data(), records, out.size_bytes());
    return attachment.Detach();
}

}  // namespace

key_t SegmentKey(SegmentId id) {
    return id == SegmentId::kStatus ? kStatusSegmentKey : kListSegmentKey;
}

std::size_t SegmentSize(SegmentId id) {
    return id == SegmentId::kStatus ? kStatusSegmentSize : kListSegmentSize;
}

// The view points into the field itself, so it lasts only as long as that memory. Without a zero
// byte it spans all `size` bytes.
std::string_view FieldText(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return {field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size};
}

void StoreText(char* field, std::size_t size, std::string_view text) {
    // With size 0, size - 1 would wrap around and the copy would overrun the field.
    if (size == 0) return;
    // For a 4-byte field and "abcdef", length is 3 and the memset clears the one byte left.
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

SegmentProvider& SystemVSegments() {
    static SystemVProvider provider;
    return provider;
}

Attachment::Attachment(SegmentProvider& provider, SegmentId id, const AccessMessages& messages,
                       Access access)
    : provider_(provider), id_(id), messages_(messages), access_(access) {
    handle_ = provider_.Get(id_, access_);
    if (handle_ == -1) {
        // errno is still the one set by Get(). A missing segment counts as absent only for
        // readers; in create mode the same errno is reported as a failed get.
        if (access_ == Access::kReadOnly && errno == ENOENT) {
            result_ = AccessResult::kAbsent;
            return;
        }
        Report(messages_.get);
        result_ = AccessResult::kGetFailed;
        return;
    }
    // If this fails, handle_ keeps its value, so gotSegment() stays true while attached() is
    // false.
    base_ = provider_.Attach(handle_, access_);
    if (base_ == nullptr) {
        Report(messages_.attach);
        result_ = AccessResult::kAttachFailed;
    }
}

Attachment::~Attachment() {
    Detach();
}

// The id test keeps a status segment from being read with the list's record size, and the reverse.
std::byte* Attachment::Record(SegmentId id, std::size_t size, long n) const {
    if (base_ == nullptr || id_ != id || !IsValidIndex(n)) return nullptr;
    // For slot 254 the offset is 254 * 3453 = 877062, and the record ends exactly at the segment
    // size, 880515.
    return base_ + static_cast<std::size_t>(n) * size;
}

const StatusSlot* Attachment::readSlot(long n) const {
    return reinterpret_cast<const StatusSlot*>(Record(SegmentId::kStatus, sizeof(StatusSlot), n));
}

const PrinterListEntry* Attachment::readEntry(long n) const {
    return reinterpret_cast<const PrinterListEntry*>(
        Record(SegmentId::kList, sizeof(PrinterListEntry), n));
}

StatusSlot* Attachment::slot(long n) const {
    if (access_ == Access::kReadOnly) return nullptr;
    return reinterpret_cast<StatusSlot*>(Record(SegmentId::kStatus, sizeof(StatusSlot), n));
}

PrinterListEntry* Attachment::entry(long n) const {
    if (access_ == Access::kReadOnly) return nullptr;
    return reinterpret_cast<PrinterListEntry*>(
        Record(SegmentId::kList, sizeof(PrinterListEntry), n));
}

AccessResult Attachment::Detach() {
    if (base_ != nullptr) {
        if (!provider_.Detach(base_)) {
            Report(messages_.detach);
            // Cannot hide an earlier failure, since base_ is set only when get and attach
            // succeeded.
            result_ = AccessResult::kDetachFailed;
        }
        // Cleared even after a failed detach, so the destructor neither retries nor reports it
        // twice.
        base_ = nullptr;
    }
    return result_;
}

AccessResult ReadListHeader(SegmentProvider& provider, ListHeader* out,
                            const AccessMessages& messages, Access access) {
    // Copies the whole entry 0 into a local one, so `out` is written only after the cycle's
    // outcome is known.
    PrinterListEntry entry{};
    const AccessResult result =
        ReadListEntries(provider, 0, std::span<PrinterListEntry>(&entry, 1), messages, access);
    if (Copied(result)) {
        *out = ListHeader{entry.count, entry.lastIndex, entry.refreshInterval, entry.defaultIndex};
    }
    return result;
}

AccessResult ReadStatusSlots(SegmentProvider& provider, long first, std::span<StatusSlot> out,
                             const AccessMessages& messages, Access access) {
    return CopyRecords(provider, SegmentId::kStatus, first, out, messages, access);
}

AccessResult ReadListEntries(SegmentProvider& provider, long first, std::span<PrinterListEntry> out,
                             const AccessMessages& messages, Access access) {
    return CopyRecords(provider, SegmentId::kList, first, out, messages, access);
}

AccessResult LoadListEntry(SegmentProvider& provider, long n, PrinterListEntry* out,
                           const AccessMessages& messages) {
    return WithEntry(provider, n, messages,
                     [&](const PrinterListEntry& entry) { std::memcpy(out, &entry, sizeof *out); });
}

// Replaces the whole entry, so saving entry 0 also overwrites the list header, and changes another
// program made since the entry was loaded are lost.
AccessResult SaveListEntry(SegmentProvider& provider, long n, const PrinterListEntry& in,
                           const AccessMessages& messages) {
    return WithEntry(provider, n, messages,
                     [&](PrinterListEntry& entry) { std::memcpy(&entry, &in, sizeof in); });
}

AccessResult ReadSlotField(SegmentProvider& provider, long n, SlotField field, void* out,
                           const AccessMessages& messages) {
    // Checked before WithSlot(), which could otherwise create the segment for a request that
    // cannot succeed.
    if (!FieldFitsSlot(field)) return AccessResult::kBadIndex;
    return WithSlot(provider, n, messages, [&](const StatusSlot& slot) {
        std::memcpy(out, reinterpret_cast<const std::byte*>(&slot) + field.offset, field.size);
    });
}

AccessResult WriteSlotField(SegmentProvider& provider, long n, SlotField field, const void* in,
                            const AccessMessages& messages) {
    if (!FieldFitsSlot(field)) return AccessResult::kBadIndex;
    return WithSlot(provider, n, messages, [&](StatusSlot& slot) {
        // Goes through byte pointers because fields may be misaligned; the slot's other bytes stay
        // as they are.
        std::memcpy(reinterpret_cast<std::byte*>(&slot) + field.offset, in, field.size);
    });
}

bool ParseSlotIndex(std::string_view text, long* index) {
    // Three digits give at most 999, so from_chars() cannot overflow and its result needs no
    // check. "007" gives 7; "255" passes here and fails the index check below.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (!IsValidIndex(value)) return false;
    *index = value;
    return true;
}

int SlotIndexArgument(const char* program, const char* text) {
    long index = 0;
    // The null test comes first because a string_view cannot be built from a null pointer.
    if (text != nullptr && ParseSlotIndex(text, &index)) return static_cast<int>(index);
    std::fprintf(stderr, "%s: slot index must be 0 to 254\n", program);
    return -1;
}

}  // namespace orvan::store
