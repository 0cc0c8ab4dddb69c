// monwickd's parts that need no running daemon: the list of polled queues
// (its limit of 255 and its busy flags) and the crash report's time text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/WalkMessages.h"
#include "service/monwickd/PolledList.h"
#include "service/monwickd/Signals.h"

namespace {

using orvan::monwick::AgentJob;
using orvan::monwick::PolledList;

std::vector<orvan::svc::SupportedQueue> Queues(int count, const std::string& prefix = "Q") {
    std::vector<orvan::svc::SupportedQueue> queues;
    for (int i = 0; i < count; ++i) {
        queues.push_back({prefix + std::to_string(i), "(ORVAN LX 210SU)", false});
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

// Rebuilds `list` from `count` queues; returns what went to standard error.
std::string ListAndCaptureErrors(PolledList& list, int count, const std::string& prefix = "Q") {
    std::FILE* errors = std::tmpfile();
    orvan::monwick::ListQueues(list, Queues(count, prefix), errors);
    return TextOf(errors);
}

TEST(MonwickdList, KeepsFirst255QueuesAndSaysSoOncePerRebuild) {
    const struct {
        int queues;
        int listed;
        bool reported;
    } cases[] = {
        {0, 0, false}, {1, 1, false}, {255, 255, false}, {256, 255, true}, {600, 255, true}};
    for (const auto& row : cases) {
        PolledList list;
        const std::string errors = ListAndCaptureErrors(list, row.queues);
        EXPECT_EQ(list.count(), row.listed) << row.queues;
        EXPECT_EQ(errors, row.reported ? "[monwickd] findSupported() more than 255 supported "
                                         "queues; only the first 255 are polled\n"
                                       : "")
            << row.queues;
        const std::vector<AgentJob> jobs = list.ClaimIdle();
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(row.listed));
        for (int i = 0; i < row.listed; ++i) {
            EXPECT_EQ(jobs[static_cast<std::size_t>(i)].index, i);
            EXPECT_EQ(jobs[static_cast<std::size_t>(i)].name, "Q" + std::to_string(i));
        }
    }
}

TEST(MonwickdList, BusyFlagsBelongToPositions) {
    PolledList list;
    ListAndCaptureErrors(list, 3);
    ASSERT_EQ(list.ClaimIdle().size(), 3u);
    EXPECT_TRUE(list.ClaimIdle().empty()) << "a busy queue was claimed twice";

    list.Release(1);
    list.Release(-1);   // ignored
    list.Release(255);  // ignored
    auto jobs = list.ClaimIdle();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "Q1");

    // A rebuild keeps the flags where they are: position 1 stays busy though
    // another queue now sits there, and position 2 lies past the new count.
    list.Release(0);
    list.Release(2);
    ListAndCaptureErrors(list, 2, "R");
    jobs = list.ClaimIdle();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "R0");
    EXPECT_EQ(jobs[0].index, 0);
    EXPECT_TRUE(list.ClaimIdle().empty());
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

