// monwickd's parts that need no running daemon: the list of polled queues
// (its limit of 255, its schedule and the agents' ends), the settings, the
// walk, the CUPS watch's lines and the crash report's time text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/WalkMessages.h"
#include "service/monwickd/CupsEvents.h"
#include "service/monwickd/PolledList.h"
#include "service/monwickd/QueueWalk.h"
#include "service/monwickd/Settings.h"
#include "service/monwickd/Signals.h"

namespace {

using namespace std::chrono_literals;
using orvan::monwickd::AgentEvent;
using orvan::monwickd::AgentJob;
using orvan::monwickd::Clock;
using orvan::monwickd::PolledList;
using orvan::runstate::AgentReport;
using orvan::runstate::Outcome;

const Clock::time_point kStart = Clock::time_point() + 1000h;

std::vector<orvan::SupportedQueue> Queues(int count, const std::string& prefix = "Q") {
    std::vector<orvan::SupportedQueue> queues;
    for (int i = 0; i < count; ++i) {
        queues.push_back({prefix + std::to_string(i), "(ORVAN LX 210SU)", false,
                          "socket://192.0.2." + std::to_string(i) + ":9100"});
    }
    return queues;
}

// What was written to the temporary file `errors`, which is closed.
std::string TextOf(std::FILE* errors) {
    std::rewind(errors);
    std::string text;
    for (int c; (c = std::fgetc(errors)) != EOF;) text += static_cast<char>(c);
    std::fclose(errors);
    return text;
}

// Lists `queues` at `now`; returns what went to standard error.
std::string ListAndCaptureErrors(PolledList& list, const std::vector<orvan::SupportedQueue>& queues,
                                 Clock::time_point now = kStart) {
    std::FILE* errors = std::tmpfile();
    orvan::monwickd::ListQueues(list, queues, now, errors);
    return TextOf(errors);
}

std::vector<std::string> Names(const std::vector<AgentJob>& jobs) {
    std::vector<std::string> names;
    for (const AgentJob& job : jobs) names.push_back(job.name + "@" + std::to_string(job.index));
    return names;
}

const AgentReport kAnswered{Outcome::kPublished, 0, 60};
const AgentReport kSilent{Outcome::kPublished, 255, 0};

TEST(MonwickdList, KeepsFirst255QueuesAndSaysSoOncePerRebuild) {
    const struct {
        int queues;
        int listed;
        bool reported;
    } cases[] = {
        {0, 0, false}, {1, 1, false}, {255, 255, false}, {256, 255, true}, {600, 255, true}};
    for (const auto& row : cases) {
        PolledList list;
        const std::string errors = ListAndCaptureErrors(list, Queues(row.queues));
        EXPECT_EQ(list.count(), row.listed) << row.queues;
        EXPECT_EQ(errors, row.reported ? "[monwickd] findSupported() more than 255 supported "
                                         "queues; only the first 255 are polled\n"
                                       : "")
            << row.queues;
        const std::vector<AgentJob> jobs = list.ClaimDue(kStart, 30s, 255);
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(row.listed));
        for (int i = 0; i < row.listed; ++i) {
            EXPECT_EQ(jobs[static_cast<std::size_t>(i)].index, i);
            EXPECT_EQ(jobs[static_cast<std::size_t>(i)].name, "Q" + std::to_string(i));
            EXPECT_EQ(jobs[static_cast<std::size_t>(i)].deviceUri,
                      "socket://192.0.2." + std::to_string(i) + ":9100");
        }
    }
}

