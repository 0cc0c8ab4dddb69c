// shmquery's commands on a memory image of the store: failing store steps,
// list limits and the crash report, which a real store cannot easily show.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CrashHandler.h"
#include "service/shmquery/CrashReport.h"
#include "service/shmquery/QueryTool.h"
#include "service/store/MemorySegments.h"

namespace {

using orvan::SupportedQueue;
using orvan::shmquery::QueryEnvironment;
using orvan::shmquery::ShmQuery;
using orvan::store::FieldText;
using orvan::store::MemorySegments;
using orvan::store::SegmentId;

// What one in-process run gave: the value returned by ShmQuery::Run and the text of its two output
// streams.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs ShmQuery inside the test process on memory_ instead of shared memory and queues_ instead of
// CUPS. Both live as long as the case, so a later Run sees what an earlier one stored, and an
// injected failure stays in force until it is set again with error 0.
class ShmqueryImage : public testing::Test {
protected:
    RunResult Run(std::vector<std::string> words) {
        words.insert(words.begin(), "shmquery");
        std::vector<const char*> argv;
        // These pointers refer to the strings in words, which must not change from here until Run
        // returns.
        for (const std::string& word : words) argv.push_back(word.c_str());
        char* buffer = nullptr;
        std::size_t size = 0;
        // The stream allocates the buffer. Pointer and size are dependable only after a flush or
        // close, so the text is read after fclose and the buffer is then released with free.
        std::FILE* out = open_memstream(&buffer, &size);
        QueryEnvironment environment;
        environment.segments = &memory_;
        environment.out = out;
        environment.forEachSupportedQueue = [this](const orvan::SupportedQueueVisitor& visit) {
            for (const SupportedQueue& queue : queues_) {
                // Honours a false from the visitor as the real enumeration does, so a caller can
                // end the walk early.
                if (!visit(queue)) break;
            }
        };
        testing::internal::CaptureStderr();
        int status = ShmQuery(environment).Run(static_cast<int>(argv.size()), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        // Checked after each run, including those with an injected failure.
        EXPECT_EQ(memory_.attachedCount(), 0) << "every access detaches";
        return {status, text, err};
    }

    MemorySegments memory_;
    std::vector<SupportedQueue> queues_;
};

TEST_F(ShmqueryImage, DataGoesOnWithWhatItHasWhenTheStatusSegmentFails) {
    // Slot and list entry hold different values (status code 7 against 5, black toner 60 against
    // 9), so the printed line shows which of the two each number came from.
    memory_.slot(2).settings.scheme = 2;
    memory_.slot(2).status.statusCode = 7;
    memory_.slot(2).status.tonerLevelK = 60;
    memory_.entry(2).monitorStatus = 5;  // what the list segment holds
    memory_.entry(2).monitorLevel[orvan::store::kTonerK] = 9;
    // The line is scheme, status, toner C, M, Y, K and detail. A failed get drops the scheme part,
    // a failed attach leaves a bare "shmget", and a failed detach still gives "shmget2;". In all
    // three rows the status 5 and the black level 9 come from the list entry.
    struct Row {
        // A member pointer lets one loop body set the row's failure and clear it again by passing
        // 0.
        void (MemorySegments::*fail)(SegmentId, int);
        const char* out;
        std::vector<std::string> reports;
    };
    const Row rows[] = {
        {&MemorySegments::FailGet,
         "5;0;0;0;9;0",
         {"[shmquery] setsnmp()  shmat: Permission denied", "[shmquery] loadschem() shmget",
          "[shmquery] loadstatus() shmget", "[shmquery] loadtonerlevel() shmget"}},
        {&MemorySegments::FailAttach,
         "shmget5;0;0;0;9;0",
         {"[shmquery] setsnmp()  shmat: Permission denied", "[shmquery] loadschem() shmat",
          "[shmquery] loadstatus() shmat", "[shmquery] loadtonerlevel() shmat"}},
        {&MemorySegments::FailDetach,
         "shmget2;5;0;0;0;9;0",
         {"[shmquery] setsnmp() shmdt", "[shmquery] loadschem() shmdt",
          "[shmquery] loadstatus() shmdt", "[shmquery] loadtonerlevel() shmdt"}},
    };
    for (const Row& row : rows) {
        (memory_.*row.fail)(SegmentId::kStatus, EACCES);
        // The word "c" is a community to store, so the run also goes through the setsnmp step and
        // its report.
        RunResult result = Run({"2", "data", "c"});
        // A fallback value printed is a failure; a failed detach is not (the
        // values were copied).
        EXPECT_EQ(result.status, row.fail == &MemorySegments::FailDetach ? 0 : 1) << row.out;
        EXPECT_EQ(result.out, row.out);
        for (const std::string& report : row.reports) {
            EXPECT_NE(result.err.find(report), std::string::npos) << report << " in " << result.err;
        }
        (memory_.*row.fail)(SegmentId::kStatus, 0);
    }
    // With the failures cleared the slot's own values return: code 7 prints as 27262977 and black
    // toner as 60.
    EXPECT_EQ(Run({"2", "data"}).out, "shmget2;27262977;0;0;0;60;0");
}

TEST_F(ShmqueryImage, PrintsnmpFallsBackToPublicOnlyWhenNotAttached) {
    // Differs from the fallback, so "public" in the output proves that the slot was not read.
    orvan::store::StoreText(memory_.slot(4).settings.community, "private");
    memory_.FailGet(SegmentId::kStatus, ENOMEM);
    RunResult unread = Run({"4", "printsnmp"});
    EXPECT_EQ(unread.out, "public");
    EXPECT_EQ(unread.status, 1);
    // Cleared before the next failure is set, since a failing get would keep the attach step from
    // being reached.
    memory_.FailGet(SegmentId::kStatus, 0);
    memory_.FailAttach(SegmentId::kStatus, ENOMEM);
    unread = Run({"4", "printsnmp"});
    EXPECT_EQ(unread.out, "public");
    EXPECT_EQ(unread.status, 1);
    memory_.FailAttach(SegmentId::kStatus, 0);
    // By the time detaching fails the text has been read, so the stored community is printed and
    // the status stays 0; the failure is just reported.
    memory_.FailDetach(SegmentId::kStatus, EINVAL);
    RunResult result = Run({"4", "printsnmp"});
    EXPECT_EQ(result.out, "private");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("[shmquery] printsnmp() shmdt"), std::string::npos);
}

TEST_F(ShmqueryImage, ListFailuresLeaveZeroValues) {
    // Not zero, so the "0" printed below is the fallback and not the stored count.
    memory_.entry(0).count = 4;
    memory_.FailGet(SegmentId::kList, EACCES);
    RunResult result = Run({"size"});
    EXPECT_EQ(result.out, "0");
    // Compared as a whole: one failed access gives exactly one report.
    EXPECT_EQ(result.err, "[shmquery] load() shmget: Permission denied\n");
    EXPECT_EQ(result.status, 1);
    // A name cannot be looked up in a list that cannot be read: a store
    // failure, not a mistake on the command line.
    result = Run({"Office_LX210"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    memory_.FailGet(SegmentId::kList, 0);
    memory_.FailAttach(SegmentId::kList, EACCES);
    result = Run({"RfTimer", "5"});
    EXPECT_NE(result.err.find("[shmquery] save() shmat"), std::string::npos);
    EXPECT_EQ(result.status, 1);
    memory_.FailAttach(SegmentId::kList, 0);
    // The 5 did not reach the store, because the attach for saving had failed.
    EXPECT_EQ(+memory_.entry(0).refreshInterval, 0);
}

TEST_F(ShmqueryImage, ReflushStopsAtTheLastSlot) {
    // More queues than the 255 entries can hold, with the default at 280, past the cut.
    for (int i = 0; i < 300; ++i) {
        queues_.push_back({"Q" + std::to_string(i), "(ORVAN LX 210)", i == 280, ""});
    }
    // A leftover in the last entry, to show that reflush clears that one as well before filling
    // it.
    memory_.entry(254).tonerSize[0] = 7;
    EXPECT_EQ(Run({"reflush"}).out, "");
    // With a full list there is no entry after the last to clear, unlike in shorter lists.
    EXPECT_EQ(+memory_.entry(0).count, 255);
    EXPECT_EQ(+memory_.entry(0).defaultIndex, 0);  // the default lies beyond the list
    EXPECT_EQ(FieldText(memory_.entry(254).name), "Q254");
    EXPECT_EQ(+memory_.entry(254).tonerSize[0], 0);
    // The lookup by name reaches the last entry too.
    EXPECT_EQ(Run({"Q254"}).out, "254");
}

TEST_F(ShmqueryImage, ReflushKeepsTheIntervalAndSetsTheDefault) {
    queues_ = {{"One", "(ORVAN LX 210)", false, ""}, {"Two", "(ORVAN LX 210w)", true, ""}};
    // Entry 0 is both the first queue's entry and the home of the list-wide settings, so rewriting
    // its name and product must spare the interval.
    memory_.entry(0).refreshInterval = 60;
    EXPECT_EQ(Run({"reflush"}).out, "");
    EXPECT_EQ(+memory_.entry(0).refreshInterval, 60);
    EXPECT_EQ(Run({"defaultidx"}).out, "1");
    EXPECT_EQ(Run({"size"}).out, "2");
}

// The report keeps the words that choose what ran, never a value: no
// community (a secret), interval or semaphore text.
TEST(ShmqueryCrash, ReportsTheTimeAndTheCommandWordsOnly) {
    // This style runs the test binary anew for each death test, so the child does not inherit the
    // state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* argv[] = {"shmquery", "2", "data", "s3cret-community", "ignored"};
    // The handler ends the process with status 0 instead of letting the signal kill it. In the
    // pattern the line end right after "data " proves that neither the community nor the word
    // behind it was printed.
    EXPECT_EXIT(
        {
            orvan::shmquery::KeepCrashWords(5, argv);
            orvan::InstallCrashHandler();
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(0),
        "\\[shmquery\\] [A-Z][a-z][a-z] [A-Z][a-z][a-z] .* crashed!! argv\\[\\]= shmquery 2 data "
        "\n$");
    // The number kept includes the program name. After a slot number the sub-command is kept as
    // well, giving 3; after a command such as RfTimer the next word is a value and is dropped,
    // giving 2. SETLAST shows that letter case does not matter.
    struct Row {
        std::vector<const char*> words;
        int kept;
    };
    const Row rows[] = {
        {{"shmquery"}, 1},
        {{"shmquery", "size"}, 2},
        {{"shmquery", "3"}, 2},
        {{"shmquery", "Office_LX210"}, 2},
        {{"shmquery", "2", "setsnmp", "s3cret"}, 3},
        {{"shmquery", "2", "data", "s3cret"}, 3},
        {{"shmquery", "2", "status"}, 3},
        {{"shmquery", "RfTimer", "1"}, 2},
        {{"shmquery", "SETLAST", "4"}, 2},
        {{"shmquery", "unlock", "3"}, 2},
    };
    for (const Row& row : rows) {
        // The counting rule is checked directly, without the cost of a crashing child for each
        // row.
        EXPECT_EQ(
            orvan::shmquery::CrashWordCount(static_cast<int>(row.words.size()), row.words.data()),
            row.kept)
            << testing::PrintToString(row.words);
    }
    // The handler also covers abort, and the count of 1 limits the report to the program name
    // although argv holds five words.
    EXPECT_EXIT(
        {
            orvan::shmquery::KeepCrashWords(1, argv);
            orvan::InstallCrashHandler();
            std::abort();
        },
        testing::ExitedWithCode(0), "crashed!! argv\\[\\]= shmquery \n$");
}

}  // namespace
