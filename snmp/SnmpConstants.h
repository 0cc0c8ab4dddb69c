// Protocol constants of the SNMP layer, each defined once: the agent port,
// the BER tags, the message versions, the SNMPv3 header values and limits,
// and the objects the printers answer.
#pragma once

#include <cstddef>

namespace orvan::detail {

inline constexpr int kSnmpPort = 161;

// Every BER tag the SNMP layer writes or reads.
enum BerTag : unsigned char {
    kTagInteger = 0x02,
    kTagOctetString = 0x04,
    kTagNull = 0x05,
    kTagOid = 0x06,
    kTagSequence = 0x30,
    kTagGetRequest = 0xA0,
    kTagGetResponse = 0xA2,
    kTagPduA3 = 0xA3,  // SetRequest; the markerlevel walk also accepts it as a reply
    kTagReport = 0xA8,
};

// Message versions (the version INTEGER's value).
inline constexpr unsigned char kVersionSnmpV1 = 0;
inline constexpr unsigned char kVersionSnmpV3 = 3;

// SNMPv3 msgFlags bits, msgMaxSize and the USM field sizes.
inline constexpr unsigned char kFlagAuth = 0x01;
inline constexpr unsigned char kFlagPriv = 0x02;
inline constexpr unsigned char kFlagReportable = 0x04;
inline constexpr int kSnmpV3MsgMaxSize = 2048;
inline constexpr std::size_t kAuthParamsLength = 12;
inline constexpr std::size_t kSaltLength = 8;

// The objects asked for.
inline constexpr char kSysObjectIdOid[] = "1.3.6.1.2.1.1.2.0";
inline constexpr char kSysNameOid[] = "1.3.6.1.2.1.1.5.0";
inline constexpr char kMarkerlevelStatusOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0";
inline constexpr char kStatusServiceStatusOid[] = "1.3.6.1.4.1.40713.86.10.1.1.1.1.0";
inline constexpr char kFwVersionOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.1.0";
inline constexpr char kMcuVersionOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.3.0";

}  // namespace orvan::detail
