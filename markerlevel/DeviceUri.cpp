// Device URI lookup through libcups.
#include "markerlevel/DeviceUri.h"

#include <cups/cups.h>

#include "common/SupportedPrinters.h"
#include "common/WrappedUri.h"

namespace orvan::markerlevel {
namespace {

// What a failed cupsGetNamedDest means: libcups says "not found" also when
// it could not reach the server, so the server is asked whether it is there.
LookupFailure FailureOfLookup() {
    LookupFailure failure;
    if (const auto unreachable = ProbePrintServer()) {
        failure.kind = LookupFailure::kNoPrintSystem;
        failure.server = unreachable->server;
        failure.reason = unreachable->reason;
    }
    return failure;
}

}  // namespace

std::optional<std::string> LookupDeviceUri(const char* printerId, LookupFailure* failure) {
    LookupFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = LookupFailure{};
    if (printerId == nullptr || printerId[0] == '\0') return std::nullopt;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerId, nullptr);
    if (dest == nullptr) {
        *failure = FailureOfLookup();
        return std::nullopt;
    }
    std::optional<std::string> uri;
    if (const char* value = cupsGetOption("device-uri", dest->num_options, dest->options);
        value != nullptr && value[0] != '\0') {
        uri = std::string(RealDeviceUri(value));
    } else {
        failure->kind = LookupFailure::kNoDeviceUri;
    }
    cupsFreeDests(1, dest);
    return uri;
}

}  // namespace orvan::markerlevel
