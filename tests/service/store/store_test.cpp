// The shared status store on real System V segments (private IPC namespace)
// and on the memory image: creation, placement of every record, index
// checks, failure reports and bounded texts.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "service/store/MemorySegments.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"

namespace {

using namespace orvan::store;
using orvan::PRINTER_STATUS;

// Checks the shared status store by writing and reading through its access functions, then looking
// at the same segments with plain shmget and shmat calls. The fixture removes the store before and
// after a test, so a case starts without segments and can tell creation from absence. Real
// segments serve for layout, size, permissions and detach counts, while MemorySegments serves
// where one chosen step has to fail. The three texts here are passed with the calls, and an
// expected stderr line is one of them followed by a colon and the error text.
constexpr AccessMessages kMessages{"[t] shmget", "[t] shmat", "[t] shmdt"};

// Cases built on this fixture are skipped outside the private IPC namespace, because the fixed
// segment keys could otherwise reach segments that belong to programs on the host.
class Store : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        harness::RemoveStore();
    }
    // GoogleTest runs TearDown even when SetUp has skipped the test, so the namespace check is
    // repeated; without it a skipped run would still call RemoveStore on the host.
    void TearDown() override {
        if (harness::InNamespace()) harness::RemoveStore();
    }

    // The raw bytes of a segment as another program sees them.
    static std::vector<unsigned char> RawSegment(SegmentId id) {
        // Size 0 with no flags looks up an existing segment: it neither creates one nor compares
        // sizes.
        int handle = shmget(SegmentKey(id), 0, 0);
        EXPECT_NE(handle, -1);
        void* base = shmat(handle, nullptr, SHM_RDONLY);
        // shmat signals failure with the pointer value -1, not with null.
        EXPECT_NE(base, reinterpret_cast<void*>(-1));
        auto* bytes = static_cast<unsigned char*>(base);
        // The bytes are copied out before shmdt, since the mapping is gone afterwards. The segment
        // must be at least SegmentSize(id) long.
        std::vector<unsigned char> copy(bytes, bytes + SegmentSize(id));
        shmdt(base);
        return copy;
    }

    // Without IPC_CREAT the lookup cannot bring the segment into being, so asking does not change
    // the answer.
    static bool Exists(SegmentId id) { return shmget(SegmentKey(id), 0, 0) != -1; }
};

TEST_F(Store, FirstAccessCreatesZeroedWorldWritableSegments) {
    PrinterListEntry entry;
    // A non-zero fill proves that the zeros compared at the end were copied from the new segment
    // and were not there already.
    std::memset(&entry, 0x77, sizeof entry);
    // Loading the last list entry, 254, creates the list segment even though the caller only
    // reads; the slot read below does the same for the status segment.
    ASSERT_EQ(LoadListEntry(SystemVSegments(), 254, &entry, kMessages), AccessResult::kDone);
    PRINTER_STATUS status;
    std::memset(&status, 0x77, sizeof status);
    ASSERT_EQ(ReadSlotField(SystemVSegments(), 0, kSlotStatus, &status, kMessages),
              AccessResult::kDone);

    for (SegmentId id : {SegmentId::kStatus, SegmentId::kList}) {
        shmid_ds info{};
        int handle = shmget(SegmentKey(id), 0, 0);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(shmctl(handle, IPC_STAT, &info), 0);
        // The mask drops the status flags that share the mode word with the permission bits.
        // shmget does not apply the umask, so exactly 0666 is expected.
        EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
        // shm_segsz holds the size asked for at creation, not the size rounded up to whole pages,
        // so it can be compared exactly.
        EXPECT_EQ(info.shm_segsz, SegmentSize(id));
        EXPECT_EQ(info.shm_nattch, 0u) << "every access detaches";
        std::vector<unsigned char> bytes = RawSegment(id);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
    }
    // Separate programs meet in the store through these two numbers, so a changed key would leave
    // them with different segments.
    EXPECT_EQ(SegmentKey(SegmentId::kStatus), 0x520281F9);
    EXPECT_EQ(SegmentKey(SegmentId::kList), 0x52029885);
    PrinterListEntry zeroEntry{};
    EXPECT_EQ(std::memcmp(&entry, &zeroEntry, sizeof entry), 0);
    EXPECT_EQ(status.statusCode, 0);
}

