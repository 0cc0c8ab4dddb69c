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

// The low-level threshold the queue `queue` sets for every job: its
// orvan-low-level-default (`lpadmin -p QUEUE -o orvan-low-level-default=N`,
// asked of cupsd as above), else the line "*orvan-low-level-default: N" of
// the PPD file `ppdPath` (may be null: cupsd names the queue's PPD in the
// environment), else kDefaultLowLevel. Never the job's own options: any
// user's job could otherwise change the warning every user sees.
int QueueLowLevel(const char* queue, const char* ppdPath);

}  // namespace orvan::backend
