// The backend's Get-Printer-Attributes request for printer-supply-description.
#include "backend/CupsQuery.h"

#include <cups/cups.h>

#include "common/PrinterUri.h"

namespace orvan::backend {
namespace {

// Asks cupsd over a short-lived connection whether it holds a supply description for a queue. One
// request naming a single attribute is sent, and the presence of that attribute in the reply is
// the result; `answered` tells a real "no" from a failed connection or request.
constexpr int kConnectTimeoutMs = 5000;
constexpr double kRequestTimeoutSeconds = 5.0;

}  // namespace

bool CupsHoldsSupplyDescription(const char* queue, bool* answered) {
    *answered = false;
    if (queue == nullptr || queue[0] == '\0') return false;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    if (http == nullptr) return false;
    httpSetTimeout(http, kRequestTimeoutSeconds, nullptr, nullptr);
    const std::string uri = PrinterUri(queue);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-supply-description");
    // cupsDoRequest frees the request itself, so only the answer is left to delete. The answer is
    // held in memory and stays readable after the connection is closed.
    ipp_t* answer = cupsDoRequest(http, request, "/");
    httpClose(http);
    if (answer == nullptr || ippGetStatusCode(answer) > IPP_STATUS_OK_CONFLICTING) {
        ippDelete(answer);
        return false;
    }
    *answered = true;
    const bool holds =
        ippFindAttribute(answer, "printer-supply-description", IPP_TAG_ZERO) != nullptr;
    ippDelete(answer);
    return holds;
}

}  // namespace orvan::backend
