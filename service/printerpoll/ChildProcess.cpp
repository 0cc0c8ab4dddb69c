// printerpoll's helper programs, started with posix_spawn.
#include "service/printerpoll/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Runs one helper program to its end: it builds a terminated argument array, spawns the child and
// blocks until its wait status is there.
extern char** environ;

namespace orvan::svc {

int RunAndWait(const char* path, const std::vector<std::string>& arguments, ChildOutput output) {
    std::fflush(nullptr);  // keep our lines ahead of the child's
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path));
    // The pointers borrow from `arguments`, which outlives the spawn call; the cast only satisfies
    // posix_spawn's signature.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == ChildOutput::kDiscarded)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return -1;
    }
    // This is the raw status: on Linux, exit code 2 arrives as 512.
    return status;
}

}  // namespace orvan::svc
