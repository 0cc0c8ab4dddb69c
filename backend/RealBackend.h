// Running the real backend as a child of the wrapper.
#pragma once

#include <string>
#include <vector>

namespace orvan::backend {

struct BackendEnd {
    int exitStatus = 1;  // the child's exit status; CUPS_BACKEND_FAILED when it could not run
    int termSignal = 0;  // the signal that ended it, 0 when it exited
};

// Starts `program` with `argv` (argv[0] included; no shell) and the
// wrapper's environment with DEVICE_URI set to `deviceUri`; standard input,
// output, error and every other inherited descriptor (backchannel,
// side channel) are the wrapper's, untouched. The child stays in the
// wrapper's process group, which cupsd (running as root) signals as a whole
// when it cancels the job. Waits for the child to end. A program that cannot be started is reported
// on standard error as an "ERROR:" message for cupsd.
BackendEnd RunRealBackend(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& deviceUri);

// Ends the wrapper the way the child ended: the same exit status, or the
// same signal (its default action) when a signal ended it.
[[noreturn]] void EndLike(const BackendEnd& end);

}  // namespace orvan::backend
