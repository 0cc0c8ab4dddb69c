// monwickd's agents.
#include "service/monwickd/Agents.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "common/ChildProcess.h"
#include "common/ThreadSafety.h"
#include "common/WriteAll.h"
#include "orvan_paths.h"

namespace orvan::monwickd {
namespace {

constexpr int kMaxAgentThreads = 8;

// Set while the last attempt to start the agent failed, so that a missing
// program is reported once rather than on every poll.
std::atomic<bool> agentStartFailing{false};

// Agents are background work: each runs at this niceness, below cupsd
// (which the agents and the walks ask) and the desktop.
constexpr int kAgentNiceness = 10;
// A report is one short line.
constexpr std::size_t kReportLimit = 64;
// Without a descriptor for a child's end (kernels before 5.3), the agent
// thread looks for ended children this often.
constexpr int kReapLookMilliseconds = 10;
// An agent thread wakes at least this often (its deadlines are far shorter).
constexpr long kLongestWaitMilliseconds = 60'000;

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

// An epoll tag: which agent (its number) and which of its descriptors.
constexpr std::uint64_t kWakeTag = 0;
std::uint64_t AnswerTag(std::uint64_t agent) {
    return agent << 1;
}
std::uint64_t EndTag(std::uint64_t agent) {
    return (agent << 1) | 1;
}

}  // namespace

int AgentThreadsFor(long processors) {
    return static_cast<int>(std::clamp<long>(processors, 1, kMaxAgentThreads));
}

// One agent thread: its inbox of jobs (woken through an eventfd) and the
// agents it started, watched with one epoll set.
class AgentRunner::Thread {
public:
    explicit Thread(const AgentRunner& runner) : runner_(runner) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Only a thread that never started is destroyed (the runner's threads
    // run as long as the process).
    ~Thread() {
        if (wake_ != -1) close(wake_);
        if (epoll_ != -1) close(epoll_);
    }

    // The eventfd, the epoll set and the thread; false with errno set.
    bool Start() {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (wake_ == -1 || epoll_ == -1 || !Watch(wake_, kWakeTag)) return false;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int error = pthread_create(&thread, &attributes, &Thread::Main, this);
        pthread_attr_destroy(&attributes);
        errno = error;
        return error == 0;
    }

    void Hand(std::vector<AgentJob> jobs) ORVAN_EXCLUDES(mutex_) {
        {
            MutexLock hold(mutex_);
            for (AgentJob& job : jobs) inbox_.push_back(std::move(job));
        }
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then the thread wakes anyway.
        static_cast<void>(write(wake_, &one, sizeof one));
    }

private:
    struct Running {
        AgentJob job;
        AnswerChild child;
        Clock::time_point deadline;
        ChildOutput answer;
        bool ended = false;
    };

    static void* Main(void* self) {
        static_cast<Thread*>(self)->Loop();
        return nullptr;
    }

    bool Watch(int fd, std::uint64_t tag) const {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    void Loop() {
        LowerAgentPriority();
        epoll_event events[64];
        for (;;) {
            const int ready = epoll_wait(epoll_, events, 64, WaitMilliseconds(Clock::now()));
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u64 == kWakeTag) {
                    TakeJobs();
                } else {
                    OnReady(events[i].data.u64);
                }
            }
            LookForEndsWithoutDescriptor();
            FinishEnded();
            KillOverdue(Clock::now());
        }
    }

