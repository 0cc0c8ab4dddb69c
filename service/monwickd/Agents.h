// monwickd's agent threads: one detached `querystatus` thread per polled
// queue, each starting printerpoll and waiting for it.
#pragma once

#include "service/monwickd/PolledList.h"

namespace orvan::monwick {

// Starts a detached thread that runs querystatus(list, job). `list` must
// outlive the thread (the daemon's list lives as long as the process).
// Returns false with errno set when the thread cannot be started; the
// caller then still owns job.index's busy flag.
bool StartQueryThread(PolledList& list, AgentJob job);

// Writes "<printerpoll path> \"<name>\" <index>" (no line end) to standard
// output, starts orvan::paths::kPrinterpoll directly with the arguments
// <name> <index in decimal> (the daemon's environment and standard streams,
// no signals blocked), waits for it to end, and clears the busy flag of
// job.index. A program that cannot be started is reported on standard error
// (once until a start succeeds again).
void querystatus(PolledList& list, const AgentJob& job);

}  // namespace orvan::monwick
