// The verdict of a status reading.
#include "service/view/ExitStatus.h"

namespace orvan::view {

bool IsWorking(QueueState state) {
    return state == QueueState::kReady || state == QueueState::kPrinting ||
           state == QueueState::kBusy;
}

ExitStatus ExitStatusFor(const StatusReading& reading, int lowPercent) {
    // Must come first: a failed listing leaves queues empty too, which the next check would report
    // as kExitOk.
    if (!reading.cupsRead) return kExitUnreadable;
    if (reading.queues.empty()) return kExitOk;
    if (!reading.storeExists || reading.stale()) return kExitUnreadable;
    ExitStatus worst = kExitOk;
    for (const QueueStatus& queue : reading.queues) {
        // Outranks low toner, so it ends the walk; a low queue only sets worst, since a later one
        // may still not be working.
        if (!IsWorking(queue.state)) return kExitNotOk;
        if (queue.IsLow(lowPercent)) worst = kExitLow;
    }
    return worst;
}

}  // namespace orvan::view
