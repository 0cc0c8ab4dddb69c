// Child processes whose answer is read with a deadline.
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace orvan {
namespace {

using Clock = std::chrono::steady_clock;

// Appends what `fd` offers now to `out`; false when the reading is over
// (end of file, an error, or more than `limit` bytes).
bool ReadSome(int fd, std::size_t limit, ChildOutput* out) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // A socket whose peer closed while our input was still unread in it
    // reports ECONNRESET instead of end of file.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        out->ended = true;
        return false;
    }
    if (n < 0) return false;
    const std::size_t room = limit - out->bytes.size();
    const std::size_t got = static_cast<std::size_t>(n);
    out->bytes.append(buffer, got < room ? got : room);
    out->overflowed = got > room;
    return !out->overflowed;
}

// Writes what it can of `input` past `*sent` to the socket `fd`; closes the
// writing side once all is sent or the child stopped reading.
void WriteSome(int fd, std::string_view input, std::size_t* sent) {
    const ssize_t n =
        send(fd, input.data() + *sent, input.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) *sent += static_cast<std::size_t>(n);
    const bool failed = n < 0 && errno != EINTR && errno != EAGAIN;
    if (failed || *sent == input.size()) {
        *sent = input.size();
        shutdown(fd, SHUT_WR);
    }
}

// Reads `fd` into `out`, and writes `input` to it while any is left, until
// end of file, the deadline, the limit or `enough`.
void Exchange(int fd, std::string_view input, Clock::time_point deadline, std::size_t limit,
              const EnoughOutput& enough, ChildOutput* out) {
    std::size_t sent = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const bool writing = sent < input.size();
        pollfd waiting{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (writing && (waiting.revents & (POLLOUT | POLLERR)) != 0) WriteSome(fd, input, &sent);
        if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (!ReadSome(fd, limit, out)) return;
        if (enough && enough(out->bytes)) return;
    }
}

// Waits until `deadline` for a child that closed its output to end; kills
// it then. Kills a child whose output is not finished at once.
void EndChild(pid_t pid, bool ended, Clock::time_point deadline) {
    while (ended && Clock::now() < deadline) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        if (done == 0) usleep(2000);
    }
    kill(pid, SIGKILL);
    WaitForChild(pid);
}

// The caller's environment with `settings` ("NAME=value") set over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> merged;
    const auto isSet = [&settings](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const std::string& setting : settings) {
            if (std::string_view(setting).substr(0, setting.find('=')) == name) return true;
        }
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isSet(*entry)) merged.emplace_back(*entry);
    }
    merged.insert(merged.end(), settings.begin(), settings.end());
    return merged;
}

std::vector<char*> Pointers(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn with an empty signal mask (the caller's threads may block
// signals the program needs), after flushing stdio so that the caller's
// lines stay ahead of the child's.
int Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
          const SpawnOptions& options, pid_t* pid, bool ownProcessGroup = false) {
    if (argv.empty()) return EINVAL;
    const std::vector<std::string>& environment = options.environment;
    const char* program = options.program.empty() ? argv[0].c_str() : options.program.c_str();
    std::vector<char*> words = Pointers(argv);
    std::vector<std::string> merged;
    std::vector<char*> settings;
    if (!environment.empty()) {
        merged = MergedEnvironment(environment);
        settings = Pointers(merged);
    }
    std::fflush(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int error = posix_spawn(pid, program, actions, &attributes, words.data(),
                                  environment.empty() ? environ : settings.data());
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Standard output and error to /dev/null where the options ask for it.
void AddDiscards(posix_spawn_file_actions_t* actions, const SpawnOptions& options) {
    if (options.discardOutput)
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.discardErrors)
        posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
}

// A descriptor that becomes readable when the child `pid` ends; -1 where the
// kernel offers none.
int EndDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

int SpawnProgram(const std::vector<std::string>& argv, pid_t* pid, const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddDiscards(&actions, options);
    const int error = Spawn(argv, &actions, options, pid);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

int SpawnReading(const std::vector<std::string>& argv, pid_t* pid, int* output,
                 const SpawnOptions& options) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddDiscards(&actions, options);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const int error = Spawn(argv, &actions, options, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return error;
    }
    *output = ends[0];
    return 0;
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int RunAndWait(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = -1;
    const int error = SpawnProgram(argv, &pid, options);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return WaitForChild(pid);
}

ChildOutput RunProgram(const std::vector<std::string>& argv, std::string_view input,
                       std::chrono::milliseconds timeout, std::size_t limit) {
    ChildOutput out;
    // One socket for both directions: send() can refuse SIGPIPE, write() to
    // a pipe cannot.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        out.startError = errno;
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const auto deadline = Clock::now() + timeout;
    pid_t child = -1;
    out.startError = Spawn(argv, &actions, SpawnOptions{}, &child);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (out.startError == 0) {
        out.started = true;
        if (input.empty()) shutdown(ends[0], SHUT_WR);
        Exchange(ends[0], input, deadline, limit, nullptr, &out);
    }
    close(ends[0]);
    if (out.started) EndChild(child, out.ended, deadline);
    return out;
}

int StartForAnswer(const std::vector<std::string>& argv, const SpawnOptions& options,
                   AnswerChild* child) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    // The child's end blocks, as a program expects of its output.
    fcntl(ends[1], F_SETFL, 0);
    // The pipe's writing end must not already be the answer descriptor: a
    // dup2 onto itself would leave it close-on-exec.
    if (ends[1] == kAnswerDescriptor) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kAnswerDescriptor + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    SpawnOptions withAnswer = options;
    withAnswer.environment.push_back(std::string(kAnswerVariable) + "=" +
                                     std::to_string(kAnswerDescriptor));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddDiscards(&actions, options);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kAnswerDescriptor);
    pid_t pid = -1;
    const int error = ends[1] == -1 ? errno : Spawn(argv, &actions, withAnswer, &pid, true);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] != -1) close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return error;
    }
    child->pid = pid;
    child->answer = ends[0];
    child->ended = EndDescriptor(pid);
    return 0;
}