// Every field copy lands at its byte position in the segment.
TEST_F(Store, FieldsLandAtTheirSegmentOffsets) {
    // Each row pairs a field and slot with the absolute byte position worked out by hand, so a
    // slip in the library's own offset arithmetic cannot hide in the expectation.
    struct Row {
        SlotField field;
        int slot;
        std::size_t absoluteOffset;
    };
    // A slot takes 3453 bytes, so the device ID of slot 2 starts at 2 * 3453 + 1281 = 8187. The
    // last row ends exactly at 255 * 3453 = 880515, the end of the segment. kSlotSettings and
    // kSlotScheme share offset 2413 because the scheme is the first member of the settings.
    const Row rows[] = {
        {kSlotName, 0, 0},
        {kSlotAddress, 1, 3453 + 1024},
        {kSlotDeviceId, 2, 2 * 3453 + 1281},
        {kSlotStatus, 3, 3 * 3453 + 2305},
        {kSlotStatusCode, 4, 4 * 3453 + 2314},
        {kSlotSettings, 5, 5 * 3453 + 2413},
        {kSlotScheme, 6, 6 * 3453 + 2413},
        {kSlotCommunity, 7, 7 * 3453 + 2421},
        {kSlotSettingsInitialised, 254, 880515 - 4},
    };
    for (const Row& row : rows) {
        // The pattern counts up from 1, so a copy that lands one byte off, or is cut short, no
        // longer matches.
        std::vector<unsigned char> pattern(row.field.size);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<unsigned char>(i + 1);
        ASSERT_EQ(WriteSlotField(SystemVSegments(), row.slot, row.field, pattern.data(), kMessages),
                  AccessResult::kDone);
        std::vector<unsigned char> bytes = RawSegment(SegmentId::kStatus);
        EXPECT_EQ(std::memcmp(bytes.data() + row.absoluteOffset, pattern.data(), pattern.size()), 0)
            << "offset " << row.absoluteOffset;
        // The byte before the field must still be 0, which catches a write that starts too early.
        // Offset 0 has no such byte.
        if (row.absoluteOffset > 0) {
            EXPECT_EQ(bytes[row.absoluteOffset - 1], 0);
        }
        std::vector<unsigned char> back(row.field.size);
        ASSERT_EQ(ReadSlotField(SystemVSegments(), row.slot, row.field, back.data(), kMessages),
                  AccessResult::kDone);
        EXPECT_EQ(back, pattern);
        // Writing zeros back returns the segment to its blank state, which the check of the
        // preceding byte relies on in later rows.
        std::vector<unsigned char> zero(row.field.size);
        WriteSlotField(SystemVSegments(), row.slot, row.field, zero.data(), kMessages);
    }

    PrinterListEntry entry{};
    // Four different bytes make a shifted or swapped count visible.
    entry.count = 0x01020304;
    orvan::store::StoreText(entry.name, "last");
    entry.reserved3140 = -1;
    ASSERT_EQ(SaveListEntry(SystemVSegments(), 254, entry, kMessages), AccessResult::kDone);
    std::vector<unsigned char> list = RawSegment(SegmentId::kList);
    std::int32_t count;
    // memcpy reads the number from a byte buffer without alignment or aliasing trouble. Entry 254
    // starts at 254 * 3144 = 798576.
    std::memcpy(&count, list.data() + 254 * 3144, 4);
    EXPECT_EQ(count, 0x01020304);
    // The length of 5 includes the terminating zero after "last"; the name starts 16 bytes into
    // the entry.
    EXPECT_EQ(std::memcmp(list.data() + 254 * 3144 + 16, "last", 5), 0);
    // 801719 is 255 * 3144 - 1, the last byte of the segment. The -1 stored at offset 3140 fills
    // the final four bytes with 0xFF.
    EXPECT_EQ(list[801719], 0xFF);
    // The last byte of entry 253 stays 0, so the save did not spill into its neighbour.
    EXPECT_EQ(list[254 * 3144 - 1], 0);

    // The settings are also moved as one block, which has to carry the scheme and the community
    // together.
    SlotSettings settings{};
    settings.scheme = kSchemeNetwork;
    StoreText(settings.community, "public");
    ASSERT_EQ(WriteSlotField(SystemVSegments(), 9, kSlotSettings, &settings, kMessages),
              AccessResult::kDone);
    SlotSettings back{};
    ASSERT_EQ(ReadSlotField(SystemVSegments(), 9, kSlotSettings, &back, kMessages),
              AccessResult::kDone);
    // The unary plus hands EXPECT_EQ a copy of the number; the macro takes references, which do
    // not suit a member that may be unaligned.
    EXPECT_EQ(+back.scheme, kSchemeNetwork);
    EXPECT_EQ(FieldText(back.community), "public");
}

