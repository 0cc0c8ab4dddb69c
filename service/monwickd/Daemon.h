// monwickd's two long-lived threads: the main polling loop and the watcher
// `refrash` that follows the store's refreshInterval.
#pragma once

#include <atomic>
#include <cstdint>

#include "service/monwickd/PolledList.h"

namespace orvan::monwick {

inline constexpr int kTickMilliseconds = 250;
inline constexpr float kStartInterval = 5.0f;

// State shared by the main thread, the watcher and the agent threads. It
// must live as long as the process (detached agent threads refer to it).
struct DaemonState {
    std::atomic<float> interval{kStartInterval};  // seconds between passes
    std::atomic<std::int32_t> reflesed{0};        // 1: the watcher rebuilt the list
    PolledList list;
};

// Starts the watcher thread running refrash(state), detached. Returns false
// with errno set when it cannot be started.
bool StartWatcher(DaemonState& state);

// The watcher: attaches the list segment (kept attached; on failure returns
// at once, the interval unchanged) and every 250 ms reads entry 0's
// refreshInterval into the interval. When the reading differs from the
// previous one (the first always does) and is below 1, the interval becomes
// 1.0, the list is rebuilt and reflesed is raised; the previous value is
// then the integer part of the interval. Never returns otherwise.
void refrash(DaemonState& state);

// One polling pass: one agent thread per idle listed queue (a thread that
// cannot be started is reported with perror and its busy flag cleared), then
// a rebuild when the interval is below 1 (the interval becomes 1.0).
void RunPollingPass(DaemonState& state);

// The wait between passes: about interval + 0.25 s in 250 ms sleeps, ended
// early (clearing reflesed) when the interval changes or reflesed is 1.
void WaitForNextPass(DaemonState& state);

// monwickd's whole run: signal handlers, the lock (on failure writes
// "Process already running!\n" to standard error and returns 1), the
// watcher, then polling passes until SIGTERM ends the process.
int RunMonwickd();

}  // namespace orvan::monwick
