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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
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

// The server libcups talks to, as shown: a socket path, or "host:port".
std::string ServerText() {
    const char* serverText = cupsServer();
    const std::string server =
        serverText != nullptr && *serverText != '\0' ? serverText : "localhost";
    return server.front() == '/' ? server : server + ":" + std::to_string(ippPort());
}

// Why a local socket cannot be reached (an errno value): connected to here,
// so that its own error is told (libcups reports a missing socket as a bad
// descriptor).
int SocketFailure(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return errno;
    const int error =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ? errno : 0;
    close(fd);
    return error == 0 ? ECONNRESET : error;  // it answers now: it hung up on the request
}

// One connection to the print system for a whole reading, every wait on it
// ended at the reading's deadline.
class CupsConnection {
public:
    explicit CupsConnection(int timeoutSeconds)
        : timeoutSeconds_(timeoutSeconds),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds)) {
        const char* serverText = cupsServer();
        const std::string server =
            serverText != nullptr && *serverText != '\0' ? serverText : "localhost";
        errno = 0;
        http_ = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             RemainingMilliseconds(), nullptr);
        connectErrno_ = errno;
        if (http_ == nullptr && server.front() == '/') connectErrno_ = SocketFailure(server);
        if (http_ == nullptr && connectErrno_ == 0) connectErrno_ = ECONNREFUSED;
        if (http_ != nullptr) httpSetTimeout(http_, kWaitStepSeconds, &CupsConnection::Wait, this);
    }
    ~CupsConnection() {
        if (http_ != nullptr) httpClose(http_);
    }
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    http_t* http() const { return http_; }
    int connectErrno() const { return connectErrno_; }
    // A wait on the connection was given up at the deadline.
    bool timedOut() const { return timedOut_; }
    bool Expired() const { return std::chrono::steady_clock::now() >= deadline_; }
    int timeoutSeconds() const { return timeoutSeconds_; }
    // No request is started past the deadline: the reading gives up.
    bool GiveUpIfExpired() {
        if (Expired()) timedOut_ = true;
        return timedOut_;
    }

private:
    static constexpr double kWaitStepSeconds = 0.25;

    // libcups asks this each time a wait on the connection has lasted
    // kWaitStepSeconds: 1 to go on waiting, 0 to give up.
    static int Wait(http_t*, void* self) {
        auto* connection = static_cast<CupsConnection*>(self);
        if (!connection->Expired()) return 1;
        connection->timedOut_ = true;
        return 0;
    }
    int RemainingMilliseconds() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
    }

    int timeoutSeconds_;
    std::chrono::steady_clock::time_point deadline_;
    http_t* http_ = nullptr;
    int connectErrno_ = 0;
    bool timedOut_ = false;
};

// A reason libcups gave that says nothing ("Success" for a dropped
// connection, or nothing at all).
bool SaysNothing(const char* reason) {
    return reason == nullptr || *reason == '\0' || std::strcmp(reason, "Success") == 0 ||
           std::strcmp(reason, std::strerror(0)) == 0;
}

// Fills the reading's account of a failed listing; `answered` when the
// server sent an IPP response (a refusal), not when the connection failed.
void ReportListingFailure(const CupsConnection& connection, ipp_status_t status, bool answered,
                          StatusReading* reading) {
    reading->cupsServer = ServerText();
    if (connection.timedOut() || (connection.http() != nullptr && connection.Expired())) {
        reading->cupsTimedOut = true;
        reading->cupsTimeoutSeconds = connection.timeoutSeconds();
        reading->cupsError = "the print system at " + reading->cupsServer +
                             " did not answer within " +
                             std::to_string(connection.timeoutSeconds()) + " s";
        return;
    }
    if (connection.http() == nullptr) {
        reading->cupsErrno = connection.connectErrno();
        reading->cupsError = UnreachableText(reading->cupsServer, reading->cupsErrno);
        return;
    }
    const char* reason = cupsLastErrorString();
    if (!answered) {
        // libcups tells a dropped connection as an internal error or as
        // "Success": the connection's own error, or what a new one meets.
        int error = httpError(connection.http());
        if (error == 0)
            error = reading->cupsServer.front() == '/' ? SocketFailure(reading->cupsServer)
                                                       : ECONNRESET;
        reading->cupsErrno = error;
        reading->cupsError = UnreachableText(reading->cupsServer, reading->cupsErrno);
        return;
    }
    reading->cupsError = SaysNothing(reason) ? ippErrorString(status) : reason;
}

