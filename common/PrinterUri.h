// The IPP URI of a print queue on the print system.
#pragma once

#include <string>

namespace orvan {

// "ipp://`host`:<port>/printers/`queue`", the queue name percent-encoded
// where a URI needs it, the port the client's IPP port (ippPort()); empty
// when the URI does not fit libcups's HTTP_MAX_URI.
std::string PrinterUri(const char* queue, const char* host = "localhost");

}  // namespace orvan
