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

namespace orvan::view {

// What a queue's slot says, derived only from the record:
//   kReady         monitor status 0x08000001
//   kPrinting      monitor status 0x01A00001
//   kNoStatus      status code 255 (the printer could not be read)
//   kNotPolledYet  the slot does not name this queue (or there is no store)
//   kOther         any other status code
enum class QueueState { kReady, kPrinting, kNoStatus, kNotPolledYet, kOther };

inline constexpr std::int32_t kMonitorStatusReady = 0x08000001;
inline constexpr std::int32_t kMonitorStatusPrinting = 0x01A00001;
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
    bool polled = false;      // the slot names this queue
    // The slot's statusCode byte and its monitor status code (as shmquery
    // maps it); nullopt when not polled.
    std::optional<int> statusCode;
    std::optional<std::int32_t> monitorStatus;
    // Black toner in percent (record byte 0, bit 7 cleared: 0-127 as the
    // printer reports it); nullopt when there is no status (not polled, or
    // status code 255).
    std::optional<int> blackPercent;

    // True when the black level is known and at or below `thresholdPercent`.
    bool IsLow(int thresholdPercent = kDefaultLowPercent) const {
        return blackPercent.has_value() && *blackPercent <= thresholdPercent;
    }
};

// One reading of the whole view.
struct StatusReading {
    bool cupsRead = false;        // the CUPS server answered the queue listing
    bool storeExists = false;     // the status segment exists and could be attached
    bool serviceRunning = false;  // the service's lock file is locked by a live process
    int refreshInterval = 0;      // list header's refreshInterval (seconds); 0 without store
    std::string cupsError;        // why CUPS could not be read (when cupsRead is false)
    int storeError = 0;           // errno of the failed attach (when storeExists is false)
    std::vector<QueueStatus> queues;  // supported queues in enumeration order, at most 255
};

// Where a reading looks; the defaults are the installed system's.
struct ReadOptions {
    // The service's single-instance lock (service/common/ServiceLock.h).
    std::string lockPath = paths::kInstanceLock;
};

// Takes one reading: lists the CUPS queues (one request, for printer-info and
// device-uri), walks the supported-queue enumeration (same filter and order
// as the service, so queue n is slot n), attaches the status segment and the
// list segment read-only once each and copies what it needs. Whether the
// service runs is the daemon's own rule (service::IsServiceRunning) on
// `options.lockPath`, tested without creating, following (symbolic links)
// or locking it. Never fails: what could not be read is
// reported through the flags (no CUPS: cupsRead false and no queues; no
// store: storeExists false and every queue kNotPolledYet).
StatusReading ReadStatus(const ReadOptions& options = {});

// The state of a slot whose record says `statusCode` / `monitorStatus`.
QueueState StateFor(int statusCode, std::int32_t monitorStatus);

// A stable, untranslated word for the state: "ready", "printing",
// "no status", "not polled yet", "other" (used as a message key and in
// machine-readable output).
std::string_view StateKey(QueueState state);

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
