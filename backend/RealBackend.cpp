// The real backend as a child process.
#include "backend/RealBackend.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backend/MarkerReport.h"

namespace orvan::backend {
namespace {

constexpr int kBackendFailed = 1;  // CUPS_BACKEND_FAILED

[[noreturn]] void ExecInChild(const std::string& program, const std::vector<std::string>& argv,
                              const std::string& deviceUri) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    setenv("DEVICE_URI", deviceUri.c_str(), 1);
    execv(program.c_str(), args.data());
    const std::string message =
        "ERROR: orvan: cannot run " + program + ": " + std::strerror(errno) + "\n";
    WriteMessage(STDERR_FILENO, message);
    _exit(kBackendFailed);
}

}  // namespace

BackendEnd RunRealBackend(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& deviceUri) {
    BackendEnd end;
    const pid_t child = fork();
    if (child < 0) {
        WriteMessage(STDERR_FILENO, std::string("ERROR: orvan: cannot start the real backend: ") +
                                        std::strerror(errno) + "\n");
        return end;
    }
    if (child == 0) ExecInChild(program, argv, deviceUri);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return end;
    }
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.termSignal = WTERMSIG(status);
    return end;
}

void EndLike(const BackendEnd& end) {
    if (end.termSignal != 0) {
        signal(end.termSignal, SIG_DFL);
        raise(end.termSignal);
    }
    std::exit(end.exitStatus);
}

}  // namespace orvan::backend
