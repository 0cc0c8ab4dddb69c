// Which of the listed queues the status view shows, in which order, and why
// each other queue does not count.
#include "common/DestinationOrder.h"
#include "common/SupportedPrinters.h"
#include "service/store/StatusStore.h"
#include "service/view/QueueStatusDetail.h"

namespace orvan::view::detail {
namespace {

// A PPD "Product" longer than this is shown cut (it is never supported).
constexpr std::size_t kMaxProductBytes = 1024;

OtherQueue MakeOther(const CupsQueue& cups, const PpdAnswer& ppd) {
    OtherQueue other;
    other.queue = cups.name;
    if ((cups.type & CUPS_PRINTER_CLASS) != 0 && !ppd.product) {
        other.reason = OtherQueue::Reason::kClass;
    } else if (!ppd.havePpd) {
        other.reason = OtherQueue::Reason::kNoPpd;
    } else if (!ppd.product) {
        other.reason = OtherQueue::Reason::kNoProduct;
    } else {
        other.product = ppd.product->substr(0, kMaxProductBytes);
        other.reason = IsSupportedProduct(*ppd.product) ? OtherQueue::Reason::kBeyondLastSlot
                                                        : OtherQueue::Reason::kProductNotSupported;
    }
    return other;
}

QueueStatus MakeQueue(const CupsQueue& cups, const std::string& product, bool isDefault) {
    QueueStatus queue;
    queue.queue = cups.name;
    queue.displayName = cups.info.empty() ? cups.name : cups.info;
    queue.model = std::string(ModelFromProduct(product));
    queue.isDefault = isDefault;
    queue.connection = ConnectionFromUri(cups.deviceUri);
    return queue;
}

}  // namespace

// The supported queues in the order and at the slots of the supported-queue
// walk (libcups's destination order, primary queues only, the first 255
// whose PPD "Product" is supported), from one listing; the other queues too
// when asked. Every queue's PPD decides, a class's too (libcups answers for
// a class with its first member's PPD, and the walk counts it then); the
// cache saves the lookups of queues the listing shows unchanged.
void JoinQueues(CupsConnection& connection, const std::vector<CupsQueue>& cups, bool withOthers,
                ProductLookup& products, StatusReading* reading) {
    std::vector<ListedQueue> listed;
    listed.reserve(cups.size());
    for (const CupsQueue& queue : cups)
        listed.push_back({queue.name, (queue.type & CUPS_PRINTER_DEFAULT) != 0});
    for (const CupsDestination& dest : OrderDestinations(listed, ReadDestinationSettings())) {
        if (!dest.instance.empty()) continue;
        const CupsQueue& queue = cups[dest.listed];
        const bool full = reading->queues.size() >= store::kSlotCount;
        if (full && !withOthers) break;
        const PpdAnswer ppd = ProductOf(connection, queue, products);
        const bool supported = ppd.product && IsSupportedProduct(*ppd.product);
        if (supported && !full) {
            reading->queues.push_back(MakeQueue(queue, *ppd.product, dest.isDefault));
        } else if (withOthers) {
            reading->others.push_back(MakeOther(queue, ppd));
        }
    }
}

}  // namespace orvan::view::detail
