// The verdict of a status reading as an exit status, monitoring-plugin
// style: orvan-status's exit status, and orvan-notify --once's.
#pragma once

#include <optional>
#include <string_view>

#include "service/view/QueueStatus.h"

namespace orvan::view {

// Exit statuses, monitoring-plugin style.
enum ExitStatus {
    kExitOk = 0,          // every printer ready or printing, none low (or no queue)
    kExitLow = 1,         // some black toner at or below the threshold (empty included)
    kExitNotOk = 2,       // some printer not polled yet, not answering, or in another state
    kExitUnreadable = 3,  // CUPS or the store could not be read, the states are stale
                          // (the service is not running), or a file not written
};

// What turns a reading into a verdict.
struct Thresholds {
    int lowPercent = kDefaultLowPercent;  // black at or below: kExitLow
    // Black at or below: kExitNotOk; none by default (empty is then only low).
    std::optional<int> criticalPercent;
    // A printer that is not answering gives kExitLow instead of kExitNotOk.
    bool notAnsweringIsWarning = false;
};

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view ExitStatusWord(ExitStatus status);

// Ready, printing or busy: a state that asks nothing of anyone.
bool IsWorking(QueueState state);

// What one queue alone gives: kExitUnreadable for a stale reading of a
// working printer (a printer in trouble stays in trouble), else by its state
// and level.
ExitStatus QueueVerdict(const QueueStatus& queue, const Thresholds& thresholds);

// The exit status a reading gives. CUPS or the store unreadable, or the
// service not working, give kExitUnreadable; otherwise the most severe of
// the queues' verdicts, severity rising from kExitOk over kExitLow and
// kExitUnreadable to kExitNotOk.
ExitStatus ExitStatusFor(const StatusReading& reading, const Thresholds& thresholds);
ExitStatus ExitStatusFor(const StatusReading& reading, int lowPercent);

}  // namespace orvan::view
