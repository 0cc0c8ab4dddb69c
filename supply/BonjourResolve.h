// Resolving a Bonjour printer instance through Avahi, within a deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvan::supply {

struct ResolvedAddress {
    int family;        // AF_INET or AF_INET6
    std::string text;  // numeric form, without scope
};

// Resolves the instance `name` of "_printer._tcp" in "local" into its
// addresses, IPv4 and IPv6, in the order they arrive. Returns once more than
// one address is known, when the resolution has finished, or at `deadline`,
// whichever comes first — also when the Avahi daemon or the system bus is
// missing or hangs (the resolution runs in a child process that is killed at
// the deadline). Returns what was known by then.
std::vector<ResolvedAddress> ResolvePrinterInstance(const std::string& name,
                                                    std::chrono::milliseconds deadline);

}  // namespace orvan::supply
