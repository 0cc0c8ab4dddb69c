// monwickd's agents.
#include "service/monwickd/Agents.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/ChildProcess.h"
#include "common/WriteAll.h"
#include "orvan_paths.h"

namespace orvan::monwickd {
namespace {

// Set while the last attempt to start the agent failed, so that a missing
// program is reported once rather than on every poll.
std::atomic<bool> agentStartFailing{false};

// An agent thread only formats a line, starts a process and waits: a small
// stack of its own instead of the default 8 MiB keeps many of them light.
// Sanitizer builds need more room per frame.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVAN_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ORVAN_SANITIZED_BUILD)
constexpr std::size_t kAgentThreadStackBytes = 1024 * 1024;
#else
constexpr std::size_t kAgentThreadStackBytes = std::size_t{128} * 1024;
#endif

// Agents are background work: each runs at this niceness, below cupsd
// (which the agents and the walks ask) and the desktop.
constexpr int kAgentNiceness = 10;
// A report is one short line.
constexpr std::size_t kReportLimit = 64;

std::atomic<bool> nicenessFailureReported{false};

// Lowers the calling thread's priority to the agents' niceness; the first
// failure of the process (a system call filter without setpriority, or a
// niceness above 10 without the right to lower it) is said once on standard
// error, and the agents then run at the daemon's own priority.
void LowerAgentPriority() {
    // On Linux the niceness belongs to the thread, and the agent inherits it.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAgentNiceness) == 0) return;
    const int error = errno;
    if (nicenessFailureReported.exchange(true)) return;
    WriteAll(STDERR_FILENO, std::string("[monwickd] querystatus() cannot run ") +
                                paths::kPrinterpoll + " at niceness " +
                                std::to_string(kAgentNiceness) + ": " + std::strerror(error) +
                                "\n");
}

void ReportStartFailure(int error) {
    if (agentStartFailing.exchange(true)) return;
    WriteAll(STDERR_FILENO, std::string("[monwickd] querystatus() cannot start ") +
                                paths::kPrinterpoll + ": " + std::strerror(error) + "\n");
}

struct ThreadArgs {
    AgentJob job;
    bool debug;
    std::chrono::seconds deadline;
    std::function<void(const AgentJob&, const AgentEnd&)> finished;
};

void* AgentThreadMain(void* raw) {
    std::unique_ptr<ThreadArgs> args(static_cast<ThreadArgs*>(raw));
    const AgentEnd end = RunAgent(args->job, args->debug, args->deadline);
    args->finished(args->job, end);
    return nullptr;
}

}  // namespace

AgentEnd RunAgent(const AgentJob& job, bool debug, std::chrono::milliseconds deadline) {
    WriteAll(STDOUT_FILENO, std::string(paths::kPrinterpoll) + " \"" + job.name + "\" " +
                                std::to_string(job.index));
    LowerAgentPriority();
    SpawnOptions options;
    options.discardErrors = !debug;
    if (!job.deviceUri.empty()) options.environment.push_back("ORVAN_DEVICE_URI=" + job.deviceUri);
    const AnswerRun run = RunForAnswer({paths::kPrinterpoll, job.name, std::to_string(job.index)},
                                       options, deadline, kReportLimit);
    AgentEnd end;
    end.started = run.answer.started;
    if (!end.started) {
        ReportStartFailure(run.answer.startError);
        return end;
    }
    agentStartFailing.store(false);
    end.timedOut = run.killed;
    if (!run.killed && !run.answer.overflowed)
        end.report = runstate::DecodeAgentReport(run.answer.bytes);
    return end;
}

bool StartAgentThread(const AgentJob& job, bool debug, std::chrono::seconds deadline,
                      std::function<void(const AgentJob&, const AgentEnd&)> finished) {
    auto args = std::make_unique<ThreadArgs>(ThreadArgs{job, debug, deadline, std::move(finished)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kAgentThreadStackBytes);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, AgentThreadMain, args.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return false;
    }
    static_cast<void>(args.release());  // owned by the thread now
    return true;
}

}  // namespace orvan::monwickd
