// The reading loop's single step.
#include "orvan-notify/Watcher.h"

#include <libintl.h>

#include <cstdio>

#include "orvan-notify/Messages.h"

namespace orvan::notify {

std::vector<PrinterReading> PrinterReadings(const view::StatusReading& reading) {
    std::vector<PrinterReading> printers;
    printers.reserve(reading.queues.size());
    for (const view::QueueStatus& queue : reading.queues) {
        PrinterReading printer;
        printer.queue = queue.queue;
        printer.displayName = queue.displayName.empty() ? queue.queue : queue.displayName;
        printer.polled = queue.polled && queue.statusCode.has_value();
        printer.statusCode = queue.statusCode.value_or(0);
        printer.ready = queue.state == view::QueueState::kReady ||
                        queue.state == view::QueueState::kPrinting;
        printer.blackPercent = queue.blackPercent;
        printers.push_back(std::move(printer));
    }
    return printers;
}

Watcher::Watcher(TrackerSettings settings, DesktopNotifier& notifier, ReadFunction read)
    : tracker_(settings), notifier_(notifier), read_(std::move(read)) {}

view::StatusReading Watcher::ReadOnce() {
    view::StatusReading reading = read_();
    if (!reading.cupsRead) return reading;

    std::string failure;
    for (const Event& event : tracker_.Update(PrinterReadings(reading))) {
        if (event.kind == EventKind::kGone) {
            notifier_.Forget(event.queue);
            continue;
        }
        std::string error;
        if (!notifier_.Show(event.queue, MessageFor(event), &error)) {
            tracker_.Undelivered(event);
            if (failure.empty()) failure = error;
        }
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "orvan-notify: %s\n",
                     Format(dgettext(kTextDomain, "cannot reach the desktop notification "
                                                  "service (%s); will try again"),
                            failure.c_str())
                         .c_str());
    }
    return reading;
}

}  // namespace orvan::notify
