// The read-only status view: every supported queue (in the enumeration's
// order, at its slot) joined with what its status slot says, for programs
// that show the status to people or export it (orvan-status, orvan-notify).
//
// A reading asks CUPS once for its queues and attaches each store segment
// once, read-only; it never creates a segment, never writes to the store,
// and never takes the service's lock. Every byte read from the store or from
// CUPS is treated as hostile: texts are bounded by their field, indexes
// checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan_paths.h"
#include "service/view/ProductCache.h"

namespace orvan::store {
struct StatusSlot;
}  // namespace orvan::store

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
//   kNotPolledYet    the slot does not name this queue (or there is no store)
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

// One supported queue.
struct QueueStatus {
    std::string queue;        // CUPS queue name
    std::string displayName;  // its printer-info; the queue name when that is empty
    std::string model;        // PPD "Product" without its enclosing parentheses
    int slot = 0;             // store slot index (position in the enumeration), 0-254
    std::string connection;   // "usb", the host of the real device URI, or "" if neither
    bool isDefault = false;   // the system's default destination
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

    // The reading is older than the service's last pass could make it: the
    // status service is not running (set for every polled queue then).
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
    bool cupsRead = false;        // the CUPS server answered the queue listing
    bool storeExists = false;     // the status segment exists and could be attached
    bool serviceRunning = false;  // the service's lock file is locked by a live process
    int refreshInterval = 0;      // list header's refreshInterval (seconds); 0 without store
    // Why CUPS could not be read (when cupsRead is false), for example
    // "cannot reach the print system at /run/cups/cups.sock: No such file or
    // directory".
    std::string cupsError;
    // When it could not be reached at all: where (a socket path, or
    // "host:port") and the connection's errno; else "" and 0.
    std::string cupsServer;
    int cupsErrno = 0;
    int storeError = 0;               // errno of the failed attach (when storeExists is false)
    std::vector<QueueStatus> queues;  // supported queues in enumeration order, at most 255
    // The print system's other queues with the reason each does not count
    // (only when ReadOptions::otherQueues asked for them).
    std::vector<OtherQueue> others;

    // The service is not running while there is something to show: every
    // polled state is then old.
    bool stale() const { return !serviceRunning && cupsRead && !queues.empty(); }
};

// Where a reading looks; the defaults are the installed system's.
struct ReadOptions {
    // The service's single-instance lock (common/ServiceLock.h).
    std::string lockPath = paths::kInstanceLock;
    bool otherQueues = false;  // also list the unsupported queues and why
    // The user's cache of PPD "Product" values ("": none), see ProductCache.
    std::string productCachePath = DefaultProductCachePath();
};

// Takes one reading: lists the CUPS queues (one request, for name, info,
// device URI, type and configuration time), orders and filters them as the
// supported-queue walk does (so queue n is slot n; each queue's PPD
// "Product" decides, from the user's cache when the listing shows the queue
// unchanged), attaches the status segment and the list segment read-only
// once each and copies what it needs. Whether the service runs is the
// daemon's own rule (service::IsServiceRunning) on `options.lockPath`,
// tested without creating, following (symbolic links) or locking it. Never
// fails: what could not be read is
// reported through the flags (no CUPS: cupsRead false and no queues; no
// store: storeExists false and every queue kNotPolledYet).
StatusReading ReadStatus(const ReadOptions& options = {});

// The join of one store slot (every byte of it as any local user left it)
// to its queue, as ReadStatus makes it: when the slot names `queue->queue`,
// or is marked unreadable without a name, the queue is polled and takes the
// slot's status code, monitor status, state and black level (0-127; none
// for status code 255). Otherwise `queue` is left as it was.
void JoinSlot(const store::StatusSlot& slot, QueueStatus* queue);

// The state of a slot whose record says `statusCode` / `monitorStatus`.
QueueState StateFor(int statusCode, std::int32_t monitorStatus);

// A stable, untranslated word for the state: "ready", "printing",
// "needs attention", "busy", "not ready", "unknown", "not answering",
// "not polled yet" (used in machine-readable output).
std::string_view StateKey(QueueState state);

// The family of a monitor status code as the store's table groups them:
// "0x01A0" for the 0x01A0.... codes, else the high byte ("0x08", "0x03",
// "0x09", ...).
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
// read-only and never locks or creates it (service::IsLockHeld).
bool IsLockHeld(const std::string& path);

}  // namespace orvan::view
