// Child processes against real programs (sh, cat, yes): the exchange of
// large inputs and outputs without deadlock, the deadline, the output limit,
// children that stop reading or linger after closing their output, start
// failures, the environment and output settings of spawned programs, and a
// forked child whose reader has heard enough.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvan::ChildOutput;

// A generous bound: a deadline that works returns long before it.
constexpr auto kNeverThisLong = 20s;

// cat writes back while it is still reading. A parent that sent all its input before reading would
// block on a full pipe while cat blocked on the other, so both directions have to be served in
// turn.
TEST(ChildProcess, InputAndOutputFarBeyondAPipeBufferPassWithoutDeadlock) {
    std::string input(3 * 1024 * 1024 + 7, '\0');
    // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
    // 0 but byte 256 is 1. Lost or swapped blocks therefore show up in the comparison.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + i / 251);
    const ChildOutput out = orvan::RunProgram({"/bin/cat"}, input, 60s, input.size() + 1);
    EXPECT_TRUE(out.started);
    EXPECT_TRUE(out.ended);
    EXPECT_FALSE(out.overflowed);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // data.
    EXPECT_TRUE(out.bytes == input) << out.bytes.size() << " of " << input.size() << " bytes";
}

// ended is true only for a child that finished by itself, not for one stopped at the limit or the
// deadline. overflowed needs more output than the limit: four bytes with a limit of 4 is a
// complete answer. Output read before the deadline is kept, as the three bytes of abc show.
TEST(ChildProcess, ReadingStopsAtTheLimitAndTheDeadline) {
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::size_t limit;
        bool ended, overflowed;
        std::size_t bytes;
    } cases[] = {
        {"endless output", {"/usr/bin/yes"}, 10000, false, true, 10000},
        {"silent and slow", {"/bin/sh", "-c", "exec sleep 30"}, 100, false, false, 0},
        {"slow after some output",
         {"/bin/sh", "-c", "printf abc; exec sleep 30"},
         100,
         false,
         false,
         3},
        {"exactly the limit", {"/bin/sh", "-c", "printf abcd"}, 4, true, false, 4},
        {"empty output", {"/bin/true"}, 4, true, false, 0},
    };
    for (const auto& row : cases) {
        const auto start = Clock::now();
        const ChildOutput out = orvan::RunProgram(row.argv, "", 300ms, row.limit);
        EXPECT_LT(Clock::now() - start, kNeverThisLong) << row.name;
        EXPECT_TRUE(out.started) << row.name;
        EXPECT_EQ(out.ended, row.ended) << row.name;
        EXPECT_EQ(out.overflowed, row.overflowed) << row.name;
        EXPECT_EQ(out.bytes.size(), row.bytes) << row.name;
    }
    // Every child was reaped: none is left for this process to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid also returns -1 for other errors; ECHILD is what shows that no child, running or
    // zombie, is left.
    EXPECT_EQ(errno, ECHILD);
}

// Once head and the shell are gone, writing the rest of the 4 MiB hits a pipe without a reader.
// SIGPIPE would by default kill this process. The unsent input does not make the run a failure
// either: the child counts as ended and its output is kept.
TEST(ChildProcess, ChildThatStopsReadingRaisesNoSigpipe) {
    const std::string input(4 * 1024 * 1024, 'x');
    const ChildOutput out =
        orvan::RunProgram({"/bin/sh", "-c", "head -c 10 >/dev/null; printf done"}, input, 30s, 100);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.bytes, "done");  // and this process is still alive
}

TEST(ChildProcess, ChildThatClosedItsOutputMayFinishBeforeTheDeadline) {
    const std::filesystem::path mark =
        std::filesystem::temp_directory_path() / ("child-finished-" + std::to_string(getpid()));
    std::filesystem::remove(mark);
    // The script closes its output and input first and creates the mark file 0.3 seconds later.
    // End of output must therefore not be taken for the end of the child, which has until the
    // deadline to exit.
    const std::string script =
        "printf answer; exec >&- <&-; sleep 0.3; : > '" + mark.string() + "'";
    const ChildOutput out = orvan::RunProgram({"/bin/sh", "-c", script}, "", 20s, 100);
    EXPECT_EQ(out.bytes, "answer");
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the child was killed before it finished";
    std::filesystem::remove(mark);
}

