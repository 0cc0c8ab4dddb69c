// Running the USB Device ID agent.
#include "markerlevel/UsbAgent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace orvan::ml {
namespace {

// SIGALRM only has to interrupt a blocked read.
void IgnoreAlarm(int) {}

// Appends the agent's output line by line at the end of the text, with the
// room that is left, until the output ends, the buffer is full or the
// deadline interrupts the read; then drains what is left.
void CollectLines(std::FILE* output, char (&buffer)[kAgentBufferSize]) {
    std::size_t length = 0;
    while (length < kAgentBufferSize - 1 &&
           std::fgets(buffer + length, static_cast<int>(kAgentBufferSize - length), output) !=
               nullptr) {
        length = std::strlen(buffer);
    }
    char scratch[4096];
    while (!std::ferror(output) && std::fread(scratch, 1, sizeof scratch, output) > 0) {
    }
}

}  // namespace

bool ReadUsbAgentOutput(const char* agentPath, const char* printerId, const char* deviceUri,
                        char (&buffer)[kAgentBufferSize]) {
    std::memset(buffer, 0, kAgentBufferSize);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(agentPath), const_cast<char*>(printerId),
                          const_cast<char*>(deviceUri), nullptr};
    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, agentPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        return false;
    }

    std::FILE* output = fdopen(pipeFds[0], "r");
    if (output == nullptr) {
        close(pipeFds[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return true;
    }

    struct sigaction alarmAction = {}, previous = {};
    alarmAction.sa_handler = IgnoreAlarm;  // no SA_RESTART: the read returns EINTR
    sigaction(SIGALRM, &alarmAction, &previous);
    alarm(kAgentDeadlineSeconds);
    CollectLines(output, buffer);
    const bool timedOut = std::ferror(output) && errno == EINTR;
    std::fclose(output);

    // An agent that closed its output but lingers is ended by the same deadline.
    if (timedOut) kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) kill(pid, SIGKILL);
    alarm(0);
    sigaction(SIGALRM, &previous, nullptr);
    return true;
}

}  // namespace orvan::ml
