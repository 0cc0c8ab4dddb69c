// The shared status store: two System V segments with fixed keys and layouts,
// shared by every status-service program and by the status monitor.
//
// Every access is one short cycle: get the segment, attach, copy, detach.
// The status-service programs create a missing segment (0666); programs that
// only read attach read-only and never create it. Nothing is locked. The segments are
// world-writable, so every byte read from them is untrusted: texts are read only through
// FieldText() (bounded by their field), and indexes are checked here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "status/PrinterStatus.h"

namespace orvan::store {

inline constexpr key_t kStatusSegmentKey = 0x520281F9;
inline constexpr key_t kListSegmentKey = 0x52029885;
inline constexpr int kSegmentFlags = 950;  // IPC_CREAT | 0666
inline constexpr int kSlotCount = 255;     // slot and entry indexes 0-254

// Texts of the records are 8-bit and terminated by a zero inside their field.
inline constexpr std::size_t kNameSize = 1024;
inline constexpr std::size_t kAddressSize = 257;
inline constexpr std::size_t kDeviceIdSize = 1024;
inline constexpr std::size_t kCommunitySize = 1028;

inline constexpr int kSchemeUsb = 1;
inline constexpr int kSchemeNetwork = 2;

// The records are packed (alignment 1) to match the store byte for byte, so
// most integer members are misaligned: read and write them by value, never
// bind a reference or pointer to one (gtest's EXPECT_EQ binds references:
// compare a copy, e.g. EXPECT_EQ(+slot.settings.scheme, 1)).
#pragma pack(push, 1)

// Per-printer SNMP settings inside a status slot.
struct SlotSettings {
    std::int32_t scheme;  // 0 never polled, kSchemeUsb, kSchemeNetwork
    std::int32_t reserved4;
    char community[kCommunitySize];
};

// One printer's slot of the status segment.
struct StatusSlot {
    char name[kNameSize];
    char address[kAddressSize];
    char deviceId[kDeviceIdSize];
    PRINTER_STATUS status;
    SlotSettings settings;
    std::int32_t settingsInitialised;
};

// Colour order of tonerSize and monitorLevel.
enum TonerColour { kTonerY = 0, kTonerM = 1, kTonerC = 2, kTonerK = 3 };

// One entry of the list segment; entry 0 also carries the list header
// (count, lastIndex, refreshInterval, defaultIndex).
struct PrinterListEntry {
    std::int32_t count;
    std::int32_t reserved4;
    std::int32_t lastIndex;
    std::int32_t refreshInterval;
    char name[kNameSize];
    char product[kNameSize];
    char vendorId[kNameSize];
    std::int32_t reserved3088;
    std::int32_t defaultIndex;
    std::int32_t tonerSize[4];     // TonerColour order
    std::int32_t monitorLevel[4];  // TonerColour order
    std::int32_t reserved3128;
    std::int32_t monitorStatus;
    std::int32_t monitorDetail;
    std::int32_t reserved3140;
};

#pragma pack(pop)

static_assert(sizeof(SlotSettings) == 1036);
static_assert(offsetof(SlotSettings, scheme) == 0);
static_assert(offsetof(SlotSettings, reserved4) == 4);
static_assert(offsetof(SlotSettings, community) == 8);

static_assert(sizeof(StatusSlot) == 3453);
static_assert(offsetof(StatusSlot, name) == 0);
static_assert(offsetof(StatusSlot, address) == 1024);
static_assert(offsetof(StatusSlot, deviceId) == 1281);
static_assert(offsetof(StatusSlot, status) == 2305);
static_assert(offsetof(StatusSlot, status) + offsetof(PRINTER_STATUS, statusCode) == 2314);
static_assert(offsetof(StatusSlot, settings) == 2413);
static_assert(offsetof(StatusSlot, settings) + offsetof(SlotSettings, community) == 2421);
static_assert(offsetof(StatusSlot, settingsInitialised) == 3449);

static_assert(sizeof(PrinterListEntry) == 3144);
static_assert(offsetof(PrinterListEntry, count) == 0);
static_assert(offsetof(PrinterListEntry, reserved4) == 4);
static_assert(offsetof(PrinterListEntry, lastIndex) == 8);
static_assert(offsetof(PrinterListEntry, refreshInterval) == 12);
static_assert(offsetof(PrinterListEntry, name) == 16);
static_assert(offsetof(PrinterListEntry, product) == 1040);
static_assert(offsetof(PrinterListEntry, vendorId) == 2064);
static_assert(offsetof(PrinterListEntry, reserved3088) == 3088);
static_assert(offsetof(PrinterListEntry, defaultIndex) == 3092);
static_assert(offsetof(PrinterListEntry, tonerSize) == 3096);
static_assert(offsetof(PrinterListEntry, monitorLevel) == 3112);
static_assert(offsetof(PrinterListEntry, reserved3128) == 3128);
static_assert(offsetof(PrinterListEntry, monitorStatus) == 3132);
static_assert(offsetof(PrinterListEntry, monitorDetail) == 3136);
static_assert(offsetof(PrinterListEntry, reserved3140) == 3140);

inline constexpr std::size_t kStatusSegmentSize = 880515;
inline constexpr std::size_t kListSegmentSize = 801720;
static_assert(kStatusSegmentSize == kSlotCount * sizeof(StatusSlot));
static_assert(kListSegmentSize == kSlotCount * sizeof(PrinterListEntry));

enum class SegmentId { kStatus, kList };

key_t SegmentKey(SegmentId id);
std::size_t SegmentSize(SegmentId id);

// True for a slot or entry index inside 0-254.
constexpr bool IsValidIndex(long index) {
    return index >= 0 && index < kSlotCount;
}

// The text of a store field: up to its first zero byte, never beyond `size`.
std::string_view FieldText(const char* field, std::size_t size);
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Copies `text` into a field of `size` bytes, cut to size - 1 bytes, and
// zero-fills the rest of the field (so it is always terminated).
void StoreText(char* field, std::size_t size, std::string_view text);
template <std::size_t N>
void StoreText(char (&field)[N], std::string_view text) {
    StoreText(field, N, text);
}

// How a program reaches the store.
enum class Access {
    // The status-service programs: shmget with kSegmentFlags (a missing
    // segment is created, all zero, mode 0666), attached read-write.
    kReadWriteCreate,
    // Programs that only read it: shmget without IPC_CREAT (a missing segment
    // stays missing), attached with SHM_RDONLY (a write would fault).
    kReadOnly,
};

// The outcome of one access cycle: which step failed, if any.
enum class AccessResult {
    kDone,          // got, attached, copied, detached
    kBadIndex,      // a record index or range outside 0-254: the store was not touched
    kAbsent,        // kReadOnly only: the segment does not exist (nothing reported)
    kGetFailed,     // shmget failed (also: an existing segment smaller than the layout)
    kAttachFailed,  // shmat failed
    kDetachFailed,  // shmdt failed; the copy itself was made
};

// True when the cycle's copy was made (kDone, or only the detach failed).
constexpr bool Copied(AccessResult result) {
    return result == AccessResult::kDone || result == AccessResult::kDetachFailed;
}

// How the segments are reached: the System V store, or (tests, fuzzing) a
// memory image. Each step reports failure with errno set, like its system call.
class SegmentProvider {
public:
    virtual ~SegmentProvider() = default;
    // shmget with the segment's key and size, flags per `access`; -1 on
    // failure (errno ENOENT: no such segment, kReadOnly only).
    virtual int Get(SegmentId id, Access access) = 0;
    // shmat at a system-chosen address, read-only for kReadOnly; null on failure.
    virtual std::byte* Attach(int handle, Access access) = 0;
    // shmdt; false on failure.
    virtual bool Detach(std::byte* base) = 0;
};

// The real store (process-wide, stateless).
SegmentProvider& SystemVSegments();

// A program's own texts for the three steps, reported with perror(); a null
// text keeps that step's failure silent.
struct AccessMessages {
    const char* get;
    const char* attach;
    const char* detach;
};

// One attach-copy-detach cycle. The constructor gets and attaches the
// segment, reporting a failed step with its message (an absent segment in
// kReadOnly mode is not reported: the reader says so in its own words); the
// segment is detached by Detach() or at the latest by the destructor.
class Attachment {
public:
    Attachment(SegmentProvider& provider, SegmentId id, const AccessMessages& messages,
               Access access = Access::kReadWriteCreate);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    bool gotSegment() const { return handle_ != -1; }  // the get step succeeded
    bool attached() const { return base_ != nullptr; }

