// Feeds arbitrary bytes to the status view as a store slot (the store is
// writable by every local user) joined to a queue. A slot either leaves the
// queue as it was or makes it polled with a state, a status code and a black
// level the view can show.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/store/StatusStore.h"
#include "service/view/QueueStatus.h"

namespace view = orvan::view;

namespace {

void CheckJoined(const view::QueueStatus& before, const view::QueueStatus& after) {
    if (!after.polled) {
        if (after.state != before.state || after.statusCode || after.monitorStatus ||
            after.blackPercent)
            std::abort();
        return;
    }
    if (!after.statusCode || !after.monitorStatus || after.state == view::QueueState::kNotPolledYet)
        std::abort();
    if (view::StateKey(after.state).empty() || view::FamilyOf(*after.monitorStatus).empty())
        std::abort();
    const bool unreadable = *after.statusCode == 255;
    if (unreadable != (after.state == view::QueueState::kNoStatus)) std::abort();
    if (unreadable == after.blackPercent.has_value()) std::abort();
    if (after.blackPercent && (*after.blackPercent < 0 || *after.blackPercent > 127)) std::abort();
    if (after.queue != before.queue || after.slot != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvan::store::StatusSlot slot;
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(&slot, data, std::min(size, sizeof slot));
    // The queue the slot is joined to: the one it names (as far as its
    // field holds a text), or another.
    view::QueueStatus queue;
    queue.queue = size > sizeof slot && (data[sizeof slot] & 1) != 0
                      ? "Other"
                      : std::string(orvan::store::FieldText(slot.name));
    const view::QueueStatus before = queue;
    // With or without a run state record that says the service published
    // a reading into this slot.
    orvan::runstate::QueueRecord record;
    record.slot = 0;
    record.name = queue.queue;
    record.published = 1;
    const bool withRecord = size > sizeof slot && (data[sizeof slot] & 2) != 0;
    view::JoinSlot({slot}, withRecord ? &record : nullptr, &queue);
    CheckJoined(before, queue);
    return 0;
}
