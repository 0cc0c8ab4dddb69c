// What the backend asks cupsd during a job.
#pragma once

#include <string_view>

namespace orvan::backend {

// Whether cupsd already holds exactly `name` as the only marker-names value
// of queue `queue`, asked with Get-Printer-Attributes on the server the
// environment names (CUPS_SERVER, which cupsd sets for its backends), with a
// time-out of a few seconds. False when it holds other or no names, and
// when no answer came (`answered` then false).
bool CupsHoldsMarkerName(const char* queue, std::string_view name, bool* answered);

}  // namespace orvan::backend
