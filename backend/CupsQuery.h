// What the backend asks cupsd during a job.
#pragma once

namespace orvan::backend {

// Whether cupsd holds a printer-supply-description for queue `queue`, asked
// with Get-Printer-Attributes on the server the environment names
// (CUPS_SERVER, which cupsd sets for its backends), with a time-out of a few
// seconds. cupsd adds one description for every marker-names message and
// forgets them all when it restarts (while it keeps marker-names), so names
// are worth sending exactly when this is false. False also when no answer
// came (`answered` then false).
bool CupsHoldsSupplyDescription(const char* queue, bool* answered);

}  // namespace orvan::backend
