// The common crash report: each program's line form, the words kept before
// the signal, and a prompt, complete line when the crash lands inside the C
// library's locked paths (malloc, the time-zone code).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "common/CrashHandler.h"

namespace {

using orvan::CrashLine;

// asctime's 24 characters and its line end.
constexpr char kAsctime[] =
    "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]+\n";

[[noreturn]] void CrashWith(int argc, const char* const* argv, int wordCount, const CrashLine& line,
                            int signal) {
    orvan::KeepCrashWords(argc, argv, wordCount, line);
    orvan::InstallCrashHandler();
    std::raise(signal);
    std::abort();  // not reached: hCrash exits
}

TEST(CrashReport, EachProgramsLineForm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string longWord(1500, 'w');
    const char* argv[] = {"prog", "first", longWord.c_str(), "third", "fifth"};
    const struct {
        const char* name;
        int wordCount;
        CrashLine line;
        int signal;
        std::string expected;  // regex of the whole of standard error
    } rows[] = {
        {"no time, three words, a word cut to 1023 bytes",
         3,
         {"", false, ""},
         SIGSEGV,
         "^prog first " + std::string(1023, 'w') + " \n$"},
        {"time and four words of five",
         4,
         {"\n[shmquery] ", true, " crashed!! argv[]= "},
         SIGBUS,
         std::string("^\n\\[shmquery\\] ") + kAsctime +
             " crashed!! argv\\[\\]= prog first w+ third \n$"},
        {"time, no words",
         0,
         {"\n[monwickd] ", true, " crashed!!"},
         SIGABRT,
         std::string("^\n\\[monwickd\\] ") + kAsctime + " crashed!!\n$"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(CrashWith(5, argv, row.wordCount, row.line, row.signal),
                    testing::ExitedWithCode(0), row.expected);
    }
}

// Crashes in a zone 13 hours east of UTC after changing a kept word, having
// first written the hour it expects ("HH|").
[[noreturn]] void CrashInFarZone() {
    setenv("TZ", "XST-13", 1);
    tzset();
    char word[] = "kept";
    const char* argv[] = {"prog", word};
    orvan::KeepCrashWords(2, argv, 2, {"[", true, "] "});
    orvan::InstallCrashHandler();
    word[0] = 'X';
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::fprintf(stderr, "%02d|", local.tm_hour);
    std::raise(SIGSEGV);
    std::abort();
}

// "HH|[Www Mmm dd HH:MM:SS yyyy\n] prog kept \n", the report's hour the one
// expected (or the next, should the hour turn in between).
bool ShowsExpectedHourAndKeptWords(const std::string& text) {
    if (text.size() != 3 + 1 + 25 + 13 || text.substr(text.size() - 13) != "] prog kept \n") {
        return false;
    }
    const int expected = std::stoi(text.substr(0, 2));
    const int shown = std::stoi(text.substr(4 + 11, 2));
    return shown == expected || shown == (expected + 1) % 24;
}

// The words are copied when kept: a later change of argv does not reach the
// report; and the time shown is the local time.
TEST(CrashReport, WordsAndZoneArePreparedBeforeTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CrashInFarZone(), testing::ExitedWithCode(0),
                testing::Truly(ShowsExpectedHourAndKeptWords));
}

// A crash while a thread is inside malloc or the time-zone code (which hold
// locks the handler must never take) still ends at once with the full line.
// The hammering thread is interrupted wherever it is, many times over.
TEST(CrashReport, CrashInsideMallocAndTimeZoneCodeStillExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* argv[] = {"shmquery", "3", "data"};
    for (int round = 0; round < 25; ++round) {
        EXPECT_EXIT(
            {
                orvan::KeepCrashWords(3, argv, 4, {"\n[shmquery] ", true, " crashed!! argv[]= "});
                orvan::InstallCrashHandler();
                std::atomic<long> turns{0};
                std::thread hammer([&turns] {
                    for (long i = 0;; ++i) {
                        setenv("TZ", i % 2 == 0 ? "XST-13" : "YST+11", 1);
                        const std::time_t now = std::time(nullptr);
                        struct tm local {};
                        localtime_r(&now, &local);
                        void* block = std::malloc(64 + static_cast<std::size_t>(i % 4096));
                        std::free(block);
                        turns.store(i);
                    }
                });
                while (turns.load() < 2000 + round * 97) {
                }
                pthread_kill(hammer.native_handle(), round % 2 == 0 ? SIGSEGV : SIGABRT);
                hammer.join();
            },
            testing::ExitedWithCode(0),
            std::string("^\n\\[shmquery\\] ") + kAsctime +
                " crashed!! argv\\[\\]= shmquery 3 data \n$");
    }
}

}  // namespace
