// What the files of the status view share and no caller needs: the CUPS
// connection of a reading, its listing, and each queue's PPD answer.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/PpdProductCache.h"
#include "service/view/QueueStatus.h"

namespace orvan::view::detail {

// What the CUPS listing says about one queue.
struct CupsQueue {
    std::string name;
    std::string info;
    std::string deviceUri;
    int type = 0;  // printer-type bits (CUPS_PRINTER_CLASS, CUPS_PRINTER_DEFAULT, ...)
    std::time_t configChanged = 0;  // printer-config-change-time; 0: not known
};

// One connection to the print system for a whole reading, every wait on it
// ended at the reading's deadline.
class CupsConnection {
public:
    explicit CupsConnection(int timeoutSeconds);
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

// Fills the reading's account of a failed listing; `answered` when the
// server sent an IPP response (a refusal), not when the connection failed.
void ReportListingFailure(const CupsConnection& connection, ipp_status_t status, bool answered,
                          StatusReading* reading);

// One CUPS-Get-Printers request for every queue's name, printer-info,
// device-uri, printer-type and printer-config-change-time, in the server's
// order. A configuration time is kept only when earlier than the request (a
// change in that same second could hide another one). False with the
// reading's error fields set when the server could not be asked or refused.
bool ListCupsQueues(CupsConnection& connection, std::vector<CupsQueue>* queues,
                    StatusReading* reading);

// What the queue's PPD says of its "Product", fetched and parsed as the
// supported-queue walk does (cupsGetPPD3, ppdOpenFile).
struct PpdAnswer {
    bool havePpd = false;                // a PPD could be fetched and opened
    std::optional<std::string> product;  // its "Product", if any
    std::time_t modified = 0;            // the PPD's time as libcups reported it
};

// The products of one reading: the user's cache as read, and what this
// reading found of each queue (the cache to keep).
struct ProductLookup {
    PpdProductCache kept;
    std::map<std::string, PpdProductCache::Entry> seen;
};

// The queue's PPD answer: from the cache when the listing shows the queue
// unchanged since it was kept, else fetched (and kept). A class is always
// asked: its answer is its first member's PPD, whose changes its own
// configuration time does not show.
PpdAnswer ProductOf(CupsConnection& connection, const CupsQueue& queue, ProductLookup& products);

// The supported queues in the order and at the slots of the supported-queue
// walk (libcups's destination order, primary queues only, the first 255
// whose PPD "Product" is supported), from one listing; the other queues too
// when asked. Every queue's PPD decides, a class's too (libcups answers for
// a class with its first member's PPD, and the walk counts it then); the
// cache saves the lookups of queues the listing shows unchanged.
void JoinQueues(CupsConnection& connection, const std::vector<CupsQueue>& cups, bool withOthers,
                ProductLookup& products, StatusReading* reading);

}  // namespace orvan::view::detail
