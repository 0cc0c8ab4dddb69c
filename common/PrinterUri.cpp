// The IPP URI of a print queue on the print system.
#include "common/PrinterUri.h"

#include <cups/cups.h>

namespace orvan {

std::string PrinterUri(const char* queue, const char* host) {
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, host, ippPort(),
                         "/printers/%s", queue) < HTTP_URI_STATUS_OK)
        return {};
    return uri;
}

}  // namespace orvan
