// Device URIs of queues put behind the `orvan` CUPS backend, which reports
// the toner level to CUPS and then runs the real backend: "orvan:/" followed
// by the real device URI, e.g. "orvan:/socket://192.0.2.7:9100".
#pragma once

#include <string_view>

namespace orvan {

inline constexpr std::string_view kWrapperUriPrefix = "orvan:/";

// True when `uri` is a wrapped device URI (the prefix, then at least one byte).
constexpr bool IsWrappedUri(std::string_view uri) {
    return uri.size() > kWrapperUriPrefix.size() && uri.starts_with(kWrapperUriPrefix);
}

// The URI the printer is reached by: the real URI of a wrapped one, `uri`
// itself otherwise. Only one level is removed.
constexpr std::string_view RealDeviceUri(std::string_view uri) {
    return IsWrappedUri(uri) ? uri.substr(kWrapperUriPrefix.size()) : uri;
}

}  // namespace orvan
