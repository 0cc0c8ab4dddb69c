// The real backend as a child process.
#include "backend/RealBackend.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backend/MarkerReport.h"
#include "service/common/ChildProcess.h"

namespace orvan::backend {

BackendEnd RunRealBackend(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& deviceUri) {
    BackendEnd end;
    SpawnOptions options;
    options.program = program;
    options.environment = {"DEVICE_URI=" + deviceUri};
    const int status = RunAndWait(argv, options);
    if (status < 0) {
        WriteMessage(STDERR_FILENO, "ERROR: orvan: cannot run " + program + ": " +
                                        std::strerror(errno) + "\n");
        return end;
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
