// monwickd's queue upkeep decides, without running anything: which queue is
// wrapped by policy and when, which reading change makes a wrapped queue
// report its level to CUPS and when (the spacing, a change of class at
// once, a silent printer never), and what each answer of the queue keeper
// leads to; the yes/no and spacing settings; the watch's "restarted" line.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "service/monwickd/CupsEvents.h"
#include "service/monwickd/QueueUpkeep.h"
#include "service/monwickd/Settings.h"

namespace {

using namespace std::chrono_literals;
using orvan::monwickd::LevelClass;
using orvan::monwickd::LevelReading;
using orvan::monwickd::QueueUpkeep;
using Clock = QueueUpkeep::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

orvan::SupportedQueue Queue(const std::string& name, const std::string& uri) {
    orvan::SupportedQueue queue;
    queue.name = name;
    queue.product = "(ORVAN LX 210SU)";
    queue.deviceUri = uri;
    return queue;
}

LevelReading At(int percent) {
    return LevelReading{true, percent};
}

// "wrap Q", "report Q", or "" when nothing is due at `now`.
std::string Due(QueueUpkeep& upkeep, Clock::time_point now) {
    Clock::time_point next;
    const auto task = upkeep.NextTask(now, &next);
    if (!task) return "";
    return (task->kind == QueueUpkeep::Task::Kind::kWrap ? "wrap " : "report ") + task->queue;
}

// Runs the due task with the keeper's answer `line`; what it journals.
std::string Answer(QueueUpkeep& upkeep, Clock::time_point now, const std::string& line) {
    Clock::time_point next;
    const auto task = upkeep.NextTask(now, &next);
    if (!task) return "(no task)";
    return upkeep.Finish(*task, line, "", now);
}

QueueUpkeep Upkeep(bool wrapQueues) {
    return QueueUpkeep(orvan::monwickd::UpkeepSettings{wrapQueues, true, 300s, "/nonexistent"});
}

TEST(QueueUpkeepLevels, ReadingsAndTheirClasses) {
    const struct {
        int statusCode;
        int tonerByte;
        bool answering;
        int percent;
        LevelClass levelClass;
    } cases[] = {
        {3, 0xBC, true, 60, LevelClass::kFine},    {3, 11, true, 11, LevelClass::kFine},
        {3, 10, true, 10, LevelClass::kLow},       {3, 1, true, 1, LevelClass::kLow},
        {3, 0x80, true, 0, LevelClass::kEmpty},    {3, 0x7F, true, 100, LevelClass::kFine},
        {255, 60, false, 60, LevelClass::kSilent},
    };
    for (const auto& c : cases) {
        const LevelReading reading = orvan::monwickd::ReadingOf(c.statusCode, c.tonerByte);
        EXPECT_EQ(reading.answering, c.answering) << c.tonerByte;
        if (reading.answering) {
            EXPECT_EQ(reading.percent, c.percent) << c.tonerByte;
        }
        EXPECT_EQ(orvan::monwickd::ClassOf(reading), c.levelClass) << c.tonerByte;
    }
}

// A wrapped queue reports at the start; then a change within its class
// waits for the spacing, a change of class goes at once, a silent printer
// is never reported, and one that answers again with another level at once.
TEST(QueueUpkeepLevels, ChangesAreReportedWithinTheSpacingOrAtOnce) {
    QueueUpkeep upkeep = Upkeep(false);
    upkeep.Listed({Queue("Office", "orvan:/socket://10.0.0.5")});
    ASSERT_EQ(Due(upkeep, kStart), "report Office");
    ASSERT_EQ(Answer(upkeep, kStart, "reported\n"), "");
    EXPECT_EQ(Due(upkeep, kStart + 1h), "");

    const struct {
        const char* what;
        LevelReading reading;
        Clock::duration after;  // since the start
        const char* dueAtOnce;  // "" or the task
        Clock::duration dueAt;  // when nothing was due at once: when it is (0: never)
    } steps[] = {
        {"the first reading, as the report read it", At(60), 1s, "", 0s},
        {"a percent less, within the spacing", At(59), 10s, "", 300s},
        {"low: another class", At(9), 400s, "report Office", 0s},
        {"the same level again", At(9), 410s, "", 0s},
        {"not answering: the backend would say nothing", LevelReading{false, 0}, 420s, "", 0s},
        {"answering again at the level CUPS holds", At(9), 430s, "", 0s},
        {"silent, then back at another level", LevelReading{false, 0}, 440s, "", 0s},
        {"back at another level", At(7), 450s, "report Office", 0s},
        {"empty", At(0), 460s, "report Office", 0s},
    };
    for (const auto& step : steps) {
        upkeep.Reading("Office", step.reading);
        const Clock::time_point now = kStart + step.after;
        EXPECT_EQ(Due(upkeep, now), step.dueAtOnce) << step.what;
        if (*step.dueAtOnce != '\0') {
            ASSERT_EQ(Answer(upkeep, now, "reported"), "") << step.what;
        } else if (step.dueAt != 0s) {
            EXPECT_EQ(Due(upkeep, kStart + step.dueAt - 1s), "") << step.what;
            EXPECT_EQ(Due(upkeep, kStart + step.dueAt), "report Office") << step.what;
            ASSERT_EQ(Answer(upkeep, kStart + step.dueAt, "reported"), "") << step.what;
        }
        EXPECT_EQ(Due(upkeep, now + 24h), "") << step.what << ": nothing left to report";
    }
    // CUPS started anew: reported once more.
    upkeep.PrintSystemStarted();
    EXPECT_EQ(Due(upkeep, kStart + 500s), "report Office");
}

// A reading that changes while a report runs is reported next: the report
// told CUPS what the printer said when it began.
TEST(QueueUpkeepLevels, ReadingDuringAReportIsReportedNext) {
    QueueUpkeep upkeep = Upkeep(false);
    upkeep.Listed({Queue("Office", "orvan:/socket://10.0.0.5")});
    upkeep.Reading("Office", At(50));
    Clock::time_point next;
    const auto task = upkeep.NextTask(kStart, &next);
    ASSERT_TRUE(task);
    upkeep.Reading("Office", At(35));
    ASSERT_EQ(upkeep.Finish(*task, std::string("reported"), "", kStart), "");
    EXPECT_EQ(Due(upkeep, kStart + 1s), "");
    EXPECT_EQ(Due(upkeep, kStart + 300s), "report Office");
    ASSERT_EQ(Answer(upkeep, kStart + 300s, "reported"), "");
    EXPECT_EQ(Due(upkeep, kStart + 24h), "");
}

// A report that failed while CUPS was down is sent as soon as CUPS is back.
TEST(QueueUpkeepLevels, CupsBackSendsWhatFailedAtOnce) {
    QueueUpkeep upkeep = Upkeep(false);
    upkeep.Listed({Queue("Office", "orvan:/socket://10.0.0.5")});
    EXPECT_NE(Answer(upkeep, kStart, "failed cannot reach the print system"), "");
    EXPECT_EQ(Due(upkeep, kStart + 1s), "");
    upkeep.PrintSystemStarted();
    EXPECT_EQ(Due(upkeep, kStart + 1s), "report Office");

    // CUPS back while a report is still failing: the failure's pause does
    // not hold back the report that CUPS's start asks for.
    Clock::time_point next;
    const auto inFlight = upkeep.NextTask(kStart + 2s, &next);
    ASSERT_TRUE(inFlight);
    upkeep.PrintSystemStarted();
    upkeep.Finish(*inFlight, "failed cannot reach the print system", "", kStart + 3s);
    EXPECT_EQ(Due(upkeep, kStart + 3s), "report Office");
}

// What each answer to a report leads to: a queue busy with a job is asked
// again later, a problem is journaled once, an unwrapped queue gets none.
TEST(QueueUpkeepLevels, ReportAnswers) {
    const struct {
        const char* answer;
        const char* journal;              // prefix, or "" for none
        Clock::duration askedAgainAfter;  // 0: not again
    } cases[] = {
        {"busy", "", 30s},
        {"not-accepting", "Office: CUPS cannot be told its level: it is stopped or rejects jobs",
         60s},
        {"no-commands", "Office: CUPS cannot be told its level: its PPD does not route", 0s},
        {"failed cannot reach the print system", "Office: CUPS cannot be told its level: cannot",
         60s},
        {"not-wrapped", "", 0s},
        {"garbage", "Office: CUPS cannot be told its level: garbage", 60s},
    };
    for (const auto& c : cases) {
        QueueUpkeep upkeep = Upkeep(false);
        upkeep.Listed({Queue("Office", "orvan:/socket://10.0.0.5")});
        const std::string said = Answer(upkeep, kStart, c.answer);
        EXPECT_EQ(said.substr(0, std::string(c.journal).size()), c.journal) << c.answer;
        if (*c.journal == '\0') {
            EXPECT_EQ(said, "") << c.answer;
        }
        if (c.askedAgainAfter == 0s) {
            EXPECT_EQ(Due(upkeep, kStart + 1h), "") << c.answer;
            continue;
        }
        EXPECT_EQ(Due(upkeep, kStart + c.askedAgainAfter - 1s), "") << c.answer;
        EXPECT_EQ(Due(upkeep, kStart + c.askedAgainAfter), "report Office") << c.answer;
        // The same problem again is not journaled again.
        EXPECT_EQ(Answer(upkeep, kStart + c.askedAgainAfter, c.answer), "") << c.answer;
    }
}

// The wrapping policy: an unwrapped supported queue is wrapped (one journal
// line) and then reports; a refusal is said once and not tried again until
// the device URI changes; a queue left alone is said once and looked at
// again after a while; a busy one and one cupsd has not saved yet are
// tried again soon; without the policy no queue is wrapped.
TEST(QueueUpkeepPolicy, WrapAnswers) {
    const struct {
        const char* answer;
        const char* journal;              // prefix, or ""
        Clock::duration askedAgainAfter;  // 0: not until the URI changes
        bool reports;                     // a report follows at once
    } cases[] = {
        {"wrapped socket://10.0.0.5", "Office: wrapped (device URI orvan:/socket://10.0.0.5)", 0s,
         true},
        {"refused its device URI holds a user name",
         "Office: not wrapped: its device URI holds a user name", 0s, false},
        {"left-alone", "Office: left alone (orvan-setup unwrap), not wrapped: socket://10.0.0.5",
         300s, false},
        {"busy", "", 30s, false},
        {"not-saved", "", 5s, false},
        {"failed CUPS refused the new device URI: Forbidden",
         "Office: cannot be wrapped now: CUPS refused the new device URI: Forbidden", 60s, false},
    };
    for (const auto& c : cases) {
        QueueUpkeep upkeep = Upkeep(true);
        upkeep.Listed({Queue("Office", "socket://10.0.0.5")});
        ASSERT_EQ(Due(upkeep, kStart), "wrap Office") << c.answer;
        const std::string said = Answer(upkeep, kStart, c.answer);
        EXPECT_EQ(said.substr(0, std::string(c.journal).size()), c.journal) << c.answer;
        if (*c.journal == '\0') {
            EXPECT_EQ(said, "") << c.answer;
        }
        EXPECT_EQ(Due(upkeep, kStart), c.reports ? "report Office" : "") << c.answer;
        if (c.reports) continue;
        if (c.askedAgainAfter == 0s) {
            EXPECT_EQ(Due(upkeep, kStart + 24h), "") << c.answer;
        } else {
            EXPECT_EQ(Due(upkeep, kStart + c.askedAgainAfter - 1s), "") << c.answer;
            EXPECT_EQ(Due(upkeep, kStart + c.askedAgainAfter), "wrap Office") << c.answer;
            if (*c.journal != '\0') {
                EXPECT_EQ(Answer(upkeep, kStart + c.askedAgainAfter, c.answer), "")
                    << c.answer << ": said once";
            }
        }
        // An administrator's new URI is judged afresh.
        upkeep.Listed({Queue("Office", "socket://10.0.0.6")});
        EXPECT_EQ(Due(upkeep, kStart + 1s), "wrap Office") << c.answer;
    }

    QueueUpkeep off = Upkeep(false);
    off.Listed({Queue("Office", "socket://10.0.0.5"), Queue("Lab", "orvan:/socket://10.0.0.7")});
    EXPECT_EQ(Due(off, kStart), "report Lab") << "reports go on without the policy";
    ASSERT_EQ(Answer(off, kStart, "reported"), "");
    EXPECT_EQ(Due(off, kStart + 24h), "");
}

// Without level reports the policy still wraps, and nothing reports.
TEST(QueueUpkeepPolicy, WrapsWithoutReports) {
    QueueUpkeep upkeep(orvan::monwickd::UpkeepSettings{true, false, 300s, "/nonexistent"});
    upkeep.Listed({Queue("Office", "socket://10.0.0.5"), Queue("Lab", "orvan:/socket://10.0.0.7")});
    EXPECT_EQ(Due(upkeep, kStart), "wrap Lab") << "its PPD lines are checked";
    ASSERT_EQ(Answer(upkeep, kStart, "already-wrapped"), "");
    ASSERT_EQ(Due(upkeep, kStart), "wrap Office");
    ASSERT_NE(Answer(upkeep, kStart, "wrapped socket://10.0.0.5"), "");
    upkeep.Reading("Lab", At(5));
    EXPECT_EQ(Due(upkeep, kStart + 24h), "");
}

// A queue removed from CUPS is forgotten, also with an answer on its way.
TEST(QueueUpkeepPolicy, RemovedQueueIsForgotten) {
    QueueUpkeep upkeep = Upkeep(true);
    upkeep.Listed({Queue("Office", "socket://10.0.0.5")});
    Clock::time_point next;
    const auto task = upkeep.NextTask(kStart, &next);
    ASSERT_TRUE(task);
    upkeep.Listed({});
    EXPECT_EQ(upkeep.Finish(*task, std::string("wrapped socket://10.0.0.5"), "", kStart), "");
    EXPECT_EQ(Due(upkeep, kStart + 24h), "");
}

std::string TextOf(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

TEST(QueueUpkeepSettings, WrapSwitchAndReportSpacing) {
    const struct {
        const char* wrap;
        const char* spacing;
        bool wrapQueues;
        int reportSpacing;
        bool complaint;
    } cases[] = {
        {nullptr, nullptr, false, 300, false}, {"yes", "60", true, 60, false},
        {"no", "10", false, 10, false},        {"1", "86400", true, 86400, false},
        {"off", "9", false, 300, true},        {"maybe", nullptr, false, 300, true},
        {"true", "5m", true, 300, true},
    };
    for (const auto& c : cases) {
        std::FILE* errors = std::tmpfile();
        const auto settings = orvan::monwickd::ReadDaemonSettings(
            [&](const char* name) -> const char* {
                if (std::string(name) == "ORVAN_WRAP_QUEUES") return c.wrap;
                if (std::string(name) == "ORVAN_REPORT_SPACING") return c.spacing;
                if (std::string(name) == "ORVAN_REPORT_LEVELS") return c.wrap;
                return nullptr;
            },
            errors);
        EXPECT_EQ(settings.wrapQueues, c.wrapQueues) << (c.wrap ? c.wrap : "unset");
        EXPECT_EQ(settings.reportLevels, c.wrapQueues) << (c.wrap ? c.wrap : "unset");
        EXPECT_EQ(settings.reportSpacing, c.reportSpacing) << (c.spacing ? c.spacing : "unset");
        EXPECT_EQ(!TextOf(errors).empty(), c.complaint) << (c.wrap ? c.wrap : "unset");
    }
}

TEST(QueueUpkeepWatch, RestartedLineReachesItsHandler) {
    int changed = 0, restarted = 0;
    orvan::monwickd::CupsEventHandlers handlers;
    handlers.changed = [&] { ++changed; };
    handlers.restarted = [&] { ++restarted; };
    handlers.unreachable = [](const std::string&) {};
    for (const char* line : {"restarted", "changed", "restarted x", "unreachable why"})
        orvan::monwickd::DispatchCupsEvent(line, handlers);
    EXPECT_EQ(restarted, 1);
    EXPECT_EQ(changed, 1);
}

}  // namespace