TEST(ChildProcess, StartFailuresSayWhy) {
    // The error of the failed start reaches the caller: RunProgram puts it in startError, while
    // RunAndWait returns -1 and leaves it in errno. An empty argument list also gives -1.
    const ChildOutput out = orvan::RunProgram({"/nonexistent/program"}, "input", 1s, 10);
    EXPECT_FALSE(out.started);
    EXPECT_EQ(out.startError, ENOENT);
    EXPECT_EQ(orvan::RunAndWait({"/nonexistent/program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(orvan::RunAndWait({}), -1);
}

TEST(ChildProcess, SpawnedProgramsGetTheirEnvironmentAndOutputSettings) {
    // Set in this process first, so that the run with options has an inherited value to override
    // and the plain run has one to inherit.
    setenv("ORVAN_CHILD_TEST", "inherited", 1);
    orvan::SpawnOptions options;
    options.environment = {"ORVAN_CHILD_TEST=set", "ORVAN_CHILD_EXTRA=x"};
    // The two values join to "setx" only if both entries were applied, and a non-empty PATH shows
    // that they were added to the inherited environment and did not replace it.
    const int status = orvan::RunAndWait(
        {"/bin/sh", "-c", "[ \"$ORVAN_CHILD_TEST$ORVAN_CHILD_EXTRA\" = setx ] && [ -n \"$PATH\" ]"},
        options);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "settings not applied or the rest of the environment lost";

    const int plain = orvan::RunAndWait({"/bin/sh", "-c", "[ \"$ORVAN_CHILD_TEST\" = inherited ]"});
    EXPECT_EQ(WEXITSTATUS(plain), 0);
    // The shell sends the signal to itself. RunAndWait returns the raw wait status, so a death by
    // signal can be told from an exit code.
    const int killed = orvan::RunAndWait({"/bin/sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), SIGTERM);
    unsetenv("ORVAN_CHILD_TEST");
}

TEST(ChildProcess, ForkedChildIsEndedOnceItsReaderHasEnough) {
    const auto start = Clock::now();
    const ChildOutput out = orvan::RunInChild(
        [](int fd) {
            (void)!write(fd, "first\nsecond\n", 13);
            sleep(30);
        },
        20s, 1000, [](std::string_view bytes) { return bytes.find("second\n") != bytes.npos; });
    // Ten seconds is below both the child's 30-second sleep and the 20-second deadline, so only
    // the reader's check on "second\n" can have ended the run. ended is false because the child
    // was stopped before it returned.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(out.bytes, "first\nsecond\n");
    EXPECT_FALSE(out.ended);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, ForkedChildAnswerEndsAtItsExit) {
    const ChildOutput out = orvan::RunInChild([](int fd) { (void)!write(fd, "42", 2); }, 20s, 1000);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.bytes, "42");
}

}  // namespace

// A helper's answer arrives on its private pipe, whatever it prints.
TEST(ChildProcessAnswer, ArrivesOnThePrivatePipeAlone) {
    // The printed line goes to standard output, which is discarded, and only what is written to
    // descriptor 3 comes back. The variable tells the helper that number, hence "answer 3".
    const orvan::AnswerRun run = orvan::RunForAnswer(
        {"/bin/sh", "-c", "echo printed; printf 'answer %s' \"$ORVAN_ANSWER_FD\" >&3"},
        {.program = {}, .discardOutput = true, .environment = {}}, kNeverThisLong, 64);
    EXPECT_TRUE(run.answer.started);
    EXPECT_TRUE(run.answer.ended);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.answer.bytes, "answer 3");
    ASSERT_TRUE(WIFEXITED(run.waitStatus));
}

// At the deadline the helper and everything it started are killed, and the
// answer so far is kept.
TEST(ChildProcessAnswer, DeadlineKillsTheWholeProcessGroup) {
    // The background sleep inherits descriptor 3 before the shell closes its own copy, so the
    // answer pipe stays open and only the deadline can end the run. The sleep's process ID is the
    // answer.
    const orvan::AnswerRun run = orvan::RunForAnswer(
        {"/bin/sh", "-c", "sleep 600 & echo $! >&3; exec 3>&-; wait"}, {}, 300ms, 64);
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(run.waitStatus, -1);
    const pid_t grandchild = static_cast<pid_t>(std::atoi(run.answer.bytes.c_str()));
    // atoi gives 0 for an empty answer, and kill with 0 would address this test's own process
    // group, so the check has to come before it is used.
    ASSERT_GT(grandchild, 0) << run.answer.bytes;
    // Gone, or a zombie left for init to reap: either way no longer running.
    const auto end = Clock::now() + kNeverThisLong;
    std::string state = "R";
    while (Clock::now() < end) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name;
        // The state is the third field of the stat file. If the file is gone the read fails, state
        // keeps its earlier value, and the kill check below decides.
        if (!(stat >> pid >> name >> state) || state == "Z") break;
        usleep(10000);
    }
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_TRUE(state == "Z" || kill(grandchild, 0) != 0) << "still running: " << state;
}

TEST(ChildProcessAnswer, TooLongAnAnswerIsCutAndFlagged) {
    const orvan::AnswerRun run = orvan::RunForAnswer(
        {"/bin/sh", "-c", "head -c 100000 /dev/zero >&3"}, {}, kNeverThisLong, 16);
    EXPECT_TRUE(run.answer.overflowed);
    EXPECT_EQ(run.answer.bytes.size(), 16u);
    // Reaching the limit is reported by overflowed alone; killed stays false because the deadline
    // was not what ended the run.
    EXPECT_FALSE(run.killed);
}

TEST(ChildProcessAnswer, TheHelperTakesItsDescriptorForItselfAlone) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Whatever the test process already has at this number is kept aside and put back at the end;
    // dup returns -1 if nothing was open there.
    const int saved = dup(orvan::kAnswerDescriptor);
    ASSERT_EQ(dup2(ends[1], orvan::kAnswerDescriptor), orvan::kAnswerDescriptor);
    setenv(orvan::kAnswerVariable, "3", 1);
    // Taking the descriptor also removes the variable and sets close-on-exec, so programs the
    // helper starts later get neither the number nor the open pipe.
    EXPECT_EQ(orvan::TakeAnswerDescriptor(), orvan::kAnswerDescriptor);
    EXPECT_EQ(std::getenv(orvan::kAnswerVariable), nullptr);
    EXPECT_NE(fcntl(orvan::kAnswerDescriptor, F_GETFD) & FD_CLOEXEC, 0);
    // Not a pipe, or another number: no answer descriptor.
    setenv(orvan::kAnswerVariable, "0", 1);
    EXPECT_EQ(orvan::TakeAnswerDescriptor(), -1);
    close(orvan::kAnswerDescriptor);
    if (saved != -1) {
        dup2(saved, orvan::kAnswerDescriptor);
        close(saved);
    }
    close(ends[0]);
    close(ends[1]);
}