// One CUPS-Get-Printers request for every queue's name, printer-info,
// device-uri, printer-type and printer-config-change-time, in the server's
// order. A configuration time is kept only when earlier than the request (a
// change in that same second could hide another one). False with the
// reading's error fields set when the server could not be asked or refused.
bool ListCupsQueues(CupsConnection& connection, std::vector<CupsQueue>* queues,
                    StatusReading* reading) {
    if (connection.http() == nullptr) {
        ReportListingFailure(connection, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, false, reading);
        return false;
    }
    static const char* const kAttributes[] = {"printer-name", "printer-info", "device-uri",
                                              "printer-type", "printer-config-change-time"};
    const std::time_t asked = std::time(nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(connection.http(), request, "/");
    const ipp_status_t status = cupsLastError();
    const bool ok = !connection.timedOut() && (status <= IPP_STATUS_OK_EVENTS_COMPLETE ||
                                               status == IPP_STATUS_ERROR_NOT_FOUND);
    if (!ok) ReportListingFailure(connection, status, response != nullptr, reading);
    if (response == nullptr || !ok) {
        ippDelete(response);
        return ok;  // NOT_FOUND: no queues at all
    }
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
PpdAnswer FetchProduct(CupsConnection& connection, const std::string& queue) {
    PpdAnswer answer;
    if (connection.GiveUpIfExpired()) return answer;
    std::time_t modified = 0;
    char path[1024] = "";
    const http_status_t status =
        cupsGetPPD3(connection.http(), queue.c_str(), &modified, path, sizeof path);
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

// The queues the service last listed, for a reading without CUPS.
void QueuesFromRunState(const runstate::ServiceState& state, StatusReading* reading) {
    for (const runstate::QueueRecord& record : state.queues) {
        QueueStatus queue;
        queue.queue = record.name;
        queue.displayName = record.name;
        queue.model = std::string(ModelFromProduct(record.product));
        queue.connection = record.connection;
        reading->queues.push_back(std::move(queue));
    }
    reading->queuesFromService = !reading->queues.empty();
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
PpdAnswer ProductOf(CupsConnection& connection, const CupsQueue& queue, ProductCache& cache) {
    const bool isClass = (queue.type & CUPS_PRINTER_CLASS) != 0;
    if (!isClass) {
        if (auto kept = cache.Valid(queue.name, queue.configChanged, LocalPpdPath(queue.name)))
            return PpdAnswer{kept->havePpd, kept->product, kept->fetched};
    }
    PpdAnswer answer = FetchProduct(connection, queue.name);
    if (!isClass && !connection.timedOut()) {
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
void JoinQueues(CupsConnection& connection, std::vector<CupsQueue> cups, bool withOthers,
                ProductCache& cache, StatusReading* reading) {
    std::stable_sort(cups.begin(), cups.end(), [](const CupsQueue& a, const CupsQueue& b) {
        return CompareDestNames(a.name, b.name) < 0;
    });
    const std::string defaultQueue = DefaultQueue(cups);
    for (const CupsQueue& queue : cups) {
        const bool full = reading->queues.size() >= store::kSlotCount;
        if (full && !withOthers) break;
        const PpdAnswer ppd = ProductOf(connection, queue, cache);
        const bool supported = ppd.product && svc::IsSupportedProduct(*ppd.product);
        if (supported && !full) {
            reading->queues.push_back(MakeQueue(queue, *ppd.product, queue.name == defaultQueue));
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
    const std::uint32_t family =
        (code >> 16) == kMonitorFamilyAttention ? code >> 16 : (code >> 24) << 8;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", family);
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

bool ServiceWorking(bool lockHeld, const std::optional<runstate::ServiceState>& state,
                    std::time_t now) {
    return lockHeld && state.has_value() && runstate::HeartbeatFresh(*state, now);
}

bool ReadingIsStale(bool serviceWorking, const runstate::ServiceState* state, std::time_t published,
                    std::time_t now) {
    if (!serviceWorking || state == nullptr) return true;
    const std::time_t limit = runstate::StaleAfterSeconds(*state);
    if (published == 0) return state->started != 0 && now - state->started > limit;
    return now - published > limit;
}

StatusReading ReadStatus(const ReadOptions& options) {
    StatusReading reading;
    reading.readAt = std::time(nullptr);
    const bool lockHeld = service::IsServiceRunning(options.lockPath.c_str());
    std::string why;
    const std::optional<runstate::ServiceState> state = runstate::Read(options.runStatePath, &why);
    reading.runStateRead = state.has_value();
    reading.serviceRunning = ServiceWorking(lockHeld, state, reading.readAt);
    reading.serviceNotResponding = lockHeld && !reading.serviceRunning;
    if (state) {
        reading.serviceHeartbeat = state->heartbeat;
        reading.pollInterval = state->intervalSeconds;
        reading.staleAfterSeconds = runstate::StaleAfterSeconds(*state);
        if (!state->printSystemReachable) {
            reading.servicePrintSystemError =
                state->printSystemError.empty() ? "unknown reason" : state->printSystemError;
            reading.servicePrintSystemDownSince = state->printSystemDownSince;
        }
    }
    store::SegmentProvider& segments = store::SystemVSegments();
    store::ListHeader header{};
    if (store::Copied(store::ReadListHeader(segments, &header, kSilent)))
        reading.refreshInterval = header.refreshInterval;

    {
        CupsConnection connection(std::clamp(options.timeoutSeconds, 1, kMaxTimeoutSeconds));
        std::vector<CupsQueue> cups;
        reading.cupsRead = ListCupsQueues(connection, &cups, &reading);
        if (reading.cupsRead) {
            ProductCache cache(options.productCachePath);
            JoinQueues(connection, std::move(cups), options.otherQueues, cache, &reading);
            cache.Save();
        }
        if (reading.cupsRead && connection.timedOut()) {
            // Some PPD was not asked for in time: which queues count is not
            // known, and a queue must not vanish because its PPD was slow.
            reading.cupsRead = false;
            reading.queues.clear();
            reading.others.clear();
            ReportListingFailure(connection, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, false, &reading);
        }
        if (!reading.cupsRead && state) QueuesFromRunState(*state, &reading);
    }

    // Every slot, in one read-only attachment: a queue's slot is found by
    // its name.
    std::vector<store::StatusSlot> slots(store::kSlotCount);
    const store::AccessResult result = store::ReadStatusSlots(segments, 0, slots, kSilent);
    reading.storeExists = store::Copied(result);
    if (!reading.storeExists) {
        reading.storeError = result == store::AccessResult::kAbsent ? ENOENT : errno;
        return reading;
    }
    for (QueueStatus& queue : reading.queues) {
        const runstate::QueueRecord* record = state ? state->Find(queue.queue) : nullptr;
        JoinSlot(slots, record, &queue);
        if (!queue.slot) continue;
        const std::time_t published = record != nullptr ? record->published : 0;
        if (published != 0) {
            queue.lastReading = published;
            queue.ageSeconds = runstate::ReadingAge(published, reading.readAt);
        }
        queue.stale = ReadingIsStale(reading.serviceRunning, state ? &*state : nullptr, published,
                                     reading.readAt);
    }
    return reading;
}

void JoinSlot(const std::vector<store::StatusSlot>& slots, const runstate::QueueRecord* record,
              QueueStatus* queue) {
    queue->slot = SlotOf(queue->queue, record, slots);
    if (queue->slot) ApplySlot(slots[static_cast<std::size_t>(*queue->slot)], queue);
}

}  // namespace orvan::view
