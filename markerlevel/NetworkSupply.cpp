// markerlevel's network path: every candidate address of the URI, each read
// with SNMPv1 and then SNMPv3, until one fills the status record.
#include "NetworkSupply.h"

#include <string>

#include "AddressResolution.h"
#include "NetIO.h"
#include "SnmpV3.h"

namespace orvan::ml {
namespace {

// Calls getAddressFromURL, then walks the shared lists mDNSIP and mDNSType, whose entries belong
// together by index. The type text picks a row of kReads, and that row supplies the two readers
// for the address. The first reader that returns true ends the walk with 0.
constexpr int kExitEveryCandidateFailed = -1;
constexpr char kCommunity[] = "public";

using StatusRead = bool (*)(const char*, const char*, PRINTER_STATUS*);

struct ReadsForFamily {
    const char* family;
    StatusRead snmpV1;
    StatusRead snmpV3;
};

constexpr ReadsForFamily kReads[] = {
    {"IPv4", NetworkReadStatus, NetworkReadStatusSNMPv3},
    {"IPv6", NetworkReadStatusV6, NetworkReadStatusV6SNMPv3},
};

const ReadsForFamily* ReadsFor(const std::string& family) {
    for (const ReadsForFamily& reads : kReads)
        if (family == reads.family) return &reads;
    return nullptr;
}

}  // namespace

int ReadNetworkSupply(const char* deviceUri, PRINTER_STATUS* status) {
    getAddressFromURL(deviceUri);
    if (mDNSIP.empty()) return kExitNoCandidate;
    // Bounded by both lists, so an address without a type entry is not tried.
    for (std::size_t i = 0; i < mDNSIP.size() && i < mDNSType.size(); ++i) {
        const ReadsForFamily* reads = ReadsFor(mDNSType[i]);
        // Skipping is not success: if no entry has a known family, the result is -1, not
        // kExitNoCandidate.
        if (reads == nullptr) continue;
        const char* address = mDNSIP[i].c_str();
        if (reads->snmpV1(kCommunity, address, status) || reads->snmpV3(kCommunity, address, status))
            return 0;
    }
    return kExitEveryCandidateFailed;
}

}  // namespace orvan::ml
