// The parts of a queue's device URI that name where the printer is.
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

}  // namespace orvan
