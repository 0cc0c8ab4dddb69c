// monwickd's upkeep of its queues in CUPS.
#include "service/monwickd/QueueUpkeep.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ChildProcess.h"
#include "common/QueueKeeperAnswer.h"
#include "common/WrappedUri.h"
#include "status/PrinterStatus.h"

namespace orvan::monwickd {
namespace {

using namespace std::chrono_literals;

// A queue with a job in progress is asked again after this.
constexpr auto kBusyRetry = 30s;
// cupsd saves a changed queue within its DirtyCleanInterval (30 s).
constexpr auto kNotSavedRetry = 5s;
constexpr auto kFailureRetry = 60s;
// A queue left alone is looked at again this often (orvan-setup wrap may
// have taken it back meanwhile, or the file been edited).
constexpr auto kLeftAloneRecheck = 300s;
// A report's command job waits up to 30 s in the keeper.
constexpr auto kKeeperTimeout = 60s;

// Splits an answer line into its word and reason.
void SplitAnswer(const std::string& line, std::string* word, std::string* reason) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t blank = text.find(' ');
    *word = text.substr(0, blank);
    *reason = blank == std::string::npos ? "" : text.substr(blank + 1);
}

}  // namespace

LevelClass ClassOf(const LevelReading& reading) {
    if (!reading.answering) return LevelClass::kSilent;
    if (reading.percent <= 0) return LevelClass::kEmpty;
    if (reading.percent <= kLowPercent) return LevelClass::kLow;
    return LevelClass::kFine;
}

LevelReading ReadingOf(int statusCode, int tonerByte) {
    LevelReading reading;
    reading.answering = statusCode != kStatusCodeUnknown;
    reading.percent = std::min(tonerByte & 0x7F, 100);
    return reading;
}

bool QueueUpkeep::Start() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes,
        [](void* self) -> void* {
            static_cast<QueueUpkeep*>(self)->Run();
            return nullptr;
        },
        this);
    pthread_attr_destroy(&attributes);
    if (error != 0) errno = error;
    return error == 0;
}

void QueueUpkeep::WantReport(Tended& queue, bool forced) {
    queue.reportWanted = true;
    queue.reportForced = queue.reportForced || forced;
    ++events_;
    wake_.notify_all();
}

void QueueUpkeep::Listed(const std::vector<SupportedQueue>& queues) {
    MutexLock hold(mutex_);
    for (auto& [name, queue] : queues_) queue.listed = false;
    for (const SupportedQueue& listed : queues) {
        const bool known = queues_.count(listed.name) != 0;
        Tended& queue = queues_[listed.name];
        queue.listed = true;
        const bool wrapped = IsWrappedUri(listed.deviceUri);
        const bool uriChanged = !known || queue.deviceUri != listed.deviceUri;
        const bool becameWrapped = wrapped && (!known || !queue.wrapped || uriChanged);
        queue.deviceUri = listed.deviceUri;
        queue.wrapped = wrapped;
        if (uriChanged) {
            // An administrator's new URI is judged afresh.
            queue.wrapChecked = false;
            queue.wrapNotBefore = {};
        }
        // At the service's start and whenever a queue becomes wrapped, CUPS
        // is told the level once (a queue wrapped just now by the keeper
        // asked for its report already).
        if (becameWrapped && (!listedOnce_ || !queue.reportWanted)) WantReport(queue, true);
    }
    for (auto it = queues_.begin(); it != queues_.end();)
        it = it->second.listed ? std::next(it) : queues_.erase(it);
    listedOnce_ = true;
    ++events_;
    wake_.notify_all();
}

void QueueUpkeep::Reading(const std::string& name, const LevelReading& reading) {
    MutexLock hold(mutex_);
    const auto found = queues_.find(name);
    if (found == queues_.end()) return;
    Tended& queue = found->second;
    queue.known = reading;
    if (!queue.wrapped) return;
    if (!reading.answering) {
        // The backend would tell CUPS nothing: CUPS keeps the last level.
        queue.silentSinceTold = true;
        return;
    }
    if (!queue.told) {
        if (!queue.reportedOnce || queue.reportWanted) return;  // a report is coming
        if (queue.silentSinceTold) {
            WantReport(queue, true);  // the last report found the printer silent
        } else {
            queue.told = reading;  // the report before any reading read the printer itself
        }
        return;
    }
    if (queue.told->percent == reading.percent) {
        queue.silentSinceTold = false;
        return;
    }
    WantReport(queue, queue.silentSinceTold || ClassOf(reading) != ClassOf(*queue.told));
}

