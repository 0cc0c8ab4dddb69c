// SNMPv3 client of the markerlevel build (RFC 3412 messages, RFC 3414 USM at
// authPriv with HMAC-MD5-96 and DES-CBC): the exchange record, the message
// counters and the plain entry points of the status read. The builders, the
// parser and the reads are CNetIO members (NetIO.h, SNMPv3 section).
//
// Not thread-safe: the counters, the MD5 context (cMD5.h) and g_deviceid
// are process-wide and unlocked; markerlevel is single-threaded.
#pragma once

#include <cstdint>

#include "snmp/Ber.h"
#include "status/PrinterStatus.h"

namespace orvan::ml {

// Work area of every builder and size of every SNMPv3 message buffer: the
// discovery message, the discovery reply, the request and the response.
inline constexpr int kSnmpV3BufferSize = 2048;

// Longest engine ID kept or used (RFC 3411); longer ones are rejected.
inline constexpr int kSnmpV3MaxEngineIdLength = 32;

// Text fields of the record: a value and its terminator.
inline constexpr int kSnmpV3CredentialSize = 36;

// The object read by the SNMPv3 status read: the printer's Device ID.
inline constexpr const char* kSnmpV3StatusOid = orvan::detail::kMarkerlevelStatusOid;

// Process-wide counters, zero at start, each wrapping modulo its width:
// msgID and request-id of the next message, and the second half of the DES
// salt (advanced once per encrypted request).
extern std::uint16_t SNMPv3MsgID;
extern std::uint16_t SNMPv3RequestID;
extern std::uint32_t salt_low;

// Security state of one SNMPv3 exchange. The caller owns it (on its stack),
// zeroes it before each exchange and copies the credentials in. The parser
// writes the engine fields; the request builder writes the two keys, which
// the parser of the response then uses. Its name is the one the SNMPv3
// interface has always had, reserved spelling and all.
struct _SNMP_PARAM_V3 {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    unsigned char engineID[kSnmpV3MaxEngineIdLength];  // msgAuthoritativeEngineID
    int engineIDLen;
    std::uint32_t engineBoots;
    std::uint32_t engineTime;
    char userName[kSnmpV3CredentialSize];      // NUL-terminated
    char authPassword[kSnmpV3CredentialSize];  // NUL-terminated
    char privPassword[kSnmpV3CredentialSize];  // NUL-terminated
    unsigned char privKey[16];                 // localised privacy key
    unsigned char authKey[16];                 // localised authentication key
    VarbindCallback valueCallback;             // per variable binding; null = none
};

// Why ParseSnmpV3Message rejected a message; kAccepted when it did not. The
// BER reader's reasons and the SNMPv3 checks' share one enumeration (Ber.h).
using SnmpV3Verdict = orvan::DecodeVerdict;

// CNetIO::parseSnmpV3Response (NetIO.h) with the reason of a rejection; the
// same arguments, outputs and checks.
SnmpV3Verdict ParseSnmpV3Message(unsigned char* msg, int len, int* version,
                                 unsigned char* requestId, unsigned char* errorStatus,
                                 unsigned char* errorIndex, _SNMP_PARAM_V3* param);

// SNMPv3 status read of the Device ID at the numeric `address` (IPv4 text,
// or IPv6 text which goes to the IPv6 read): engine discovery, then one
// authenticated, encrypted GetRequest per accepted discovery reply, every
// Response decoded into `status`. True when at least one Response decoded.
// `community` is not used. Each makes a CNetIO on its stack for the call.
// False at once when the settings file (SnmpV3Settings.h) is missing or
// malformed. Returns after the 1-second waits run out (about 2 s on success).
bool NetworkReadStatusSNMPv3(const char* community, const char* address, PRINTER_STATUS* status);
bool NetworkReadStatusV6SNMPv3(const char* community, const char* address, PRINTER_STATUS* status);

}  // namespace orvan::ml
