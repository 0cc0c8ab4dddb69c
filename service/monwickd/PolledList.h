// monwickd's list of polled queues (`our`): the supported queues in the
// walk's order (a queue's position is its slot), each with its schedule,
// whether an agent runs for it, and what its last agent did (for the run
// state file and the journal). Not locked itself: the daemon holds its
// state's mutex around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/SupportedPrinters.h"
#include "service/runstate/RunState.h"
#include "service/store/StatusStore.h"

namespace orvan::monwickd {

using Clock = std::chrono::steady_clock;

inline constexpr int kListCapacity = store::kSlotCount;  // positions 0-254

struct PolledPrinter {
    std::string name;       // queue name
    std::string product;    // its PPD "Product"
    std::string deviceUri;  // as CUPS shows it ("" when not known)
    bool isDefault = false;
    int index = 0;          // position in the list = slot index
    bool busy = false;      // an agent runs for this queue
    Clock::time_point due;  // when it is to be polled next
    bool answering = true;  // its last reading had a status (for the journal)
    bool overran = false;   // its last agent ran out of time (for the journal)
    runstate::QueueRecord record;
};

// What an agent is started with: a copy taken when it was claimed.
struct AgentJob {
    std::string name;
    int index = 0;
    std::string deviceUri;
};

// What a rebuild changed, for the journal.
struct ListChange {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::size_t leftOut = 0;  // supported queues beyond the 255th
};

// What an agent's end means for the journal.
enum class AgentEvent { kNone, kStoppedAnswering, kAnswersAgain, kOverran };

class PolledList {
public:
    // Lists `queues` at positions 0, 1, ... (the first kListCapacity). A
    // queue listed before keeps its schedule and what its agents did; a new
    // queue, one that moved to another position (its reading is in its old
    // slot) and one with another device URI are due at `now`.
    ListChange Replace(const std::vector<SupportedQueue>& queues, Clock::time_point now);

    // Claims up to `room` queues that are due at `now`, idle, and whose slot
    // no running agent writes (an agent started before a rebuild still
    // writes its old slot), in list order; each is busy and due again one
    // `interval` after now.
    std::vector<AgentJob> ClaimDue(Clock::time_point now, std::chrono::seconds interval, int room);

    // Every idle queue due at once (a new interval asks for a new pass).
    void DueAllNow(Clock::time_point now);

    // The end of `job`'s agent with `report` (none: it gave none) at wall
    // time `ended`: its queue is idle again and its record updated. A queue
    // that moved meanwhile is due again at `now` (the reading went to its
    // old slot).
    AgentEvent Finish(const AgentJob& job, const std::optional<runstate::AgentReport>& report,
                      bool timedOut, bool started, std::time_t ended, Clock::time_point now);

    // The earliest time an idle queue is due; none when no queue is idle.
    std::optional<Clock::time_point> NextDue() const;

    int count() const { return static_cast<int>(our_.size()); }
    int running() const { return running_; }
    const std::vector<PolledPrinter>& printers() const { return our_; }

private:
    PolledPrinter* Find(const std::string& name);

    std::vector<PolledPrinter> our_;
    // Agents are counted by what they were started with, not by list
    // position: a rebuild may move or remove a queue while its agent runs.
    bool slotBusy_[kListCapacity] = {};
    std::vector<std::string> busyNames_;
    int running_ = 0;
};

// Lists `queues` (see PolledList::Replace) and, when more than 255 were
// given, writes one line saying so to `errors`.
ListChange ListQueues(PolledList& list, const std::vector<SupportedQueue>& queues,
                      Clock::time_point now, std::FILE* errors);

}  // namespace orvan::monwickd