void QueueUpkeep::PrintSystemStarted() {
    MutexLock hold(mutex_);
    ++printSystemStarts_;
    for (auto& [name, queue] : queues_) {
        // What failed while it was down is tried again at once.
        queue.wrapNotBefore = {};
        queue.reportNotBefore = {};
        queue.lastWrapProblem.clear();
        queue.lastReportProblem.clear();
        if (queue.wrapped) WantReport(queue, true);
    }
}

bool QueueUpkeep::WrapDue(const Tended& queue, Clock::time_point now) const {
    if (!settings_.wrapQueues || now < queue.wrapNotBefore) return false;
    if (queue.wrapped) return !queue.wrapChecked;
    return queue.refusedUri != queue.deviceUri;
}

bool QueueUpkeep::ReportDue(const Tended& queue, Clock::time_point now) const {
    if (!settings_.reportLevels || !queue.wrapped || !queue.reportWanted ||
        now < queue.reportNotBefore)
        return false;
    return queue.reportForced || !queue.reportedOnce ||
           now >= queue.lastReport + settings_.reportSpacing;
}

std::optional<QueueUpkeep::Task> QueueUpkeep::NextTask(Clock::time_point now,
                                                       Clock::time_point* next) {
    MutexLock hold(mutex_);
    *next = now + 1h;
    // Wrapping first: a queue wrapped just now reports next.
    for (const auto& [name, queue] : queues_) {
        if (WrapDue(queue, now)) return Task{Task::Kind::kWrap, name, printSystemStarts_};
    }
    for (auto& [name, queue] : queues_) {
        if (!ReportDue(queue, now)) continue;
        queue.sending = queue.known;
        return Task{Task::Kind::kReport, name, printSystemStarts_};
    }
    for (const auto& [name, queue] : queues_) {
        const bool wrapPending =
            settings_.wrapQueues &&
            (queue.wrapped ? !queue.wrapChecked : queue.refusedUri != queue.deviceUri);
        if (wrapPending) *next = std::min(*next, queue.wrapNotBefore);
        if (settings_.reportLevels && queue.wrapped && queue.reportWanted) {
            Clock::time_point due = queue.reportNotBefore;
            if (!queue.reportForced && queue.reportedOnce)
                due = std::max(due, queue.lastReport + settings_.reportSpacing);
            *next = std::min(*next, due);
        }
    }
    return std::nullopt;
}

std::string QueueUpkeep::FinishWrap(const std::string& name, Tended& queue, const std::string& word,
                                    const std::string& reason, Clock::time_point now) {
    if (word == kKeeperWrapped) {
        // As the next walk will show it: no change of the administrator's.
        queue.deviceUri = std::string(kWrapperUriPrefix) + reason;
        queue.wrapped = true;
        queue.wrapChecked = true;
        WantReport(queue, true);
        return name + ": wrapped (device URI orvan:/" + reason + "), so that CUPS shows its level";
    }
    if (word == kKeeperAlreadyWrapped) {
        queue.wrapChecked = true;
        return "";
    }
    if (word == kKeeperLeftAlone) {
        queue.wrapNotBefore = now + kLeftAloneRecheck;
        // (A wrapped one is being unwrapped: said once it is.)
        const auto said = leftAloneSaid_.find(name);
        if (queue.wrapped || (said != leftAloneSaid_.end() && said->second == queue.deviceUri))
            return "";
        if (leftAloneSaid_.size() > 1000) leftAloneSaid_.clear();  // bounded under churn
        leftAloneSaid_[name] = queue.deviceUri;
        return name + ": left alone (orvan-setup unwrap), not wrapped: " + queue.deviceUri;
    }
    if (word == kKeeperBusy) {
        queue.wrapNotBefore = now + kBusyRetry;
        return "";
    }
    if (word == kKeeperNotSavedYet) {
        queue.wrapNotBefore = now + kNotSavedRetry;
        return "";
    }
    if (word == kKeeperRefused) {
        queue.refusedUri = queue.deviceUri;
        return name + ": not wrapped: " + reason;
    }
    queue.wrapNotBefore = now + kFailureRetry;
    const std::string problem = reason.empty() ? word : reason;
    if (problem == queue.lastWrapProblem) return "";
    queue.lastWrapProblem = problem;
    return name + ": cannot be wrapped now: " + problem + "; tried again";
}

