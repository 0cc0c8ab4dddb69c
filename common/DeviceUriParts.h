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

// Splits a device URI as libcups's httpSeparateURI does with
// HTTP_URI_CODING_MOST (the host percent-decoded, a bracketed IPv6 zone
// given with "%"), byte for byte, but without libcups. A part that does not
// parse is empty (a bad scheme empties both).
DeviceUriParts SplitDeviceUri(const std::string& uri);

// Where a queue's printer is, as people are shown it: "usb" for the usb
// scheme (any case), else the host of the device URI (a wrapped "orvan:/"
// URI by its real one), or "" when it has none.
std::string ConnectionOf(const std::string& deviceUri);

}  // namespace orvan
