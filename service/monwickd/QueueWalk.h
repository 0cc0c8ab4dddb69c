// monwickd's walk over the CUPS queues: run in findsupported, a process of
// its own, so that libcups never loads into the daemon.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/SupportedPrinters.h"
#include "common/WalkMessages.h"

namespace orvan::monwickd {

// How long a walk may take before it is ended.
inline constexpr std::chrono::seconds kWalkTimeout{60};

struct WalkResult {
    std::optional<WalkAnswer> answer;     // the queues, when the walk completed
    std::string why;                      // otherwise: why not, in one line
    bool printSystemUnreachable = false;  // the walk could not ask CUPS at all
};

// Runs the walk `program` (findsupported's interface) for one more queue
// than the list holds (so that a cut is seen), hands it the PPDs `ppds`
// remembers and, on a complete answer within `timeout`, remembers the PPDs
// it answers with. A walk that cannot start, ends without a complete
// answer, answers too much or too late, or says that it could not ask the
// print system, gives no answer and the reason; `ppds` then stays as it was.
WalkResult WalkQueues(PpdProductCache& ppds, const std::string& program,
                      std::chrono::milliseconds timeout);

}  // namespace orvan::monwickd
