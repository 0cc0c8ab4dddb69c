// monwickd's list of polled queues.
#include "service/monwickd/PolledList.h"

#include <algorithm>
#include <map>

#include "common/DeviceUriParts.h"
#include "common/WrappedUri.h"
#include "status/PrinterStatus.h"

namespace orvan::monwickd {
namespace {

using runstate::Outcome;

// The run state record of `queue` listed at `index`, keeping what its
// agents did before.
runstate::QueueRecord RecordFor(const SupportedQueue& queue, int index,
                                const runstate::QueueRecord& before) {
    // Starting from the old record keeps the outcome and the times of the last attempt and
    // reading; only what the walk knows is overwritten. For a new queue `before` is a default
    // record.
    runstate::QueueRecord record = before;
    record.slot = index;
    record.name = queue.name;
    record.product = queue.product;
    record.connection = ConnectionOf(queue.deviceUri);
    record.wrapped = IsWrappedUri(queue.deviceUri);
    return record;
}

}  // namespace

// Old entries are matched by name through a map, so a queue keeps its schedule and history
// wherever it now stands in the list.
ListChange PolledList::Replace(const std::vector<SupportedQueue>& queues, Clock::time_point now) {
    ListChange change;
    // With 300 queues, 255 are listed and leftOut is 45. A queue pushed past the end stays in
    // `before` and so counts as removed.
    const std::size_t listed = std::min<std::size_t>(queues.size(), kListCapacity);
    change.leftOut = queues.size() - listed;
    std::map<std::string, PolledPrinter> before;
    for (PolledPrinter& printer : our_) before.emplace(printer.name, std::move(printer));
    std::vector<PolledPrinter> next(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const SupportedQueue& queue = queues[i];
        const int index = static_cast<int>(i);
        PolledPrinter& printer = next[i];
        if (const auto found = before.find(queue.name); found != before.end()) {
            printer = std::move(found->second);
            // What is still in the map after the loop is no longer listed. A second queue of the
            // same name would find nothing here and count as added.
            before.erase(found);
            // Its reading is in its old slot, or came from another printer.
            if (printer.index != index || printer.deviceUri != queue.deviceUri) printer.due = now;
        } else {
            printer.due = now;
            change.added.push_back(queue.name);
        }
        printer.record = RecordFor(queue, index, printer.record);
        printer.name = queue.name;
        printer.product = queue.product;
        printer.deviceUri = queue.deviceUri;
        printer.isDefault = queue.isDefault;
        printer.index = index;
        // Taken from busyNames_ and not from the old entry: a queue removed and listed again while
        // its agent runs is a new entry, yet must not get a second agent.
        printer.busy =
            std::find(busyNames_.begin(), busyNames_.end(), queue.name) != busyNames_.end();
    }
    for (const auto& entry : before) change.removed.push_back(entry.first);
    our_ = std::move(next);
    return change;
}

std::vector<AgentJob> PolledList::ClaimDue(Clock::time_point now, std::chrono::seconds interval,
                                           int room) {
    std::vector<AgentJob> jobs;
    for (PolledPrinter& printer : our_) {
        if (static_cast<int>(jobs.size()) >= room) break;
        // The slot is checked apart from the queue: if a queue moves from slot 3 to 2 while its
        // agent runs, the queue now at 3 is idle but must wait, or two agents would write slot 3.
        if (printer.busy || printer.due > now || slotBusy_[printer.index]) continue;
        printer.busy = true;
        // Counted from the claim, not from the old due time, so a late poll is not followed by a
        // burst to catch up.
        printer.due = now + interval;
        slotBusy_[printer.index] = true;
        busyNames_.push_back(printer.name);
        ++running_;
        jobs.push_back(AgentJob{printer.name, printer.index, printer.deviceUri});
    }
    return jobs;
}

// A busy queue keeps the due time set at its claim; the minimum leaves one already overdue as it
// was.
void PolledList::DueAllNow(Clock::time_point now) {
    for (PolledPrinter& printer : our_)
        if (!printer.busy) printer.due = std::min(printer.due, now);
}

AgentEvent PolledList::Finish(const AgentJob& job,
                              const std::optional<runstate::AgentReport>& report, bool timedOut,
                              bool started, std::time_t ended, Clock::time_point now) {
    // Slot, name and count are released from the job's own copy before the lookup, so that they
    // are freed even when the queue has left the list. Each claimed job needs one Finish,
    // including one whose agent never started.
    if (store::IsValidIndex(job.index)) slotBusy_[job.index] = false;
    if (const auto busy = std::find(busyNames_.begin(), busyNames_.end(), job.name);
        busy != busyNames_.end())
        busyNames_.erase(busy);
    --running_;
    PolledPrinter* printer = Find(job.name);
    if (printer == nullptr) return AgentEvent::kNone;  // removed meanwhile
    printer->busy = false;
    runstate::QueueRecord& record = printer->record;
    record.attempted = ended;
    // The order matters: a timeout outranks a failed start, and both outrank a report.
    record.outcome = timedOut   ? runstate::Outcome::kTimedOut
                     : !started ? runstate::Outcome::kNotStarted
                     : report   ? report->outcome
                                : runstate::Outcome::kUnchanged;
    const bool overranBefore = printer->overran;
    printer->overran = timedOut;
    // Only the first of several timeouts in a row is an event.
    if (timedOut && !overranBefore) return AgentEvent::kOverran;
    // A printer busy with a job: the reading its slot holds stays current.
    if (report && report->outcome == runstate::Outcome::kPrinterInUse) {
        // Zero means no reading was recorded yet, so there is none to keep current.
        if (printer->index == job.index && record.published != 0) record.published = ended;
        return AgentEvent::kNone;
    }
    const bool wroteReading = report && (report->outcome == runstate::Outcome::kPublished ||
                                         report->outcome == runstate::Outcome::kMarkedUnreadable);
    if (!wroteReading) return AgentEvent::kNone;
    if (printer->index != job.index) {
        printer->due = now;  // the reading went to the slot it had before
        return AgentEvent::kNone;
    }
    record.published = ended;
    const bool answering = report->statusCode != kStatusCodeUnknown;
    const bool wasAnswering = printer->answering;
    printer->answering = answering;
    // Only a change is an event. As `answering` starts true, readings of silent, silent, status
    // give kStoppedAnswering, kNone, kAnswersAgain.
    if (answering == wasAnswering) return AgentEvent::kNone;
    return answering ? AgentEvent::kAnswersAgain : AgentEvent::kStoppedAnswering;
}

std::optional<Clock::time_point> PolledList::NextDue() const {
    std::optional<Clock::time_point> next;
    for (const PolledPrinter& printer : our_) {
        // Skips what ClaimDue would skip; otherwise a time already past could be returned for a
        // queue that cannot be claimed yet.
        if (printer.busy || slotBusy_[printer.index]) continue;
        if (!next || printer.due < *next) next = printer.due;
    }
    return next;
}

// The pointer holds only until Replace puts in a new vector.
PolledPrinter* PolledList::Find(const std::string& name) {
    for (PolledPrinter& printer : our_)
        if (printer.name == name) return &printer;
    return nullptr;
}

ListChange ListQueues(PolledList& list, const std::vector<SupportedQueue>& queues,
                      Clock::time_point now, std::FILE* errors) {
    ListChange change = list.Replace(queues, now);
    if (change.leftOut > 0)
        std::fprintf(errors,
                     "[monwickd] findSupported() more than %d supported queues; "
                     "only the first %d are polled\n",
                     kListCapacity, kListCapacity);
    return change;
}

}  // namespace orvan::monwickd
