// The start and the verdict of an IPP request about one queue, as the queue
// setup (orvan-setup, the status service's queue upkeep) sends them.
#pragma once

#include <cups/cups.h>

#include <string>

#include "common/PrinterUri.h"

namespace orvan {

// A new request `operation` for `queue` on the local server, with its
// printer-uri and requesting-user-name; the caller owns it.
inline ipp_t* NewPrinterRequest(ipp_op_t operation, const std::string& queue) {
    const std::string uri = PrinterUri(queue.c_str());
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// Whether the last request libcups sent on this thread succeeded.
inline bool CupsRequestSucceeded() {
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace orvan
