// The daemon's run state file: its text, hostile files, and who may have
// written it.
#include "service/runstate/RunState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvan::runstate {
namespace {

// The queue entries are filled by position, so a reordered field in the struct would shift these
// values. "Lab" has 0 as its first time, the value that stands for no reading, and the print
// system is down so that its error and start time are filled too.
ServiceState Sample() {
    ServiceState state;
    state.pid = 812;
    state.started = 1766060000;
    state.heartbeat = 1766060420;
    state.intervalSeconds = 30;
    state.printSystemReachable = false;
    state.printSystemDownSince = 1766060400;
    state.printSystemError = "cannot reach the print system at /run/cups/cups.sock: Refused";
    state.queues.push_back({0, 1766060410, 1766060411, Outcome::kPublished, true, "Office",
                            "(ORVAN LX 210SU)", "169.254.20.2"});
    state.queues.push_back(
        {1, 0, 1766060415, Outcome::kTimedOut, false, "Lab", "(ORVAN LX 211w)", "usb"});
    return state;
}

// Comparing the two encoded texts covers the whole state at once, but a field that Encode left out
// would be missing from both, so several decoded fields are also checked directly.
TEST(RunStateText, RoundTripsEveryField) {
    const std::string text = Encode(Sample());
    EXPECT_EQ(text.substr(0, text.find('\n')), "orvan-monwickd-state\t1");
    std::string why;
    const auto back = Decode(text, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(Encode(*back), text);
    // The size check has to stop the test on failure, because the lines below dereference what
    // Find returns, and Find gives nullptr for an unknown name.
    ASSERT_EQ(back->queues.size(), 2u);
    EXPECT_EQ(back->Find("Lab")->outcome, Outcome::kTimedOut);
    EXPECT_EQ(back->Find("Lab")->slot, 1);
    EXPECT_TRUE(back->Find("Office")->wrapped);
    EXPECT_EQ(back->Find("Nowhere"), nullptr);
    EXPECT_FALSE(back->printSystemReachable);
    EXPECT_EQ(back->printSystemDownSince, 1766060400);
}

// Tabs separate fields and line feeds end records, so a raw "\nqueue\t9" in a text would start a
// queue record of its own. Each such character is replaced by one "?", which keeps the text's
// length and the count of two queues.
TEST(RunStateText, ControlCharactersCannotMakeRecords) {
    ServiceState state = Sample();
    state.queues[0].name = "A\tqueue\n1\t0";
    state.storeProblem = "line\nqueue\t9";
    std::string why;
    const auto back = Decode(Encode(state), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->queues.size(), 2u);
    EXPECT_EQ(back->queues[0].name, "A?queue?1?0");
    EXPECT_EQ(back->storeProblem, "line?queue?9");
}

TEST(RunStateText, EveryPrefixOfAFileIsRefused) {
    const std::string text = Encode(Sample());
    std::string why;
    // The loop stops short of the full text. A cut inside a number matters most: "interval\t30"
    // cut after the 3 still reads as a number, and just the missing line end gives it away.
    for (std::size_t n = 0; n < text.size(); ++n) {
        // A cut at a line end leaves a shorter well-formed file: only those
        // that still hold the required records may pass.
        const auto state = Decode(std::string_view(text).substr(0, n), &why);
        if (state) {
            EXPECT_EQ(text[n - 1], '\n') << n;
        }
    }
}

TEST(RunStateText, MalformedFilesAreRefused) {
    const std::string good = Encode(Sample());
    // These are the fewest records a file needs, as the last check of this test shows, so a case
    // built on it fails for its own flaw. A queue record has nine tab-separated fields counting
    // its kind, and the last two may be empty.
    const std::string header = "orvan-monwickd-state\t1\nheartbeat\t5\ninterval\t30\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"another version", "orvan-monwickd-state\t2\nheartbeat\t5\ninterval\t30\n"},
        {"no heartbeat", "orvan-monwickd-state\t1\ninterval\t30\n"},
        {"slot beyond the store", header + "queue\t255\t0\t0\tnever\t0\tQ\t\t\n"},
        {"negative time", header + "queue\t1\t-5\t0\tnever\t0\tQ\t\t\n"},
        {"unknown outcome", header + "queue\t1\t0\t0\tsleeping\t0\tQ\t\t\n"},
        {"no name", header + "queue\t1\t0\t0\tnever\t0\t\t\t\n"},
        {"missing field", header + "queue\t1\t0\t0\tnever\t0\tQ\t\n"},
        {"extra field", header + "queue\t1\t0\t0\tnever\t0\tQ\t\t\t\n"},
        {"interval 0", "orvan-monwickd-state\t1\nheartbeat\t5\ninterval\t0\n"},
        {"number with text", "orvan-monwickd-state\t1\nheartbeat\t5x\ninterval\t30\n"},
        {"name too long",
         header + "queue\t1\t0\t0\tnever\t0\t" + std::string(1024, 'a') + "\t\t\n"},
        {"too long", good + std::string(kMaxFileBytes, '#')},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps an earlier reason from hiding a refusal that gives
        // none.
        std::string why;
        EXPECT_FALSE(Decode(c.text, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    std::string why;
    // An unknown kind of record is skipped, so new kinds can be added without changing the version
    // in the first line.
    EXPECT_TRUE(Decode(header + "later-kind\tanything\n", &why)) << why;
}

TEST(RunStateText, AgesAndStaleness) {
    ServiceState state = Sample();
    // An interval of 30 gives 90 seconds, while the short interval of 5 is raised to the floor
    // kMinStaleSeconds.
    EXPECT_EQ(StaleAfterSeconds(state), 90);
    state.intervalSeconds = 5;
    EXPECT_EQ(StaleAfterSeconds(state), kMinStaleSeconds);
    // Time 0 means there was no reading, so the result is nullopt and not an age of 100.
    EXPECT_EQ(ReadingAge(0, 100), std::nullopt);
    EXPECT_EQ(ReadingAge(90, 100), 10);
    EXPECT_EQ(ReadingAge(110, 100), 0);  // the clock was set back
    // The limit itself still counts as fresh; one second more does not.
    EXPECT_TRUE(HeartbeatFresh(state, state.heartbeat + kHeartbeatStaleSeconds));
    EXPECT_FALSE(HeartbeatFresh(state, state.heartbeat + kHeartbeatStaleSeconds + 1));
}

TEST(AgentReportText, RoundTripsAndRefusesTheRest) {
    const AgentReport published{Outcome::kPublished, 3, 188};
    EXPECT_EQ(EncodeAgentReport(published), "published 3 188\n");
    const auto back = DecodeAgentReport("published 3 188\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->outcome, Outcome::kPublished);
    EXPECT_EQ(back->statusCode, 3);
    EXPECT_EQ(back->tonerByte, 188);
    // The two numbers belong to a published report alone: the 9s are dropped here, and a report
    // that carries numbers after another outcome is refused below.
    EXPECT_EQ(EncodeAgentReport({Outcome::kPrintSystemUnreachable, 9, 9}), "no-print-system\n");
    EXPECT_EQ(EncodeAgentReport({Outcome::kPrinterInUse, 9, 9}), "in-use\n");
    ASSERT_TRUE(DecodeAgentReport("in-use\n"));
    EXPECT_EQ(DecodeAgentReport("in-use\n")->outcome, Outcome::kPrinterInUse);
    // The match is exact: one blank between fields, numbers that fit a byte, and a single line
    // with its line end, so output cut short is not taken for a report.
    for (const char* bad :
         {"", "published 3 188", "published 3\n", "published 256 0\n", "no-print-system 1 2\n",
          "asleep\n", "in-use 1 2\n", "published  3 188\n", "published 3 188\nmarked 1 1\n"})
        EXPECT_FALSE(DecodeAgentReport(bad)) << bad;
}

class RunStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it must be a writable array, and it
        // creates the folder with mode 0700.
        char pattern[] = "/tmp/run-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        path_ = dir_ + "/state";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_, path_;
};

TEST_F(RunStateFile, WrittenWholeAndReadBack) {
    std::string why;
    ASSERT_TRUE(Write(path_, Sample(), &why)) << why;
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    const auto back = Read(path_, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(Encode(*back), Encode(Sample()));
    // Nothing but the file is left in the folder.
    int entries = 0;
    // A temporary file left behind by Write would raise the count to 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
}

// Changing the owner to 1000 and back to 0 needs root. Each condition is undone before the next,
// so a refusal has one cause.
TEST_F(RunStateFile, AFileOthersCouldHavePlantedIsRefused) {
    std::string why;
    ASSERT_TRUE(Write(path_, Sample(), &why)) << why;
    // Another owner than the folder's.
    ASSERT_EQ(chown(path_.c_str(), 1000, 1000), 0);
    EXPECT_FALSE(Read(path_, &why));
    ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
    // A folder others may write to.
    chmod(dir_.c_str(), 01777);
    EXPECT_FALSE(Read(path_, &why));
    chmod(dir_.c_str(), 0755);
    // A symbolic link to a good file.
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    EXPECT_FALSE(Read(link, &why));
    // Reading the target directly still works, which shows that the link itself was the reason for
    // the refusal.
    EXPECT_TRUE(Read(path_, &why)) << why;
    EXPECT_FALSE(Read(dir_ + "/missing", &why));
}

}  // namespace
}  // namespace orvan::runstate