// Each printer is polled once per interval, from one start to the next, and
// never by two agents at once; the cap holds the rest back.
TEST(MonwickdList, PollsEachPrinterOncePerIntervalWithinTheCap) {
    PolledList list;
    ListAndCaptureErrors(list, Queues(3));
    EXPECT_EQ(Names(list.ClaimDue(kStart, 30s, 2)), (std::vector<std::string>{"Q0@0", "Q1@1"}));
    EXPECT_EQ(list.running(), 2);
    EXPECT_EQ(Names(list.ClaimDue(kStart, 30s, 5)), std::vector<std::string>{"Q2@2"});
    EXPECT_TRUE(list.ClaimDue(kStart + 60s, 30s, 5).empty()) << "a busy queue was claimed twice";
    list.Finish({"Q0", 0, ""}, kAnswered, false, true, 100, kStart + 1s);
    EXPECT_EQ(list.NextDue(), kStart + 30s);
    EXPECT_TRUE(list.ClaimDue(kStart + 29s, 30s, 5).empty());
    EXPECT_EQ(Names(list.ClaimDue(kStart + 30s, 30s, 5)), std::vector<std::string>{"Q0@0"});
    // A new interval makes every idle queue due at once.
    list.Finish({"Q1", 1, ""}, kAnswered, false, true, 100, kStart + 31s);
    list.DueAllNow(kStart + 32s);
    EXPECT_EQ(Names(list.ClaimDue(kStart + 32s, 30s, 5)), std::vector<std::string>{"Q1@1"});
}

// A printer that another program holds (CUPS printing to it over USB) keeps
// its reading current: the reading's time moves on, nothing else changes.
TEST(MonwickdList, PrinterInUseKeepsItsReadingCurrent) {
    PolledList list;
    ListAndCaptureErrors(list, Queues(1));
    const AgentJob job{"Q0", 0, ""};
    const AgentReport inUse{Outcome::kPrinterInUse, 0, 0};
    ASSERT_EQ(list.ClaimDue(kStart, 30s, 5).size(), 1u);
    EXPECT_EQ(list.Finish(job, inUse, false, true, 5, kStart), AgentEvent::kNone);
    EXPECT_EQ(list.printers()[0].record.published, 0) << "no reading to keep yet";
    for (const auto& [report, ended, published] :
         {std::tuple{kAnswered, 10, 10}, std::tuple{inUse, 40, 40}, std::tuple{inUse, 70, 70}}) {
        list.DueAllNow(kStart);
        ASSERT_EQ(list.ClaimDue(kStart, 30s, 5).size(), 1u);
        EXPECT_EQ(list.Finish(job, report, false, true, ended, kStart), AgentEvent::kNone);
        EXPECT_EQ(list.printers()[0].record.published, published);
        EXPECT_EQ(list.printers()[0].record.outcome, report.outcome);
    }
    list.DueAllNow(kStart);
    ASSERT_EQ(list.ClaimDue(kStart, 30s, 5).size(), 1u);
    EXPECT_EQ(list.Finish(job, kSilent, false, true, 100, kStart), AgentEvent::kStoppedAnswering)
        << "a printer in use was taken for one that answered";
}