    // Until the nearest deadline (-1: none), or the next look for children
    // that have no end descriptor.
    int WaitMilliseconds(Clock::time_point now) const {
        if (running_.empty()) return -1;
        auto nearest = Clock::time_point::max();
        bool looking = false;
        for (const auto& [number, agent] : running_) {
            nearest = std::min(nearest, agent.deadline);
            looking = looking || agent.child.ended == -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
        const long wait = std::clamp<long>(static_cast<long>(left), 0, kLongestWaitMilliseconds);
        return static_cast<int>(looking ? std::min<long>(wait, kReapLookMilliseconds) : wait);
    }

    void TakeJobs() ORVAN_EXCLUDES(mutex_) {
        std::uint64_t count = 0;
        static_cast<void>(read(wake_, &count, sizeof count));
        std::vector<AgentJob> jobs;
        {
            MutexLock hold(mutex_);
            jobs.swap(inbox_);
        }
        for (AgentJob& job : jobs) StartAgent(std::move(job));
    }

    void StartAgent(AgentJob job) {
        WriteAll(STDOUT_FILENO, std::string(paths::kPrinterpoll) + " \"" + job.name + "\" " +
                                    std::to_string(job.index));
        SpawnOptions options;
        options.discardErrors = !runner_.debug_;
        if (!job.deviceUri.empty())
            options.environment.push_back("ORVAN_DEVICE_URI=" + job.deviceUri);
        Running agent;
        agent.deadline = Clock::now() + runner_.deadline_;
        const int error = StartForAnswer({paths::kPrinterpoll, job.name, std::to_string(job.index)},
                                         options, &agent.child);
        if (error != 0) {
            ReportStartFailure(error);
            AgentEnd notStarted;
            notStarted.started = false;
            runner_.finished_(job, notStarted);
            return;
        }
        agentStartFailing.store(false);
        agent.job = std::move(job);
        const std::uint64_t number = ++lastNumber_;
        Watch(agent.child.answer, AnswerTag(number));
        if (agent.child.ended != -1) Watch(agent.child.ended, EndTag(number));
        running_.emplace(number, std::move(agent));
    }

    void OnReady(std::uint64_t tag) {
        const auto found = running_.find(tag >> 1);
        if (found == running_.end()) return;
        Running& agent = found->second;
        if ((tag & 1) != 0) {
            agent.ended = Reaped(agent.child);
        } else if (agent.child.answer != -1 &&
                   !ReadAnswerNow(agent.child.answer, kReportLimit, &agent.answer)) {
            // Over (its end, or too long): no more to read.
            close(agent.child.answer);
            agent.child.answer = -1;
        }
    }

    // Whether `child` ended (and is reaped now). Its wait status is not
    // looked at: its report says how the poll went.
    static bool Reaped(const AnswerChild& child) {
        int status = 0;
        return ReapAnswerChild(child, &status);
    }

    void LookForEndsWithoutDescriptor() {
        for (auto& [number, agent] : running_) {
            if (agent.child.ended == -1 && !agent.ended) agent.ended = Reaped(agent.child);
        }
    }

    // Reports every agent that ended, with what it wrote before it did.
    void FinishEnded() {
        for (auto agent = running_.begin(); agent != running_.end();) {
            if (!agent->second.ended) {
                ++agent;
                continue;
            }
            Running& done = agent->second;
            if (done.child.answer != -1)
                ReadAnswerNow(done.child.answer, kReportLimit, &done.answer);
            CloseAnswerChild(&done.child);
            AgentEnd end;
            if (!done.answer.overflowed)
                end.report = runstate::DecodeAgentReport(done.answer.bytes);
            const AgentJob job = std::move(done.job);
            agent = running_.erase(agent);
            runner_.finished_(job, end);
        }
    }

    void KillOverdue(Clock::time_point now) {
        for (auto agent = running_.begin(); agent != running_.end();) {
            if (agent->second.deadline > now) {
                ++agent;
                continue;
            }
            KillAnswerChild(agent->second.child);
            CloseAnswerChild(&agent->second.child);
            AgentEnd end;
            end.timedOut = true;
            const AgentJob job = std::move(agent->second.job);
            agent = running_.erase(agent);
            runner_.finished_(job, end);
        }
    }

    const AgentRunner& runner_;
    int wake_ = -1;
    int epoll_ = -1;
    Mutex mutex_;
    std::vector<AgentJob> inbox_ ORVAN_GUARDED_BY(mutex_);
    // Only the thread itself touches what follows.
    std::map<std::uint64_t, Running> running_;
    std::uint64_t lastNumber_ = 0;
};

AgentRunner::AgentRunner(bool debug, std::chrono::milliseconds deadline, Finished finished)
    : debug_(debug), deadline_(deadline), finished_(std::move(finished)) {}

AgentRunner::~AgentRunner() = default;

bool AgentRunner::Start(int threads) {
    int error = 0;
    for (int i = 0; i < threads; ++i) {
        auto thread = std::make_unique<Thread>(*this);
        if (!thread->Start()) {
            error = errno;
            break;  // its descriptors stay open: the runner lives as long as the process
        }
        threads_.push_back(std::move(thread));
    }
    errno = error;
    return !threads_.empty();
}

void AgentRunner::Run(std::vector<AgentJob> jobs) {
    if (threads_.empty()) {
        AgentEnd notStarted;
        notStarted.started = false;
        for (const AgentJob& job : jobs) finished_(job, notStarted);
        return;
    }
    std::vector<std::vector<AgentJob>> shares(threads_.size());
    for (AgentJob& job : jobs) shares[next_++ % shares.size()].push_back(std::move(job));
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (!shares[i].empty()) threads_[i]->Hand(std::move(shares[i]));
    }
}

}  // namespace orvan::monwickd