TEST_F(Store, IndexOutsideTheSlotsTouchesNothing) {
    // The values cover one below the range, one above it, a far one and the lowest 32-bit number,
    // where careless arithmetic on the index would overflow.
    for (long n : {-1L, 255L, 100000L, -2147483648L}) {
        PrinterListEntry entry;
        std::memset(&entry, 0x33, sizeof entry);
        // The copy is taken before the calls, so the comparison shows that a refused load leaves
        // the caller's entry alone.
        PrinterListEntry untouched = entry;
        EXPECT_EQ(LoadListEntry(SystemVSegments(), n, &entry, kMessages), AccessResult::kBadIndex)
            << n;
        EXPECT_EQ(SaveListEntry(SystemVSegments(), n, entry, kMessages), AccessResult::kBadIndex);
        EXPECT_EQ(std::memcmp(&entry, &untouched, sizeof entry), 0);
        char byte = 'x';
        EXPECT_EQ(ReadSlotField(SystemVSegments(), n, kSlotStatusCode, &byte, kMessages),
                  AccessResult::kBadIndex);
        EXPECT_EQ(WriteSlotField(SystemVSegments(), n, kSlotStatusCode, &byte, kMessages),
                  AccessResult::kBadIndex);
        EXPECT_EQ(byte, 'x');
    }
    // A field range beyond the slot is refused too.
    char buffer[16] = {};
    // 3450 + 4 = 3454, one byte more than a slot holds, so a field may not run over into the next
    // slot.
    EXPECT_EQ(ReadSlotField(SystemVSegments(), 0, SlotField{3450, 4}, buffer, kMessages),
              AccessResult::kBadIndex);
    // The largest size_t plus 2 wraps round to 1. A bounds check on the plain sum would let this
    // through, so the offset and the size have to be judged without overflow.
    EXPECT_EQ(
        WriteSlotField(SystemVSegments(), 0, SlotField{~std::size_t{0}, 2}, buffer, kMessages),
        AccessResult::kBadIndex);
    // The refusal comes before shmget: had any of these calls reached it with the create flag, a
    // segment would exist now.
    EXPECT_FALSE(Exists(SegmentId::kStatus));
    EXPECT_FALSE(Exists(SegmentId::kList));
}

