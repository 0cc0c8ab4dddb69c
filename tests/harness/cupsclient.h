// The private scheduler as its clients see it: a queue's device URI as lpstat
// shows it, its attributes as ipptool reads them, and orvan-setup run on it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

// The printer URI of `queue` on the scheduler of $CUPS_SERVER (a socket
// path), for ipptool.
std::string IppUriOf(const std::string& queue);

// ipptool's standard Get-Printer-Attributes test of `queue`, verbose.
ProcessResult IppAttributes(const std::string& queue);

// Every value text of attribute `name` in ipptool's verbose output, one per
// occurrence of the attribute; the first one, or "(none)".
std::vector<std::string> IppValues(const std::string& ippOutput, const std::string& name);
std::string IppValue(const std::string& ippOutput, const std::string& name);

// True when printer-state-reasons in ipptool's output lists `reason`.
bool HasStateReason(const std::string& ippOutput, const std::string& reason);

// The device URI of `queue` as lpstat -v shows it, or "(none: ...)".
std::string DeviceUriOf(const std::string& queue);

// The built orvan-setup with `args`, `env` added to the environment.
ProcessResult OrvanSetup(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env = {});

}  // namespace harness
