// The backend's status read: the queue's community, network or USB read, and the
// child process that bounds it.
#include "backend/StatusRead.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backend/ChildSetup.h"
#include "backend/MarkerReport.h"
#include "common/ChildProcess.h"
#include "common/PrinterSettings.h"
#include "common/Text.h"
#include "common/WriteAll.h"
#include "orvan_paths.h"
#include "snmp/NetIO.h"
#include "status/CorvelCmd.h"
#include "supply/NetworkSupply.h"
#include "supply/SupplyLevel.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {
namespace {

// Reads a black toner level in a forked child and hands it to the parent through a pipe, so a read
// that hangs or crashes costs the parent only time. The child writes the level as one raw int; the
// parent collects the bytes, and they count only if exactly one int arrived and it lies in range.
// A started read must be passed to FinishRead, which closes the pipe and reaps the child; waiting
// may be repeated before that. Every failure ends as kUnknownLevel.
constexpr int kMaxBlackLevel = 127;

// The reads' own diagnostics must not reach cupsd's status pipe (standard
// error) or the backchannel's neighbours: they go nowhere.
void SilenceStandardStreams() {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    // The duplicates do not inherit O_CLOEXEC, so they stay open like ordinary standard streams.
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
}

int UsbBlackLevel(std::string_view realUri) {
    std::string deviceId, reason;
    if (!usb::SystemDeviceIdReader().Read(realUri, &deviceId, &reason)) return kUnknownLevel;
    if (deviceId.size() < supply::kMinimumDeviceIdLength) return kUnknownLevel;
    // The decoder takes a pointer to characters without a length, so it gets its own copy with a
    // terminating zero.
    std::vector<char> text(deviceId.begin(), deviceId.end());
    text.push_back('\0');
    PRINTER_STATUS status{};
    if (ml::DecodStatusFromDeviceID(text.data(), &status) != 0) return kUnknownLevel;
    return supply::ReportedBlackLevel(status);
}

}  // namespace

std::string QueueCommunity(std::string_view queue) {
    // The administrator's file only: the store is writable by every user.
    return CommunityForQueue(paths::kPrinterSettings, queue);
}

int ReadBlackLevel(std::string_view realUri, const std::string& community) {
    if (EqualsIgnoringCase(UriScheme(realUri), "usb")) return UsbBlackLevel(realUri);
    PRINTER_STATUS status{};
    const std::string uri(realUri);
    // Must come before the read it applies to. The wait is passed in microseconds: 1500 ms become
    // 1500000.
    ml::SetStatusReadWait(
        std::chrono::duration_cast<std::chrono::microseconds>(kNetworkAnswerWait).count());
    if (supply::ReadNetworkSupply(uri.c_str(), &status, community.c_str()) != 0)
        return kUnknownLevel;
    return supply::ReportedBlackLevel(status);
}

PendingRead StartStatusRead(std::string_view realUri, const std::string& community,
                            const std::optional<RunAccount>& account,
                            std::chrono::milliseconds deadline) {
    PendingRead read;
    // Taken before the fork, so the time to start the child counts against the deadline.
    read.deadline = std::chrono::steady_clock::now() + deadline;
    int fds[2];
    // On failure the returned read still has its initial values: over, with no child and no
    // descriptor, which FinishRead accepts.
    if (pipe2(fds, O_CLOEXEC) != 0) return read;
    std::fflush(nullptr);  // nothing buffered is written twice
    // Asked before the fork, because in the child getpid() would give the child's own id.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // A fork inherits signal actions and the signal mask, so both are reset here; otherwise
        // the child would treat SIGTERM as the wrapper does after CatchCancel.
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        close(fds[0]);
        ShedJobState(fds[1]);
        SilenceStandardStreams();
        std::string reason;
        // The account comes first, since Linux clears a parent-death signal when a process changes
        // its credentials. If either step fails nothing is written, and the parent sees the end of
        // the pipe without an answer.
        if ((!account || BecomeAccount(*account, &reason)) && DieWithParent(parent)) {
            const int level = ReadBlackLevel(realUri, community);
            WriteAll(fds[1], &level, sizeof level);
        }
        // _exit leaves without running the exit handlers and stdio cleanup inherited from the
        // parent.
        _exit(0);
    }
    // While the parent held this end open, the death of the child would not show as end of file.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return read;
    }
    read.pid = child;
    read.fd = fds[0];
    read.over = false;
    return read;
}

bool WaitForRead(PendingRead* read, std::chrono::steady_clock::time_point until, int alsoWatch) {
    using std::chrono::steady_clock;
    while (!read->over) {
        const auto stop = std::min(until, read->deadline);
        // Worked out anew on every round, so interrupted polls do not lengthen the wait. The cast
        // drops fractions: 0.6 ms left counts as 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(stop - steady_clock::now());
        if (left.count() <= 0) {
            // Passing `until` alone leaves the read open, so the caller can wait again; only its
            // own deadline ends it.
            read->over = steady_clock::now() >= read->deadline;
            break;
        }
        pollfd waiting[2] = {{read->fd, POLLIN, 0}, {alsoWatch, POLLIN, 0}};
        const int ready = poll(waiting, alsoWatch >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            read->over = true;
            break;
        }
        if (waiting[0].revents != 0) {
            char buffer[64];
            const ssize_t n = ::read(read->fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // An answer may come in pieces, 1 byte and then 3 for a 4-byte int; bytes beyond one
            // int end the read.
            if (n > 0 && read->bytes.size() + static_cast<std::size_t>(n) <= sizeof(int))
                read->bytes.append(buffer, static_cast<std::size_t>(n));
            else
                read->over = true;  // end of file, an error, or more than an answer
            if (read->bytes.size() == sizeof(int)) read->over = true;
        }
        // Checked after the answer pipe, so an answer that arrives together with this event is
        // still taken.
        if (ready > 0 && alsoWatch >= 0 && waiting[1].revents != 0) break;
    }
    return read->over;
}

int FinishRead(PendingRead* read) {
    if (read->fd >= 0) close(read->fd);
    read->fd = -1;
    // The test matters: kill with a pid of -1 would signal every process the caller may signal. A
    // child that has already ended keeps its pid until it is reaped, so the kill cannot hit
    // another process.
    if (read->pid > 0) {
        kill(read->pid, SIGKILL);
        WaitForChild(read->pid);
    }
    // Marks the child as gone, so a second call neither kills nor waits and gives the same level
    // again. RunWrappedJob also tells by the pid whether its first read is still open.
    read->pid = -1;
    read->over = true;
    int level = kUnknownLevel;
    if (read->bytes.size() != sizeof level) return kUnknownLevel;
    std::memcpy(&level, read->bytes.data(), sizeof level);
    // 0 and 127 pass; -1 and 128 become kUnknownLevel.
    return level < 0 || level > kMaxBlackLevel ? kUnknownLevel : level;
}

int ReadBlackLevelBounded(std::string_view realUri, const std::string& community,
                          std::chrono::milliseconds deadline,
                          const std::optional<RunAccount>& account) {
    // The result of the wait is not needed: FinishRead kills a child that is still running and
    // judges only the bytes received.
    PendingRead read = StartStatusRead(realUri, community, account, deadline);
    WaitForRead(&read, read.deadline);
    return FinishRead(&read);
}

}  // namespace orvan::backend
