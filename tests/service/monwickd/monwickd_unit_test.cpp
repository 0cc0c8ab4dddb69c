// monwickd's parts that need no running daemon: the list of polled queues
// (its limit of 255 and its busy flags) and the crash report's time text.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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

// Rebuilds `list` from `count` queues; returns what went to standard error.
std::string ListAndCaptureErrors(PolledList& list, int count, const std::string& prefix = "Q") {
    std::FILE* errors = std::tmpfile();
    orvan::monwick::ListQueues(list, Queues(count, prefix), errors);
    std::rewind(errors);
    std::string text;
    for (int c; (c = std::fgetc(errors)) != EOF;) text += static_cast<char>(c);
    std::fclose(errors);
    return text;
}

TEST(MonwickdList, KeepsFirst255QueuesAndSaysSoOncePerRebuild) {
    const struct {
        int queues;
        int listed;
        bool reported;
    } cases[] = {{0, 0, false}, {1, 1, false}, {255, 255, false}, {256, 255, true}, {600, 255, true}};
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
        0,              // Thu Jan  1 00:00:00 1970
        -1,             // the second before
        951782400,      // Tue Feb 29 00:00:00 2000 (leap year of 400)
        951868799,      // its last second
        4107542400,     // Mon Mar  1 00:00:00 2100 (no leap day in 2100)
        1798675199,     // Fri Dec 31 23:59:59 2026
        -2208988800,    // Mon Jan  1 00:00:00 1900
        253402300799,   // Fri Dec 31 23:59:59 9999
    };
    for (long long seconds : instants) EXPECT_EQ(OwnAsctime(seconds), LibraryAsctime(seconds)) << seconds;
}

TEST(MonwickdCrashTime, MatchesAsctimeOverFourCenturies) {
    // Steps of 13 days, 1 hour, 7 seconds from 1900 to 2300.
    for (long long seconds = -2208988800; seconds < 10413792000; seconds += 13 * 86400 + 3607) {
        ASSERT_EQ(OwnAsctime(seconds), LibraryAsctime(seconds)) << seconds;
    }
}

}  // namespace
