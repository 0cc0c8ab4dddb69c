// The supported-printer enumeration over libcups.
#include "common/SupportedPrinters.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/CupsLibrary.h"
#include "common/DestinationOrder.h"

namespace orvan {
namespace {

using CacheEntry = PpdProductCache::Entry;

// The entry for the PPD file at `path`: its "Product" when it can be opened
// and has one.
CacheEntry ParsePpd(const CupsLibrary& cups, const char* path, std::time_t modified) {
    CacheEntry entry{PpdTimeToKeep(modified), 0, std::nullopt, false};
    ppd_file_t* ppd = cups.ppdOpenFile(path);
    if (ppd == nullptr) return entry;
    entry.havePpd = true;
    ppd_attr_t* attr = cups.ppdFindAttr(ppd, "Product", nullptr);
    if (attr != nullptr && attr->value != nullptr) entry.product = attr->value;
    cups.ppdClose(ppd);
    return entry;
}

// Asks cupsd for the queue's PPD, on condition that it changed since
// `kept->modified` when `kept` is given. Returns the entry for the queue now
// (a fetched PPD parsed, an unchanged one as kept), or none when the queue
// has no PPD that can be fetched. The temporary PPD copy is removed.
std::optional<CacheEntry> FetchPpd(const CupsLibrary& cups, const char* queueName,
                                   const std::optional<CacheEntry>& kept) {
    std::time_t modified = kept ? kept->modified : 0;
    char path[1024] = "";
    const http_status_t status =
        cups.getPPD3(CUPS_HTTP_DEFAULT, queueName, &modified, path, sizeof path);
    path[sizeof path - 1] = '\0';
    std::optional<CacheEntry> entry;
    if (status == HTTP_STATUS_OK && path[0] != '\0') {
        entry = ParsePpd(cups, path, modified);
    } else if (status == HTTP_STATUS_NOT_MODIFIED && kept) {
        entry = kept;
    }
    if (path[0] != '\0') unlink(path);
    return entry;
}

// Longer queue names than CUPS allows are not taken from an answer.
constexpr std::size_t kMaxQueueNameBytes = 1024;

// One queue of the server's CUPS-Get-Printers answer.
struct ServerQueue {
    std::string name;
    std::string deviceUri;
    bool serverDefault = false;
    std::time_t configChanged = 0;  // printer-config-change-time; 0: not known
};

// Every queue the server lists, in its order, from one CUPS-Get-Printers
// request for the name, device URI, type and configuration time; none when
// the request fails (cupsLastError() tells why). Only configuration times
// earlier than `before` are kept: a change in the same second as the request
// could hide a second change in that second.
std::optional<std::vector<ServerQueue>> ListServerQueues(const CupsLibrary& cups,
                                                         std::time_t before) {
    static const char* const kAttributes[] = {"printer-name", "device-uri", "printer-type",
                                              "printer-config-change-time"};
    ipp_t* request = cups.ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cups.cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees `request`
    const ipp_status_t status = cups.lastError();
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        cups.ippDelete(response);
        return std::nullopt;
    }
    std::vector<ServerQueue> queues;
    if (response == nullptr) return queues;
    ServerQueue queue;
    const auto endPrinter = [&] {
        if (!queue.name.empty()) queues.push_back(std::move(queue));
        queue = ServerQueue{};
    };
    for (ipp_attribute_t* attr = cups.ippFirstAttribute(response); attr != nullptr;
         attr = cups.ippNextAttribute(response)) {
        const char* attrName = cups.ippGetName(attr);
        if (attrName == nullptr) {  // the separator between two printers
            endPrinter();
            continue;
        }
        if (cups.ippGetGroupTag(attr) != IPP_TAG_PRINTER || cups.ippGetCount(attr) != 1) continue;
        const char* text = cups.ippGetString(attr, 0, nullptr);
        if (std::strcmp(attrName, "printer-name") == 0) {
            if (!queue.name.empty()) endPrinter();
            if (text != nullptr && strnlen(text, kMaxQueueNameBytes + 1) <= kMaxQueueNameBytes)
                queue.name = text;
        } else if (std::strcmp(attrName, "device-uri") == 0 && text != nullptr) {
            queue.deviceUri = text;
        } else if (std::strcmp(attrName, "printer-type") == 0 &&
                   cups.ippGetValueTag(attr) == IPP_TAG_ENUM) {
            queue.serverDefault = (cups.ippGetInteger(attr, 0) & CUPS_PRINTER_DEFAULT) != 0;
        } else if (std::strcmp(attrName, "printer-config-change-time") == 0 &&
                   cups.ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            const std::time_t changed = cups.ippGetInteger(attr, 0);
            queue.configChanged = changed > 0 && changed < before ? changed : 0;
        }
    }
    endPrinter();
    cups.ippDelete(response);
    return queues;
}

// The entry for a queue now: the cache's while it stands for the queue's
// PPD, else the PPD asked for (on condition that it changed, when one is
// kept). Without a cache every PPD is asked for.
std::optional<CacheEntry> CurrentEntry(const CupsLibrary& cups, const std::string& queue,
                                       const PpdProductCache* cache, std::time_t configChanged) {
    if (cache == nullptr) return FetchPpd(cups, queue.c_str(), std::nullopt);
    if (auto kept = cache->Valid(queue, configChanged)) return kept;
    std::optional<CacheEntry> entry = FetchPpd(cups, queue.c_str(), cache->Find(queue));
    if (entry) entry->configChanged = configChanged;
    return entry;
}

// Where Debian's libcups looks for the local server first.
constexpr char kDefaultLocalSocket[] = "/run/cups/cups.sock";

WalkError::Kind KindOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return WalkError::Kind::kNoServer;
        case ECONNREFUSED:
            return WalkError::Kind::kRefused;
        case ETIMEDOUT:
            return WalkError::Kind::kTimedOut;
        default:
            return WalkError::Kind::kUnreachable;
    }
}

