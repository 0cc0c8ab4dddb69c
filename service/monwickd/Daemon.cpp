// monwickd's polling loop and watcher.
#include "service/monwickd/Daemon.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "service/monwickd/Agents.h"
#include "service/monwickd/LockFile.h"
#include "service/monwickd/Signals.h"

namespace orvan::monwick {
namespace {

void SleepOneTick() {
    timespec left{0, kTickMilliseconds * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void* WatcherMain(void* state) {
    refrash(*static_cast<DaemonState*>(state));
    return nullptr;
}

}  // namespace

void refrash(DaemonState& state) {
    // The list segment stays attached for the life of the watcher.
    const store::Attachment listSegment(store::SystemVSegments(), store::SegmentId::kList,
                                        {nullptr, nullptr, nullptr});
    const store::PrinterListEntry* header = listSegment.readEntry(0);
    if (header == nullptr) return;
    // The interval is stored once per reading (a value below 1 goes straight
    // to 1.0), so the main thread never sees a passing value below 1.
    std::optional<double> previous;
    for (;;) {
        // refreshInterval of entry 0, read in place (a packed member, read by
        // value). The segment is shared with every user: any value is possible.
        const float reading = static_cast<float>(header->refreshInterval);
        if (previous && static_cast<double>(reading) == *previous) {
            state.interval.store(reading);
        } else if (reading < 1.0f) {
            state.interval.store(1.0f);
            findSupported(state.list);
            state.reflesed.store(1);
            previous = 1.0;
        } else {
            state.interval.store(reading);
            previous = std::trunc(static_cast<double>(reading));
        }
        SleepOneTick();
    }
}

bool StartWatcher(DaemonState& state) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, WatcherMain, &state);
    pthread_attr_destroy(&attributes);
    if (error != 0) errno = error;
    return error == 0;
}

void RunPollingPass(DaemonState& state) {
    RefreshLocalTimeOffset();
    for (AgentJob& job : state.list.ClaimIdle()) {
        const int index = job.index;
        if (!StartQueryThread(state.list, std::move(job))) {
            std::perror("[monwickd] main() error on quering threading\n");
            state.list.Release(index);
        }
    }
    if (state.interval.load() < 1.0f) {
        state.interval.store(1.0f);
        findSupported(state.list);
    }
}

void WaitForNextPass(DaemonState& state) {
    const float snapshot = state.interval.load();
    for (double countdown = snapshot; countdown >= 0; countdown -= 0.25) {
        if (state.interval.load() != snapshot || state.reflesed.load() == 1) {
            state.reflesed.store(0);
            return;
        }
        SleepOneTick();
    }
}

int RunMonwickd() {
    InstallSignalHandlers();
    // Lives as long as the process: detached threads refer to it.
    static DaemonState state;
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
    if (!StartWatcher(state)) std::perror("[monwickd] main() error on print status threading\n");
    for (;;) {
        RunPollingPass(state);
        WaitForNextPass(state);
    }
}

}  // namespace orvan::monwick
