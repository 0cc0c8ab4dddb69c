// The read-only status view: CUPS queues joined with their store slots.
#include "service/view/QueueStatus.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "common/DeviceUriParts.h"
#include "common/ServiceLock.h"
#include "common/SupportedPrinters.h"
#include "common/WrappedUri.h"
#include "service/store/StatusStore.h"
#include "service/view/ProductCache.h"
#include "status/MonitorStatus.h"

namespace orvan::view {
namespace {

// Longer queue names than CUPS allows are not taken from an answer.
constexpr std::size_t kMaxQueueNameBytes = 1024;
// A PPD "Product" longer than this is shown cut (it is never supported).
constexpr std::size_t kMaxProductBytes = 1024;

// What the CUPS listing says about one queue.
struct CupsQueue {
    std::string name;
    std::string info;
    std::string deviceUri;
    int type = 0;  // printer-type bits (CUPS_PRINTER_CLASS, CUPS_PRINTER_DEFAULT, ...)
    std::time_t configChanged = 0;  // printer-config-change-time; 0: not known
};

// The text of an IPP attribute's first value, or "" when absent.
std::string FirstText(ipp_attribute_t* attr) {
    const char* text = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

// The server libcups talks to ("localhost:631" style for a host), and why
// it cannot be reached (an errno value): a socket path is connected to
// here, so that its own error is told (libcups reports a missing socket as a
// bad descriptor); a host is asked through libcups.
std::pair<std::string, int> ConnectionFailure() {
    const char* serverText = cupsServer();
    const std::string server =
        serverText != nullptr && *serverText != '\0' ? serverText : "localhost";
    int error = ECONNREFUSED;
    if (server.front() == '/') {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (server.size() >= sizeof address.sun_path) {
            error = ENAMETOOLONG;
        } else {
            std::memcpy(address.sun_path, server.c_str(), server.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            error = fd == -1 ? errno : 0;
            if (fd != -1 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                error = errno;
            if (fd != -1) close(fd);
        }
        if (error == 0) error = ECONNRESET;  // it answers now: it hung up on the request
        return {server, error};
    }
    errno = 0;
    http_t* http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                5000, nullptr);
    error = http == nullptr && errno != 0 ? errno : ECONNREFUSED;
    if (http != nullptr) httpClose(http);
    return {server + ":" + std::to_string(ippPort()), error};
}

// One CUPS-Get-Printers request for every queue's name, printer-info,
// device-uri, printer-type and printer-config-change-time, in the server's
// order. A configuration time is kept only when earlier than the request (a
// change in that same second could hide another one). False with `error`
// set when the server could not be asked or refused.
bool ListCupsQueues(std::vector<CupsQueue>* queues, StatusReading* reading) {
    std::string* error = &reading->cupsError;
    static const char* const kAttributes[] = {"printer-name", "printer-info", "device-uri",
                                              "printer-type", "printer-config-change-time"};
    const std::time_t asked = std::time(nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    const bool ok = status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND;
    if (!ok) {
        if (response == nullptr && status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
            std::tie(reading->cupsServer, reading->cupsErrno) = ConnectionFailure();
            *error = UnreachableText(reading->cupsServer, reading->cupsErrno);
        } else {
            const char* reason = cupsLastErrorString();
            *error = reason != nullptr ? reason : ippErrorString(status);
        }
    }
    if (response == nullptr) return ok;  // NOT_FOUND: no queues at all
    // Attributes come in groups, one per printer, separated by a null group.
    CupsQueue queue;
    auto flush = [&] {
        if (!queue.name.empty() && queue.name.size() <= kMaxQueueNameBytes)
            queues->push_back(std::move(queue));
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
            if (!queue.name.empty()) flush();
            queue.name = FirstText(attr);
        } else if (std::strcmp(attrName, "printer-info") == 0) {
            queue.info = FirstText(attr);
        } else if (std::strcmp(attrName, "device-uri") == 0) {
            queue.deviceUri = FirstText(attr);
        } else if (std::strcmp(attrName, "printer-type") == 0 &&
                   ippGetValueTag(attr) == IPP_TAG_ENUM) {
            queue.type = ippGetInteger(attr, 0);
        } else if (std::strcmp(attrName, "printer-config-change-time") == 0 &&
                   ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            const std::time_t changed = ippGetInteger(attr, 0);
            queue.configChanged = changed > 0 && changed < asked ? changed : 0;
        }
    }
    flush();
    ippDelete(response);
    return ok;
}

// libcups's order of destinations: names compared with ASCII letters folded
// to lower case, byte by byte as (signed) chars.
int CompareDestNames(const std::string& a, const std::string& b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const signed char x = static_cast<signed char>(lower(a[i]));
        const signed char y = static_cast<signed char>(lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The destination named by a "Default" line of an lpoptions file (the last
// one wins), with its "/instance" when it has one; "" when none.
std::string LpoptionsDefault(const std::string& path) {
    std::ifstream in(path);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, dest;
        if (!(words >> keyword >> dest)) continue;
        if (strcasecmp(keyword.c_str(), "default") == 0) found = dest;
    }
    return found;
}

// The name of the default destination as libcups's destination list marks
// it: LPDEST, else PRINTER (unless "lp") — no default at all when that names
// no listed queue —, else the last "Default" of the server's and then the
// user's lpoptions, else the server's own default (also when the lpoptions
// default names no listed queue). A default that is an instance
// ("queue/instance") makes no primary queue the default: "" then.
std::string DefaultQueue(const std::vector<CupsQueue>& queues) {
    const auto listed = [&](const std::string& chosen) -> const CupsQueue* {
        const std::string name = chosen.substr(0, chosen.find('/'));
        for (const CupsQueue& queue : queues)
            if (CompareDestNames(queue.name, name) == 0) return &queue;
        return nullptr;
    };
    const auto named = [&](const std::string& chosen) -> std::string {
        const CupsQueue* queue = listed(chosen);
        return queue == nullptr || chosen.find('/') != std::string::npos ? "" : queue->name;
    };
    if (const char* env = std::getenv("LPDEST"); env != nullptr && *env != '\0') return named(env);
    if (const char* env = std::getenv("PRINTER");
        env != nullptr && *env != '\0' && std::strcmp(env, "lp") != 0)
        return named(env);
    const char* root = std::getenv("CUPS_SERVERROOT");
    std::string chosen =
        LpoptionsDefault(std::string(root != nullptr ? root : "/etc/cups") + "/lpoptions");
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const std::string user = LpoptionsDefault(std::string(home) + "/.cups/lpoptions");
        if (!user.empty()) chosen = user;
    }
    if (!chosen.empty() && listed(chosen) != nullptr) return named(chosen);
    for (const CupsQueue& queue : queues)
        if ((queue.type & CUPS_PRINTER_DEFAULT) != 0) return queue.name;
    return "";
}

// What the queue's PPD says of its "Product", fetched and parsed as the
// supported-queue walk does (cupsGetPPD3, ppdOpenFile).
struct PpdAnswer {
    bool havePpd = false;                // a PPD could be fetched and opened
    std::optional<std::string> product;  // its "Product", if any
    std::time_t modified = 0;            // the PPD's time as libcups reported it
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PpdAnswer FetchProduct(const std::string& queue) {
    PpdAnswer answer;
    std::time_t modified = 0;
    char path[1024] = "";
    const http_status_t status =
        cupsGetPPD3(CUPS_HTTP_DEFAULT, queue.c_str(), &modified, path, sizeof path);
    path[sizeof path - 1] = '\0';
    answer.modified = modified;
    if (status == HTTP_STATUS_OK && path[0] != '\0') {
        if (ppd_file_t* ppd = ppdOpenFile(path); ppd != nullptr) {
            answer.havePpd = true;
            ppd_attr_t* attr = ppdFindAttr(ppd, "Product", nullptr);
            if (attr != nullptr && attr->value != nullptr) answer.product = attr->value;
            ppdClose(ppd);
        }
    }
    if (path[0] != '\0') unlink(path);
    return answer;
}
#pragma GCC diagnostic pop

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
        other.reason = svc::IsSupportedProduct(*ppd.product)
                           ? OtherQueue::Reason::kBeyondLastSlot
                           : OtherQueue::Reason::kProductNotSupported;
    }
    return other;
}

// Store failures are told in the reading, not on standard error.
constexpr store::AccessMessages kSilent{nullptr, nullptr, nullptr};

// Fills the state, codes and level of `queue` from its slot's copy. A slot
// the agent marked unreadable (status code 255) before it ever wrote a name
// there is this queue's too: the agent names a slot only when a poll gets as
// far as publishing, and a printer whose address cannot be found never does.
void ApplySlot(const store::StatusSlot& slot, QueueStatus* queue) {
    const std::string_view name = store::FieldText(slot.name);
    const PRINTER_STATUS& record = slot.status;
    const bool marked = name.empty() && record.statusCode == kStatusCodeUnknown;
    if (name != queue->queue && !marked) return;  // not (yet) this queue's
    queue->polled = true;
    const std::int32_t monitor = svc::MonitorStatusFor(record);
    queue->statusCode = record.statusCode;
    queue->monitorStatus = monitor;
    queue->state = StateFor(record.statusCode, monitor);
    if (record.statusCode != kStatusCodeUnknown)
        queue->blackPercent = svc::TonerLevel(record.tonerLevelK);
}

QueueStatus MakeQueue(const CupsQueue& cups, const std::string& product, int slot, bool isDefault) {
    QueueStatus queue;
    queue.queue = cups.name;
    queue.displayName = cups.info.empty() ? cups.name : cups.info;
    queue.model = std::string(ModelFromProduct(product));
    queue.slot = slot;
    queue.isDefault = isDefault;
    queue.connection = ConnectionFromUri(cups.deviceUri);
    return queue;
}

// Where libcups finds the server's own copy of a queue's PPD when the
// server is local ("" for a name that cannot be a file there).
std::string LocalPpdPath(const std::string& queue) {
    if (queue.find('/') != std::string::npos) return "";
    const char* root = std::getenv("CUPS_SERVERROOT");
    return std::string(root != nullptr ? root : "/etc/cups") + "/ppd/" + queue + ".ppd";
}

// The queue's PPD answer: from the cache when the listing shows the queue
// unchanged since it was kept, else fetched (and kept). A class is always
// asked: its answer is its first member's PPD, whose changes its own
// configuration time does not show.
PpdAnswer ProductOf(const CupsQueue& queue, ProductCache& cache) {
    const bool isClass = (queue.type & CUPS_PRINTER_CLASS) != 0;
    if (!isClass) {
        if (auto kept = cache.Valid(queue.name, queue.configChanged, LocalPpdPath(queue.name)))
            return PpdAnswer{kept->havePpd, kept->product, kept->fetched};
    }
    PpdAnswer answer = FetchProduct(queue.name);
    if (!isClass) {
        // "Not modified since" is asked by whole seconds: keep a time at
        // least one second old, so that a change in this second is seen.
        const std::time_t oneSecondAgo = std::time(nullptr) - 1;
        const std::time_t fetched =
            answer.modified > 0 ? std::min(answer.modified, oneSecondAgo) : oneSecondAgo;
        cache.Put(queue.name,
                  CachedProduct{queue.configChanged, fetched, answer.havePpd, answer.product});
    }
    return answer;
}

// The supported queues in the order and at the slots of the supported-queue
// walk (libcups's destination order, primary queues only, the first 255
// whose PPD "Product" is supported), from one listing; the other queues too
// when asked. Every queue's PPD decides, a class's too (libcups answers for
// a class with its first member's PPD, and the walk counts it then); the
// cache saves the lookups of queues the listing shows unchanged.
void JoinQueues(std::vector<CupsQueue> cups, bool withOthers, ProductCache& cache,
                StatusReading* reading) {
    std::stable_sort(cups.begin(), cups.end(), [](const CupsQueue& a, const CupsQueue& b) {
        return CompareDestNames(a.name, b.name) < 0;
    });
    const std::string defaultQueue = DefaultQueue(cups);
    for (const CupsQueue& queue : cups) {
        const bool full = reading->queues.size() >= store::kSlotCount;
        if (full && !withOthers) break;
        const PpdAnswer ppd = ProductOf(queue, cache);
        const bool supported = ppd.product && svc::IsSupportedProduct(*ppd.product);
        if (supported && !full) {
            reading->queues.push_back(MakeQueue(queue, *ppd.product,
                                                static_cast<int>(reading->queues.size()),
                                                queue.name == defaultQueue));
        } else if (withOthers) {
            reading->others.push_back(MakeOther(queue, ppd));
        }
    }
}

}  // namespace

QueueState StateFor(int statusCode, std::int32_t monitorStatus) {
    if (statusCode == kStatusCodeUnknown) return QueueState::kNoStatus;
    if (monitorStatus == kMonitorStatusReady) return QueueState::kReady;
    if (monitorStatus == kMonitorStatusPrinting) return QueueState::kPrinting;
    if (monitorStatus == svc::kMonitorStatusUnknown) return QueueState::kUnknownState;
    const std::uint32_t code = static_cast<std::uint32_t>(monitorStatus);
    if ((code >> 16) == kMonitorFamilyAttention) return QueueState::kNeedsAttention;
    if ((code >> 24) == 0x03) return QueueState::kBusy;
    return QueueState::kNotReady;
}

std::string_view StateKey(QueueState state) {
    switch (state) {
        case QueueState::kReady:
            return "ready";
        case QueueState::kPrinting:
            return "printing";
        case QueueState::kNeedsAttention:
            return "needs attention";
        case QueueState::kBusy:
            return "busy";
        case QueueState::kNotReady:
            return "not ready";
        case QueueState::kUnknownState:
            return "unknown";
        case QueueState::kNoStatus:
            return "not answering";
        case QueueState::kNotPolledYet:
            break;
    }
    return "not polled yet";
}

std::string FamilyOf(std::int32_t monitorStatus) {
    const std::uint32_t code = static_cast<std::uint32_t>(monitorStatus);
    char text[16];
    if ((code >> 16) == kMonitorFamilyAttention)
        std::snprintf(text, sizeof text, "0x%04X", code >> 16);
    else
        std::snprintf(text, sizeof text, "0x%02X", code >> 24);
    return text;
}

std::string UnreachableText(const std::string& where, int errnoValue) {
    return "cannot reach the print system at " + where + ": " + std::strerror(errnoValue);
}

std::string_view ModelFromProduct(std::string_view product) {
    if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
        return product.substr(1, product.size() - 2);
    return product;
}

std::string ConnectionFromUri(std::string_view deviceUri) {
    const DeviceUriParts parts = SplitDeviceUri(std::string(RealDeviceUri(deviceUri)));
    if (strcasecmp(parts.scheme.c_str(), "usb") == 0) return "usb";
    return parts.host;
}

bool IsLockHeld(const std::string& path) {
    return service::IsLockHeld(path.c_str());
}

StatusReading ReadStatus(const ReadOptions& options) {
    StatusReading reading;
    reading.serviceRunning = service::IsServiceRunning(options.lockPath.c_str());
    store::SegmentProvider& segments = store::SystemVSegments();
    store::ListHeader header{};
    if (store::Copied(store::ReadListHeader(segments, &header, kSilent)))
        reading.refreshInterval = header.refreshInterval;

    std::vector<CupsQueue> cups;
    reading.cupsRead = ListCupsQueues(&cups, &reading);
    if (reading.cupsRead) {
        ProductCache cache(options.productCachePath);
        JoinQueues(std::move(cups), options.otherQueues, cache, &reading);
        cache.Save();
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
    for (QueueStatus& queue : reading.queues) {
        ApplySlot(slots[static_cast<std::size_t>(queue.slot)], &queue);
        queue.stale = queue.polled && !reading.serviceRunning;
    }
    return reading;
}

void JoinSlot(const store::StatusSlot& slot, QueueStatus* queue) {
    ApplySlot(slot, queue);
}

}  // namespace orvan::view
