// The reading loop's single step.
#include "orvan-notify/Watcher.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/Text.h"
#include "orvan-notify/Messages.h"

namespace orvan::notify {
namespace {

// Turns one status reading into desktop notifications. ReadOnce takes the reading and stops there
// when CUPS could not be listed; otherwise it tells the service's state first, then passes the
// converted printers to the tracker and shows the events that come back. The first failure to show
// anything is kept in one string, so a reading writes a single line about it. The members ending
// in Told_ carry over between readings and keep an unchanged condition quiet.
std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

}  // namespace

std::vector<PrinterReading> PrinterReadings(const view::StatusReading& reading) {
    std::vector<PrinterReading> printers;
    printers.reserve(reading.queues.size());
    for (const view::QueueStatus& queue : reading.queues) {
        PrinterReading printer;
        printer.queue = queue.queue;
        printer.displayName = queue.displayName.empty() ? queue.queue : queue.displayName;
        // A queue counts as polled only when it also has a status code, so the 0 filled in below
        // for a missing code never goes with polled set.
        printer.polled = queue.polled && queue.statusCode.has_value();
        printer.statusCode = queue.statusCode.value_or(0);
        printer.ready = queue.state == view::QueueState::kReady ||
                        queue.state == view::QueueState::kPrinting ||
                        queue.state == view::QueueState::kBusy;
        printer.attention = queue.state == view::QueueState::kNeedsAttention;
        printer.blackPercent = queue.blackPercent;
        printers.push_back(std::move(printer));
    }
    return printers;
}

Watcher::Watcher(const TrackerSettings& settings, DesktopNotifier& notifier, ReadFunction read)
    : startupReport_(settings.startupReport),
      tracker_(settings),
      notifier_(notifier),
      read_(std::move(read)) {}

// Compares the service's state with serviceTold_ and leaves that member alone when showing fails,
// so the next reading sees the same difference and tries again.
void Watcher::TellServiceState(const view::StatusReading& reading, std::string* failure) {
    if (reading.queues.empty()) return;  // nothing whose state could be stale
    const Service now = reading.serviceRunning ? Service::kRunning : Service::kStopped;
    if (now == serviceTold_) return;
    const bool first = serviceTold_ == Service::kUnknown;
    // The stop time is taken only after a running service was seen, and only while none is kept,
    // so a retried message still gives the first time.
    if (now == Service::kRunning)
        sawRunning_ = true;
    else if (sawRunning_ && stoppedSince_.empty())
        stoppedSince_ = LocalTimeNow();
    // On the first sighting a running service is noted silently, and a stopped one is told only
    // when startup reports are on.
    const bool tell = !first || (now == Service::kStopped && startupReport_);
    if (tell) {
        std::string error;
        const Message message = ServiceMessage(now == Service::kRunning, stoppedSince_);
        if (!notifier_.Show(kServiceKey, message, &error)) {
            if (failure->empty()) *failure = error;
            return;  // told at a later reading
        }
    }
    serviceTold_ = now;
    if (now == Service::kRunning) stoppedSince_.clear();
}

view::StatusReading Watcher::ReadOnce() {
    view::StatusReading reading = read_();
    if (!reading.cupsRead) {
        if (reading.cupsError != cupsErrorTold_) {
            const std::string why =
                reading.cupsErrno != 0
                    ? Format(dgettext(kTextDomain, "cannot reach the print system at %s: %s"),
                             reading.cupsServer.c_str(), std::strerror(reading.cupsErrno))
                    : Format(dgettext(kTextDomain, "the print system did not list its queues: %s"),
                             reading.cupsError.c_str());
            std::fprintf(stderr, "orvan-notify: %s\n", why.c_str());
        }
        cupsErrorTold_ = reading.cupsError;
        return reading;
    }
    // After a good listing the same failure counts as new and is written again.
    cupsErrorTold_.clear();

    std::string failure;
    TellServiceState(reading, &failure);
    for (const Event& event : tracker_.Update(PrinterReadings(reading))) {
        if (event.kind == EventKind::kGone) {
            notifier_.Forget(event.queue);
            continue;
        }
        std::string error;
        if (!notifier_.Show(event.queue, MessageFor(event), &error)) {
            // Hands the event back to the tracker, because it had already been given out as news.
            tracker_.Undelivered(event);
            if (failure.empty()) failure = error;
        }
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "orvan-notify: %s\n",
                     Format(dgettext(kTextDomain,
                                     "cannot reach the desktop notification "
                                     "service (%s); will try again"),
                            failure.c_str())
                         .c_str());
    }
    return reading;
}

}  // namespace orvan::notify
