// The device listing's SNMP part: the SNMP library's agent discovery
// (SNMPv1 by broadcast per IPv4 interface and per IPv6 link, SNMPv3 engine
// discovery), then each responder identified by its Device ID.
//
// The library keeps process-wide state and waits a second per interface, so
// the device listing runs each search and each identification in a process
// of its own (backend/DeviceDiscovery.h); these functions are what such a
// process does. None of them writes to standard output except through the
// library's progress lines, which the caller redirects.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/DeviceListing.h"
#include "backend/SnmpConf.h"

namespace orvan::backend {

// The identifiers the supported printers answer sysObjectID.0 with (the
// subtree of their private MIB that holds the Device ID object) and the
// maker's enterprise: the library's discovery reports a responder whose
// sysObjectID is one of them or a beginning of one (at least 5 octets).
inline constexpr char kPrinterSysObjectId[] = "1.3.6.1.4.1.40713.886.300.369.8531";
inline constexpr char kMakerEnterpriseOid[] = "1.3.6.1.4.1.40713";

// One search of the library.
struct SnmpSearch {
    enum class Version { kV1, kV3 };
    Version version = Version::kV1;
    std::string address;    // numeric: a broadcast, multicast or unicast address
    std::string community;  // SNMPv1 only
    bool broadcast = false;
};

// The searches snmp.conf asks for: for "@LOCAL" SNMPv1 to 255.255.255.255
// (every IPv4 interface) and ff02::1 (every IPv6 link) with each community,
// and SNMPv3 to both; for "@IF(name)" the interface's IPv4 broadcast
// address; for anything else its numeric addresses (a host name resolved
// here). At most 16 searches.
std::vector<SnmpSearch> SearchesFor(const SnmpSettings& settings);

// A responder the library reported.
struct SnmpResponder {
    std::string address;    // numeric, without zone
    std::string community;  // the community that found it (SNMPv1)
    bool v3 = false;        // found by SNMPv3 discovery
    std::string name;       // sysName.0 from the SNMPv3 discovery's answer, if any
};

// Runs `search`, calling `found` for each responder the library reports
// (repeats included, in arrival order). Link-local IPv6 responders are left
// out: a device URI could not name them without a zone.
void RunSnmpSearch(const SnmpSearch& search,
                   const std::function<void(const SnmpResponder&)>& found);

// A network printer the listing offers.
struct NetworkPrinter {
    ListedDevice device;
    std::string identity;  // the same printer found at another address has the same one
};

// Reads the responder's Device ID (SNMPv1 with its community, else SNMPv3),
// and when it names a supported model its sysName.0 and sysLocation.0:
// the printer offered as "orvan:/socket://ADDRESS:9100". Nothing for
// another printer or one that does not answer.
std::optional<NetworkPrinter> IdentifyResponder(const SnmpResponder& responder);

}  // namespace orvan::backend
