// monwickd's agents: one printerpoll per queue and poll, each started and
// waited for by a detached thread of its own, within a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "service/monwickd/PolledList.h"
#include "service/runstate/RunState.h"

namespace orvan::monwickd {

// How long an agent may run by default (DaemonSettings::agentDeadline): its
// SNMP reads (two of 5 s), two netlocate runs (5 s each at most), two CUPS
// requests (10 s each, a USB printer's state), and a margin. An agent still
// running then is killed with what it started.
inline constexpr std::chrono::seconds kAgentDeadline{45};

// How an agent run ended.
struct AgentEnd {
    std::optional<runstate::AgentReport> report;  // none: it gave none
    bool timedOut = false;                        // killed at the deadline
    bool started = true;                          // the program could be started
};

// Runs the agent for `job`: writes "<printerpoll path> \"<name>\" <index>"
// (no line end) to standard output, starts orvan::paths::kPrinterpoll with
// the arguments <name> <index> at niceness 10, in a process group of its
// own, with the queue's device URI in ORVAN_DEVICE_URI (when known) and its
// standard error discarded unless `debug`; reads its report and waits for
// it, until kAgentDeadline. A program that cannot be started is said on
// standard error once until a start succeeds again.
AgentEnd RunAgent(const AgentJob& job, bool debug,
                  std::chrono::milliseconds deadline = kAgentDeadline);

// Starts a detached thread that runs RunAgent(job, debug, deadline) and
// then `finished(job, end)`. False with errno set when the thread cannot be
// started (the caller still owns the job).
bool StartAgentThread(const AgentJob& job, bool debug, std::chrono::seconds deadline,
                      std::function<void(const AgentJob&, const AgentEnd&)> finished);

}  // namespace orvan::monwickd
