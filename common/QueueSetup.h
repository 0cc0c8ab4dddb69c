// orvan-setup's work: putting supported CUPS queues behind the orvan backend
// and back, through libcups requests to the server the environment selects.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SupportedPrinters.h"

namespace orvan {

// The device URI of `queue` (Get-Printer-Attributes "device-uri"), byte for
// byte as cupsd shows it (a user name and password left out); nothing, with
// cupsLastErrorString() in `error`, when the server does not know the queue
// or cannot be asked.
std::optional<std::string> QueueDeviceUri(const std::string& queue, std::string* error);

// Every queue's device URI as cupsd shows it, by queue name (one
// CUPS-Get-Printers request); nothing, with the reason in `error`, when the
// request fails. A server without queues gives an empty map.
std::optional<std::map<std::string, std::string>> AllDeviceUris(std::string* error);

// Sets the device URI of `queue` with CUPS-Add-Modify-Printer; false, with
// the server's reason in `error`, when it is refused.
bool SetQueueDeviceUri(const std::string& queue, const std::string& uri, std::string* error);

// The printer-state-reasons the orvan backend sets on a queue
// (backend/MarkerReport.h).
inline constexpr std::array<std::string_view, 2> kProductReasons = {"toner-low-warning",
                                                                    "toner-empty-warning"};

// `reasons` without kProductReasons, in order; "none" when nothing is left.
std::vector<std::string> ReasonsWithoutOurs(const std::vector<std::string>& reasons);

// Removes kProductReasons from the queue's printer-state-reasons (read with
// Get-Printer-Attributes, the rest written back with
// CUPS-Add-Modify-Printer, which cupsd keeps across restarts). True when
// none of them is left (also when there was none); false, with the
// server's reason in `error`, otherwise. cupsd offers no request that
// removes marker-* values outside a job: those stay.
bool ClearProductReasons(const std::string& queue, std::string* error);

// The supported queues (primary queues whose PPD names a supported model),
// in CUPS's order; nothing, with the reason in `error`, when the server
// cannot be asked.
std::optional<std::vector<std::string>> SupportedQueueNames(WalkError* error);

// What a queue's device URI becomes.
enum class UriChange { kWrap, kUnwrap };

// The URI after `change`: "orvan:/" + `uri` when wrapping a URI that is not
// wrapped and whose scheme the orvan backend can run (RealBackendPath); the real URI when
// unwrapping a wrapped one. Nothing when there is nothing to do (already in
// that state); `refused` is set (and nothing returned) when the URI cannot
// be wrapped.
std::optional<std::string> ChangedUri(const std::string& uri, UriChange change, bool* refused);

// What the server's own configuration says of a queue about to be wrapped,
// whose device URI over IPP is `shownUri`.
enum class ConfiguredUri {
    kSame,         // it holds exactly `shownUri`: safe to wrap
    kCredentials,  // it holds `shownUri` with a user name or password
    kNotSavedYet,  // it holds another URI or none: cupsd has not saved it yet
    kUnreadable,   // printers.conf cannot be read safely (`why` says why)
};

// Compares `shownUri` with the "DeviceURI" of `queue` in printers.conf
// under ServerRoot().
ConfiguredUri CheckConfiguredUri(const std::string& queue, const std::string& shownUri,
                                 std::string* why);

}  // namespace orvan
