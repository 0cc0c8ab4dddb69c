// Running the real backend as a child of the wrapper, as the account cupsd
// would have used, and a job cancel that reaches it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/Privilege.h"

namespace orvan::backend {

struct BackendEnd {
    int exitStatus = 1;  // the child's exit status; CUPS_BACKEND_FAILED when it could not run
    int termSignal = 0;  // the signal that ended it, 0 when it exited
};

// From now on SIGTERM (cupsd's cancel) does not end the wrapper: before the
// real backend starts it only means the backend is never started; after,
// it is passed on to the real backend unless the wrapper leads its process
// group (cupsd, running as root, signals the whole group: the backend has
// it already), and the wrapper waits for the backend's end and makes it
// its own. cupsd's SIGKILL after JobKillDelay reaches the whole group.
void CatchCancel();

// True once a SIGTERM arrived after CatchCancel().
bool CancelRequested();

// Starts `program` with `argv` (argv[0] included; no shell), the wrapper's
// environment with DEVICE_URI set to `deviceUri`, standard streams and every
// other inherited descriptor (backchannel, side channel) untouched, an empty
// signal mask and default signal actions. With `account` the child first
// becomes that account (BecomeAccount) and runs nothing if that fails; then
// it is tied to the wrapper's life (DieWithParent in ChildSetup.h): a
// wrapper killed or crashed takes the real backend with it. The
// child stays in the wrapper's process group. Returns the child's pid, or
// -1 when the job was cancelled before (nothing started) or no child could
// be made. A program that cannot be run (or an account change that fails)
// is reported by the child on standard error as an "ERROR:" message for
// cupsd, and the child exits with CUPS_BACKEND_FAILED.
pid_t StartRealBackend(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& deviceUri, const std::optional<RunAccount>& account);

// Waits for the child `pid` of StartRealBackend to end.
BackendEnd WaitForRealBackend(pid_t pid);

// StartRealBackend, then WaitForRealBackend.
BackendEnd RunRealBackend(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& deviceUri,
                          const std::optional<RunAccount>& account = std::nullopt);

// Ends the wrapper the way the child ended: the same exit status, or the
// same signal (its default action) when a signal ended it.
[[noreturn]] void EndLike(const BackendEnd& end);

}  // namespace orvan::backend
