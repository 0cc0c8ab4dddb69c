// monwickd's agents: one printerpoll per queue and poll, started and
// watched by a few long-lived agent threads, each within a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The agent threads a machine with `processors` processors gets: one per
// processor, at most 8 (starting a process costs little; a pass is bounded
// by the agents' own work, not by how many threads start them).
int AgentThreadsFor(long processors);

// Runs agents. Each job handed to Run() becomes one run of
// orvan::paths::kPrinterpoll with the arguments <name> <index>: first
// "<printerpoll path> \"<name>\" <index>" (no line end) is written to
// standard output; the program runs at niceness 10, in a process group of
// its own, with the queue's device URI in ORVAN_DEVICE_URI (when known) and
// its standard error discarded unless `debug`. Its report is read from its
// answer pipe, and `finished(job, end)` is called on an agent thread once
// it ended, could not start, or was killed at `deadline`. A program that
// cannot be started is said on standard error once until a start succeeds
// again.
//
// No thread is started per agent: each agent thread starts its share of the
// jobs and watches all of them at once (their answer pipes, their ends and
// their deadlines). Lives as long as the process.
class AgentRunner {
public:
    using Finished = std::function<void(const AgentJob&, const AgentEnd&)>;

    AgentRunner(bool debug, std::chrono::milliseconds deadline, Finished finished);
    AgentRunner(const AgentRunner&) = delete;
    AgentRunner& operator=(const AgentRunner&) = delete;
    ~AgentRunner();  // never while its threads run

    // Starts up to `threads` agent threads; false with errno set when none
    // could be started.
    bool Start(int threads);

    // Hands `jobs` to the agent threads, spread evenly (without any thread,
    // each is finished at once as not started). Called from one thread.
    void Run(std::vector<AgentJob> jobs);

    class Thread;  // one agent thread's loop (Agents.cpp)

private:
    bool debug_;
    std::chrono::milliseconds deadline_;
    Finished finished_;
    std::vector<std::unique_ptr<Thread>> threads_;
    std::size_t next_ = 0;  // the thread the next job goes to
};

}  // namespace orvan::monwickd
