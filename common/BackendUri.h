// The real backend behind a wrapped device URI: which program serves it and
// the URI that program is handed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// True for a plain URI scheme usable as a program name: a letter, then
// letters, digits, '+', '-' or '.', at most 64 bytes (so never "/" or "..").
bool IsPlainScheme(std::string_view scheme);

// The program serving `realUri`: "<backendDir>/<scheme>". Nothing, with a
// readable reason, when the URI has no scheme, the scheme is not plain, or
// it is "orvan" itself (a URI wrapped twice).
// The device URI is outside input: nothing else of it reaches the path.
std::optional<std::string> RealBackendPath(std::string_view backendDir, std::string_view realUri,
                                           std::string* reason);

// The URI the real backend is given: a "socket" URI gets the option
// "snmp=false" (so the socket backend does not report supplies of its own
// over ours) unless it already names an "snmp" option; any other URI is
// returned unchanged.
std::string UriForRealBackend(std::string_view realUri);

}  // namespace orvan
