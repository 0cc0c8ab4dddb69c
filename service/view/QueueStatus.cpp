// The read-only status view: CUPS queues joined with their store slots.
#include "service/view/QueueStatus.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "service/printerpoll/HostRoute.h"
#include "service/shmquery/StatusMapping.h"
#include "service/store/StatusStore.h"
#include "service/common/ServiceLock.h"
#include "service/common/SupportedPrinters.h"
#include "service/common/WrappedUri.h"

namespace orvan::view {
namespace {

// What the CUPS listing says about one queue.
struct CupsQueue {
    std::string info;
    std::string deviceUri;
};
using CupsQueues = std::map<std::string, CupsQueue, std::less<>>;

// The text of an IPP attribute's first value, or "" when absent.
std::string FirstText(ipp_attribute_t* attr) {
    const char* text = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

// One CUPS-Get-Printers request for every queue's name, printer-info and
// device-uri. False when the server could not be asked or refused.
bool ListCupsQueues(CupsQueues* queues, std::string* error) {
    static const char* const kAttributes[] = {"printer-name", "printer-info", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    const bool ok = status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND;
    if (!ok) {
        const char* reason = cupsLastErrorString();
        *error = reason != nullptr ? reason : ippErrorString(status);
    }
    if (response == nullptr) return ok;  // NOT_FOUND: no queues at all
    // Attributes come in groups, one per printer, separated by a null group.
    std::string name;
    CupsQueue queue;
    auto flush = [&] {
        if (!name.empty()) queues->insert_or_assign(name, queue);
        name.clear();
        queue = CupsQueue{};
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
         attr = ippNextAttribute(response)) {
        const char* attrName = ippGetName(attr);
        if (attrName == nullptr) {
            flush();
        } else if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            continue;
        } else if (std::strcmp(attrName, "printer-name") == 0) {
            name = FirstText(attr);
        } else if (std::strcmp(attrName, "printer-info") == 0) {
            queue.info = FirstText(attr);
        } else if (std::strcmp(attrName, "device-uri") == 0) {
            queue.deviceUri = FirstText(attr);
        }
    }
    flush();
    ippDelete(response);
    return ok;
}

// Store failures are told in the reading, not on standard error.
constexpr store::AccessMessages kSilent{nullptr, nullptr, nullptr};

// Fills the state, codes and level of `queue` from its slot's copy.
void ApplySlot(const store::StatusSlot& slot, QueueStatus* queue) {
    if (store::FieldText(slot.name) != queue->queue) return;  // not (yet) this queue's
    queue->polled = true;
    const PRINTER_STATUS& record = slot.status;
    const std::int32_t monitor = svc::MonitorStatusFor(record);
    queue->statusCode = record.statusCode;
    queue->monitorStatus = monitor;
    queue->state = StateFor(record.statusCode, monitor);
    if (record.statusCode != kStatusCodeUnknown) queue->blackPercent = svc::TonerLevel(record.tonerLevelK);
}

QueueStatus MakeQueue(const svc::SupportedQueue& supported, int slot, const CupsQueues& cups) {
    QueueStatus queue;
    queue.queue = supported.name;
    queue.displayName = supported.name;
    queue.model = std::string(ModelFromProduct(supported.product));
    queue.slot = slot;
    queue.isDefault = supported.isDefault;
    if (auto found = cups.find(supported.name); found != cups.end()) {
        if (!found->second.info.empty()) queue.displayName = found->second.info;
        queue.connection = ConnectionFromUri(found->second.deviceUri);
    }
    return queue;
}

}  // namespace

QueueState StateFor(int statusCode, std::int32_t monitorStatus) {
    if (statusCode == kStatusCodeUnknown) return QueueState::kNoStatus;
    if (monitorStatus == kMonitorStatusReady) return QueueState::kReady;
    if (monitorStatus == kMonitorStatusPrinting) return QueueState::kPrinting;
    return QueueState::kOther;
}

std::string_view StateKey(QueueState state) {
    switch (state) {
        case QueueState::kReady: return "ready";
        case QueueState::kPrinting: return "printing";
        case QueueState::kNoStatus: return "no status";
        case QueueState::kNotPolledYet: return "not polled yet";
        case QueueState::kOther: break;
    }
    return "other";
}

std::string_view ModelFromProduct(std::string_view product) {
    if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
        return product.substr(1, product.size() - 2);
    return product;
}

std::string ConnectionFromUri(std::string_view deviceUri) {
    const svc::DeviceUriParts parts = svc::SplitDeviceUri(std::string(RealDeviceUri(deviceUri)));
    if (strcasecmp(parts.scheme.c_str(), "usb") == 0) return "usb";
    return parts.host;
}

bool IsLockHeld(const std::string& path) { return service::IsLockHeld(path.c_str()); }

StatusReading ReadStatus(const ReadOptions& options) {
    StatusReading reading;
    reading.serviceRunning = service::IsServiceRunning(options.lockPath.c_str());
    store::SegmentProvider& segments = store::SystemVSegments();
    store::ListHeader header{};
    if (store::Copied(store::ReadListHeader(segments, &header, kSilent)))
        reading.refreshInterval = header.refreshInterval;

    CupsQueues cups;
    reading.cupsRead = ListCupsQueues(&cups, &reading.cupsError);
    if (reading.cupsRead) {
        const std::vector<svc::SupportedQueue> supported = svc::ListSupportedQueues(store::kSlotCount);
        for (std::size_t i = 0; i < supported.size(); ++i)
            reading.queues.push_back(MakeQueue(supported[i], static_cast<int>(i), cups));
    }

    // The slots of every listed queue, in one read-only attachment (at
    // least one slot, so that the store's presence is known without queues).
    std::vector<store::StatusSlot> slots(std::max<std::size_t>(reading.queues.size(), 1));
    const store::AccessResult result = store::ReadStatusSlots(segments, 0, slots, kSilent);
    reading.storeExists = store::Copied(result);
    if (!reading.storeExists) {
        reading.storeError = result == store::AccessResult::kAbsent ? ENOENT : errno;
        return reading;
    }
    for (QueueStatus& queue : reading.queues) ApplySlot(slots[static_cast<std::size_t>(queue.slot)], &queue);
    return reading;
}

}  // namespace orvan::view
