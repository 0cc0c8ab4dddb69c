// The command line of orvan-notify.
#pragma once

#include <string>
#include <vector>

namespace orvan::notify {

struct NotifyOptions {
    int intervalSeconds = 10;   // --interval, 1 to kMaxInterval
    int lowPercent = 10;        // --low, 0 to 100
    bool once = false;          // --once
    bool startupReport = true;  // cleared by --no-startup-report
    bool help = false;          // --help
    bool version = false;       // --version
};

inline constexpr int kMaxInterval = 86400;

// Parses the arguments after the program name ("--interval 5" and
// "--interval=5" alike). False with a translated `error` for an unknown
// option, a missing value or a value out of range.
bool ParseNotifyOptions(const std::vector<std::string>& args, NotifyOptions* options,
                        std::string* error);

// The translated --help text.
std::string NotifyUsage();

}  // namespace orvan::notify
