// monwickd's list of polled queues (`our`) and its rebuild from CUPS.
//
// Locking: the records' count, index, name and product are guarded by the
// list's mutex (rebuilds by the main thread or the watcher, copies for agent
// threads); each record's busy flag is atomic and belongs to its position.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/SupportedPrinters.h"
#include "common/ThreadSafety.h"
#include "service/store/StatusStore.h"

namespace orvan::monwick {

inline constexpr int kListCapacity = store::kSlotCount;  // positions 0-254

struct PolledPrinter {
    std::int32_t count = 0;               // record 0 only: number of listed queues
    std::int32_t index = 0;               // position in the list = slot index
    std::atomic<std::int32_t> busy{0};    // 1 while an agent thread runs for it
    char name[store::kNameSize] = {};     // queue name, terminated
    char product[store::kNameSize] = {};  // its PPD "Product", terminated
};

// What an agent thread needs: a copy of a record's name and index.
struct AgentJob {
    std::string name;
    int index = 0;
};

class PolledList {
public:
    // Lists `queues` at positions 0, 1, ... (the first kListCapacity of
    // them; returns how many were left out). Records past the new count keep
    // their old texts; every busy flag stays with its position.
    std::size_t Replace(const std::vector<svc::SupportedQueue>& queues) ORVAN_EXCLUDES(mutex_);

    // For each listed position whose busy flag is not 1: sets it to 1 and
    // returns a copy of the record's name and index, in list order.
    std::vector<AgentJob> ClaimIdle() ORVAN_EXCLUDES(mutex_);

    // Clears the busy flag of `index` (0-254; others are ignored). Lock-free.
    void Release(int index);

    int count() const ORVAN_EXCLUDES(mutex_);

    // What the rebuilds remember of each queue's PPD between them.
    svc::PpdProductCache& ppds() { return ppds_; }

private:
    mutable Mutex mutex_;
    std::array<PolledPrinter, kListCapacity> our_ ORVAN_GUARDED_BY(mutex_);  // busy: atomic
    svc::PpdProductCache ppds_;                                              // locks itself
};

// Lists `queues` (in order; see PolledList::Replace) and, when more than 255
// were given, writes one line saying so to `errors`.
void ListQueues(PolledList& list, const std::vector<svc::SupportedQueue>& queues,
                std::FILE* errors);

// Rebuilds `list` from the supported primary queues of the CUPS server
// (common enumeration: same filter and order as shmquery "reflush";
// a PPD is fetched and parsed again only when cupsd reports it changed since
// the last rebuild). The walk runs in findsupported, so that libcups is
// never loaded into the daemon; see RebuildList.
// With more than 255 supported queues the first 255 are listed and one line
// saying so goes to standard error. Safe to call from several threads.
void findSupported(PolledList& list);

// How long a rebuild waits for the walk before it ends it.
inline constexpr std::chrono::seconds kWalkTimeout{60};

// Runs the walk `program` (findsupported's interface), hands it the PPDs
// the list remembers and, on a complete answer within `timeout`, lists its
// queues and remembers its PPDs. Otherwise (the program cannot start, ends
// without a complete answer, answers too much or too late, or answers that
// it could not ask the print system) the list and the
// PPDs stay as they are, one line saying why goes to `errors`, and the
// result is false.
bool RebuildList(PolledList& list, const std::string& program, std::chrono::milliseconds timeout,
                 std::FILE* errors);

}  // namespace orvan::monwick
