// monwickd's main loop: it lists the supported queues (at start, when CUPS
// says they changed, when the status monitor asks through the store, and
// every few minutes besides), polls each one printer per interval with an
// agent of its own (a bounded number at once, each within a deadline), and
// records what it does in its run state file, which the status view reads.
//
// Threads: the main thread (walks, claiming due queues, the run state
// file); the store watcher `refrash` (the store's refresh interval every
// 250 ms); the CUPS watch (CupsEvents.h); one that takes SIGHUP (a reload:
// walk at once); the queue upkeep's (QueueUpkeep.h: wrapping by policy,
// level reports to CUPS); the agent threads (Agents.h: one per processor, at
// most 8, each starting and watching many agents). They share DaemonState
// under its mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/SupportedPrinters.h"
#include "common/ThreadSafety.h"
#include "service/monwickd/Agents.h"
#include "service/monwickd/PolledList.h"
#include "service/monwickd/QueueUpkeep.h"
#include "service/monwickd/Settings.h"
#include "service/runstate/RunState.h"

namespace orvan::monwickd {

inline constexpr int kTickMilliseconds = 250;

// Why the list is walked again.
enum class WalkReason { kStart, kCupsChanged, kStoreRequest, kPeriodic, kRetry };

struct DaemonState {
    explicit DaemonState(const DaemonSettings& daemonSettings) : settings(daemonSettings) {}

    const DaemonSettings settings;
    Mutex mutex;
    std::condition_variable_any wake;  // anything the main loop waits for
    PolledList list ORVAN_GUARDED_BY(mutex);
    int interval ORVAN_GUARDED_BY(mutex) = 0;  // seconds between two polls of a printer
    bool walkWanted ORVAN_GUARDED_BY(mutex) = true;
    WalkReason walkReason ORVAN_GUARDED_BY(mutex) = WalkReason::kStart;
    Clock::time_point walkNotBefore ORVAN_GUARDED_BY(mutex);
    Clock::time_point lastStoreWalk ORVAN_GUARDED_BY(mutex);
    bool printSystemReachable ORVAN_GUARDED_BY(mutex) = true;
    std::time_t printSystemDownSince ORVAN_GUARDED_BY(mutex) = 0;
    std::string printSystemError ORVAN_GUARDED_BY(mutex);
    std::string storeProblem ORVAN_GUARDED_BY(mutex);
    bool stateChanged ORVAN_GUARDED_BY(mutex) = true;  // the run state file is behind
    std::uint64_t events ORVAN_GUARDED_BY(mutex) = 0;  // counts what should wake the main loop
    PpdProductCache ppds;                              // locks itself
    QueueUpkeep* upkeep = nullptr;                     // locks itself; none in some tests
    AgentRunner* agents = nullptr;                     // locks itself; set before the main loop

    // Wakes the main loop (with the mutex held).
    void Notify() ORVAN_REQUIRES(mutex) {
        ++events;
        wake.notify_all();
    }
};

// What the store's refresh interval `reading` asks of the daemon: a new
// interval (EffectiveInterval) and, below 1, a walk no sooner than
// kStoreRebuildSpacing after the last one the store asked for. Sets the
// interval, and makes every idle queue due when it changed.
void FollowStoredInterval(DaemonState& state, int reading, Clock::time_point now)
    ORVAN_EXCLUDES(state.mutex);

// The watcher: attaches the list segment (kept attached; on failure returns
// at once) and every 250 ms hands entry 0's refreshInterval to
// FollowStoredInterval when it differs from the previous reading (the first
// always does; after a value below 1 the next reading counts as new again,
// so that a stored 0 keeps asking, as often as the spacing allows).
void refrash(DaemonState& state);

// One step of the main loop: a walk when one is due, then agents for every
// due queue the cap allows, then the run state file when it is behind (at
// most once a second) or its heartbeat is due. Returns when to come back at
// the latest.
Clock::time_point RunMainStep(DaemonState& state, const std::string& runStatePath)
    ORVAN_EXCLUDES(state.mutex);

// monwickd's whole run: signal handlers, the lock (on failure writes
// "Process already running!\n" to standard error and returns 1), the
// store, the watchers, then the main loop until SIGTERM or SIGINT ends the
// process.
int RunMonwickd(const DaemonSettings& settings);

}  // namespace orvan::monwickd
