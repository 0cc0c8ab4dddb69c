// printerpoll's handling of a device URI before any name resolution: split,
// host clean-up, DNS-SD instance cut and the dotted-IPv4 check; and the
// clean-up on a host of any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/printerpoll/HostRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string uri = text.substr(0, text.find('\0'));
    const orvan::DeviceUriParts parts = orvan::SplitDeviceUri(uri);
    const std::string host = orvan::svc::RouteHost(parts);
    if (const auto instance = orvan::svc::BonjourInstanceName(host)) {
        if (instance->size() >= host.size()) __builtin_trap();
    }
    orvan::svc::IsDottedIPv4(host.c_str());
    char cleaned[16];
    orvan::svc::removeIPChar2(uri.c_str(), cleaned, sizeof cleaned);
    return 0;
}
