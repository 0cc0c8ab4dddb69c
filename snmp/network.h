// SNMPv1 layer and status reads of the status-service build (namespace
// orvan::svc), linked into printerpoll.
//
// Results follow the status-service convention: 1 on success, 0 on failure
// (except where a length or position is returned). Every read opens its own
// UDP socket and closes it before returning, and accepts only a datagram from
// the destination address and port 161 within its 5 s time-out. Not
// thread-safe: the module-wide buffers below are shared, unlocked.
#pragma once

#include <cstddef>

#include "snmp/Ber.h"
#include "snmp/SnmpV1Builds.h"
#include "status/PrinterStatus.h"

namespace orvan::svc {

inline constexpr std::size_t kDeviceIdBufferSize = detail::kStatusServiceBuild.deviceIdBufferSize;
inline constexpr std::size_t kRecvBufSize = detail::kRecvBufSize;

extern char _deviceid[kDeviceIdBufferSize];  // last Device ID seen, cut to 2048, terminated
extern char g_RecvBuf[kRecvBufSize];         // last value of any type, terminated

// Stores an OCTET STRING value in _deviceid and returns true; any other tag
// returns false and changes nothing.
bool outputDeviceIdValue(const unsigned char* oid, int oidLength, unsigned char tag,
                         const unsigned char* value, int valueLength);
// Stores a value of any tag in g_RecvBuf (cut to 1023 bytes, terminated).
bool outputRecvBufValue(const unsigned char* oid, int oidLength, unsigned char tag,
                        const unsigned char* value, int valueLength);

// Encoded length of the dotted OID text written to `out` (room for
// detail::kMaxEncodedOid bytes); -1 for a null pointer, 0 for a text with a
// character other than digits and '.'.
int oidEncode(const char* oidText, unsigned char* out);

// SNMPv1 GetRequest (request-id 0) with `count` bindings of the OID; null
// community = "public". Returns the length, or -1 (nothing written) for
// count < 1, null oidText/out, an OID that does not encode, or more than 484
// bytes. `out` needs room for 484 bytes.
int BuildGetRequestFor(int count, const char* oidText, const char* community, unsigned char* out);

// Walks a received datagram (PDU tag 0xA2 only); 1 for the expected shape,
// else 0. Every output may be null; `community` needs room for
// detail::kMaxCommunityCopy + 1 bytes.
int parseGetResponse(const unsigned char* data, int length, int* version, char* community,
                     unsigned char* requestId, unsigned char* errorStatus,
                     unsigned char* errorIndex, VarbindCallback callback);

// Clears g_RecvBuf, walks with outputRecvBufValue and on success copies
// g_RecvBuf to `out` (room for kRecvBufSize bytes) and returns 1; else 0.
int parseForRecvBuf(const unsigned char* data, int length, char* out);

// Clears _deviceid, walks with outputDeviceIdValue and on success copies the
// Device ID text to `out`, at most `outSize` bytes with the terminator, and
// returns 1; else 0. A reply without an OCTET STRING gives an empty text.
int parseForDeviceId(const unsigned char* data, int length, char* out, int outSize);

// BER length at `p` (all of its bytes must be there); see
// detail::ParseBerLengthUnchecked. Returns the position behind it.
const unsigned char* parseLength(const unsigned char* p, int* length);

// Writes `length` in BER form ending just before `end`; returns its first byte.
unsigned char* berEncodeLength(unsigned char* end, unsigned long length);

// Status read of 1.3.6.1.4.1.40713.86.10.1.1.1.1.0 from the dotted IPv4
// `address`. 1 when the Device ID decodes into `status` (zeroed first, then
// decoded by DecodStatusFromDeviceID, which prints its lines); 0 otherwise,
// the record unchanged when no reply came.
int NetworkReadStatus(const char* address, const char* community, PRINTER_STATUS* status);
// The same over IPv6; `address` may be a host name, whose addresses are
// tried in order until one answers (5 s each).
int NetworkReadStatusV6(const char* address, const char* community, PRINTER_STATUS* status);

// Reads one object and copies its Device ID text (OCTET STRING) to `out`, at
// most `outSize` bytes with the terminator. Three copies 30 us apart, 5 s to
// answer, replies up to 2049 bytes. V4: dotted IPv4 text. V6: numeric text or
// host name, resolved for IPv6 and port 161, each address tried in turn; a
// failed send ends it with perror("getv6 nRet").
int NetSnmpGetV4(const char* address, const char* community, const char* oidText, char* out,
                 int outSize);
int NetSnmpGetV6(const char* address, const char* community, const char* oidText, char* out,
                 int outSize);

}  // namespace orvan::svc
