// findsupported as monwickd runs it: one socket for its input and answer,
// standard error to the daemon's log. A cut-off input is worth a complaint
// while the daemon still listens, and none once it is gone (a daemon that
// crashed mid-write must not leave a child's complaint under its report).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/WalkMessages.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Starts findsupported, writes `input`, then either half-closes the socket
// and waits like the daemon does, or closes it outright like a daemon that died.
Outcome FeedAndHangUp(const std::string& input, bool readerStays) {
    int ends[2], errPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "socketpair/pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execl(ORVAN_FINDSUPPORTED, "findsupported", "255", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    close(errPipe[1]);
    EXPECT_EQ(write(ends[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    if (readerStays) {
        shutdown(ends[0], SHUT_WR);
    } else {
        close(ends[0]);
    }
    Outcome run;
    run.err = ReadAll(errPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (readerStays) close(ends[0]);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Findsupported, CutOffInputIsReportedOnlyWhileSomeoneListens) {
    const std::string cutOff("P\0queue", 7);  // a record with no end
    const Outcome listened = FeedAndHangUp(cutOff, true);
    EXPECT_EQ(listened.exitCode, 1);
    EXPECT_EQ(listened.err,
              "findsupported: the remembered PPDs are refused: the message is cut off\n");

    const Outcome orphaned = FeedAndHangUp(cutOff, false);
    EXPECT_EQ(orphaned.exitCode, 1);
    EXPECT_EQ(orphaned.err, "");
}

// With no print system, the answer is an error record naming the server and
// the reason (not an empty list, which would empty the daemon's), exit 1.
TEST(Findsupported, NoPrintSystemIsAnErrorRecord) {
    const char* servers[][2] = {
        {"/nonexistent/cups.sock",
         "cannot reach the print system at /nonexistent/cups.sock: No such file or directory"},
        {"127.0.0.1:1", "cannot reach the print system at 127.0.0.1:1: Connection refused"},
    };
    for (const auto& [server, message] : servers) {
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            setenv("CUPS_SERVER", server, 1);
            execl(ORVAN_FINDSUPPORTED, "findsupported", "255", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        const std::string request = orvan::EncodeWalkPpds({});
        EXPECT_EQ(write(in[1], request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        close(in[1]);
        const std::string answer = ReadAll(out[0]);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << server;
        std::string why;
        const auto decoded = orvan::DecodeWalkAnswer(answer, &why);
        ASSERT_TRUE(decoded) << server << ": " << why;
        ASSERT_TRUE(decoded->failure) << server;
        EXPECT_EQ(decoded->failure->Message(), message);
    }
}

}  // namespace
