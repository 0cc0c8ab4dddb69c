// Device URI of a CUPS queue (its scheme: UriScheme in common/Text.h).
#pragma once

#include <optional>
#include <string>

namespace orvan::ml {

// The device URI of the queue `printerId` (a CUPS queue name, optionally
// "name/instance") from the CUPS server of the environment; nothing when the
// queue is unknown, the server cannot be reached, or the queue has no URI.
// A queue behind the orvan backend ("orvan:/REAL") gives its real URI REAL.
std::optional<std::string> LookupDeviceUri(const char* printerId);

}  // namespace orvan::ml
