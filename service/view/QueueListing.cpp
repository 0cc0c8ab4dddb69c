// The status view's CUPS side: one connection per reading with its deadline,
// the queue listing, and what is told when either fails.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "service/view/QueueStatusDetail.h"

namespace orvan::view::detail {
namespace {

// Longer queue names than CUPS allows are not taken from an answer.
constexpr std::size_t kMaxQueueNameBytes = 1024;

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

// A reason libcups gave that says nothing ("Success" for a dropped
// connection, or nothing at all).
bool SaysNothing(const char* reason) {
    return reason == nullptr || *reason == '\0' || std::strcmp(reason, "Success") == 0 ||
           std::strcmp(reason, std::strerror(0)) == 0;
}

}  // namespace

CupsConnection::CupsConnection(int timeoutSeconds)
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

}  // namespace orvan::view::detail
