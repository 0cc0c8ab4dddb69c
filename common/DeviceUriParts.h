// The parts of a queue's device URI that name where the printer is.
#pragma once

#include <cstddef>
#include <string>

namespace orvan {

// Room for a split host and its terminating NUL.
inline constexpr std::size_t kDeviceUriHostSize = 1024;

// The parts of a device URI that name where the printer is.
struct DeviceUriParts {
    std::string scheme;  // at most 254 characters
    std::string host;    // percent-decoded, at most kDeviceUriHostSize - 1 characters
};

// Splits a device URI (httpSeparateURI, decoding the host); parts that do
// not parse are left as far as they got, possibly empty.
DeviceUriParts SplitDeviceUri(const std::string& uri);

}  // namespace orvan
