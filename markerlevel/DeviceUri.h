// Device URI of a CUPS queue (its scheme: UriScheme in common/Text.h).
#pragma once

#include <optional>
#include <string>

namespace orvan::markerlevel {

// Why a queue gave no device URI.
struct LookupFailure {
    enum Kind { kNoSuchQueue, kNoPrintSystem, kNoDeviceUri } kind = kNoSuchQueue;
    std::string server;  // kNoPrintSystem: the server asked (a socket path, or host:port)
    std::string reason;  // kNoPrintSystem: why it cannot be reached
};

// The device URI of the queue `printerId` (a CUPS queue name, optionally
// "name/instance") from the CUPS server of the environment; nothing when the
// queue is unknown, the server cannot be reached, or the queue has no URI
// (then `failure`, when given, says which). A queue behind the orvan backend
// ("orvan:/REAL") gives its real URI REAL.
std::optional<std::string> LookupDeviceUri(const char* printerId, LookupFailure* failure = nullptr);

}  // namespace orvan::markerlevel
