// The supported-printer enumeration shared by monwickd and shmquery: the
// primary CUPS queues whose PPD "Product" names a supported model, in
// libcups's order of destinations.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PpdProductCache.h"

namespace orvan {

// The supported model table, in the order the products are compared.
inline constexpr std::array<std::string_view, 6> kSupportedProducts = {
    "(ORVAN LX 210SU)", "(ORVAN LX 210SUw)", "(ORVAN LX 210)",
    "(ORVAN LX 210w)",  "(ORVAN LX 211SUw)", "(ORVAN LX 211w)",
};

// True when `product` equals one of kSupportedProducts exactly (byte for
// byte, case-sensitive, the whole text).
bool IsSupportedProduct(std::string_view product);

struct SupportedQueue {
    std::string name;        // the CUPS queue name
    std::string product;     // its PPD "Product" value
    bool isDefault = false;  // the system's default destination
    std::string deviceUri;   // its device URI as CUPS shows it ("" for a remote queue)
};

// Receives each supported queue in order; returns false to stop the walk.
using SupportedQueueVisitor = std::function<bool(const SupportedQueue&)>;

// Why a walk could not ask the print system at all. A walk that reached
// the server and found no supported queue is not an error.
struct WalkError {
    enum class Kind {
        kNoLibrary,      // libcups cannot be loaded
        kNoServer,       // nothing listens there (no socket file, no such host)
        kRefused,        // the connection was refused
        kTimedOut,       // no connection within kServerConnectTimeout
        kUnreachable,    // any other failure to connect
        kRequestFailed,  // connected, but the list of queues was refused
    };
    Kind kind = Kind::kUnreachable;
    std::string server;  // the server asked: a socket path, or host:port
    std::string reason;  // the system's words for the errno, or libcups's; never empty

    // One line, no line end, e.g. "cannot reach the print system at
    // /run/cups/cups.sock: No such file or directory".
    std::string Message() const;
};

// How long a walk waits for the connection to a network print server.
inline constexpr int kServerConnectTimeoutMs = 10000;

// Connects to the server the environment selects (cupsServer(), ippPort())
// the way libcups would, only to learn whether it can be reached: none when
// it can, else why not (kRequestFailed never comes from here). Exposed for
// the tests.
std::optional<WalkError> ProbePrintServer();

// Lists the queues of the CUPS server the environment selects (one
// CUPS-Get-Printers request) in libcups's order of destinations, the default
// marked as libcups marks it (OrderDestinations), and hands each primary
// queue whose PPD (cupsGetPPD3, ppdOpenFile) has a supported "Product"
// attribute to `visit`.
// A queue whose PPD cannot be fetched or opened, or has no "Product", is
// skipped. The temporary PPD copies are removed. Returns false, with the
// reason in `*error` when `error` is given, when the server cannot be asked
// (no loadable libcups, no server, refused, timed out, the list refused):
// no calls are then made. No destinations on a server that answered: true,
// no calls.
bool WalkSupportedQueues(const SupportedQueueVisitor& visit, WalkError* error);

// WalkSupportedQueues without the reason: a server that cannot be asked
// looks like one without supported queues.
void ForEachSupportedQueue(const SupportedQueueVisitor& visit);

// The first `limit` supported queues, in order. With a `cache`, each queue's
// PPD is remembered in it, and a PPD cupsd reports unchanged since the last
// walk is neither fetched nor parsed again; the queues listed, their order
// and their fields are those of the walk without a cache. When the server
// cannot be asked, the result is empty, `*error` (when given) says why (its
// reason is never empty), and the cache is left as it was; a walk that
// reached the server leaves `*error` untouched.
std::vector<SupportedQueue> ListSupportedQueues(std::size_t limit, PpdProductCache* cache = nullptr,
                                                WalkError* error = nullptr);

}  // namespace orvan