std::string QueueUpkeep::FinishReport(const std::string& name, Tended& queue,
                                      const std::string& word, const std::string& reason,
                                      Clock::time_point now) {
    if (word == kKeeperBusy) {
        // The job in progress reports the level at its end anyway.
        queue.reportNotBefore = now + kBusyRetry;
        return "";
    }
    if (word == kKeeperReported || word == kKeeperNotWrapped || word == kKeeperNoCommands) {
        queue.reportWanted = false;
        queue.reportForced = false;
    }
    if (word == kKeeperReported) {
        queue.reportedOnce = true;
        queue.lastReport = now;
        queue.lastReportProblem.clear();
        // The backend read the printer itself, at about the time of the
        // reading the report began with; a silent printer was told nothing.
        const std::optional<LevelReading> sent = queue.sending ? queue.sending : queue.known;
        if (sent && sent->answering) queue.told = sent;
        queue.silentSinceTold = sent && !sent->answering;
        // A reading that came in meanwhile may differ from what was sent.
        if (queue.told && queue.known && queue.known->answering &&
            queue.known->percent != queue.told->percent)
            WantReport(queue, ClassOf(*queue.known) != ClassOf(*queue.told));
        return "";
    }
    std::string problem;
    if (word == kKeeperNotWrapped) {
        return "";  // unwrapped meanwhile: the next walk shows it
    } else if (word == kKeeperNoCommands) {
        problem =
            "its PPD does not route the ReportLevels command to the orvan backend "
            "(orvan-setup wrap " +
            name + " adds it)";
    } else if (word == kKeeperNotAccepting) {
        queue.reportNotBefore = now + kFailureRetry;
        problem = "it is stopped or rejects jobs";
    } else {
        queue.reportNotBefore = now + kFailureRetry;
        problem = reason.empty() ? word : reason;
    }
    if (problem == queue.lastReportProblem) return "";
    queue.lastReportProblem = problem;
    return name + ": CUPS cannot be told its level: " + problem;
}

std::string QueueUpkeep::Finish(const Task& task, const std::optional<std::string>& line,
                                const std::string& why, Clock::time_point now) {
    MutexLock hold(mutex_);
    const auto found = queues_.find(task.queue);
    if (found == queues_.end()) return "";  // removed meanwhile
    std::string word = kKeeperFailed, reason = why;
    if (line) SplitAnswer(*line, &word, &reason);
    Tended& queue = found->second;
    std::string said = task.kind == Task::Kind::kWrap
                           ? FinishWrap(task.queue, queue, word, reason, now)
                           : FinishReport(task.queue, queue, word, reason, now);
    // CUPS started anew while the task ran: what that start asks for is not
    // held back by a pause the task's own failure called for.
    if (task.printSystemStarts != printSystemStarts_) {
        queue.wrapNotBefore = {};
        queue.reportNotBefore = {};
    }
    return said;
}

void QueueUpkeep::Run() {
    for (;;) {
        Clock::time_point next;
        std::uint64_t seen;
        {
            MutexLock hold(mutex_);
            seen = events_;
        }
        const auto task = NextTask(Clock::now(), &next);
        if (!task) {
            MutexLock hold(mutex_);
            while (events_ == seen &&
                   wake_.wait_until(mutex_, next) == std::cv_status::no_timeout) {
            }
            continue;
        }
        const char* command = task->kind == Task::Kind::kWrap ? "wrap" : "report";
        const AnswerRun run = RunForAnswer({settings_.keeper, command, task->queue}, {},
                                           kKeeperTimeout, kMaxKeeperAnswerBytes);
        std::optional<std::string> line;
        std::string why;
        if (!run.answer.started)
            why = "cannot start " + settings_.keeper + ": " + std::strerror(run.answer.startError);
        else if (run.killed)
            why = settings_.keeper + " did not finish in time and was stopped";
        else if (run.answer.bytes.empty() || run.answer.overflowed)
            why = settings_.keeper + " gave no answer";
        else
            line = run.answer.bytes;
        const std::string said = Finish(*task, line, why, Clock::now());
        if (!said.empty()) std::fprintf(stderr, "[monwickd] %s\n", said.c_str());
    }
}

}  // namespace orvan::monwickd
