// Runs one shmquery command over a memory image of the store whose records
// the command reads hold arbitrary bytes.
//
// Input: byte 0 picks the command (kCommands), byte 1 the slot index, byte 2
// the failing store step (if any), byte 3 the length of the word (at most
// 32, cut at a zero byte) that follows; the word serves as name, index text
// and community. The rest fills, repeated as needed, the records the command
// reads: the status slot and the list entry (half of the bytes each when it
// reads both), and the list header (16 bytes) from its start.
//
// One store image and one tool serve all runs: fresh ones would cost whole
// segments, and the tool's own list image (255 entries) is a large
// allocation that the sanitizer maps and unmaps each time. So every run ends
// by zeroing the store records it filled or a command may have written (list
// entry and slot 0, of the slot index and of the word read as an index) and
// by loading the same entries into the tool's image from the zeroed store:
// those are the only image entries a command sets other than by a load, so
// the next run starts from the all-zero state of a fresh process.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "service/shmquery/QueryTool.h"
#include "service/store/MemorySegments.h"

namespace {

using orvan::store::MemorySegments;
using orvan::store::PrinterListEntry;
using orvan::store::SegmentId;
using orvan::store::StatusSlot;

// The records a command reads from the image and the input fills.
enum Reads : unsigned {
    kHeader = 1,  // entry 0's list header
    kEntry = 2,   // list entry of the slot index
    kSlot = 4,    // status slot of the slot index
};

// Words of a command line: kIndex stands for the slot index, kWord for the
// input's word.
constexpr const char* kIndex = "\x01";
constexpr const char* kWord = "\x02";

struct Command {
    std::vector<const char*> words;
    unsigned reads;
};

const Command kCommands[] = {
    {{"size"}, kHeader},
    {{"defaultidx"}, kHeader},
    {{"last"}, kHeader},
    {{"printRfTimer"}, kHeader},
    {{kIndex}, kEntry},
    {{kWord}, kHeader | kEntry},  // a name looked up over the list, or an index
    {{kIndex, "name"}, kEntry},
    {{kIndex, "schem"}, kSlot},
    {{kIndex, "printsnmp"}, kEntry | kSlot},
    {{kIndex, "prodID"}, kEntry},
    {{kIndex, "vendorID"}, kEntry},
    {{kIndex, "status"}, kEntry | kSlot},
    {{kIndex, "tonerlevelK"}, kEntry | kSlot},
    {{kIndex, "tonerlevelY"}, kEntry | kSlot},
    {{kIndex, "tonersizeC"}, kEntry},
    {{kIndex, "tonersizeM"}, kEntry},
    {{kIndex, "data"}, kEntry | kSlot},
    {{kIndex, "data", kWord}, kEntry | kSlot},
    {{kIndex, "setsnmp", kWord}, kEntry | kSlot},
    {{"reflush"}, kHeader},
    {{kWord, "data"}, kHeader | kEntry | kSlot},
};

// Fills `size` bytes at `target` with `data` repeated (zeros without data):
// one copy of `data`, then the filled part doubled until the end.
void FillCyclic(void* target, std::size_t size, const std::uint8_t* data, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(target);
    if (length == 0) {
        std::memset(bytes, 0, size);
        return;
    }
    std::size_t done = std::min(length, size);
    std::memcpy(bytes, data, done);
    while (done < size) {
        const std::size_t chunk = std::min(done, size - done);
        std::memcpy(bytes + done, bytes, chunk);  // `done` is a whole number of copies
        done += chunk;
    }
}

void InjectFailure(MemorySegments& memory, std::uint8_t choice) {
    SegmentId id = (choice & 1) != 0 ? SegmentId::kList : SegmentId::kStatus;
    switch ((choice >> 1) % 8) {
        case 1:
            memory.FailGet(id, EACCES);
            break;
        case 2:
            memory.FailAttach(id, ENOMEM);
            break;
        case 3:
            memory.FailDetach(id, EINVAL);
            break;
        default:
            break;
    }
}

void ClearFailures(MemorySegments& memory) {
    for (SegmentId id : {SegmentId::kStatus, SegmentId::kList}) {
        memory.FailGet(id, 0);
        memory.FailAttach(id, 0);
        memory.FailDetach(id, 0);
    }
}

// Zeroes slot and entry n of the store and loads the zero entry into the
// tool's image; the store must not fail.
void ResetRecords(MemorySegments& memory, orvan::shmquery::ShmQuery& tool, int n) {
    if (!orvan::store::IsValidIndex(n)) return;
    std::memset(&memory.slot(n), 0, sizeof(StatusSlot));
    std::memset(&memory.entry(n), 0, sizeof(PrinterListEntry));
    if (tool.load(n) != 0) std::abort();
}

// The one tool of all runs, writing its results to /dev/null.
orvan::shmquery::ShmQuery& MakeTool(MemorySegments& memory) {
    orvan::shmquery::QueryEnvironment environment;
    environment.segments = &memory;
    environment.out = std::fopen("/dev/null", "w");
    environment.displayName = [](const std::string& queue) -> std::optional<std::string> {
        if (queue.size() % 2 == 0) return std::nullopt;
        return queue + queue;  // longer than the field for long names
    };
    return *new orvan::shmquery::ShmQuery(environment);
}

// The commands report injected store failures on standard error; that goes
// to /dev/null while they run, sanitizer reports to the real standard error.
class QuietErrors {
public:
    QuietErrors() {
        static const int realErrors = [] {
            int fd = dup(STDERR_FILENO);
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
            return fd;
        }();
        static const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        realErrors_ = realErrors;
        dup2(devNull, STDERR_FILENO);
    }
    ~QuietErrors() { dup2(realErrors_, STDERR_FILENO); }

private:
    int realErrors_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemorySegments& memory = *new MemorySegments;
    static orvan::shmquery::ShmQuery& tool = MakeTool(memory);
    constexpr std::size_t kHeaderBytes = 4;
    constexpr std::size_t kMaxWord = 32;
    if (size < kHeaderBytes) return 0;
    const Command& command = kCommands[data[0] % std::size(kCommands)];
    const int slot = data[1] % orvan::store::kSlotCount;
    const std::size_t wordLength =
        std::min<std::size_t>({static_cast<std::size_t>(data[3]), kMaxWord, size - kHeaderBytes});
    std::string word(reinterpret_cast<const char*>(data + kHeaderBytes), wordLength);
    word.resize(std::strlen(word.c_str()));
    const std::uint8_t* fill = data + kHeaderBytes + wordLength;
    const std::size_t fillLength = size - kHeaderBytes - wordLength;

