// What to announce per printer, from one reading to the next.
#include "orvan-notify/ConditionTracker.h"

#include <set>

#include "status/PrinterStatus.h"

namespace orvan::notify {

// Turns successive printer readings into events by keeping a state per queue. Update runs Step for
// each distinct queue in the reading, then reports and erases the queues that are missing from it.
// Step checks silence first, then attention, then toner, and marks a condition as announced only
// once its repeat window allows the alert. Before changing the shown state it saves the old
// values, one level deep, so Undelivered can take back the latest event of a queue but no earlier
// one.
ConditionTracker::Toner ConditionTracker::TonerOf(int blackPercent) const {
    if (blackPercent <= 0) return Toner::kEmpty;
    // With a threshold of 10, a level of 10 is low and 11 is fine. With a threshold of 0 nothing
    // is low, since 0 was already taken as empty.
    if (blackPercent <= settings_.lowPercent) return Toner::kLow;
    return Toner::kFine;
}

// The kind is used as an index into lastShown, so only the first four enumerators may be passed.
// The comparison is strict: with a 300 second window, an alert exactly 300 seconds old no longer
// holds back the next.
bool ConditionTracker::TooSoon(const QueueState& state, EventKind kind, TimePoint now) const {
    const auto& last = state.lastShown[static_cast<std::size_t>(kind)];
    return last && now - *last < settings_.repeatWindow;
}

std::optional<Event> ConditionTracker::Step(QueueState& state, const PrinterReading& printer,
                                            TimePoint now) const {
    if (!printer.polled) return std::nullopt;  // nothing known: nothing changes
    Event event{EventKind::kGone, printer.queue, printer.displayName, printer.blackPercent,
                printer.statusCode};

    if (printer.statusCode == kStatusCodeUnknown) {
        const bool quietStart = first_ && !settings_.startupReport;
        const int needed = quietStart ? 1 : settings_.silentReadings;
        // The count stops at the number needed, so it cannot grow without end. With silentReadings
        // 2, the first silent reading gives 1 and no event, the second gives 2 and the alert.
        if (state.silentCount < needed) ++state.silentCount;
        if (state.silentCount < needed || state.silenceAnnounced) return std::nullopt;
        // Returning before the flag is set keeps the condition unannounced, so a later reading
        // tries again.
        if (TooSoon(state, EventKind::kNotAnswering, now)) return std::nullopt;
        state.silenceAnnounced = true;
        event.kind = EventKind::kNotAnswering;
    } else if (printer.attention) {
        // Any answer ends the silence, but the silent branch leaves attentionAnnounced alone: a
        // printer that goes silent and comes back with its error is not announced a second time.
        state.silentCount = 0;
        state.silenceAnnounced = false;
        if (state.attentionAnnounced) return std::nullopt;
        if (TooSoon(state, EventKind::kNeedsAttention, now)) return std::nullopt;
        state.attentionAnnounced = true;
        event.kind = EventKind::kNeedsAttention;
    } else {
        state.silentCount = 0;
        state.silenceAnnounced = false;
        state.attentionAnnounced = false;
        // An unknown level stands in as the one last announced, so it can neither raise a toner
        // alert nor clear one.
        const Toner toner =
            printer.blackPercent ? TonerOf(*printer.blackPercent) : state.tonerAnnounced;
        if (toner == Toner::kFine) state.tonerAnnounced = Toner::kFine;
        const EventKind tonerKind =
            toner == Toner::kEmpty ? EventKind::kTonerEmpty : EventKind::kTonerLow;
        if (toner != Toner::kFine && toner != state.tonerAnnounced) {
            if (TooSoon(state, tonerKind, now)) return std::nullopt;
            state.tonerAnnounced = toner;
            event.kind = tonerKind;
        } else if (state.alertShown && state.tonerAnnounced == Toner::kFine && printer.ready) {
            state.alertShownBeforeEvent = true;
            state.alertShown = false;
            event.kind = EventKind::kReadyAgain;
            // Returns here because kReadyAgain has no slot in lastShown; the code below would
            // index past its end.
            return event;
        } else {
            return std::nullopt;
        }
    }
    state.alertShownBeforeEvent = state.alertShown;
    state.alertShown = true;
    auto& last = state.lastShown[static_cast<std::size_t>(event.kind)];
    // The old time must be saved before the reference is overwritten; Undelivered puts it back.
    state.lastShownBeforeEvent = last;
    last = now;
    return event;
}

std::vector<Event> ConditionTracker::Update(const std::vector<PrinterReading>& reading) {
    std::vector<Event> events;
    std::set<std::string> present;
    const TimePoint now = settings_.now();
    for (const PrinterReading& printer : reading) {
        // For a queue listed twice, the first record counts. A second Step would advance
        // silentCount twice in one reading.
        if (!present.insert(printer.queue).second) continue;  // one state per queue
        if (auto event = Step(queues_[printer.queue], printer, now)) events.push_back(*event);
    }
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (present.count(it->first) != 0) {
            ++it;
            continue;
        }
        // The event copies the name before erase destroys the key it is read from.
        events.push_back(Event{EventKind::kGone, it->first, {}, std::nullopt, 0});
        it = queues_.erase(it);
    }
    if (first_ && !settings_.startupReport) {
        // Present at start and not to be told: counted as announced, not shown.
        for (auto& [queue, state] : queues_) {
            // With no alert shown, the clearing of such a condition brings no "ready again".
            state.alertShown = false;
            // No repeat window may start from an alert nobody saw; a condition that clears and
            // returns within it is then told at once.
            state.lastShown = {};
        }
        events.clear();
    }
    first_ = false;
    return events;
}

void ConditionTracker::Undelivered(const Event& event) {
    const auto it = queues_.find(event.queue);
    if (it == queues_.end()) return;
    QueueState& state = it->second;
    // Without the old time back, the failed attempt would count as shown and TooSoon would hold
    // the retry for the whole window.
    if (event.kind != EventKind::kReadyAgain && event.kind != EventKind::kGone)
        state.lastShown[static_cast<std::size_t>(event.kind)] = state.lastShownBeforeEvent;
    switch (event.kind) {
        case EventKind::kTonerLow:
        case EventKind::kTonerEmpty:
            // Set to fine, not to the earlier level, so that any low or empty level in the next
            // reading differs from it and is proposed again.
            state.tonerAnnounced = Toner::kFine;
            state.alertShown = state.alertShownBeforeEvent;
            break;
        case EventKind::kNotAnswering:
            // silentCount keeps its value, so the next silent reading is enough to propose the
            // alert again.
            state.silenceAnnounced = false;
            state.alertShown = state.alertShownBeforeEvent;
            break;
        case EventKind::kNeedsAttention:
            state.attentionAnnounced = false;
            state.alertShown = state.alertShownBeforeEvent;
            break;
        case EventKind::kReadyAgain:
            state.alertShown = true;
            break;
        case EventKind::kGone:
            break;
    }
}

}  // namespace orvan::notify
