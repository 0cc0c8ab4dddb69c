// Fills a status slot and a list entry (and the list header) of a memory
// image of the store with arbitrary bytes and runs shmquery's read paths.
//
// Input: byte 0 picks the slot index, byte 1 the failing store step (if
// any), bytes 2-33 a word for the name lookup and as community; the rest
// fills the slot, then the entry, then the header, repeating as needed.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/store/MemorySegments.h"
#include "service/shmquery/QueryTool.h"

namespace {

using orvan::store::MemorySegments;
using orvan::store::SegmentId;

void FillCyclic(void* target, std::size_t size, const std::uint8_t* data, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(target);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = length > 0 ? data[i % length] : 0;
}

void InjectFailure(MemorySegments& memory, std::uint8_t choice) {
    SegmentId id = (choice & 1) != 0 ? SegmentId::kList : SegmentId::kStatus;
    switch ((choice >> 1) % 8) {
        case 1: memory.FailGet(id, EACCES); break;
        case 2: memory.FailAttach(id, ENOMEM); break;
        case 3: memory.FailDetach(id, EINVAL); break;
        default: break;
    }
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
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (size < 34) return 0;
    int slot = data[0] % orvan::store::kSlotCount;
    std::string word(reinterpret_cast<const char*>(data + 2), 32);
    word.resize(std::strlen(word.c_str()));
    const std::uint8_t* fill = data + 34;
    std::size_t fillLength = size - 34;

    // One image for all runs (fresh pages are slow); every record a run can
    // change is cleared again at its end.
    static MemorySegments& memory = *new MemorySegments;
    FillCyclic(&memory.slot(slot), sizeof(orvan::store::StatusSlot), fill, fillLength);
    FillCyclic(&memory.entry(slot), sizeof(orvan::store::PrinterListEntry), fill + fillLength / 2,
               fillLength - fillLength / 2);
    FillCyclic(&memory.entry(0), 16, fill, fillLength);
    InjectFailure(memory, data[1]);

    orvan::svc::QueryEnvironment environment;
    environment.segments = &memory;
    environment.out = sink;
    environment.displayName = [&](const std::string& queue) -> std::optional<std::string> {
        if (queue.size() % 2 == 0) return std::nullopt;
        return queue + queue;  // longer than the field for long names
    };
    const std::string index = std::to_string(slot);
    const std::vector<std::vector<std::string>> commands = {
        {"size"}, {"defaultidx"}, {"last"}, {"printRfTimer"}, {index}, {word},
        {index, "name"}, {index, "schem"}, {index, "printsnmp"}, {index, "prodID"},
        {index, "vendorID"}, {index, "status"}, {index, "tonerlevelK"}, {index, "tonerlevelY"},
        {index, "tonersizeC"}, {index, "tonersizeM"}, {index, "data"}, {index, "data", word},
        {index, "setsnmp", word}, {index, "printsnmp"}, {"reflush"}, {word, "data"},
    };
    {
        QuietErrors quiet;
        orvan::svc::ShmQuery tool(environment);
        for (const auto& words : commands) {
            std::vector<const char*> argv = {"shmquery"};
            for (const std::string& w : words) argv.push_back(w.c_str());
            tool.Run(static_cast<int>(argv.size()), argv.data());
        }
    }
    for (SegmentId id : {SegmentId::kStatus, SegmentId::kList}) {
        memory.FailGet(id, 0);
        memory.FailAttach(id, 0);
        memory.FailDetach(id, 0);
    }
    std::memset(&memory.slot(slot), 0, sizeof(orvan::store::StatusSlot));
    std::memset(&memory.entry(slot), 0, sizeof(orvan::store::PrinterListEntry));
    std::memset(&memory.entry(0), 0, sizeof(orvan::store::PrinterListEntry));
    return 0;
}