bool ReadAnswerNow(int answer, std::size_t limit, ChildOutput* out) {
    // The pipe is non-blocking: a read that finds it empty sets EAGAIN.
    for (errno = 0; errno != EAGAIN;) {
        if (!ReadSome(answer, limit, out)) return false;
    }
    return true;
}

bool ReapAnswerChild(const AnswerChild& child, int* waitStatus) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(child.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done != child.pid) return false;
    *waitStatus = status;
    return true;
}

void KillAnswerChild(const AnswerChild& child) {
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    WaitForChild(child.pid);
}

void CloseAnswerChild(AnswerChild* child) {
    if (child->answer != -1) close(child->answer);
    if (child->ended != -1) close(child->ended);
    child->answer = child->ended = -1;
}

namespace {

// Reads the answer pipe of `child` and watches for its end until both are
// over or `deadline`; true when the child ended. Closes the child's
// descriptors either way.
bool AwaitAnswer(const AnswerChild& child, Clock::time_point deadline, std::size_t limit,
                 AnswerRun* run) {
    int fd = child.answer;
    bool exited = false;
    while (!exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // Without a descriptor for the child's end, look every 10 ms.
        const int wait = child.ended == -1 ? std::min<int>(10, static_cast<int>(left.count()))
                                           : static_cast<int>(left.count());
        pollfd waiting[2] = {{child.ended, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(waiting, 2, wait);
        if (ready < 0 && errno != EINTR) break;
        if (fd != -1 && (waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !ReadAnswerNow(fd, limit, &run->answer)) {
            close(fd);
            fd = -1;
        }
        if (child.ended == -1 || (waiting[0].revents & POLLIN) != 0)
            exited = ReapAnswerChild(child, &run->waitStatus);
    }
    if (child.ended != -1) close(child.ended);
    // What the child wrote before it ended is in the pipe already; a
    // descendant that keeps the pipe open adds nothing more.
    if (exited && fd != -1) ReadAnswerNow(fd, limit, &run->answer);
    if (fd != -1) close(fd);
    return exited;
}

}  // namespace

AnswerRun RunForAnswer(const std::vector<std::string>& argv, const SpawnOptions& options,
                       std::chrono::milliseconds timeout, std::size_t limit) {
    AnswerRun run;
    const auto deadline = Clock::now() + timeout;
    AnswerChild child;
    run.answer.startError = StartForAnswer(argv, options, &child);
    if (run.answer.startError != 0) return run;
    run.answer.started = true;
    if (!AwaitAnswer(child, deadline, limit, &run)) {
        run.killed = true;
        KillAnswerChild(child);
    }
    return run;
}

int TakeAnswerDescriptor() {
    const char* text = std::getenv(kAnswerVariable);
    if (text == nullptr) return -1;
    const bool isOurs = std::to_string(kAnswerDescriptor) == text;
    unsetenv(kAnswerVariable);
    struct stat info {};
    if (!isOurs || fstat(kAnswerDescriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
    fcntl(kAnswerDescriptor, F_SETFD, FD_CLOEXEC);
    return kAnswerDescriptor;
}

ChildOutput RunInChild(const std::function<void(int fd)>& work, std::chrono::milliseconds timeout,
                       std::size_t limit, const EnoughOutput& enough) {
    ChildOutput out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        out.startError = errno;
        return out;
    }
    const auto deadline = Clock::now() + timeout;
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child < 0) {
        out.startError = errno;
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (child == 0) {
        close(fds[0]);
        work(fds[1]);
        _exit(0);
    }
    out.started = true;
    close(fds[1]);
    Exchange(fds[0], {}, deadline, limit, enough, &out);
    close(fds[0]);
    // A child that gave enough is not waited for.
    EndChild(child, out.ended && !(enough && enough(out.bytes)), deadline);
    return out;
}

}  // namespace orvan
