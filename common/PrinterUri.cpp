// Print-queue URIs.
#include "common/PrinterUri.h"

#include <cups/cups.h>

namespace orvan {
namespace {

constexpr std::size_t kSchemeSize = 255;  // at most 254 characters
constexpr std::size_t kHostSize = 1024;

}  // namespace

DeviceUriParts SplitDeviceUri(const std::string& uri) {
    char scheme[kSchemeSize] = {}, user[kHostSize] = {}, host[kHostSize] = {},
         resource[kHostSize] = {};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                    host, sizeof host, &port, resource, sizeof resource);
    scheme[sizeof scheme - 1] = '\0';
    host[sizeof host - 1] = '\0';
    return {scheme, host};
}

std::string PrinterUri(const char* queue, const char* host) {
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, host, ippPort(),
                         "/printers/%s", queue) < HTTP_URI_STATUS_OK)
        return {};
    return uri;
}

}  // namespace orvan
