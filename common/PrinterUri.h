// Print-queue URIs: the IPP URI of a queue on the print system, and the
// parts of a queue's device URI.
#pragma once

#include <string>

namespace orvan {

// The parts of a device URI that name where the printer is.
struct DeviceUriParts {
    std::string scheme;  // at most 254 characters
    std::string host;    // percent-decoded, at most 1023 characters
};

// Splits a device URI (httpSeparateURI, decoding the host); parts that do
// not parse are left as far as they got, possibly empty.
DeviceUriParts SplitDeviceUri(const std::string& uri);

// "ipp://`host`:<port>/printers/`queue`", the queue name percent-encoded
// where a URI needs it, the port the client's IPP port (ippPort()); empty
// when the URI does not fit libcups's HTTP_MAX_URI.
std::string PrinterUri(const char* queue, const char* host = "localhost");

}  // namespace orvan