// A rebuild keeps each queue's schedule by name; a new queue and one that
// moved to another slot are due at once; a slot is never written by two
// agents, even when its running agent's queue moved or went away.
TEST(MonwickdList, RebuildsFollowQueuesByName) {
    PolledList list;
    ListAndCaptureErrors(list,
                         {{"B", "(ORVAN LX 210)", false, ""}, {"C", "(ORVAN LX 210)", false, ""}});
    ASSERT_EQ(list.ClaimDue(kStart, 30s, 5).size(), 2u);
    list.Finish({"C", 1, ""}, kAnswered, false, true, 100, kStart);
    // A sorts first: B moves to slot 1 (its agent still runs for slot 0), C
    // to slot 2.
    const auto change = list.Replace({{"A", "(ORVAN LX 210)", false, ""},
                                      {"B", "(ORVAN LX 210)", false, ""},
                                      {"C", "(ORVAN LX 210)", false, ""}},
                                     kStart + 1s);
    EXPECT_EQ(change.added, std::vector<std::string>{"A"});
    EXPECT_TRUE(change.removed.empty());
    // A's slot 0 is still written by B's agent; C moved and is due now.
    EXPECT_EQ(Names(list.ClaimDue(kStart + 1s, 30s, 5)), std::vector<std::string>{"C@2"});
    // B's agent ends: its reading went to its old slot, so B is due again.
    list.Finish({"B", 0, ""}, kAnswered, false, true, 101, kStart + 2s);
    EXPECT_EQ(list.printers()[1].record.published, 0);
    EXPECT_EQ(Names(list.ClaimDue(kStart + 2s, 30s, 5)), (std::vector<std::string>{"A@0", "B@1"}));
    // C goes away while its agent runs: its slot stays taken until it ends.
    list.Replace({{"A", "(ORVAN LX 210)", false, ""},
                  {"B", "(ORVAN LX 210)", false, ""},
                  {"D", "(ORVAN LX 210)", false, ""}},
                 kStart + 3s);
    EXPECT_TRUE(list.ClaimDue(kStart + 3s, 30s, 5).empty());
    EXPECT_EQ(list.Finish({"C", 2, ""}, kAnswered, false, true, 102, kStart + 4s),
              AgentEvent::kNone);
    EXPECT_EQ(Names(list.ClaimDue(kStart + 4s, 30s, 5)), std::vector<std::string>{"D@2"});
    EXPECT_EQ(list.running(), 3);
    // A new device URI is another printer: polled at once.
    list.Finish({"A", 0, ""}, kAnswered, false, true, 103, kStart + 5s);
    list.Replace({{"A", "(ORVAN LX 210)", false, "socket://192.0.2.1"},
                  {"B", "(ORVAN LX 210)", false, ""},
                  {"D", "(ORVAN LX 210)", false, ""}},
                 kStart + 6s);
    EXPECT_EQ(Names(list.ClaimDue(kStart + 6s, 30s, 5)), std::vector<std::string>{"A@0"});
}

// What an agent's end means: the reading's time and outcome in the run state
// record, and one journal event per change of the printer's answering.
TEST(MonwickdList, AgentEndsAreRecordedAndTurnIntoEvents) {
    PolledList list;
    ListAndCaptureErrors(list, Queues(1));
    const AgentJob job{"Q0", 0, ""};
    const struct {
        std::optional<AgentReport> report;
        bool timedOut;
        bool started;
        AgentEvent event;
        Outcome outcome;
        std::time_t published;
    } steps[] = {
        {kAnswered, false, true, AgentEvent::kNone, Outcome::kPublished, 10},
        {kSilent, false, true, AgentEvent::kStoppedAnswering, Outcome::kPublished, 11},
        {AgentReport{Outcome::kMarkedUnreadable, 255, 0}, false, true, AgentEvent::kNone,
         Outcome::kMarkedUnreadable, 12},
        {std::nullopt, true, true, AgentEvent::kOverran, Outcome::kTimedOut, 12},
        {std::nullopt, true, true, AgentEvent::kNone, Outcome::kTimedOut, 12},
        {AgentReport{Outcome::kPrintSystemUnreachable, 0, 0}, false, true, AgentEvent::kNone,
         Outcome::kPrintSystemUnreachable, 12},
        {std::nullopt, false, false, AgentEvent::kNone, Outcome::kNotStarted, 12},
        {std::nullopt, false, true, AgentEvent::kNone, Outcome::kUnchanged, 12},
        {kAnswered, false, true, AgentEvent::kAnswersAgain, Outcome::kPublished, 20},
    };
    std::time_t ended = 10;
    for (const auto& step : steps) {
        ASSERT_EQ(list.ClaimDue(kStart + 1000h, 30s, 5).size(), 1u);
        EXPECT_EQ(list.Finish(job, step.report, step.timedOut, step.started,
                              step.published == 20 ? 20 : ended, kStart),
                  step.event)
            << ended;
        const orvan::runstate::QueueRecord& record = list.printers()[0].record;
        EXPECT_EQ(record.outcome, step.outcome) << ended;
        EXPECT_EQ(record.published, step.published) << ended;
        list.DueAllNow(kStart);
        ended = std::min<std::time_t>(ended + 1, 12);
    }
}

