// monwickd's list of polled queues.
#include "service/monwickd/PolledList.h"

#include <cstring>
#include <optional>

#include "common/ChildProcess.h"
#include "common/WalkMessages.h"
#include "orvan_paths.h"

namespace orvan::monwick {

// Overwrites records in place from position 0 up. With 300 queues and a capacity of 255 it lists
// 255 and returns 45; a list that fits returns 0.
std::size_t PolledList::Replace(const std::vector<svc::SupportedQueue>& queues) {
    const std::size_t listed =
        queues.size() < static_cast<std::size_t>(kListCapacity) ? queues.size() : kListCapacity;
    MutexLock hold(mutex_);
    for (std::size_t i = 0; i < listed; ++i) {
        PolledPrinter& record = our_[i];
        store::StoreText(record.name, queues[i].name);
        store::StoreText(record.product, queues[i].product);
        record.index = static_cast<std::int32_t>(i);
    }
    // Record 0 holds the count for the whole list. An empty `queues` writes no name but still sets
    // it to 0, so ClaimIdle then finds nothing to claim.
    our_[0].count = static_cast<std::int32_t>(listed);
    return queues.size() - listed;
}

std::vector<AgentJob> PolledList::ClaimIdle() {
    std::vector<AgentJob> jobs;
    MutexLock hold(mutex_);
    for (int i = 0; i < our_[0].count; ++i) {
        PolledPrinter& record = our_[static_cast<std::size_t>(i)];
        // Test and set are separate steps, but this is the one place that sets the flag and it
        // runs under the mutex, so two callers cannot claim the same position.
        if (record.busy.load() == 1) continue;
        record.busy.store(1);
        // The job carries its own copy of the name because a later Replace may overwrite the
        // record while the agent is still running.
        jobs.push_back(AgentJob{std::string(store::FieldText(record.name)), record.index});
    }
    return jobs;
}

// Only the atomic busy flag is touched, which needs no lock; the analysis
// cannot tell one member of a guarded record from another.
void PolledList::Release(int index) ORVAN_NO_THREAD_SAFETY_ANALYSIS {
    if (index < 0 || index >= kListCapacity) return;
    our_[static_cast<std::size_t>(index)].busy.store(0);
}

int PolledList::count() const {
    MutexLock hold(mutex_);
    return our_[0].count;
}

void ListQueues(PolledList& list, const std::vector<svc::SupportedQueue>& queues,
                std::FILE* errors) {
    if (list.Replace(queues) == 0) return;
    std::fprintf(errors,
                 "[monwickd] findSupported() more than %d supported queues; "
                 "only the first %d are polled\n",
                 kListCapacity, kListCapacity);
}

bool RebuildList(PolledList& list, const std::string& program, std::chrono::milliseconds timeout,
                 std::FILE* errors) {
    std::string request = svc::walk::EncodePpds(list.ppds().Entries());
    // Remembered PPDs too large for one message are dropped as a whole; the walk then starts with
    // none instead of getting a cut-off request.
    if (request.size() > svc::walk::kMaxMessageBytes) request = svc::walk::EncodePpds({});
    // One more than fits tells whether any were left out.
    const ChildOutput out = RunProgram({program, std::to_string(kListCapacity + 1)}, request,
                                       timeout, svc::walk::kMaxMessageBytes);
    std::string why;
    std::optional<svc::walk::WalkAnswer> answer;
    // How the run ended is checked before its bytes, so a partial answer is never decoded. Each
    // failing branch leaves `answer` empty and a reason in `why`.
    if (!out.started) {
        why = std::string("cannot start it: ") + std::strerror(out.startError);
    } else if (out.overflowed) {
        why = "its answer is too long";
    } else if (!out.ended) {
        why = "no answer in time";
    } else {
        answer = svc::walk::DecodeAnswer(out.bytes, &why);
        if (!answer) {
            why = "its answer is refused: " + why;
        } else if (answer->failure) {
            why = answer->failure->Message();
            // Emptying the answer sends a failure reported by the walk down the same path as a
            // failed run, before the list or the PPDs are touched.
            answer.reset();
        }
    }
    if (!answer) {
        std::fprintf(errors, "[monwickd] findSupported() %s: %s; the list is kept\n",
                     program.c_str(), why.c_str());
        return false;
    }
    list.ppds().Finish(std::move(answer->ppds), true);
    ListQueues(list, answer->queues, errors);
    return true;
}

void findSupported(PolledList& list) {
    RebuildList(list, paths::kFindSupported, kWalkTimeout, stderr);
}

}  // namespace orvan::monwick
