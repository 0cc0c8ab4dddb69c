// printerpoll's handling of a device URI before any name resolution: split
// (which must agree with libcups's httpSeparateURI, byte for byte), host
// clean-up, DNS-SD instance cut and the dotted-IPv4 check; and the clean-up
// on a host of any bytes.
#include <cups/http.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/printerpoll/HostRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string uri = text.substr(0, text.find('\0'));
    const orvan::DeviceUriParts parts = orvan::SplitDeviceUri(uri);
    char scheme[255] = {}, user[1024] = {}, host[1024] = {}, resource[1024] = {};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                    host, sizeof host, &port, resource, sizeof resource);
    if (parts.scheme != scheme || parts.host != host) __builtin_trap();
    const std::string routeHost = orvan::printerpoll::RouteHost(parts);
    if (const auto instance = orvan::printerpoll::BonjourInstanceName(routeHost)) {
        if (instance->size() >= routeHost.size()) __builtin_trap();
    }
    orvan::printerpoll::IsDottedIPv4(routeHost.c_str());
    char cleaned[16];
    orvan::printerpoll::removeIPChar2(uri.c_str(), cleaned, sizeof cleaned);
    return 0;
}
