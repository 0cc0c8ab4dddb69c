// Device URI lookup through libcups.
#include "markerlevel/DeviceUri.h"

#include <cups/cups.h>

#include "service/common/WrappedUri.h"

namespace orvan::ml {

std::optional<std::string> LookupDeviceUri(const char* printerId) {
    if (printerId == nullptr || printerId[0] == '\0') return std::nullopt;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerId, nullptr);
    if (dest == nullptr) return std::nullopt;
    std::optional<std::string> uri;
    if (const char* value = cupsGetOption("device-uri", dest->num_options, dest->options);
        value != nullptr && value[0] != '\0') {
        uri = std::string(RealDeviceUri(value));
    }
    cupsFreeDests(1, dest);
    return uri;
}

std::string_view UriScheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    return uri.substr(0, colon);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace orvan::ml