    // Record n of the attached segment for reading; null when not attached or
    // when n is outside 0-254. Records are packed (alignment 1), and their
    // bytes may change under the reader: copy before checking.
    const StatusSlot* readSlot(long n) const;
    const PrinterListEntry* readEntry(long n) const;
    // The same for writing; also null in kReadOnly mode.
    StatusSlot* slot(long n) const;
    PrinterListEntry* entry(long n) const;

    // Detaches (reporting a failure) and returns the outcome of the whole
    // cycle: the first step that failed, or kDone. Repeatable.
    AccessResult Detach();

private:
    std::byte* Record(SegmentId id, std::size_t size, long n) const;

    SegmentProvider& provider_;
    SegmentId id_;
    AccessMessages messages_;
    Access access_;
    int handle_ = -1;
    std::byte* base_ = nullptr;
    AccessResult result_ = AccessResult::kDone;
};

// Entry 0's list header, as readers need it. Every value is as stored: a
// hostile or stale store can hold any number (clamp count and indexes).
struct ListHeader {
    std::int32_t count;
    std::int32_t lastIndex;
    std::int32_t refreshInterval;
    std::int32_t defaultIndex;
};

// Reader copies, each one cycle on one segment, read-only unless `access`
// says otherwise: so a reader of all 255 slots attaches each segment once.
// `first` and `out.size()` must lie inside 0-254 (else kBadIndex, store and
// `out` untouched); an empty `out` is kBadIndex too. On any result but
// Copied(result), `out` is unchanged.
AccessResult ReadListHeader(SegmentProvider& provider, ListHeader* out,
                            const AccessMessages& messages, Access access = Access::kReadOnly);
AccessResult ReadStatusSlots(SegmentProvider& provider, long first, std::span<StatusSlot> out,
                             const AccessMessages& messages, Access access = Access::kReadOnly);
AccessResult ReadListEntries(SegmentProvider& provider, long first, std::span<PrinterListEntry> out,
                             const AccessMessages& messages, Access access = Access::kReadOnly);

// One read-write cycle on slot n (or list entry n): `edit` gets the attached
// record to read and change in place; it must only copy (no waits, no
// children). Failed steps are reported with `messages`; an index outside
// 0-254 is kBadIndex and touches nothing. `edit` runs iff Copied(result).
template <typename EditFn>
AccessResult WithSlot(SegmentProvider& provider, long n, const AccessMessages& messages,
                      EditFn&& edit);
template <typename EditFn>
AccessResult WithEntry(SegmentProvider& provider, long n, const AccessMessages& messages,
                       EditFn&& edit);

namespace detail {
template <typename Record, typename EditFn>
AccessResult EditRecord(SegmentProvider& provider, long n, const AccessMessages& messages,
                        EditFn& edit) {
    constexpr bool kIsSlot = std::is_same_v<Record, StatusSlot>;
    if (!IsValidIndex(n)) return AccessResult::kBadIndex;
    Attachment attachment(provider, kIsSlot ? SegmentId::kStatus : SegmentId::kList, messages);
    Record* record = nullptr;
    if constexpr (kIsSlot) {
        record = attachment.slot(n);
    } else {
        record = attachment.entry(n);
    }
    if (record != nullptr) edit(*record);
    return attachment.Detach();
}
}  // namespace detail

template <typename EditFn>
AccessResult WithSlot(SegmentProvider& provider, long n, const AccessMessages& messages,
                      EditFn&& edit) {
    return detail::EditRecord<StatusSlot>(provider, n, messages, edit);
}
template <typename EditFn>
AccessResult WithEntry(SegmentProvider& provider, long n, const AccessMessages& messages,
                       EditFn&& edit) {
    return detail::EditRecord<PrinterListEntry>(provider, n, messages, edit);
}

// Whole list entries, copied in one read-write cycle each (the status-service
// programs: a missing segment is created).
AccessResult LoadListEntry(SegmentProvider& provider, long n, PrinterListEntry* out,
                           const AccessMessages& messages);
AccessResult SaveListEntry(SegmentProvider& provider, long n, const PrinterListEntry& in,
                           const AccessMessages& messages);

// A byte range of a StatusSlot, for field copies in place.
struct SlotField {
    std::size_t offset;
    std::size_t size;
};
inline constexpr SlotField kSlotName{offsetof(StatusSlot, name), kNameSize};
inline constexpr SlotField kSlotAddress{offsetof(StatusSlot, address), kAddressSize};
inline constexpr SlotField kSlotDeviceId{offsetof(StatusSlot, deviceId), kDeviceIdSize};
inline constexpr SlotField kSlotStatus{offsetof(StatusSlot, status), sizeof(PRINTER_STATUS)};
inline constexpr SlotField kSlotStatusCode{
    offsetof(StatusSlot, status) + offsetof(PRINTER_STATUS, statusCode), 1};
inline constexpr SlotField kSlotSettings{offsetof(StatusSlot, settings), sizeof(SlotSettings)};
inline constexpr SlotField kSlotScheme{offsetof(StatusSlot, settings), 4};
inline constexpr SlotField kSlotCommunity{
    offsetof(StatusSlot, settings) + offsetof(SlotSettings, community), kCommunitySize};
inline constexpr SlotField kSlotSettingsInitialised{offsetof(StatusSlot, settingsInitialised), 4};

// Copies `field` of slot n to `out` (field.size bytes) or from `in`, in one
// read-write cycle. A field range beyond the slot is kBadIndex.
AccessResult ReadSlotField(SegmentProvider& provider, long n, SlotField field, void* out,
                           const AccessMessages& messages);
AccessResult WriteSlotField(SegmentProvider& provider, long n, SlotField field, const void* in,
                            const AccessMessages& messages);

// A slot index as a command line gives it: 1-3 decimal digits, value 0-254,
// nothing else (no sign, blank or trailing text). False for anything else.
bool ParseSlotIndex(std::string_view text, long* index);

// ParseSlotIndex for a program's argument: the index, or -1 after the line
// "<program>: slot index must be 0 to 254" on standard error.
int SlotIndexArgument(const char* program, const char* text);

}  // namespace orvan::store
