// monwickd's parts that need no running daemon: the crash report's time text.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Signals.h"

namespace {

std::string LibraryAsctime(long long seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm utc {};
    char text[64] = "";
    if (gmtime_r(&when, &utc) == nullptr || asctime_r(&utc, text) == nullptr) return "?";
    return text;
}

std::string OwnAsctime(long long seconds) {
    char text[64];
    orvan::monwick::detail::FormatAsctime(seconds, text);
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
