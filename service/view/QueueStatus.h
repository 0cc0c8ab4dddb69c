// The read-only status view: every supported queue (in the enumeration's
// order) joined with what its status slot says, for programs that show the
// status to people or export it (orvan-status, orvan-notify).
//
// A queue's slot is found by the queue's name, never by its position: the
// service's run state file says which slot holds which queue (and when each
// was last read); without it, the slot whose name field is the queue's. A
// reading older than a few poll intervals is stale, and so is every reading
// while the service is not running or no longer writes its run state.
//
// A reading asks CUPS once for its queues (bounded by a deadline) and
// attaches each store segment once, read-only; it never creates a segment,
// never writes to the store, and never takes the service's lock. Every byte
// read from the store or from CUPS is treated as hostile: texts are bounded
// by their field, indexes checked.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PpdProductCache.h"
#include "orvan_paths.h"
#include "service/runstate/RunState.h"
#include "service/store/StatusStore.h"

namespace orvan::view {

// What a queue's slot says, in the monitor-status families of the store's
// code table (shmquery's mapping of the record's statusCode byte):
//   kReady           0x08000001 (code 0)
//   kPrinting        0x01A00001: the agent's code 7 for a queue CUPS is
//                    printing on (and the printer codes sharing it)
//   kNeedsAttention  any other 0x01A0.... code: the table's error family,
//                    one detail number per printer code
//   kBusy            0x03......: the printer's own working codes (127, 128,
//                    197; the agent keeps 197 over its printing code)
//   kNotReady        0x01......, 0x02......, 0x04......, 0x05......,
//                    0x06......: the table's other states, neither ready nor
//                    printing
//   kUnknownState    0x09000003 for a code the table does not list
//   kNoStatus        status code 255: the printer could not be read (also
//                    a slot the agent marked 255 before ever naming it)
//   kNotPolledYet    no slot names this queue (or there is no store)
enum class QueueState {
    kReady,
    kPrinting,
    kNeedsAttention,
    kBusy,
    kNotReady,
    kUnknownState,
    kNoStatus,
    kNotPolledYet,
};

inline constexpr std::int32_t kMonitorStatusReady = 0x08000001;
inline constexpr std::int32_t kMonitorStatusPrinting = 0x01A00001;
inline constexpr std::int32_t kMonitorFamilyAttention = 0x01A0;  // high 16 bits
inline constexpr int kDefaultLowPercent = 10;
inline constexpr int kDefaultTimeoutSeconds = 10;
inline constexpr int kMaxTimeoutSeconds = 3600;

// One supported queue.
struct QueueStatus {
    std::string queue;        // CUPS queue name
    std::string displayName;  // its printer-info; the queue name when that is empty
    std::string model;        // PPD "Product" without its enclosing parentheses
    // The store slot (0-254) that holds this queue: the run state's, else
    // the slot named after it; nullopt when none is known.
    std::optional<int> slot;
    std::string connection;  // "usb", the host of the real device URI, or "" if neither
    bool isDefault = false;  // the system's default destination
    QueueState state = QueueState::kNotPolledYet;
    bool polled = false;  // the slot names this queue
    // The slot's statusCode byte and its monitor status code (as shmquery
    // maps it); nullopt when not polled.
    std::optional<int> statusCode;
    std::optional<std::int32_t> monitorStatus;
    // Black toner in percent (record byte 0, bit 7 cleared: 0-127 as the
    // printer reports it); nullopt when there is no status (not polled, or
    // status code 255).
    std::optional<int> blackPercent;

    // When the slot's reading was published (from the run state); nullopt
    // when not known.
    std::optional<std::time_t> lastReading;
    // Seconds since lastReading at the time of the reading.
    std::optional<std::time_t> ageSeconds;

    // The reading cannot be taken as current (ReadingIsStale): it is older
    // than a few poll intervals, or the service is not running (then for
    // every polled queue).
    bool stale = false;

    // True when the black level is known and at or below `thresholdPercent`.
    bool IsLow(int thresholdPercent = kDefaultLowPercent) const {
        return blackPercent.has_value() && *blackPercent <= thresholdPercent;
    }
};

// A queue of the print system that is not a supported queue, and why.
struct OtherQueue {
    std::string queue;
    // The PPD "Product" value; nullopt when the queue has no PPD that could
    // be read or no "Product" in it (see `reason`).
    std::optional<std::string> product;
    enum class Reason { kProductNotSupported, kNoProduct, kNoPpd, kClass, kBeyondLastSlot };
    Reason reason = Reason::kNoPpd;
};

// One reading of the whole view.
struct StatusReading {
    std::time_t readAt = 0;     // when the reading was taken
    bool cupsRead = false;      // the CUPS server answered the queue listing
    bool storeExists = false;   // the status segment exists and could be attached
    bool runStateRead = false;  // the service's run state file could be read
    // The service runs and works: its lock is held by a live process and its
    // run state was written recently (ServiceWorking).
    bool serviceRunning = false;
    // Its lock is held but its run state is missing or old: a service that
    // is stopped (SIGSTOP), hung or too old to write one.
    bool serviceNotResponding = false;
    std::time_t serviceHeartbeat = 0;  // when the run state was last written; 0: unknown
    int pollInterval = 0;              // the service's poll interval (run state); 0: unknown
    int staleAfterSeconds = 0;         // readings older than this are stale; 0: unknown
    int refreshInterval = 0;           // list header's refreshInterval (seconds); 0 without store
    // CUPS could not be read and the queues are those the service last
    // listed (from its run state), so that they do not vanish meanwhile.
    bool queuesFromService = false;
    // The service's own word (run state) that it cannot ask the print
    // system, since when, and why; "" and 0 while it can.
    std::string servicePrintSystemError;
    std::time_t servicePrintSystemDownSince = 0;
    // Why CUPS could not be read (when cupsRead is false), for example
    // "cannot reach the print system at /run/cups/cups.sock: No such file or
    // directory".
    std::string cupsError;
    // When it could not be reached at all: where (a socket path, or
    // "host:port") and the connection's errno; else "" and 0.
    std::string cupsServer;
    int cupsErrno = 0;
    // The print system did not answer within cupsTimeoutSeconds
    // (ReadOptions::timeoutSeconds).
    bool cupsTimedOut = false;
    int cupsTimeoutSeconds = 0;
    int storeError = 0;               // errno of the failed attach (when storeExists is false)
    std::vector<QueueStatus> queues;  // supported queues in enumeration order, at most 255
    // The print system's other queues with the reason each does not count
    // (only when ReadOptions::otherQueues asked for them).
    std::vector<OtherQueue> others;

