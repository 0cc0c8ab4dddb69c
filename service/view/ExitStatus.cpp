// The verdict of a status reading.
#include "service/view/ExitStatus.h"

namespace orvan::view {
namespace {

// Ranks verdicts for comparison, because the enum's numbers do not rise with severity:
// kExitUnreadable is 3 but ranks 2, below kExitNotOk, which is 2 but ranks 3.
int Severity(ExitStatus status) {
    switch (status) {
        case kExitOk:
            return 0;
        case kExitLow:
            return 1;
        case kExitUnreadable:
            return 2;
        case kExitNotOk:
            break;
    }
    return 3;
}

}  // namespace

std::string_view ExitStatusWord(ExitStatus status) {
    static constexpr std::string_view kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    // The status is the index, so the words must stay in the order of the enum's values.
    return kWords[static_cast<int>(status)];
}

bool IsWorking(QueueState state) {
    return state == QueueState::kReady || state == QueueState::kPrinting ||
           state == QueueState::kBusy;
}

ExitStatus QueueVerdict(const QueueStatus& queue, const Thresholds& thresholds) {
    // Tested before staleness, so a printer last seen in trouble is still reported as such when
    // its reading is old.
    if (!IsWorking(queue.state)) {
        if (queue.state == QueueState::kNoStatus && thresholds.notAnsweringIsWarning)
            return kExitLow;
        return kExitNotOk;
    }
    if (queue.stale) return kExitUnreadable;
    // The critical limit goes first: with limits 5 and 20, black at 3 gives kExitNotOk and at 12
    // kExitLow.
    if (thresholds.criticalPercent && queue.IsLow(*thresholds.criticalPercent)) return kExitNotOk;
    return queue.IsLow(thresholds.lowPercent) ? kExitLow : kExitOk;
}

ExitStatus ExitStatusFor(const StatusReading& reading, const Thresholds& thresholds) {
    if (!reading.cupsRead) return kExitUnreadable;
    // With no queues the store does not matter, so a missing one still gives kExitOk.
    if (reading.queues.empty()) return kExitOk;
    if (!reading.storeExists || reading.stale()) return kExitUnreadable;
    ExitStatus worst = kExitOk;
    for (const QueueStatus& queue : reading.queues) {
        const ExitStatus verdict = QueueVerdict(queue, thresholds);
        if (Severity(verdict) > Severity(worst)) worst = verdict;
    }
    return worst;
}

ExitStatus ExitStatusFor(const StatusReading& reading, int lowPercent) {
    Thresholds thresholds;
    thresholds.lowPercent = lowPercent;
    return ExitStatusFor(reading, thresholds);
}

}  // namespace orvan::view
