// The real backend as a child process, and the wrapper's SIGTERM.
#include "backend/RealBackend.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "backend/ChildSetup.h"
#include "backend/MarkerReport.h"
#include "common/ChildProcess.h"

namespace orvan::backend {
namespace {

// Runs another backend program as a child, passes a job cancel on to it and ends this process the
// way the child ended. CatchCancel comes first, as it installs the handler; starting, waiting and
// EndLike follow. The handler and the main code share three flags, with room for one child at a
// time.
constexpr int kBackendFailed = 1;  // CUPS_BACKEND_FAILED

volatile std::sig_atomic_t cancelled = 0;
volatile std::sig_atomic_t backendPid = 0;
volatile std::sig_atomic_t forwardCancel = 0;

// errno is restored because kill may change it while the interrupted code has yet to look at its
// own error.
void OnTerminate(int) {
    const int saved = errno;
    cancelled = 1;
    if (forwardCancel != 0 && backendPid > 0) kill(static_cast<pid_t>(backendPid), SIGTERM);
    errno = saved;
}

// In the forked child: the signal state a freshly started backend expects,
// the account cupsd would use, death with the wrapper `parent` (after the
// account change, which clears it), then the program. Never returns.
[[noreturn]] void ExecBackend(const std::string& program, const std::vector<std::string>& argv,
                              const std::string& deviceUri,
                              const std::optional<RunAccount>& account, pid_t parent) {
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string reason;
    if (account && !BecomeAccount(*account, &reason)) {
        WriteMessage(STDERR_FILENO, "ERROR: orvan: " + reason + "\n");
        _exit(kBackendFailed);
    }
    // A wrapper that is gone (killed, crashed) would leave the job's data
    // with a backend that cancel no longer reaches.
    if (!DieWithParent(parent)) _exit(kBackendFailed);
    setenv("DEVICE_URI", deviceUri.c_str(), 1);
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execv(program.c_str(), words.data());
    WriteMessage(STDERR_FILENO,
                 "ERROR: orvan: cannot run " + program + ": " + std::strerror(errno) + "\n");
    _exit(kBackendFailed);
}

}  // namespace

void CatchCancel() {
    forwardCancel = getpgrp() != getpid() ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    // Interrupted calls such as read and waitpid resume after the handler; poll is not restarted
    // and still fails with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool CancelRequested() {
    return cancelled != 0;
}

pid_t StartRealBackend(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& deviceUri, const std::optional<RunAccount>& account) {
    // No cancel may slip in between the look at the flag and the child's pid being known.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &previous);
    if (cancelled != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) ExecBackend(program, argv, deviceUri, account, parent);
    if (child < 0) {
        WriteMessage(STDERR_FILENO,
                     "ERROR: orvan: cannot start " + program + ": " + std::strerror(errno) + "\n");
    } else {
        backendPid = child;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return child;
}

BackendEnd WaitForRealBackend(pid_t pid) {
    BackendEnd end;
    const int status = WaitForChild(pid);
    // Once the child is reaped the system may reuse its pid, so the handler must no longer signal
    // it.
    backendPid = 0;
    if (status < 0) return end;
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.termSignal = WTERMSIG(status);
    return end;
}

BackendEnd RunRealBackend(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& deviceUri, const std::optional<RunAccount>& account) {
    const pid_t pid = StartRealBackend(program, argv, deviceUri, account);
    if (pid < 0) return BackendEnd{};
    return WaitForRealBackend(pid);
}

void EndLike(const BackendEnd& end) {
    if (end.termSignal != 0) {
        // SIGTERM may still have OnTerminate installed, and a blocked signal would only stay
        // pending; both are undone so that raise has its default effect.
        signal(end.termSignal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, end.termSignal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(end.termSignal);
    }
    // Also reached when the raised signal does not end the process; exitStatus is then still its
    // initial 1.
    std::exit(end.exitStatus);
}

}  // namespace orvan::backend
