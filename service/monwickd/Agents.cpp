// monwickd's agent threads.
#include "service/monwickd/Agents.h"

#include <pthread.h>
#include <signal.h>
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

namespace orvan::monwick {
namespace {

// Set while the last attempt to start the agent failed, so that a missing
// program is reported once rather than on every pass.
std::atomic<bool> agentStartFailing{false};

// An agent thread only formats a line, starts a process (posix_spawn runs
// the child on a stack of its own) and waits: a small stack of its own
// instead of the default 8 MiB keeps 255 of them light. Sanitizer builds
// need more room per frame.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVAN_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ORVAN_SANITIZED_BUILD)
constexpr std::size_t kAgentThreadStackBytes = 1024 * 1024;
#else
constexpr std::size_t kAgentThreadStackBytes = 128 * 1024;
#endif

struct QueryThreadArgs {
    PolledList* list;
    AgentJob job;
};

// Agents are background work: each runs at this niceness, below cupsd
// (which every agent and every rebuild of the list asks) and the desktop.
constexpr int kAgentNiceness = 10;

// Set once the failure to lower an agent's priority has been reported.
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

// Starts the agent for `job`; returns 0 or an errno.
int SpawnAgent(const AgentJob& job, pid_t* pid) {
    LowerAgentPriority();
    return SpawnProgram({paths::kPrinterpoll, job.name, std::to_string(job.index)}, pid);
}

void ReportStartFailure(int error) {
    if (agentStartFailing.exchange(true)) return;
    WriteAll(STDERR_FILENO, std::string("[monwickd] querystatus() cannot start ") +
                                paths::kPrinterpoll + ": " + std::strerror(error) + "\n");
}

void* QueryThreadMain(void* raw) {
    std::unique_ptr<QueryThreadArgs> args(static_cast<QueryThreadArgs*>(raw));
    querystatus(*args->list, args->job);
    return nullptr;
}

}  // namespace

void querystatus(PolledList& list, const AgentJob& job) {
    WriteAll(STDOUT_FILENO, std::string(paths::kPrinterpoll) + " \"" + job.name + "\" " +
                                std::to_string(job.index));
    pid_t pid = -1;
    const int error = SpawnAgent(job, &pid);
    if (error == 0) {
        agentStartFailing.store(false);
        WaitForChild(pid);
    } else {
        ReportStartFailure(error);
    }
    list.Release(job.index);
}

bool StartQueryThread(PolledList& list, AgentJob job) {
    auto args = std::make_unique<QueryThreadArgs>(QueryThreadArgs{&list, std::move(job)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kAgentThreadStackBytes);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, QueryThreadMain, args.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return false;
    }
    args.release();  // owned by the thread now
    return true;
}

}  // namespace orvan::monwick
