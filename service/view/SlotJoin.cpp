// The status view's join of the store's slots to a queue, by the queue's name.
#include "service/store/StatusStore.h"
#include "service/view/QueueStatus.h"
#include "status/MonitorStatus.h"

namespace orvan::view {
namespace {

// Fills the state, codes and level of `queue` from the copy of its slot.
void ApplySlot(const store::StatusSlot& slot, QueueStatus* queue) {
    const PRINTER_STATUS& record = slot.status;
    queue->polled = true;
    const std::int32_t monitor = svc::MonitorStatusFor(record);
    queue->statusCode = record.statusCode;
    queue->monitorStatus = monitor;
    queue->state = StateFor(record.statusCode, monitor);
    if (record.statusCode != kStatusCodeUnknown)
        queue->blackPercent = svc::TonerLevel(record.tonerLevelK);
}

// The slot that holds `queue`'s reading, or nullopt. The run state says
// which slot the service polls the queue into; that slot holds the queue's
// reading once it names the queue (or, empty, is marked unreadable: the
// agent names a slot only when a poll gets as far as publishing, and a
// printer whose address cannot be found never does). Without a run state
// record the slot named after the queue holds it: never a slot found by
// position, which may hold another queue's reading since the list changed.
std::optional<int> SlotOf(const std::string& queue, const runstate::QueueRecord* record,
                          const std::vector<store::StatusSlot>& slots) {
    if (record != nullptr) {
        const store::StatusSlot& slot = slots[static_cast<std::size_t>(record->slot)];
        const std::string_view name = store::FieldText(slot.name);
        const bool marked =
            name.empty() && slot.status.statusCode == kStatusCodeUnknown && record->published != 0;
        if (name == queue || marked) return record->slot;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (store::FieldText(slots[i].name) == queue) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

void JoinSlot(const std::vector<store::StatusSlot>& slots, const runstate::QueueRecord* record,
              QueueStatus* queue) {
    queue->slot = SlotOf(queue->queue, record, slots);
    if (queue->slot) ApplySlot(slots[static_cast<std::size_t>(*queue->slot)], queue);
}

}  // namespace orvan::view
