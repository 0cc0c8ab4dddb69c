// Decides what to tell the desktop user about each printer: compares every
// reading of the status with what was announced before, so that a printer
// entering a condition is announced once until the condition clears.
//
// Pure logic: no store, no CUPS, no D-Bus. Queues are identified by their
// CUPS queue name, so a queue moving to another slot keeps its history.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvan::notify {

// One supported queue in one reading.
struct PrinterReading {
    std::string queue;                // CUPS queue name (the key)
    std::string displayName;          // what the user calls it
    bool polled = false;              // the store holds a status for this queue
    int statusCode = 0;               // the record's status code byte (when polled)
    bool ready = false;               // ready, printing or busy (when polled)
    bool attention = false;           // in the store's error family: "needs attention (code N)"
    std::optional<int> blackPercent;  // unknown without a status
};

enum class EventKind {
    kTonerLow,        // black at or below the threshold, above 0
    kTonerEmpty,      // black at 0
    kNotAnswering,    // no status on enough readings in a row
    kNeedsAttention,  // the printer reports a code of the error family
    kReadyAgain,      // every announced condition cleared and the printer is ready
    kGone,            // the queue is no longer a supported queue
};

struct Event {
    EventKind kind;
    std::string queue;
    std::string displayName;
    std::optional<int> blackPercent;
    int statusCode = 0;  // the record's status code (kNeedsAttention)
};

struct TrackerSettings {
    int lowPercent = 10;
    // Readings in a row with status code 255 before "not answering" (one lost
    // datagram must not alert a watching user; a single reading uses 1).
    int silentReadings = 2;
    // Announce conditions present at the first reading; when false they
    // count as announced and only later changes are told.
    bool startupReport = true;
    // An alert of one kind (low, empty, not answering, needs attention) is
    // shown for a printer at most once in this time: a printer (or a local
    // user writing into the store, which every user can) flapping in and
    // out of a condition cannot flood the desktop. One that comes again
    // sooner waits, and is shown when the time is up if it still holds; an
    // alert of another kind, and the recovery from one shown, are not held.
    std::chrono::seconds repeatWindow{300};
    // The clock the window is measured with (tests give their own).
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class ConditionTracker {
public:
    explicit ConditionTracker(TrackerSettings settings) : settings_(std::move(settings)) {}

    // Takes the next reading (every supported queue, in any order; a queue
    // missing from it has disappeared) and returns the events to announce,
    // at most one per queue plus kGone for vanished queues. A reading that
    // could not list the queues must not be passed here: it would make every
    // queue vanish.
    std::vector<Event> Update(const std::vector<PrinterReading>& reading);

    // The event (returned by the last Update) could not be delivered: it is
    // proposed again by the next Update while its condition still holds.
    void Undelivered(const Event& event);

private:
    enum class Toner { kFine, kLow, kEmpty };
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::size_t kAlertKinds = 4;  // kTonerLow ... kNeedsAttention

    struct QueueState {
        Toner tonerAnnounced = Toner::kFine;
        int silentCount = 0;
        bool silenceAnnounced = false;
        bool attentionAnnounced = false;
        bool alertShown = false;  // an alert is on screen, not yet followed by "ready again"
        bool alertShownBeforeEvent = false;  // to undo an undelivered event
        std::array<std::optional<TimePoint>, kAlertKinds> lastShown;  // by alert kind
        std::optional<TimePoint> lastShownBeforeEvent;  // to undo an undelivered event
    };

    std::optional<Event> Step(QueueState& state, const PrinterReading& printer,
                              TimePoint now) const;
    // True when an alert of `kind` was shown for the queue within the window.
    bool TooSoon(const QueueState& state, EventKind kind, TimePoint now) const;
    Toner TonerOf(int blackPercent) const;

    TrackerSettings settings_;
    std::map<std::string, QueueState> queues_;
    bool first_ = true;
};

}  // namespace orvan::notify
