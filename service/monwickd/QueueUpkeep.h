// What monwickd keeps true in CUPS about its queues, through the queue
// keeper (service/queuekeeper, a process of its own: libcups never loads
// into the daemon), one run at a time on a thread of its own:
//
// - Levels follow the printer (reportLevels): when a wrapped queue's reading changes (a
//   whole percent, or its class: fine, low, empty, not answering), the queue
//   gets one ReportLevels command job, which the orvan backend answers by
//   reading the printer and telling CUPS; no more than one per
//   reportSpacing unless the class changed. Also one for every wrapped queue
//   when the service starts, when CUPS starts anew, and when a queue becomes
//   wrapped. A printer that stops answering gets none (the backend tells
//   CUPS nothing then: CUPS keeps the last level), one that answers again
//   gets one at once when its level differs from what CUPS was told.
// - Wrapping by policy (wrapQueues): every supported queue that is not
//   wrapped is put behind the backend with orvan-setup wrap's rules, unless
//   an administrator left it alone; a refusal (credentials, a scheme the
//   backend cannot run) is said once per device URI and not tried again
//   until the URI changes. A wrapped queue is checked once for the PPD
//   lines that route command files.
//
// The keeper itself refuses to change or send to a queue with a job that
// is not completed; such a queue is tried again later. One journal line
// (standard error) per queue wrapped and per refusal; problems once each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/SupportedPrinters.h"
#include "common/ThreadSafety.h"

namespace orvan::monwickd {

struct UpkeepSettings {
    bool wrapQueues = true;
    bool reportLevels = true;
    std::chrono::seconds reportSpacing{300};
    std::string keeper;  // the queue keeper's path
};

// A reading as the level report cares about it.
struct LevelReading {
    bool answering = false;
    int percent = 0;  // 0-100 when answering
};

// The class of a reading for the rate limit: a change of class is reported
// at once. Low is at or below kLowPercent (the backend's default threshold).
enum class LevelClass { kSilent, kEmpty, kLow, kFine };
inline constexpr int kLowPercent = 10;
LevelClass ClassOf(const LevelReading& reading);

// The reading of an agent's record bytes: its status code (byte 9) and
// black toner byte (byte 0, the level in bits 0-6).
LevelReading ReadingOf(int statusCode, int tonerByte);

class QueueUpkeep {
public:
    using Clock = std::chrono::steady_clock;

    explicit QueueUpkeep(UpkeepSettings settings) : settings_(std::move(settings)) {}

    // Starts the thread that runs the keeper; false with errno set when it
    // cannot be started. The object must outlive the process.
    bool Start();

    // The supported queues of the latest walk, with their device URIs.
    void Listed(const std::vector<SupportedQueue>& queues) ORVAN_EXCLUDES(mutex_);
    // A reading an agent left in the queue's slot.
    void Reading(const std::string& queue, const LevelReading& reading) ORVAN_EXCLUDES(mutex_);
    // CUPS started anew (or answers again after being down): every wrapped
    // queue reports once.
    void PrintSystemStarted() ORVAN_EXCLUDES(mutex_);

    // What one keeper run is, and its answer (exposed for the tests).
    struct Task {
        enum class Kind { kWrap, kReport } kind = Kind::kWrap;
        std::string queue;
        std::uint64_t printSystemStarts = 0;  // CUPS's starts seen when it was taken
    };
    // The next task due at `now`, if any; else when one may be due next.
    std::optional<Task> NextTask(Clock::time_point now, Clock::time_point* next)
        ORVAN_EXCLUDES(mutex_);
    // Takes the keeper's answer `line` to `task` (none: it gave none, `why`
    // says why), at `now`; returns the journal line it calls for ("" none).
    std::string Finish(const Task& task, const std::optional<std::string>& line,
                       const std::string& why, Clock::time_point now) ORVAN_EXCLUDES(mutex_);

private:
    struct Tended {
        std::string deviceUri;
        bool wrapped = false;
        bool listed = true;
        // The wrapping policy.
        bool wrapChecked = false;  // a wrapped queue's PPD lines checked
        std::string refusedUri;    // the URI a refusal was said for
        Clock::time_point wrapNotBefore;
        std::string lastWrapProblem;
        // Level reports.
        bool reportWanted = false;
        bool reportForced = false;  // regardless of the spacing
        bool reportedOnce = false;
        Clock::time_point lastReport;
        Clock::time_point reportNotBefore;
        std::optional<LevelReading> known;    // the latest reading
        std::optional<LevelReading> told;     // what CUPS holds, as far as known
        std::optional<LevelReading> sending;  // `known` when the running report began
        bool silentSinceTold = false;
        std::string lastReportProblem;
    };

    void Run();
    void WantReport(Tended& queue, bool forced) ORVAN_REQUIRES(mutex_);
    bool WrapDue(const Tended& queue, Clock::time_point now) const ORVAN_REQUIRES(mutex_);
    bool ReportDue(const Tended& queue, Clock::time_point now) const ORVAN_REQUIRES(mutex_);
    std::string FinishWrap(const std::string& name, Tended& queue, const std::string& word,
                           const std::string& reason, Clock::time_point now) ORVAN_REQUIRES(mutex_);
    std::string FinishReport(const std::string& name, Tended& queue, const std::string& word,
                             const std::string& reason, Clock::time_point now)
        ORVAN_REQUIRES(mutex_);

    const UpkeepSettings settings_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::map<std::string, Tended> queues_ ORVAN_GUARDED_BY(mutex_);
    // The device URI each queue was last said to be left alone with: kept
    // when a queue drops out of a walk for a moment (its PPD being replaced).
    std::map<std::string, std::string> leftAloneSaid_ ORVAN_GUARDED_BY(mutex_);
    bool listedOnce_ ORVAN_GUARDED_BY(mutex_) = false;
    std::uint64_t events_ ORVAN_GUARDED_BY(mutex_) = 0;
    std::uint64_t printSystemStarts_ ORVAN_GUARDED_BY(mutex_) = 0;
};

}  // namespace orvan::monwickd