    // Rebuilds `list` with this program; returns what went to `errors`.
    std::string Rebuild(PolledList& list, bool* rebuilt) const {
        std::FILE* errors = std::tmpfile();
        *rebuilt =
            orvan::monwick::RebuildList(list, program(), std::chrono::milliseconds(500), errors);
        return TextOf(errors);
    }

private:
    std::string dir_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A walk that does not answer completely leaves the list and the remembered
// PPDs as they were, and says why.
TEST(MonwickdRebuild, IncompleteWalkKeepsTheListAndSaysWhy) {
    const struct {
        const char* body;
        const char* why;
    } cases[] = {
        {"printf 'Q\\000A\\000'", "its answer is refused: the message is cut off"},
        {"printf 'Q\\000A\\000'; kill -SEGV $$", "its answer is refused: the message is cut off"},
        {"printf 'X\\000.\\000'", "its answer is refused: an unexpected record"},
        {"exec sleep 30", "no answer in time"},
        {"exec yes", "its answer is too long"},
    };
    for (const auto& row : cases) {
        PolledList list;
        ListAndCaptureErrors(list, 2);
        orvan::svc::walk::PpdEntries kept = {{"Q0", {7, 9, "(ORVAN LX 210SU)"}}};
        list.ppds().Finish(orvan::svc::walk::PpdEntries(kept), true);
        const FakeWalk walk(row.body);
        bool rebuilt = true;
        EXPECT_EQ(walk.Rebuild(list, &rebuilt), "[monwickd] findSupported() " + walk.program() +
                                                    ": " + row.why + "; the list is kept\n");
        EXPECT_FALSE(rebuilt) << row.body;
        EXPECT_EQ(list.count(), 2) << row.body;
        EXPECT_EQ(list.ppds().size(), 1u) << row.body;
    }

    PolledList list;
    ListAndCaptureErrors(list, 1);
    std::FILE* errors = std::tmpfile();
    EXPECT_FALSE(orvan::monwick::RebuildList(list, "/nonexistent/findsupported",
                                             std::chrono::seconds(1), errors));
    EXPECT_EQ(TextOf(errors),
              "[monwickd] findSupported() /nonexistent/findsupported: cannot start "
              "it: No such file or directory; the list is kept\n");
    EXPECT_EQ(list.count(), 1);
}

// With no print system the real walk says so: the list and the remembered
// PPDs stay, and the daemon's log names the server and the reason.
TEST(MonwickdRebuild, NoPrintSystemKeepsTheListAndThePpds) {
    const char* previous = std::getenv("CUPS_SERVER");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    PolledList list;
    ListAndCaptureErrors(list, 3);
    list.ppds().Finish({{"Q0", {7, 9, "(ORVAN LX 210SU)"}}}, true);
    std::FILE* errors = std::tmpfile();
    EXPECT_FALSE(
        orvan::monwick::RebuildList(list, ORVAN_FINDSUPPORTED, std::chrono::seconds(20), errors));
    EXPECT_EQ(TextOf(errors), std::string("[monwickd] findSupported() ") + ORVAN_FINDSUPPORTED +
                                  ": cannot reach the print system at /nonexistent/cups.sock: No "
                                  "such file or directory; the list is kept\n");
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.ppds().size(), 1u);
    if (previous != nullptr)
        setenv("CUPS_SERVER", saved.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");

    // An error record from any walk program is taken the same way.
    const FakeWalk failing(
        "printf 'E\\000%s\\000host:631\\000Connection timed out\\000.\\000' 3; exit 1");
    bool rebuilt = true;
    EXPECT_EQ(failing.Rebuild(list, &rebuilt),
              "[monwickd] findSupported() " + failing.program() +
                  ": cannot reach the print system at host:631: Connection timed out; the list is "
                  "kept\n");
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(list.count(), 3);
}

// A complete answer is listed and its PPDs are handed to the next walk.
TEST(MonwickdRebuild, AnswerIsListedAndItsPpdsGoToTheNextWalk) {
    const FakeWalk answering("cat \"$(dirname \"$0\")/answer\"");
    orvan::svc::walk::WalkAnswer answer;
    answer.queues = {{"Lab", "(ORVAN LX 211w)", true}, {"Office", "(ORVAN LX 210SU)", false}};
    answer.ppds = {{"Lab", {1700000000, 1700000050, "(ORVAN LX 211w)"}},
                   {"Raw", {3, 0, std::nullopt}}};
    std::ofstream(answering.answerFile(), std::ios::binary)
        << orvan::svc::walk::EncodeAnswer(answer);

    PolledList list;
    bool rebuilt = false;
    EXPECT_EQ(answering.Rebuild(list, &rebuilt), "");
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(ReadFile(answering.request()), orvan::svc::walk::EncodePpds({}));
    const std::vector<AgentJob> jobs = list.ClaimIdle();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].name, "Lab");
    EXPECT_EQ(jobs[1].name, "Office");

    EXPECT_EQ(answering.Rebuild(list, &rebuilt), "");
    EXPECT_EQ(ReadFile(answering.request()), orvan::svc::walk::EncodePpds(answer.ppds));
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
    orvan::crash::detail::FormatAsctime(seconds, text);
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
