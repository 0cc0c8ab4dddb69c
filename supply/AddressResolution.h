// Turning a queue's device URI into candidate printer addresses.
#pragma once

#include <string>
#include <vector>

namespace orvan::supply {

// Candidate address texts (numeric, without interface scope) and, index for
// index, their families "IPv4" or "IPv6". Replaced by every getAddressFromURL.
extern std::vector<std::string> mDNSIP;
extern std::vector<std::string> mDNSType;

// Rebuilds mDNSIP/mDNSType from `url`:
// - "socket", "ipp", "lpd" (any case): the host without '[', ']' and blanks,
//   looked up for IPv6 first, then IPv4; one candidate, the first address;
// - "mdns", "dnssd" (any case): the Bonjour instance named by the host up to
//   its first '.', of type "_printer._tcp" in "local", resolved within 3.0 s
//   (earlier once more than one address is known); every address it yields,
//   in arrival order;
// - anything else, or nothing found: both lists empty. Nothing is reported.
void getAddressFromURL(const char* url);

}  // namespace orvan::supply
