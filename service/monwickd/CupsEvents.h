// monwickd's ear on CUPS: findsupported --watch, kept running in a thread of
// the daemon, tells it when the queues may have changed and when the print
// system cannot be asked (see service/findsupported/CupsWatch.h).
#pragma once

#include <functional>
#include <string>

namespace orvan::monwickd {

struct CupsEventHandlers {
    std::function<void()> changed;                            // the queues may differ
    std::function<void()> restarted;                          // the print system started anew
    std::function<void(const std::string& why)> unreachable;  // the print system cannot be asked
    std::function<void(const std::string& why)> watchFailed;  // the watch ended (it is restarted)
};

// Starts a detached thread that runs `program` --watch and calls the
// handlers for its lines, restarting the watch (after 2 s, doubling up to a
// minute while it keeps failing) whenever it ends. False with errno set
// when the thread cannot be started.
bool StartCupsEvents(const std::string& program, CupsEventHandlers handlers);

// One line of the watch's output, dispatched to `handlers`; unknown lines
// are ignored. Exposed for the tests.
void DispatchCupsEvent(const std::string& line, const CupsEventHandlers& handlers);

}  // namespace orvan::monwickd
