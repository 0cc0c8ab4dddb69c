// Child processes: programs started with posix_spawn (no command
// interpreter; an argument list), waited for, or read with a deadline; and a
// function run in a forked child whose answer is read with a deadline.
// Calls that read a child end it (SIGKILL) and reap it before they return,
// so no child outlives its answer and none is left a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan {

struct SpawnOptions {
    std::string program;                   // the file to run; empty: argv[0]
    bool discardOutput = false;            // standard output to /dev/null
    std::vector<std::string> environment;  // "NAME=value" set over the caller's
    bool discardErrors = false;            // standard error to /dev/null
};

// A helper's private answer to the program that started it: a pipe the
// helper finds as descriptor kAnswerDescriptor, named by the environment
// variable kAnswerVariable. Unlike the shared store, which every local user
// can write, nobody but the helper can write to it.
inline constexpr int kAnswerDescriptor = 3;
inline constexpr char kAnswerVariable[] = "ORVAN_ANSWER_FD";

// Starts the program `options.program` or else `argv[0]` (a path, not
// searched) with `argv`, the
// caller's environment (with `options.environment` set over it) and an
// empty signal mask; standard streams and every descriptor without
// close-on-exec are inherited. Returns 0 with its pid, or an errno value.
// Safe in threaded processes. The caller waits for it (WaitForChild).
int SpawnProgram(const std::vector<std::string>& argv, pid_t* pid,
                 const SpawnOptions& options = {});

// SpawnProgram with the child's standard output on a pipe: `*output` is
// its reading end (close-on-exec, the caller's to read and close). Returns
// 0 or an errno value.
int SpawnReading(const std::vector<std::string>& argv, pid_t* pid, int* output,
                 const SpawnOptions& options = {});

// Waits for the child `pid` to end (retrying after EINTR); returns its wait
// status, or -1 with errno set.
int WaitForChild(pid_t pid);

// SpawnProgram, then WaitForChild: the wait status, or -1 with errno set
// when it could not be started or waited for. No time limit.
int RunAndWait(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// What a child wrote before it closed its end, the reading stopped, or the
// time ran out. Everything in `bytes` came from the child: untrusted.
struct ChildOutput {
    std::string bytes;        // at most the limit asked for
    bool ended = false;       // the child closed its end before the deadline
    bool overflowed = false;  // it wrote more than the limit (the rest is dropped)
    bool started = false;     // the child could be created at all
    int startError = 0;       // errno of a failed start
};

// Tells whether what was read so far is all the caller needs.
using EnoughOutput = std::function<bool(std::string_view bytes)>;

// Starts `argv` as SpawnProgram does, with its standard input and output
// connected to the caller (standard error inherited). Writes `input` to it,
// then closes its standard input, while reading its standard output until
// end of file, `timeout`, or more than `limit` bytes. A child that closed
// its output may finish until the same deadline; one still running then, or
// whose reading stopped early, is killed. A child that stops reading cannot
// raise SIGPIPE in the caller.
ChildOutput RunProgram(const std::vector<std::string>& argv, std::string_view input,
                       std::chrono::milliseconds timeout, std::size_t limit);

// The end of a helper run for its answer.
struct AnswerRun {
    ChildOutput answer;   // what it wrote on its answer pipe (untrusted); `ended`: it closed it
    int waitStatus = -1;  // its wait status; -1 when it could not start or was killed
    bool killed = false;  // still running at the deadline: its process group was killed
};

// A helper started for its answer and not yet waited for: the caller reads
// `answer` (the pipe's reading end, close-on-exec and non-blocking), learns
// of its end from `ended` (readable once it exits; a pidfd, or -1 where the
// kernel offers none: then waitpid(WNOHANG) must be asked), reaps `pid` and
// closes both descriptors.
struct AnswerChild {
    pid_t pid = -1;
    int answer = -1;
    int ended = -1;
};

// Starts `argv` as RunForAnswer does, without waiting: 0 with `child`
// filled, or the errno value of the failed start. Safe in threaded
// processes.
int StartForAnswer(const std::vector<std::string>& argv, const SpawnOptions& options,
                   AnswerChild* child);

// Reads what the answer pipe `answer` (an AnswerChild's) holds now into
// `out`, at most `limit` bytes in all; false once the reading is over (end
// of file, an error, or more than `limit` bytes: `out` says which).
bool ReadAnswerNow(int answer, std::size_t limit, ChildOutput* out);

// Reaps `child` if it has ended (without waiting): true with its wait
// status in `*waitStatus`.
bool ReapAnswerChild(const AnswerChild& child, int* waitStatus);

// Kills `child`'s whole process group with SIGKILL and reaps it.
void KillAnswerChild(const AnswerChild& child);

// Closes `child`'s descriptors (those still open) and marks them closed.
void CloseAnswerChild(AnswerChild* child);

// Starts `argv` as SpawnProgram does (with `options`), in a process group of
// its own, with the answer pipe as descriptor kAnswerDescriptor and
// kAnswerVariable set; reads at most `limit` bytes of its answer and waits
// for it to end. At `timeout` the whole process group (the helper and what
// it started) is killed with SIGKILL and the helper reaped. Safe in
// threaded processes.
AnswerRun RunForAnswer(const std::vector<std::string>& argv, const SpawnOptions& options,
                       std::chrono::milliseconds timeout, std::size_t limit);

// In a helper: the answer descriptor the program that started it gave
// (kAnswerVariable naming an open pipe), or -1 when there is none. The
// variable is removed and the descriptor made close-on-exec, so that the
// helper's own children inherit neither.
int TakeAnswerDescriptor();

// Forks a child that runs `work(fd)`, which writes its answer to `fd`; the
// child then _exits with 0 and never returns to the caller's code. Reads as
// RunProgram does, and also stops as soon as `enough` (when given) says so.
// stdio is flushed before the fork. Only for single-threaded callers: the
// forked child of a threaded process may call async-signal-safe functions
// only.
ChildOutput RunInChild(const std::function<void(int fd)>& work, std::chrono::milliseconds timeout,
                       std::size_t limit, const EnoughOutput& enough = nullptr);

}  // namespace orvan
