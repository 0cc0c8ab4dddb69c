// The network read of a supply level (markerlevel's network path, which the
// backend shares): the status of a network queue's printer.
#pragma once

#include <string>
#include <vector>

#include "status/PrinterStatus.h"

namespace orvan::supply {

// Exit status of markerlevel when a network queue yields no candidate address.
inline constexpr int kExitNoCandidate = 1;
inline constexpr int kExitEveryCandidateFailed = -1;

// The community both read versions use unless a caller names another.
inline constexpr char kDefaultCommunity[] = "public";

// Reads the printer that `deviceUri` names into `status`, with `community`
// for both read versions. Returns 0 when the record was filled, otherwise
// markerlevel's exit status for the failure: kExitNoCandidate, or
// kExitEveryCandidateFailed. A silent address costs about 1.05 s (SNMPv1
// 50 ms, SNMPv3 discovery 1 s); a Bonjour name adds up to 3 s.
int ReadNetworkSupply(const char* deviceUri, PRINTER_STATUS* status,
                      const char* community = kDefaultCommunity);

// A status read: (community, numeric address, record) -> filled?
using StatusRead = bool (*)(const char*, const char*, PRINTER_STATUS*);

struct CandidateReads {
    StatusRead ipv4SnmpV1, ipv4SnmpV3, ipv6SnmpV1, ipv6SnmpV3;
};

// Tries the candidates in order ("IPv4"/"IPv6" in `types`, other types
// skipped), each with SNMPv1 and then SNMPv3 and `community`, until a read
// fills `status`. Returns 0, kExitNoCandidate for an empty list, or
// kExitEveryCandidateFailed.
int ReadCandidates(const std::vector<std::string>& addresses, const std::vector<std::string>& types,
                   PRINTER_STATUS* status, const CandidateReads& reads,
                   const char* community = kDefaultCommunity);

}  // namespace orvan::supply
