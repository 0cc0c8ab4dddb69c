// CUPS's snmp.conf as the device listing honours it: the addresses its SNMP
// discovery asks, the communities it asks with, and how much it says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::backend {

// What snmp.conf says. Lines are read as CUPS reads its configuration
// files: "Directive value", the directive without regard to case, '#'
// starting a comment, blanks around the value dropped; lines longer than
// 1023 bytes are skipped. Directives other than these three (DeviceURI,
// HostNameLookups, MaxRunTime: the snmp backend's own) are ignored.
struct SnmpSettings {
    // "Address" values in order: "@LOCAL", "@IF(name)", or an address or
    // host name. None given: {"@LOCAL"}, the file CUPS ships.
    std::vector<std::string> addresses;
    // "Community" values in order (each at most kMaxCommunityBytes, others
    // are skipped); none given: {"public"}.
    std::vector<std::string> communities;
    int debugLevel = 0;  // "DebugLevel" (0 to 3); CUPS_DEBUG_LEVEL overrides it
};

// The longest community the discovery request can carry.
inline constexpr std::size_t kMaxCommunityBytes = 95;
// At most this many addresses and communities are taken from the file.
inline constexpr std::size_t kMaxSnmpConfValues = 16;

// Parses snmp.conf text (at most the first 64 KiB count).
SnmpSettings ParseSnmpConf(std::string_view text);

// "<serverRoot>/snmp.conf" read and parsed, `serverRoot` being
// $CUPS_SERVERROOT or else CUPS's own; a missing or unreadable file gives
// the defaults. CUPS_DEBUG_LEVEL, when set, gives the debug level.
SnmpSettings LoadSnmpConf();

}  // namespace orvan::backend
