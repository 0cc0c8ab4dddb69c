// markerlevel's network path: every candidate address of the URI, each read
// with SNMPv1 and then SNMPv3, until one fills the status record.
#include "supply/NetworkSupply.h"

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "supply/AddressResolution.h"

namespace orvan::supply {

using ml::NetworkReadStatus;
using ml::NetworkReadStatusSNMPv3;
using ml::NetworkReadStatusV6;
using ml::NetworkReadStatusV6SNMPv3;

namespace {

// Walks a URI's candidate addresses until one SNMP read fills the record. ReadNetworkSupply
// rebuilds the shared address lists and passes them by reference to ReadCandidates, so nothing may
// call getAddressFromURL during the walk. The entries here are positional and of one type: a
// swapped pair would still compile.
constexpr CandidateReads kSnmpReads = {NetworkReadStatus, NetworkReadStatusSNMPv3,
                                       NetworkReadStatusV6, NetworkReadStatusV6SNMPv3};

}  // namespace

int ReadCandidates(const std::vector<std::string>& addresses, const std::vector<std::string>& types,
                   PRINTER_STATUS* status, const CandidateReads& reads, const char* community) {
    if (addresses.empty()) return kExitNoCandidate;
    for (std::size_t i = 0; i < addresses.size() && i < types.size(); ++i) {
        StatusRead first = nullptr, second = nullptr;
        if (types[i] == "IPv4") {
            first = reads.ipv4SnmpV1;
            second = reads.ipv4SnmpV3;
        } else if (types[i] == "IPv6") {
            first = reads.ipv6SnmpV1;
            second = reads.ipv6SnmpV3;
        } else {
            continue;
        }
        const char* address = addresses[i].c_str();
        // The second read runs only if the first returns false, so an SNMPv1 answer spares the
        // SNMPv3 wait.
        if (first(community, address, status) || second(community, address, status)) return 0;
    }
    // Also reached when every type was skipped: one candidate of an unknown type gives -1, not the
    // 1 of an empty list.
    return kExitEveryCandidateFailed;
}

int ReadNetworkSupply(const char* deviceUri, PRINTER_STATUS* status, const char* community) {
    getAddressFromURL(deviceUri);
    return ReadCandidates(mDNSIP, mDNSType, status, kSnmpReads, community);
}

}  // namespace orvan::supply