TEST_F(Store, FailedStepsAreReportedWithTheCallersMessage) {
    // An existing segment smaller than the layout: shmget refuses it.
    ASSERT_NE(shmget(kListSegmentKey, 100, IPC_CREAT | 0666), -1);
    PrinterListEntry entry{};
    testing::internal::CaptureStderr();
    // Asking for more bytes than an existing segment has makes shmget fail with EINVAL, which is
    // the "Invalid argument" in the report.
    EXPECT_EQ(LoadListEntry(SystemVSegments(), 0, &entry, kMessages), AccessResult::kGetFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[t] shmget: Invalid argument\n");

    // On the memory image a chosen call fails with a chosen errno, so attach and detach failures,
    // hard to provoke in the kernel, can be checked as well.
    MemorySegments memory;
    // Each row names the call to break through a member pointer, with the result and report that
    // must follow. Setting the error to 0 at the end of the loop lifts the failure before the next
    // row.
    const struct {
        void (MemorySegments::*fail)(SegmentId, int);
        AccessResult result;
        const char* report;
    } steps[] = {
        {&MemorySegments::FailGet, AccessResult::kGetFailed, "[t] shmget: Permission denied\n"},
        {&MemorySegments::FailAttach, AccessResult::kAttachFailed,
         "[t] shmat: Permission denied\n"},
        {&MemorySegments::FailDetach, AccessResult::kDetachFailed,
         "[t] shmdt: Permission denied\n"},
    };
    for (const auto& step : steps) {
        (memory.*step.fail)(SegmentId::kStatus, EACCES);
        PRINTER_STATUS status{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadSlotField(memory, 1, kSlotStatus, &status, kMessages), step.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.report);
        // No attachment may be left over whichever step failed, a failed detach included.
        EXPECT_EQ(memory.attachedCount(), 0);
        (memory.*step.fail)(SegmentId::kStatus, 0);
    }
    EXPECT_EQ(LoadListEntry(memory, 0, &entry, kMessages),
              AccessResult::kDone);  // the other segment still works
}

TEST_F(Store, AttachmentDetachesOnceAndGivesOnlyItsOwnRecords) {
    MemorySegments memory;
    {
        // The inner scope makes the destructor run before the count is checked below it.
        Attachment attachment(memory, SegmentId::kStatus, kMessages);
        ASSERT_TRUE(attachment.attached());
        EXPECT_TRUE(attachment.gotSegment());
        EXPECT_EQ(memory.attachedCount(), 1);
        EXPECT_NE(attachment.slot(254), nullptr);
        EXPECT_EQ(attachment.slot(255), nullptr);
        EXPECT_EQ(attachment.slot(-1), nullptr);
        EXPECT_EQ(attachment.entry(0), nullptr);  // the status segment has no entries
        // The slot pointer must address the segment itself, not a copy, because writers change
        // records through it.
        EXPECT_EQ(reinterpret_cast<std::byte*>(attachment.slot(254)),
                  memory.bytes(SegmentId::kStatus) + 254 * sizeof(StatusSlot));
        EXPECT_EQ(attachment.Detach(), AccessResult::kDone);
        // After the detach the mapping may be gone, so the attachment gives out null instead of a
        // stale pointer.
        EXPECT_EQ(attachment.slot(0), nullptr);
        // A repeated Detach is harmless and reports kDone, so an explicit call can be followed by
        // the destructor.
        EXPECT_EQ(attachment.Detach(), AccessResult::kDone);
    }
    EXPECT_EQ(memory.attachedCount(), 0);
    {
        // Here nobody calls Detach; leaving the scope must be enough.
        Attachment attachment(memory, SegmentId::kList, kMessages);
        EXPECT_EQ(memory.attachedCount(), 1);
    }
    EXPECT_EQ(memory.attachedCount(), 0);
}

TEST_F(Store, ReadOnlyAccessNeverCreatesAndSaysAbsent) {
    // The sevens, and the 0x5A bytes below, are markers that must survive, since an absent store
    // leaves the output buffers alone.
    ListHeader header{7, 7, 7, 7};
    std::vector<StatusSlot> slots(2);
    std::memset(slots.data(), 0x5A, slots.size() * sizeof(StatusSlot));
    testing::internal::CaptureStderr();
    // Unlike LoadListEntry, this read does not create a missing segment. It answers kAbsent, which
    // is distinct from kGetFailed and prints nothing.
    EXPECT_EQ(ReadListHeader(SystemVSegments(), &header, kMessages), AccessResult::kAbsent);
    EXPECT_EQ(ReadStatusSlots(SystemVSegments(), 3, slots, kMessages), AccessResult::kAbsent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "absence is the reader's to report";
    EXPECT_FALSE(Exists(SegmentId::kStatus));
    EXPECT_FALSE(Exists(SegmentId::kList));
    EXPECT_EQ(header.count, 7);
    EXPECT_EQ(static_cast<unsigned char>(slots[1].name[0]), 0x5A);

    // A segment too small for the layout under the key is refused, not read.
    ASSERT_NE(shmget(kStatusSegmentKey, 100, IPC_CREAT | 0666), -1);
    testing::internal::CaptureStderr();
    // The segment exists, so this is a failure and not absence: kGetFailed, with a report.
    EXPECT_EQ(ReadStatusSlots(SystemVSegments(), 0, slots, kMessages), AccessResult::kGetFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[t] shmget: Invalid argument\n");
}

TEST_F(Store, ReadOnlyCopiesHeaderAndSlotRangesInOneAttachment) {
    PrinterListEntry first{};
    first.count = 3;
    first.lastIndex = 2;
    // A negative interval shows that the sign survives the copy.
    first.refreshInterval = -30;
    first.defaultIndex = 1;
    StoreText(first.name, "header entry keeps its own name");
    ASSERT_EQ(SaveListEntry(SystemVSegments(), 0, first, kMessages), AccessResult::kDone);
    // The first two and last two slots are named, so an offset error at either end of the range
    // shows up.
    for (long n : {0L, 1L, 253L, 254L}) {
        char name[kNameSize];
        StoreText(name, "queue " + std::to_string(n));
        ASSERT_EQ(WriteSlotField(SystemVSegments(), n, kSlotName, name, kMessages),
                  AccessResult::kDone);
    }

    ListHeader header{};
    // The header comes from the number fields at the front of list entry 0, saved above as part of
    // a whole entry.
    ASSERT_EQ(ReadListHeader(SystemVSegments(), &header, kMessages), AccessResult::kDone);
    EXPECT_EQ(header.count, 3);
    EXPECT_EQ(header.lastIndex, 2);
    EXPECT_EQ(header.refreshInterval, -30);
    EXPECT_EQ(header.defaultIndex, 1);

    // The length of the output decides how many slots are read; 255 slots from index 0 span the
    // whole segment.
    std::vector<StatusSlot> all(kSlotCount);
    ASSERT_EQ(ReadStatusSlots(SystemVSegments(), 0, all, kMessages), AccessResult::kDone);
    std::vector<unsigned char> raw = RawSegment(SegmentId::kStatus);
    EXPECT_EQ(std::memcmp(all.data(), raw.data(), raw.size()), 0);
    std::vector<StatusSlot> tail(2);
    // Slots 253 and 254 form the last valid range of two.
    ASSERT_EQ(ReadStatusSlots(SystemVSegments(), 253, tail, kMessages), AccessResult::kDone);
    EXPECT_EQ(FieldText(tail[0].name), "queue 253");
    EXPECT_EQ(FieldText(tail[1].name), "queue 254");
    std::vector<PrinterListEntry> entries(1);
    ASSERT_EQ(ReadListEntries(SystemVSegments(), 0, entries, kMessages), AccessResult::kDone);
    EXPECT_EQ(FieldText(entries[0].name), "header entry keeps its own name");

    for (SegmentId id : {SegmentId::kStatus, SegmentId::kList}) {
        shmid_ds info{};
        ASSERT_EQ(shmctl(shmget(SegmentKey(id), 0, 0), IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_nattch, 0u) << "every read detaches";
    }

    // Ranges that leave 0-254 are refused before the store is touched.
    const struct {
        long first;
        // {253, 3} starts inside but would need slot 255, {0, 256} is one slot too many, and {10,
        // 0} is refused because an empty range is not accepted. The lowest 32-bit number guards
        // the arithmetic on the start index.
        std::size_t count;
    } bad[] = {{-1, 1}, {255, 1}, {253, 3}, {0, 256}, {10, 0}, {-2147483648L, 2}};
    for (const auto& range : bad) {
        std::vector<StatusSlot> out(range.count);
        EXPECT_EQ(ReadStatusSlots(SystemVSegments(), range.first, out, kMessages),
                  AccessResult::kBadIndex)
            << range.first << "+" << range.count;
        std::vector<PrinterListEntry> entryOut(range.count);
        EXPECT_EQ(ReadListEntries(SystemVSegments(), range.first, entryOut, kMessages),
                  AccessResult::kBadIndex);
    }
}

// The kernel itself refuses writes through a read-only attachment: a read(2)
// into the mapped slot fails with EFAULT, where a read-write one succeeds.
TEST_F(Store, ReadOnlyAttachmentCannotWrite) {
    char name[kNameSize];
    StoreText(name, "untouched");
    ASSERT_EQ(WriteSlotField(SystemVSegments(), 5, kSlotName, name, kMessages),
              AccessResult::kDone);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Puts one byte in the pipe and lets read(2) store it at the target. Returns 0 on success,
    // otherwise the errno. A direct store into a read-only page would kill the test with a signal,
    // while the kernel's copy just fails.
    const auto writeThroughKernel = [&](void* target) {
        EXPECT_EQ(write(pipeEnds[1], "X", 1), 1);
        const ssize_t got = read(pipeEnds[0], target, 1);
        // errno is saved at once, because the calls below may overwrite it.
        const int error = errno;
        if (got != 1) {
            // After a failed copy the byte is still in the pipe. Taking it out keeps the next call
            // from reading a leftover.
            char drain;
            EXPECT_EQ(read(pipeEnds[0], &drain, 1), 1);
        }
        return got == 1 ? 0 : error;
    };
    {
        Attachment reader(SystemVSegments(), SegmentId::kStatus, kMessages, Access::kReadOnly);
        ASSERT_TRUE(reader.attached());
        EXPECT_EQ(reader.slot(5), nullptr) << "no writable record in read-only mode";
        ASSERT_NE(reader.readSlot(5), nullptr);
        EXPECT_EQ(FieldText(reader.readSlot(5)->name), "untouched");
        // The cast removes const from the C++ type only; the protection of the mapped page stays,
        // and that is what is tested.
        EXPECT_EQ(writeThroughKernel(const_cast<char*>(reader.readSlot(5)->name)), EFAULT);
        EXPECT_EQ(reader.Detach(), AccessResult::kDone);
    }
    {
        // Without an access argument the attachment is writable, so slot(5) gives a record here.
        Attachment writer(SystemVSegments(), SegmentId::kStatus, kMessages);
        ASSERT_NE(writer.slot(5), nullptr);
        EXPECT_EQ(writeThroughKernel(writer.slot(5)->name), 0);
    }
    ASSERT_EQ(ReadSlotField(SystemVSegments(), 5, kSlotName, name, kMessages), AccessResult::kDone);
    // The one byte that got through replaced the first letter; the refused attempt left no trace.
    EXPECT_EQ(FieldText(name), "Xntouched");
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(Store, ReadOnlyStepsReportWhichFailed) {
    MemorySegments memory;
    StoreText(memory.slot(0).name, "copied");
    const struct {
        void (MemorySegments::*fail)(SegmentId, int);
        AccessResult result;
        const char* report;
        // What the caller's slot holds afterwards. Get and attach fail before the copy, so
        // "before" stays; detach fails after it, so the new text is already there.
        const char* copied;
    } steps[] = {
        {&MemorySegments::FailGet, AccessResult::kGetFailed, "[t] shmget: Permission denied\n",
         "before"},
        {&MemorySegments::FailAttach, AccessResult::kAttachFailed, "[t] shmat: Permission denied\n",
         "before"},
        {&MemorySegments::FailDetach, AccessResult::kDetachFailed, "[t] shmdt: Permission denied\n",
         "copied"},
    };
    for (const auto& step : steps) {
        (memory.*step.fail)(SegmentId::kStatus, EACCES);
        StatusSlot slot{};
        StoreText(slot.name, "before");
        testing::internal::CaptureStderr();
        const AccessResult result =
            ReadStatusSlots(memory, 0, std::span<StatusSlot>(&slot, 1), kMessages);
        EXPECT_EQ(result, step.result);
        // Copied tells callers whether the data may be used: a failed detach still counts as a
        // successful copy.
        EXPECT_EQ(Copied(result), step.result == AccessResult::kDetachFailed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.report);
        EXPECT_EQ(FieldText(slot.name), step.copied);
        EXPECT_EQ(memory.attachedCount(), 0);

        // Null messages keep the same failure silent.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadStatusSlots(memory, 0, std::span<StatusSlot>(&slot, 1),
                                  AccessMessages{nullptr, nullptr, nullptr}),
                  step.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        (memory.*step.fail)(SegmentId::kStatus, 0);
    }
}

TEST(StoreText, FieldTextIsBoundedByItsField) {
    char field[8];
    // With no zero byte in the field, FieldText has to stop at the field's end and return all
    // eight characters.
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(FieldText(field), std::string(8, 'x'));
    field[3] = '\0';
    EXPECT_EQ(FieldText(field), "xxx");
    field[0] = '\0';
    EXPECT_EQ(FieldText(field), "");

    // A field of eight keeps seven characters and a terminator, so "12345678" loses its last
    // digit. Text with a zero byte inside reads back only up to that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"1234567", "1234567"},
        {"12345678", "1234567"},
        {std::string("a\0b", 3), std::string("a")},
    };
    for (const auto& [text, expected] : cases) {
        // Old bytes fill the field first, so the zeros found below must come from StoreText.
        std::memset(field, 'x', sizeof field);
        StoreText(field, text);
        EXPECT_EQ(FieldText(field), expected);
        // Starts after the stored text, at byte 3 for "abc" and at byte 7 for the cut text, and
        // expects zeros up to the end, so no remains of a longer earlier text stay in shared
        // memory.
        for (std::size_t i = std::min(text.size(), sizeof field - 1); i < sizeof field; ++i) {
            EXPECT_EQ(field[i], '\0') << "byte " << i << " of " << testing::PrintToString(text);
        }
    }
}

// The one slot-index parser of every program's command line.
TEST(SlotIndexText, OnlyPlainDecimalZeroTo254) {
    // "007" is accepted but "0254" is not, so leading zeros count towards a limit of three
    // characters. Signs, blanks, hex and exponents are refused, though strtol or strtod would take
    // several of them.
    const struct {
        const char* text;
        long index;  // -1: refused
    } rows[] = {
        {"0", 0},    {"7", 7},     {"254", 254}, {"007", 7},   {"255", -1},
        {"999", -1}, {"0254", -1}, {"", -1},     {"-1", -1},   {"+5", -1},
        {" 5", -1},  {"5 ", -1},   {"5x", -1},   {"0x10", -1}, {"1e2", -1},
    };
    for (const auto& row : rows) {
        // -7 is neither a valid index nor the refusal value, so an unwanted write would be
        // noticed.
        long index = -7;
        EXPECT_EQ(ParseSlotIndex(row.text, &index), row.index >= 0) << '"' << row.text << '"';
        EXPECT_EQ(index, row.index >= 0 ? row.index : -7) << "refused text leaves the index";
        testing::internal::CaptureStderr();
        // This form folds the refusal into the return value -1 and prints the program name; the
        // parser itself stays silent.
        EXPECT_EQ(SlotIndexArgument("prog", row.text), row.index >= 0 ? row.index : -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  row.index >= 0 ? "" : "prog: slot index must be 0 to 254\n");
    }
    // The view is two characters long, with a zero byte after the digit. The parser must go by the
    // length and refuse it, and a refusal does not touch the null output pointer.
    EXPECT_FALSE(ParseSlotIndex(std::string_view("5\0", 2), nullptr));
}

}  // namespace
