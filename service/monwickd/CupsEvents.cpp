// monwickd's ear on CUPS.
#include "service/monwickd/CupsEvents.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/ChildProcess.h"

namespace orvan::monwickd {
namespace {

// A line longer than this is no line of the watch's.
constexpr std::size_t kMaxLine = 4096;
constexpr auto kFirstRetry = std::chrono::seconds(2);
constexpr auto kLastRetry = std::chrono::seconds(60);
// A watch that ran this long was working: the next failure starts the
// back-off afresh.
constexpr auto kHealthyRun = std::chrono::seconds(60);

// The thread's own copy of what StartCupsEvents was given. It crosses pthread_create as a raw
// pointer, and WatchThreadMain takes ownership of it.
struct Watch {
    std::string program;
    CupsEventHandlers handlers;
};

// Reads the watch's lines from `fd` until it closes its output. Returns why
// it ended, for the journal.
std::string ReadLines(int fd, const CupsEventHandlers& handlers) {
    std::string pending;
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return n == 0 ? "it ended" : std::string("cannot read it: ") + std::strerror(errno);
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may bring part of a line or several lines: "changed", a line end and "unrea"
        // dispatch "changed" and leave "unrea" pending for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            DispatchCupsEvent(pending.substr(0, end), handlers);
            pending.erase(0, end + 1);
        }
        // No line end is left in pending here, so this measures one unfinished line; dropping it
        // keeps the buffer from growing without bound.
        if (pending.size() > kMaxLine) pending.clear();
    }
}

void RunWatches(const Watch& watch) {
    auto retry = kFirstRetry;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int output = -1;
        std::string why;
        if (const int error = SpawnReading({watch.program, "--watch"}, &pid, &output); error != 0) {
            why = std::string("cannot start it: ") + std::strerror(error);
        } else {
            why = ReadLines(output, watch.handlers);
            close(output);
            // Reading can also end on a read error while the program still runs, so it is told to
            // stop before the thread waits for it.
            kill(pid, SIGTERM);
            WaitForChild(pid);
        }
        // Quick failures wait 2, 4, 8, 16, 32 and then 60 s each time. The test comes before the
        // sleep, so a run of a minute or more is followed by a 2 s wait again.
        if (std::chrono::steady_clock::now() - started >= kHealthyRun) retry = kFirstRetry;
        watch.handlers.watchFailed(why);
        std::this_thread::sleep_for(retry);
        retry = std::min<std::chrono::seconds>(retry * 2, kLastRetry);
    }
}

void* WatchThreadMain(void* raw) {
    std::unique_ptr<Watch> watch(static_cast<Watch*>(raw));
    RunWatches(*watch);
    return nullptr;
}

}  // namespace

void DispatchCupsEvent(const std::string& line, const CupsEventHandlers& handlers) {
    if (line == "changed") {
        handlers.changed();
    } else if (line == "restarted") {
        // The one handler that may be left empty; calling an empty std::function throws, so the
        // others must be set.
        if (handlers.restarted) handlers.restarted();
    } else if (line.rfind("unreachable ", 0) == 0 && line.size() > 12) {
        // The prefix with its space is 12 characters: "unreachable timed out" passes on "timed
        // out".
        handlers.unreachable(line.substr(12));
    }
}

bool StartCupsEvents(const std::string& program, CupsEventHandlers handlers) {
    auto watch = std::make_unique<Watch>(Watch{program, std::move(handlers)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, WatchThreadMain, watch.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return false;
    }
    // From here the thread owns the Watch; had pthread_create failed, the unique_ptr would have
    // freed it.
    static_cast<void>(watch.release());
    return true;
}

}  // namespace orvan::monwickd
