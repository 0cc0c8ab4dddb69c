// monwickd's main loop, its store watcher and its run state file.
#include "service/monwickd/Daemon.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "orvan_paths.h"
#include "service/monwickd/Agents.h"
#include "service/monwickd/CupsEvents.h"
#include "service/monwickd/LockFile.h"
#include "service/monwickd/QueueWalk.h"
#include "service/monwickd/Signals.h"
#include "service/monwickd/StoreSegments.h"

namespace orvan::monwickd {
namespace {

using namespace std::chrono_literals;

// CUPS's events come in bursts (lpadmin makes several): one walk for each.
constexpr auto kWalkCoalesce = 500ms;
// A walk that failed is tried again after this.
constexpr auto kWalkRetry = 30s;
constexpr auto kStateWriteSpacing = 1s;
constexpr auto kHeartbeat = std::chrono::seconds(runstate::kHeartbeatSeconds);

void Say(const std::string& line) {
    std::fprintf(stderr, "[monwickd] %s\n", line.c_str());
}

std::time_t WallNow() {
    return std::time(nullptr);
}

// What only the main thread keeps between steps.
struct MainLoop {
    Clock::time_point lastWalk;
    Clock::time_point lastStateWrite;
    // The two failure texts are kept so that a failure repeating with the same words is said once;
    // a success clears them, and the same failure is then said again.
    std::string lastWalkFailure;
    std::string lastStateWriteFailure;
    bool listedOnce = false;
};

// Handed out without a lock, so it may be used only from RunMainStep and what that calls on the
// main thread, never from a handler or an agent's end.
MainLoop& Loop() {
    static MainLoop loop;
    return loop;
}

void RequestWalk(DaemonState& state, WalkReason reason, Clock::time_point notBefore)
    ORVAN_REQUIRES(state.mutex) {
    // The earliest request wins and brings its reason along. Events at 0, 100 and 200 ms, each
    // asking for a walk 500 ms later, give one walk at 500 ms, so a steady stream of events cannot
    // put it off. A retry 30 s away gives way to such an event.
    if (!state.walkWanted || notBefore < state.walkNotBefore) {
        state.walkNotBefore = notBefore;
        state.walkReason = reason;
    }
    state.walkWanted = true;
    state.Notify();
}

void SayListChange(const ListChange& change, const DaemonState& state, int count, int interval) {
    MainLoop& loop = Loop();
    // The first successful walk would name every queue as added; one line with the count stands
    // for them all.
    if (!loop.listedOnce) {
        loop.listedOnce = true;
        Say("polling " + std::to_string(count) + " ORVAN queue" + (count == 1 ? "" : "s") +
            " every " + std::to_string(interval) + " s");
        return;
    }
    (void)state;
    for (const std::string& name : change.added) Say("queue added: " + name);
    for (const std::string& name : change.removed) Say("queue removed: " + name);
}

void MarkPrintSystem(DaemonState& state, bool reachable, const std::string& why)
    ORVAN_REQUIRES(state.mutex) {
    // Nothing to do when the state is the same and, while unreachable, the reason is too. A new
    // reason during an outage goes on to update the error for the run state file, but is not said
    // again and leaves the start of the outage as it was.
    if (reachable == state.printSystemReachable && (reachable || why == state.printSystemError))
        return;
    if (reachable) {
        Say("the print system answers again");
    } else if (state.printSystemReachable) {
        Say(why + "; the queues and their last readings are kept");
        state.printSystemDownSince = WallNow();
    }
    state.printSystemReachable = reachable;
    state.printSystemError = reachable ? "" : why;
    state.stateChanged = true;
}

// A walk, when one is wanted and due.
void WalkIfDue(DaemonState& state, Clock::time_point now) ORVAN_EXCLUDES(state.mutex) {
    WalkReason reason;
    {
        // The request is taken under the lock, but the walk runs without it: it waits for another
        // process, and agent ends, CUPS events and the store watcher need the mutex meanwhile.
        MutexLock hold(state.mutex);
        if (!state.walkWanted || now < state.walkNotBefore) return;
        // Cleared before the walk rather than after it, so that a change reported while the walk
        // runs asks for another one instead of being lost.
        state.walkWanted = false;
        reason = state.walkReason;
        // Only walks asked for through the store count here; FollowStoredInterval spaces the next
        // such request from this time.
        if (reason == WalkReason::kStoreRequest) state.lastStoreWalk = now;
    }
    MainLoop& loop = Loop();
    // Set for failed walks too: the periodic walk is counted from the start of the last attempt,
    // and the retry below comes on its own schedule.
    loop.lastWalk = now;
    const WalkResult result = WalkQueues(state.ppds, paths::kFindSupported, kWalkTimeout);
    if (!result.answer) {
        if (result.why != loop.lastWalkFailure)
            Say("findSupported() cannot list the queues: " + result.why + "; the list is kept");
        loop.lastWalkFailure = result.why;
        MutexLock hold(state.mutex);
        if (result.printSystemUnreachable) MarkPrintSystem(state, false, result.why);
        // If a request with an earlier time arrived during the walk, RequestWalk keeps that one
        // and the retry is dropped.
        RequestWalk(state, WalkReason::kRetry, Clock::now() + kWalkRetry);
        return;
    }
    loop.lastWalkFailure.clear();
    const std::vector<SupportedQueue>& queues = result.answer->queues;
    ListChange change;
    int count = 0;
    int interval = 0;
    {
        MutexLock hold(state.mutex);
        change = ListQueues(state.list, queues, Clock::now(), stderr);
        count = state.list.count();
        interval = state.interval;
        // An answer proves that the print system can be asked, so this ends an outage whether a
        // walk or the watch noticed it.
        MarkPrintSystem(state, true, "");
        state.stateChanged = true;
    }
    // From here on the work is done without the mutex, from the walk's own answer and the values
    // copied out above.
    SayListChange(change, state, count, interval);
    PublishQueueList(store::SystemVSegments(), queues);
    if (state.upkeep != nullptr) state.upkeep->Listed(queues);
}

// Called on an agent thread, several of which may be here at once; the mutex guards the list, and
// what follows it uses only this call's own values and upkeep, which is settled before the agents
// start.
void OnAgentEnd(DaemonState& state, const AgentJob& job, const AgentEnd& end)
    ORVAN_EXCLUDES(state.mutex) {
    AgentEvent event;
    {
        MutexLock hold(state.mutex);
        event =
            state.list.Finish(job, end.report, end.timedOut, end.started, WallNow(), Clock::now());
        state.stateChanged = true;
        // The ended agent leaves room for another, so the main loop must wake: with all agents
        // busy it does not wait for the next due time.
        state.Notify();
    }
    // Other outcomes, a timeout or a missing report carry no reading, so upkeep hears nothing of
    // them.
    const bool reading =
        end.report && (end.report->outcome == runstate::Outcome::kPublished ||
                       end.report->outcome == runstate::Outcome::kMarkedUnreadable);
    if (reading && state.upkeep != nullptr)
        state.upkeep->Reading(job.name, ReadingOf(end.report->statusCode, end.report->tonerByte));
    switch (event) {
        case AgentEvent::kStoppedAnswering:
            Say(job.name + ": the printer does not answer");
            break;
        case AgentEvent::kAnswersAgain:
            Say(job.name + ": the printer answers again");
            break;
        case AgentEvent::kOverran:
            Say(job.name + ": its status agent did not finish in time and was stopped");
            break;
        case AgentEvent::kNone:
            break;
    }
}

void StartDueAgents(DaemonState& state, Clock::time_point now) ORVAN_EXCLUDES(state.mutex) {
    std::vector<AgentJob> jobs;
    {
        MutexLock hold(state.mutex);
        // With a limit of 8 and 6 agents running, at most 2 jobs are claimed. Queues that are due
        // but not claimed wait until an agent ends and the loop comes round again.
        const int room = state.settings.maxAgents - state.list.running();
        if (room > 0) jobs = state.list.ClaimDue(now, std::chrono::seconds(state.interval), room);
    }
    // Handed over after the mutex is released: a runner without threads calls OnAgentEnd from
    // within Run, and that takes the same mutex.
    if (!jobs.empty()) state.agents->Run(std::move(jobs));
}

runstate::ServiceState Snapshot(const DaemonState& state) ORVAN_REQUIRES(state.mutex) {
    // Taken at the first snapshot and kept, so that every later state file gives the same start
    // time.
    static const std::time_t started = WallNow();
    runstate::ServiceState snapshot;
    snapshot.pid = getpid();
    snapshot.started = started;
    snapshot.heartbeat = WallNow();
    snapshot.intervalSeconds = state.interval;
    snapshot.printSystemReachable = state.printSystemReachable;
    snapshot.printSystemDownSince = state.printSystemDownSince;
    snapshot.printSystemError = state.printSystemError;
    snapshot.storeProblem = state.storeProblem;
    for (const PolledPrinter& printer : state.list.printers())
        snapshot.queues.push_back(printer.record);
    return snapshot;
}

// The run state file, when it is behind (at most once a second) or its
// heartbeat is due. Returns when it will be due next.
Clock::time_point WriteRunStateIfDue(DaemonState& state, const std::string& path,
                                     Clock::time_point now) ORVAN_EXCLUDES(state.mutex) {
    MainLoop& loop = Loop();
    runstate::ServiceState snapshot;
    {
        MutexLock hold(state.mutex);
        const auto sinceWrite = now - loop.lastStateWrite;
        // After a write at 100.0 s, a change at 100.3 s is not written yet: the step returns 101.0
        // s as the time to come back. Without a change it returns the time of the next heartbeat.
        if (sinceWrite < kHeartbeat && !(state.stateChanged && sinceWrite >= kStateWriteSpacing))
            return state.stateChanged ? loop.lastStateWrite + kStateWriteSpacing
                                      : loop.lastStateWrite + kHeartbeat;
        snapshot = Snapshot(state);
        // Cleared under the same lock as the snapshot, so a change made while the file is being
        // written sets it again and gets a write of its own.
        state.stateChanged = false;
    }
    // Counted from the attempt, whether or not it succeeds, so that a failing write is not tried
    // on every step.
    loop.lastStateWrite = now;
    std::string why;
    if (!runstate::Write(path, snapshot, &why)) {
        if (why != loop.lastStateWriteFailure) Say(why);
    } else {
        why.clear();
    }
    loop.lastStateWriteFailure = why;
    return now + kStateWriteSpacing;
}

void SleepOneTick() {
    // nanosleep puts the time still left back into the same variable, so a signal does not
    // lengthen the tick.
    timespec left{0, kTickMilliseconds * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// Gives a function on DaemonState the signature pthread_create wants; the body is a template
// argument because the one pointer argument is taken by the state.
template <void (*Body)(DaemonState&)>
void* ThreadMain(void* state) {
    Body(*static_cast<DaemonState*>(state));
    return nullptr;
}

bool StartDetached(void* (*body)(void*), DaemonState& state) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, body, &state);
    pthread_attr_destroy(&attributes);
    if (error != 0) errno = error;
    return error == 0;
}

// SIGHUP (systemctl reload) asks for a walk at once. The signal is blocked
// in every thread (RunMonwickd blocks it before any starts) and taken here.
void FollowReloads(DaemonState& state) {
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    for (;;) {
        int signal = 0;
        // sigwait takes the pending signal without running a handler, so the code after it may
        // lock the mutex like any other thread code.
        if (sigwait(&hangup, &signal) != 0) return;
        MutexLock hold(state.mutex);
        RequestWalk(state, WalkReason::kPeriodic, Clock::now());
    }
}

CupsEventHandlers CupsHandlers(DaemonState& state) {
    CupsEventHandlers handlers;
    handlers.changed = [&state] {
        MutexLock hold(state.mutex);
        RequestWalk(state, WalkReason::kCupsChanged, Clock::now() + kWalkCoalesce);
    };
    // No walk is asked for here: the watch says "changed" after "restarted", and that brings it.
    handlers.restarted = [&state] {
        if (state.upkeep != nullptr) state.upkeep->PrintSystemStarted();
    };
    handlers.unreachable = [&state](const std::string& why) {
        MutexLock hold(state.mutex);
        MarkPrintSystem(state, false, why);
        // MarkPrintSystem does not wake the main loop itself; without this the outage would reach
        // the run state file only at the loop's next wake-up.
        state.Notify();
    };
    handlers.watchFailed = [](const std::string& why) {
        // Needs no lock, because this handler is called only from the single thread that runs the
        // watch.
        static std::string last;
        if (why != last)
            Say(std::string(paths::kFindSupported) + " --watch: " + why + "; restarted");
        last = why;
    };
    return handlers;
}

}  // namespace

void FollowStoredInterval(DaemonState& state, int reading, Clock::time_point now) {
    MutexLock hold(state.mutex);
    const int interval = EffectiveInterval(reading, state.settings);
    if (interval != state.interval) {
        state.interval = interval;
        // Without this, a queue would wait out its old interval first: going from 600 s to 30 s
        // could take up to ten minutes to show.
        state.list.DueAllNow(now);
        state.stateChanged = true;
        state.Notify();
    }
    // A reading below 1 asks for a new walk. When the spacing since the last such walk has already
    // passed, the time given lies in the past and the walk is due at once.
    if (reading < 1)
        RequestWalk(state, WalkReason::kStoreRequest, state.lastStoreWalk + kStoreRebuildSpacing);
}

void refrash(DaemonState& state) {
    // The list segment stays attached for the life of the watcher.
    const store::Attachment listSegment(store::SystemVSegments(), store::SegmentId::kList,
                                        {nullptr, nullptr, nullptr});
    const store::PrinterListEntry* header = listSegment.readEntry(0);
    if (header == nullptr) return;
    std::optional<std::int32_t> previous;
    for (;;) {
        // refreshInterval of entry 0, read in place (a packed member, read by
        // value). The segment is shared with every user: any value is possible.
        const std::int32_t reading = header->refreshInterval;
        if (!previous || reading != *previous) FollowStoredInterval(state, reading, Clock::now());
        // A reading below 1 is not remembered, so it counts as new on every tick while it stays
        // there. Readings of 30, 30, 0, 0, 30 call FollowStoredInterval for the first 30, both
        // zeros and the last 30.
        previous = reading < 1 ? std::optional<std::int32_t>() : reading;
        SleepOneTick();
    }
}

Clock::time_point RunMainStep(DaemonState& state, const std::string& runStatePath) {
    RefreshLocalTimeOffset();
    const Clock::time_point now = Clock::now();
    MainLoop& loop = Loop();
    {
        MutexLock hold(state.mutex);
        if (!state.walkWanted &&
            now - loop.lastWalk >= std::chrono::seconds(state.settings.relistSeconds))
            RequestWalk(state, WalkReason::kPeriodic, now);
    }
    WalkIfDue(state, now);
    // The clock is read again because the walk may have taken long; agents are claimed after it so
    // that they follow the new list.
    StartDueAgents(state, Clock::now());
    Clock::time_point until = WriteRunStateIfDue(state, runStatePath, Clock::now());
    MutexLock hold(state.mutex);
    if (state.walkWanted) until = std::min(until, state.walkNotBefore);
    until = std::min(until, loop.lastWalk + std::chrono::seconds(state.settings.relistSeconds));
    // The next due time counts only while there is room. With every agent slot taken, a queue
    // already due would make the loop spin without being able to start anything; OnAgentEnd wakes
    // it instead.
    if (state.list.running() < state.settings.maxAgents) {
        if (const auto due = state.list.NextDue()) until = std::min(until, *due);
    }
    return until;
}

int RunMonwickd(const DaemonSettings& settings) {
    InstallSignalHandlers();
    // Lives as long as the process: detached threads refer to it.
    static DaemonState* const state = new DaemonState(settings);
    // Must come before the marker and the store are touched, so that a second instance leaves
    // those of the running one alone.
    if (get_lock() == -1) {
        if (errno == EAGAIN) {
            std::fputs("Process already running!\n", stderr);
        } else {
            std::fprintf(stderr, "[monwickd] get_lock() %s: %s\n", paths::kInstanceLock,
                         std::strerror(errno));
        }
        return 1;
    }
    // The instance lock is ours: the marker is made afresh. Without it the
    // service still runs (the desktop tools judge by the instance lock).
    if (MakeRunningMarker() == -1) {
        std::fprintf(stderr, "[monwickd] get_lock() cannot make %s: %s\n", kLockPath,
                     std::strerror(errno));
    } else {
        MarkLockHeld(kLockPath);
    }
    // The agents' progress lines (standard output) reach the journal only
    // when debugging.
    if (settings.debug) dup2(STDERR_FILENO, STDOUT_FILENO);
    // A problem with the store does not stop the daemon; it is said here and passed on in the run
    // state file.
    const std::string storeProblem = ClaimStore();
    if (!storeProblem.empty()) Say(storeProblem);
    ScrubCommunities(store::SystemVSegments());
    PublishInterval(store::SystemVSegments(), settings.pollInterval);
    {
        MutexLock hold(state->mutex);
        state->storeProblem = storeProblem;
        state->interval = EffectiveInterval(settings.pollInterval, settings);
    }
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    // A new thread inherits the mask of the one that creates it, so this has to stand before the
    // upkeep, agent and watcher threads start; otherwise SIGHUP could be delivered to one of them
    // and not wait for FollowReloads.
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    if (settings.wrapQueues || settings.reportLevels)
        state->upkeep = new QueueUpkeep(UpkeepSettings{settings.wrapQueues, settings.reportLevels,
                                                       std::chrono::seconds(settings.reportSpacing),
                                                       paths::kQueueKeeper});
    if (state->upkeep != nullptr && !state->upkeep->Start()) {
        std::perror("[monwickd] main() cannot keep the queues' levels in CUPS");
        // Upkeep is optional: a null pointer turns it off wherever it is used. It is settled
        // before the agents and watchers start, which is why they read the pointer without the
        // mutex.
        delete state->upkeep;
        state->upkeep = nullptr;
    }
    state->agents = new AgentRunner(
        settings.debug, std::chrono::seconds(settings.agentDeadline),
        [](const AgentJob& job, const AgentEnd& end) { OnAgentEnd(*state, job, end); });
    // The only thread failure that ends the daemon, and only when not a single agent thread
    // started. Without the threads below it still polls, but does not follow reloads, the stored
    // interval or CUPS events.
    if (!state->agents->Start(AgentThreadsFor(UsableProcessors()))) {
        std::perror("[monwickd] main() error on quering threading");
        return 1;
    }
    if (!StartDetached(ThreadMain<FollowReloads>, *state))
        std::perror("[monwickd] main() cannot follow reloads");
    if (!StartDetached(ThreadMain<refrash>, *state))
        std::perror("[monwickd] main() error on print status threading\n");
    if (!StartCupsEvents(paths::kFindSupported, CupsHandlers(*state)))
        std::perror("[monwickd] main() cannot follow the print system's changes");
    for (;;) {
        std::uint64_t seen;
        {
            MutexLock hold(state->mutex);
            // Read before the step, not after it: if the count is 7 here and an agent ends during
            // the step, it no longer equals 7 below, and the next step runs at once instead of
            // sleeping through the event.
            seen = state->events;
        }
        const Clock::time_point until = RunMainStep(*state, paths::kRunState);
        MutexLock hold(state->mutex);
        // The loop goes back to waiting after a wake-up without an event; it leaves on a new event
        // or when the step's own next time has come.
        while (state->events == seen) {
            if (state->wake.wait_until(state->mutex, until) == std::cv_status::timeout) break;
        }
    }
}

}  // namespace orvan::monwickd