    // A command with two records to fill gets half of the bytes for each.
    const bool both = (command.reads & kSlot) != 0 && (command.reads & kEntry) != 0;
    const std::size_t slotLength = both ? fillLength / 2 : fillLength;
    if ((command.reads & kSlot) != 0) {
        FillCyclic(&memory.slot(slot), sizeof(StatusSlot), fill, slotLength);
    }
    if ((command.reads & kEntry) != 0) {
        const std::size_t skip = both ? slotLength : 0;
        FillCyclic(&memory.entry(slot), sizeof(PrinterListEntry), fill + skip, fillLength - skip);
    }
    if ((command.reads & kHeader) != 0) FillCyclic(&memory.entry(0), 16, fill, fillLength);
    InjectFailure(memory, data[2]);

    const std::string index = std::to_string(slot);
    std::vector<const char*> argv = {"shmquery"};
    for (const char* w : command.words) {
        argv.push_back(w == kIndex ? index.c_str() : w == kWord ? word.c_str() : w);
    }
    {
        QuietErrors quiet;
        tool.Run(static_cast<int>(argv.size()), argv.data());
    }
    // Every cycle detaches, whichever step failed.
    if (memory.attachedCount() != 0) std::abort();

    ClearFailures(memory);
    ResetRecords(memory, tool, 0);
    ResetRecords(memory, tool, slot);
    ResetRecords(memory, tool, orvan::shmquery::ParseDecimal(word.c_str()));
    return 0;
}