    // The service is not running while there is something to show: every
    // polled state is then old.
    bool stale() const { return !serviceRunning && !queues.empty(); }
};

// Where a reading looks; the defaults are the installed system's.
struct ReadOptions {
    // The service's single-instance lock (common/ServiceLock.h).
    std::string lockPath = paths::kInstanceLock;
    bool otherQueues = false;  // also list the unsupported queues and why
    // The user's cache of PPD "Product" values ("": none), see
    // PpdProductCache.
    std::string productCachePath = DefaultProductCachePath();
    // The service's run state file (service/runstate/RunState.h).
    std::string runStatePath = paths::kRunState;
    // How long the CUPS requests of one reading may take in all.
    int timeoutSeconds = kDefaultTimeoutSeconds;
};

// Takes one reading: lists the CUPS queues (one request, for name, info,
// device URI, type and configuration time), orders and filters them as the
// supported-queue walk does (each queue's PPD "Product" decides, from the
// user's cache when the listing shows the queue unchanged), reads the run
// state, attaches the status segment and the list segment read-only once
// each and copies what it needs. Every CUPS request of the reading ends by
// `options.timeoutSeconds` after its start. Whether the service's lock is
// held is the daemon's own rule (IsServiceRunning) on
// `options.lockPath`, tested without creating, following (symbolic links)
// or locking it. Never fails: what could not be read is reported through
// the flags (no CUPS: cupsRead false, and the queues of the run state if
// any; no store: storeExists false and every queue kNotPolledYet).
StatusReading ReadStatus(const ReadOptions& options = {});

// The join of the store's slots (every byte of them as any local user left
// them) to one queue, as ReadStatus makes it, with the queue's run state
// record when there is one (its slot below slots.size()): when the slot that
// holds the queue's reading is found, the queue is polled and takes that
// slot's index, status code, monitor status, state and black level (0-127;
// none for status code 255). Otherwise `queue` is left as it was.
void JoinSlot(const std::vector<store::StatusSlot>& slots, const runstate::QueueRecord* record,
              QueueStatus* queue);

// The service works at `now`: its lock is held and its run state (when
// read) was written within runstate::kHeartbeatStaleSeconds.
bool ServiceWorking(bool lockHeld, const std::optional<runstate::ServiceState>& state,
                    std::time_t now);

// The one staleness rule of every view (orvan-status, orvan-notify): a
// reading is stale when the service does not work, or when it was published
// more than runstate::StaleAfterSeconds ago; a reading whose time is not
// known (published 0) is stale once the service has run that long without
// publishing one.
bool ReadingIsStale(bool serviceWorking, const runstate::ServiceState* state, std::time_t published,
                    std::time_t now);

// The state of a slot whose record says `statusCode` / `monitorStatus`.
QueueState StateFor(int statusCode, std::int32_t monitorStatus);

// A stable, untranslated word for the state: "ready", "printing",
// "needs attention", "busy", "not ready", "unknown", "not answering",
// "not polled yet" (used in machine-readable output).
std::string_view StateKey(QueueState state);

// The family of a monitor status code as the store's table groups them,
// always as "0x" and four hex digits (the code's high 16 bits with what the
// family leaves open as 00): "0x01A0" for the 0x01A0.... codes, else the
// high byte followed by 00 ("0x0800", "0x0300", "0x0900", ...).
std::string FamilyOf(std::int32_t monitorStatus);

// Why the print system could not be reached, untranslated (for JSON and
// monitoring): "cannot reach the print system at WHERE: REASON", WHERE a
// socket path or "host:port", REASON the text of `errnoValue`.
std::string UnreachableText(const std::string& where, int errnoValue);

// The model shown for a PPD "Product" value: the text inside one pair of
// enclosing parentheses, or the value unchanged.
std::string_view ModelFromProduct(std::string_view product);

// The connection shown for a device URI (a wrapped "orvan:/" URI is first
// unwrapped): "usb" for the usb scheme (any case), otherwise the URI's host
// (percent-decoded), or "" when it has none.
std::string ConnectionFromUri(std::string_view deviceUri);

// True when `path` names a regular file (not followed if a symbolic link)
// on which another live process holds a lock on the first byte. Opens it
// read-only and never locks or creates it (IsLockHeld).
bool IsLockHeld(const std::string& path);

}  // namespace orvan::view
