// The verdict of a status reading as an exit status, monitoring-plugin
// style: orvan-status's exit status, and orvan-notify --once's.
#pragma once

#include "service/view/QueueStatus.h"

namespace orvan::view {

// Exit statuses, monitoring-plugin style (the worst one wins).
enum ExitStatus {
    kExitOk = 0,          // every printer ready or printing, none low (or no queue)
    kExitLow = 1,         // some black toner at or below the threshold (empty included)
    kExitNotOk = 2,       // some printer not polled yet, not answering, or in another state
    kExitUnreadable = 3,  // CUPS or the store could not be read, the states are stale
                          // (the service is not running), or a file not written
};

// Ready, printing or busy: a state that asks nothing of anyone.
bool IsWorking(QueueState state);

// The exit status a reading gives with the threshold `lowPercent`.
ExitStatus ExitStatusFor(const StatusReading& reading, int lowPercent);

}  // namespace orvan::view
