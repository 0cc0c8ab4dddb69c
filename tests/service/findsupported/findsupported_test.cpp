// findsupported as monwickd runs it: one socket for its input and answer,
// standard error to the daemon's log. A cut-off input is worth a complaint
// while the daemon still listens, and none once it is gone (a daemon that
// crashed mid-write must not leave a child's complaint under its report).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Starts findsupported, writes `input`, then either half-closes the socket
// and waits like the daemon does, or closes it outright like a daemon that died.
Outcome FeedAndHangUp(const std::string& input, bool readerStays) {
    int ends[2], errPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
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
    EXPECT_EQ(listened.err, "findsupported: the remembered PPDs are refused: the message is cut off\n");

    const Outcome orphaned = FeedAndHangUp(cutOff, false);
    EXPECT_EQ(orphaned.exitCode, 1);
    EXPECT_EQ(orphaned.err, "");
}

}  // namespace
