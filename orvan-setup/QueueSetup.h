// orvan-setup's work: putting supported CUPS queues behind the orvan backend
// and back, through libcups requests to the server the environment selects.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvan::setup {

// The device URI of `queue` (Get-Printer-Attributes "device-uri"), byte for
// byte; nothing, with cupsLastErrorString() in `error`, when the server does
// not know the queue or cannot be asked.
std::optional<std::string> QueueDeviceUri(const std::string& queue, std::string* error);

// Sets the device URI of `queue` with CUPS-Add-Modify-Printer; false, with
// the server's reason in `error`, when it is refused.
bool SetQueueDeviceUri(const std::string& queue, const std::string& uri, std::string* error);

// The supported queues (primary queues whose PPD names a supported model),
// in CUPS's order.
std::vector<std::string> SupportedQueueNames();

// What a queue's device URI becomes.
enum class Change { kWrap, kUnwrap };

// The URI after `change`: "orvan:/" + `uri` when wrapping a URI that is not
// wrapped and whose scheme the orvan backend can run (backend::RealBackendPath); the real URI when
// unwrapping a wrapped one. Nothing when there is nothing to do (already in
// that state); `refused` is set (and nothing returned) when the URI cannot
// be wrapped.
std::optional<std::string> ChangedUri(const std::string& uri, Change change, bool* refused);

}  // namespace orvan::setup
