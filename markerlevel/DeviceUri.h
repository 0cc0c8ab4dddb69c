// Device URI of a CUPS queue, and its scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan::ml {

// The device URI of the queue `printerId` (a CUPS queue name, optionally
// "name/instance") from the CUPS server of the environment; nothing when the
// queue is unknown, the server cannot be reached, or the queue has no URI.
// A queue behind the orvan backend ("orvan:/REAL") gives its real URI REAL.
std::optional<std::string> LookupDeviceUri(const char* printerId);

// The text before the first ':'; empty when there is none or it is empty.
std::string_view UriScheme(std::string_view uri);

// Case-insensitive ASCII comparison.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace orvan::ml
