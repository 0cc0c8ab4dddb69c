// Device URI lookup through libcups.
#include "markerlevel/DeviceUri.h"

#include <cups/cups.h>

#include "common/WrappedUri.h"

namespace orvan::ml {

// Asks libcups for the named queue, copies its device-uri option with any wrapper prefix removed,
// and yields nothing for a null or empty id.
std::optional<std::string> LookupDeviceUri(const char* printerId) {
    if (printerId == nullptr || printerId[0] == '\0') return std::nullopt;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerId, nullptr);
    if (dest == nullptr) return std::nullopt;
    std::optional<std::string> uri;
    if (const char* value = cupsGetOption("device-uri", dest->num_options, dest->options);
        value != nullptr && value[0] != '\0') {
        // Copied before cupsFreeDests runs, because `value` points into the options that `dest`
        // owns.
        uri = std::string(RealDeviceUri(value));
    }
    cupsFreeDests(1, dest);
    return uri;
}

}  // namespace orvan::ml