WalkError ErrnoError(const std::string& server, int error) {
    return WalkError{KindOfErrno(error), server, std::strerror(error)};
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

std::optional<WalkError> ProbeLocalSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ErrnoError(path, ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const Descriptor socketFd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socketFd.fd < 0) return ErrnoError(path, errno);
    int result;
    do {
        result = connect(socketFd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return ErrnoError(path, errno);
    return std::nullopt;
}

// Connects to one address with a deadline; 0 or an errno.
int ConnectWithDeadline(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    const Descriptor socketFd{socket(address.ai_family,
                                     address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                     address.ai_protocol)};
    if (socketFd.fd < 0) return errno;
    if (connect(socketFd.fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd wait{socketFd.fd, POLLOUT, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socketFd.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

std::optional<WalkError> ProbeNetworkServer(std::string host, int port) {
    const std::string server = host + ":" + std::to_string(port);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int found = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (found != 0) {
        const bool noSuchHost = found == EAI_NONAME || found == EAI_NODATA || found == EAI_FAIL;
        return WalkError{noSuchHost ? WalkError::Kind::kNoServer : WalkError::Kind::kUnreachable,
                         server, found == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(found)};
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerConnectTimeoutMs);
    int error = EHOSTUNREACH;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        error = ConnectWithDeadline(*address, deadline);
        if (error == 0 || error == ETIMEDOUT) break;
    }
    freeaddrinfo(addresses);
    if (error == 0) return std::nullopt;
    return ErrnoError(server, error);
}

// The walk, with or without a cache; false (with the reason in `error`)
// when the server cannot be asked.
bool Walk(const SupportedQueueVisitor& visit, PpdProductCache* cache, WalkError* error) {
    const auto fail = [error](WalkError why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    if (auto unreachable = ProbePrintServer()) return fail(std::move(*unreachable));
    const CupsLibrary* cups = Cups();
    const std::optional<std::vector<ServerQueue>> listed =
        ListServerQueues(*cups, std::time(nullptr));
    if (!listed) {
        const char* server = cups->server();
        const char* reason = cups->lastErrorString();
        return fail(WalkError{WalkError::Kind::kRequestFailed, server != nullptr ? server : "",
                              reason != nullptr && reason[0] != '\0' ? reason : "unknown error"});
    }
    std::vector<ListedQueue> names;
    names.reserve(listed->size());
    for (const ServerQueue& queue : *listed) names.push_back({queue.name, queue.serverDefault});
    std::map<std::string, CacheEntry> seen;
    bool complete = true;
    for (const CupsDestination& dest : OrderDestinations(names, ReadDestinationSettings())) {
        if (!complete) break;
        if (!dest.instance.empty()) continue;
        const ServerQueue& queue = (*listed)[dest.listed];
        const std::optional<CacheEntry> entry =
            CurrentEntry(*cups, queue.name, cache, queue.configChanged);
        if (!entry) continue;
        seen.insert_or_assign(queue.name, *entry);
        if (!entry->product || !IsSupportedProduct(*entry->product)) continue;
        complete =
            visit(SupportedQueue{queue.name, *entry->product, dest.isDefault, queue.deviceUri});
    }
    if (cache != nullptr) cache->Finish(std::move(seen), complete);
    return true;
}

}  // namespace

bool IsSupportedProduct(std::string_view product) {
    return std::find(kSupportedProducts.begin(), kSupportedProducts.end(), product) !=
           kSupportedProducts.end();
}

std::string WalkError::Message() const {
    if (kind == Kind::kNoLibrary) return "cannot load libcups: " + reason;
    if (kind == Kind::kRequestFailed)
        return "the print system at " + server + " does not list its queues: " + reason;
    return "cannot reach the print system at " + server + ": " + reason;
}

std::optional<WalkError> ProbePrintServer() {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr)
        return WalkError{WalkError::Kind::kNoLibrary, "", "not found or incomplete"};
    const char* server = cups->server();
    const std::string name = server != nullptr ? server : "";
    if (name.empty()) return WalkError{WalkError::Kind::kNoServer, "", "no server is set"};
    if (name.front() == '/') return ProbeLocalSocket(name);
    auto failed = ProbeNetworkServer(name, cups->port());
    // libcups asks "localhost" when the local socket is missing: where the
    // local server would be is the more useful place to name.
    if (failed && name == "localhost") {
        if (auto local = ProbeLocalSocket(kDefaultLocalSocket)) return local;
        return std::nullopt;
    }
    return failed;
}

bool WalkSupportedQueues(const SupportedQueueVisitor& visit, WalkError* error) {
    return Walk(visit, nullptr, error);
}

void ForEachSupportedQueue(const SupportedQueueVisitor& visit) {
    Walk(visit, nullptr, nullptr);
}

std::vector<SupportedQueue> ListSupportedQueues(std::size_t limit, PpdProductCache* cache,
                                                WalkError* error) {
    std::vector<SupportedQueue> queues;
    if (limit == 0) return queues;
    const SupportedQueueVisitor collect = [&](const SupportedQueue& queue) {
        queues.push_back(queue);
        return queues.size() < limit;
    };
    Walk(collect, cache, error);
    return queues;
}

}  // namespace orvan
