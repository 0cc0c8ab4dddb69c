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
    Watcher(const TrackerSettings& settings, DesktopNotifier& notifier, ReadFunction read);

    // Takes one reading and shows what it changed. A reading without the
    // CUPS listing changes nothing (queues do not vanish because CUPS was
    // briefly unreachable); why it failed is written to standard error, once
    // until the reason changes. Undelivered notifications are tried again at the
    // next reading; each reading that had any writes one line to standard
    // error. When the status service is seen stopped (the states are stale)
    // the user is told once, with the time it was first seen stopped when
    // it was seen running before; once more when it runs again. Returns the
    // reading.
    view::StatusReading ReadOnce();

    // The key under which the service's notification is kept (no CUPS queue
    // has an empty name).
    static constexpr char kServiceKey[] = "";

private:
    // Tells the user about the status service's state when it changed.
    void TellServiceState(const view::StatusReading& reading, std::string* failure);

    enum class Service { kUnknown, kRunning, kStopped };
    Service serviceTold_ = Service::kUnknown;  // what the user was last told (or first saw)
    bool sawRunning_ = false;
    bool startupReport_ = true;
    std::string stoppedSince_;   // local time the service was first seen stopped, if seen
    std::string cupsErrorTold_;  // the print system's failure last written

    ConditionTracker tracker_;
    DesktopNotifier& notifier_;
    ReadFunction read_;
};

}  // namespace orvan::notify
