// The parts of a queue's device URI.
#include "common/DeviceUriParts.h"

#include <cups/http.h>

#include <cstddef>

namespace orvan {
namespace {

// Takes the scheme and host out of a device URI and drops the user, port and resource, which
// httpSeparateURI needs room for all the same.
constexpr std::size_t kSchemeSize = 255;  // at most 254 characters

}  // namespace

DeviceUriParts SplitDeviceUri(const std::string& uri) {
    // Zero-filled, so a part that is never reached reads as empty.
    char scheme[kSchemeSize] = {}, user[kDeviceUriHostSize] = {}, host[kDeviceUriHostSize] = {},
         resource[kDeviceUriHostSize] = {};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                    host, sizeof host, &port, resource, sizeof resource);
    scheme[sizeof scheme - 1] = '\0';
    host[sizeof host - 1] = '\0';
    return {scheme, host};
}

}  // namespace orvan