// The settings from the environment: defaults, bounds, and the floor of the
// store's refresh interval.
TEST(MonwickdSettings, ReadFromTheEnvironmentWithinBounds) {
    const std::map<std::string, std::string> environment = {
        {"ORVAN_POLL_INTERVAL", "60"}, {"ORVAN_MIN_POLL_INTERVAL", "0"},
        {"ORVAN_MAX_AGENTS", "300"},   {"ORVAN_RELIST_INTERVAL", "12x"},
        {"ORVAN_DEBUG", "1"},
    };
    std::FILE* errors = std::tmpfile();
    const auto settings = orvan::monwickd::ReadDaemonSettings(
        [&](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found != environment.end() ? found->second.c_str() : nullptr;
        },
        errors);
    EXPECT_EQ(settings.pollInterval, 60);
    EXPECT_EQ(settings.minPollInterval, 5);
    EXPECT_EQ(settings.maxAgents, orvan::monwickd::DefaultMaxAgents());
    EXPECT_EQ(settings.relistSeconds, 300);
    EXPECT_TRUE(settings.debug);
    const std::string said = TextOf(errors);
    for (const char* name :
         {"ORVAN_MIN_POLL_INTERVAL", "ORVAN_MAX_AGENTS", "ORVAN_RELIST_INTERVAL"})
        EXPECT_NE(said.find(name), std::string::npos) << said;

    orvan::monwickd::DaemonSettings bounds;
    const std::pair<int, int> intervals[] = {{30, 30}, {1, 5}, {0, 5}, {-7, 5}, {90000, 86400}};
    for (const auto& [stored, effective] : intervals)
        EXPECT_EQ(orvan::monwickd::EffectiveInterval(stored, bounds), effective) << stored;
    bounds.pollInterval = 2;  // the administrator's own, below the floor
    EXPECT_EQ(orvan::monwickd::EffectiveInterval(2, bounds), 2);
    EXPECT_EQ(orvan::monwickd::EffectiveInterval(1, bounds), 2);
}

