// One reading after another: the status view in, notifications out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvan-notify/ConditionTracker.h"
#include "orvan-notify/DesktopNotifier.h"
#include "service/view/QueueStatus.h"

namespace orvan::notify {

// The tracker's view of one reading of the status.
std::vector<PrinterReading> PrinterReadings(const view::StatusReading& reading);

class Watcher {
public:
    using ReadFunction = std::function<view::StatusReading()>;

    // `read` takes one reading (view::ReadStatus in the program); the
    // notifier must outlive the watcher.
    Watcher(TrackerSettings settings, DesktopNotifier& notifier, ReadFunction read);

    // Takes one reading and shows what it changed. A reading without the
    // CUPS listing changes nothing (queues do not vanish because CUPS was
    // briefly unreachable). Undelivered notifications are tried again at the
    // next reading; each reading that had any writes one line to standard
    // error. Returns the reading.
    view::StatusReading ReadOnce();

private:
    ConditionTracker tracker_;
    DesktopNotifier& notifier_;
    ReadFunction read_;
};

}  // namespace orvan::notify