// A stand-in for findsupported: saves what it is given on standard input
// next to itself ("request") and then runs the shell commands `body`.
class FakeWalk {
public:
    explicit FakeWalk(const std::string& body) {
        char pattern[] = "/tmp/fake-walk-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::ofstream(program()) << "#!/bin/sh\ncat > '" << request() << "'\n" << body << "\n";
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }
    ~FakeWalk() { std::filesystem::remove_all(dir_); }
    std::string program() const { return dir_ + "/findsupported"; }
    std::string request() const { return dir_ + "/request"; }
    std::string answerFile() const { return dir_ + "/answer"; }

private:
    std::string dir_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A walk that does not answer completely gives no answer, says why, and
// leaves the remembered PPDs as they were.
TEST(MonwickdWalk, IncompleteWalkSaysWhy) {
    const struct {
        const char* body;
        const char* why;
        bool unreachable;
    } cases[] = {
        {"printf 'Q\\000A\\000'", "its answer is refused: the message is cut off", false},
        {"printf 'Q\\000A\\000'; kill -SEGV $$", "its answer is refused: the message is cut off",
         false},
        {"printf 'X\\000.\\000'", "its answer is refused: an unexpected record", false},
        {"exec sleep 30", "no answer in time", false},
        {"exec yes", "its answer is too long", false},
        {"printf 'E\\000%s\\000host:631\\000Connection timed out\\000.\\000' 3; exit 1",
         "cannot reach the print system at host:631: Connection timed out", true},
        {"printf 'E\\000%s\\000/run/cups/cups.sock\\000Forbidden\\000.\\000' 5; exit 1",
         "the print system at /run/cups/cups.sock does not list its queues: Forbidden", false},
    };
    for (const auto& row : cases) {
        orvan::PpdProductCache ppds;
        ppds.Finish({{"Q0", {7, 9, "(ORVAN LX 210SU)"}}}, true);
        const FakeWalk walk(row.body);
        const auto result = orvan::monwickd::WalkQueues(ppds, walk.program(), 500ms);
        EXPECT_FALSE(result.answer) << row.body;
        EXPECT_EQ(result.why, row.why) << row.body;
        EXPECT_EQ(result.printSystemUnreachable, row.unreachable) << row.body;
        EXPECT_EQ(ppds.size(), 1u) << row.body;
    }
    orvan::PpdProductCache ppds;
    const auto missing = orvan::monwickd::WalkQueues(ppds, "/nonexistent/findsupported", 1s);
    EXPECT_EQ(missing.why, "cannot start it: No such file or directory");
}

// A complete answer is taken and its PPDs are handed to the next walk.
TEST(MonwickdWalk, AnswerIsTakenAndItsPpdsGoToTheNextWalk) {
    const FakeWalk answering("cat \"$(dirname \"$0\")/answer\"");
    orvan::WalkAnswer answer;
    answer.queues = {{"Lab", "(ORVAN LX 211w)", true, "usb://ORVAN/LX%20211w"},
                     {"Office", "(ORVAN LX 210SU)", false, "socket://192.0.2.7"}};
    answer.ppds = {{"Lab", {1700000000, 1700000050, "(ORVAN LX 211w)"}},
                   {"Raw", {3, 0, std::nullopt}}};
    std::ofstream(answering.answerFile(), std::ios::binary) << orvan::EncodeWalkAnswer(answer);
    orvan::PpdProductCache ppds;
    const auto first = orvan::monwickd::WalkQueues(ppds, answering.program(), 5s);
    ASSERT_TRUE(first.answer) << first.why;
    EXPECT_EQ(ReadFile(answering.request()), orvan::EncodeWalkPpds({}));
    ASSERT_EQ(first.answer->queues.size(), 2u);
    EXPECT_EQ(first.answer->queues[0].deviceUri, "usb://ORVAN/LX%20211w");
    ASSERT_TRUE(orvan::monwickd::WalkQueues(ppds, answering.program(), 5s).answer);
    EXPECT_EQ(ReadFile(answering.request()), orvan::EncodeWalkPpds(answer.ppds));
}

TEST(MonwickdCupsEvents, LinesOfTheWatch) {
    int changed = 0;
    std::vector<std::string> unreachable;
    orvan::monwickd::CupsEventHandlers handlers;
    handlers.changed = [&] { ++changed; };
    handlers.unreachable = [&](const std::string& why) { unreachable.push_back(why); };
    for (const char* line :
         {"changed", "unreachable no socket", "unreachable ", "changed now", "", "CHANGED"})
        orvan::monwickd::DispatchCupsEvent(line, handlers);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(unreachable, std::vector<std::string>{"no socket"});
}

std::string LibraryAsctime(long long seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm utc {};
    char text[64] = "";
    if (gmtime_r(&when, &utc) == nullptr || asctime_r(&utc, text) == nullptr) return "?";
    return text;
}

std::string OwnAsctime(long long seconds) {
    char text[64];
    orvan::detail::FormatAsctime(seconds, text);
    return text;
}

TEST(MonwickdCrashTime, MatchesAsctimeAtCalendarEdges) {
    const long long instants[] = {
        0,             // Thu Jan  1 00:00:00 1970
        -1,            // the second before
        951782400,     // Tue Feb 29 00:00:00 2000 (leap year of 400)
        951868799,     // its last second
        4107542400,    // Mon Mar  1 00:00:00 2100 (no leap day in 2100)
        1798675199,    // Fri Dec 31 23:59:59 2026
        -2208988800,   // Mon Jan  1 00:00:00 1900
        253402300799,  // Fri Dec 31 23:59:59 9999
    };
    for (long long seconds : instants)
        EXPECT_EQ(OwnAsctime(seconds), LibraryAsctime(seconds)) << seconds;
}

TEST(MonwickdCrashTime, MatchesAsctimeOverFourCenturies) {
    // Steps of 13 days, 1 hour, 7 seconds from 1900 to 2300.
    for (long long seconds = -2208988800; seconds < 10413792000; seconds += 13 * 86400 + 3607) {
        ASSERT_EQ(OwnAsctime(seconds), LibraryAsctime(seconds)) << seconds;
    }
}

}  // namespace
