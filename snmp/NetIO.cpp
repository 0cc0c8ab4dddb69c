// CNetIO, SNMPv1 part: message layer and status reads of the markerlevel build.
#include "snmp/NetIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "snmp/DiscoveryCommon.h"
#include "snmp/UdpExchange.h"
#include "status/CorvelCmd.h"

namespace orvan::ml {

// These are globals because a VarbindCallback has no context argument: the callbacks below leave
// their value here and the caller of the walk picks it up. A second read overwrites the first
// one's result.
char g_deviceid[kDeviceIdBufferSize];
char g_RecvBuf[kRecvBufSize];
// The IPv6 reads take their scope from here at the time of the call, so a discovery that sets it
// changes where later link-local reads go.
int scope_id = 0;
char g_ifsName[kIfsNameSize] = "%en0";

namespace {

// Being constexpr, the profile can give the sizes of the local arrays below, which keeps each
// buffer and the limit passed with it in step.
constexpr const detail::SnmpV1Build& kBuild = detail::kMarkerlevelBuild;

long statusReadWaitMicros = kBuild.statusRead.timeoutMicros;

// Passes no outputs, for callers that need only the bindings. The callers treat any result other
// than 1 as failure.
int WalkWith(const unsigned char* data, int length, VarbindCallback callback) {
    return detail::WalkResult(
        detail::WalkGetResponse(data, length, {.acceptPduA3 = kBuild.acceptsPduA3}, {}, callback));
}

// The status read to `destination`: sends, receives and decodes.
// `verbose` adds the IPv6 read's diagnostic lines.
bool ReadStatusFrom(const detail::Destination& destination, const char* community,
                    PRINTER_STATUS* status, bool verbose) {
    unsigned char request[kBuild.requestLimit];
    const int requestLength = CNetIO::BuildGetRequestFor(1, kBuild.statusOid, community, request);
    if (requestLength < 1) return false;
    const detail::ExchangeSettings& settings = kBuild.statusRead;
    detail::UdpSocket socket(destination.address.ss_family, statusReadWaitMicros);
    if (!socket.valid()) return false;

    const detail::Deadline deadline = detail::DeadlineAfter(statusReadWaitMicros);
    const long sent =
        detail::SendCopies(socket, destination, request, static_cast<std::size_t>(requestLength),
                           settings.copies, settings.pauseMicros);
    if (verbose) {
        std::fprintf(stderr, "Sendto nRet = %d, request_oid_len=%d\n", static_cast<int>(sent),
                     requestLength);
    }
    if (sent < 1) return false;

    unsigned char reply[kBuild.statusRead.largestReply];
    const long received =
        detail::ReceiveFromDestination(socket, destination, reply, sizeof reply, deadline);
    if (verbose) std::fprintf(stderr, "recvfrom nRecv = %d\n", static_cast<int>(received));
    if (received < 1) return false;
    if (verbose) std::fputs("NetworkReadStatus response=\n", stderr);
    return CNetIO::parseForDeviceId(reply, static_cast<int>(received), status);
}

// The generic read from `destination`; `ipv6` selects that form's
// diagnostics.
bool GetValueFrom(const detail::Destination& destination, const char* community,
                  const char* oidText, char* out, int outSize, bool ipv6) {
    const detail::ExchangeSettings& settings = kBuild.genericRead;
    detail::UdpSocket socket(destination.address.ss_family, settings.timeoutMicros);
    if (!socket.valid()) return false;
    unsigned char request[kBuild.requestLimit];
    const int requestLength = CNetIO::BuildGetRequestFor(1, oidText, community, request);
    if (requestLength < 1) return false;

    // As in the status read, the pauses between copies count against the wait; at 30 us each they
    // use next to nothing of the 1 s.
    const detail::Deadline deadline = detail::DeadlineAfter(settings.timeoutMicros);
    const long sent =
        detail::SendCopies(socket, destination, request, static_cast<std::size_t>(requestLength),
                           settings.copies, settings.pauseMicros);
    if (sent < 1) {
        if (ipv6) std::perror("getv6 nRet");
        return false;
    }
    unsigned char reply[kBuild.genericRead.largestReply];
    const long received =
        detail::ReceiveFromDestination(socket, destination, reply, sizeof reply, deadline);
    if (!ipv6) std::printf("NetSnmpGetV4 recvfrom nRecv = %d\n", static_cast<int>(received));
    if (received < 1) return false;
    // Without this, a walk that stores nothing would leave the previous read's value to be copied
    // out as the new one.
    std::memset(g_RecvBuf, 0, sizeof g_RecvBuf);
    if (WalkWith(reply, static_cast<int>(received), outputRecvBufValue) != 1) return false;
    // `out` is written only here, so after a false return it still holds what the caller had in
    // it.
    detail::CopyTextBounded(out, outSize, g_RecvBuf);
    return true;
}

}  // namespace

void SetStatusReadWait(long micros) {
    statusReadWaitMicros = micros;
}

bool outputDeviceIdValue(const unsigned char*, int, unsigned char tag, const unsigned char* value,
                         int valueLength) {
    // The tag is checked before the store, so a binding of another type cannot replace a Device ID
    // already captured from the same reply.
    if (tag != detail::kTagOctetString) return false;
    detail::StoreValueText(g_deviceid, sizeof g_deviceid, value, valueLength);
    return true;
}

bool outputRecvBufValue(const unsigned char*, int, unsigned char, const unsigned char* value,
                        int valueLength) {
    // The tag is not passed on, so nothing is turned into digits: an INTEGER 5 is stored as the
    // octet 05, not as the character '5'.
    detail::StoreValueText(g_RecvBuf, sizeof g_RecvBuf, value, valueLength);
    return true;
}

int CNetIO::oidEncode(const char* oidText, unsigned char* out) {
    return detail::EncodeOid(oidText, out);
}

int CNetIO::BuildGetRequestFor(int count, const char* oidText, const char* community,
                               unsigned char* out) {
    // The limit is the same constant that sizes the request arrays of the reads above; an `out`
    // from elsewhere must be as large, since its real size is not known here.
    return detail::BuildGetRequest(count, oidText, community, out, kBuild.requestLimit);
}

int CNetIO::parseGetResponse(const unsigned char* data, int length, int* version, char* community,
                             unsigned char* requestId, unsigned char* errorStatus,
                             unsigned char* errorIndex, VarbindCallback callback) {
    const detail::WalkOutputs outputs{version, community, requestId, errorStatus, errorIndex};
    return detail::WalkResult(detail::WalkGetResponse(
        data, length, {.acceptPduA3 = kBuild.acceptsPduA3}, outputs, callback));
}

int CNetIO::parseForRecvBuf(const unsigned char* data, int length, char* out) {
    std::memset(g_RecvBuf, 0, sizeof g_RecvBuf);
    if (WalkWith(data, length, outputRecvBufValue) != 1) return 0;
    // The copy ends at the first zero octet, so the octets 41 00 42 reach `out` as "A". On failure
    // `out` is not touched.
    if (out != nullptr) std::memcpy(out, g_RecvBuf, std::strlen(g_RecvBuf) + 1);
    return 1;
}

bool CNetIO::parseForDeviceId(const unsigned char* data, int length, PRINTER_STATUS* status) {
    // A reply without a Device ID must not decode the previous reply's.
    g_deviceid[0] = '\0';
    if (WalkWith(data, length, outputDeviceIdValue) != 1) return false;
    CCorvelCmd cmd;
    // The decoder signals success with 0, hence the comparison. A walk that met no OCTET STRING
    // still gets here, with an empty text to decode.
    return cmd.DecodStatusFromDeviceID(g_deviceid, status) == 0;
}

const unsigned char* CNetIO::parseLength(const unsigned char* p, int* length) {
    return detail::ParseBerLengthUnchecked(p, length);
}

unsigned char* CNetIO::berEncodeLength(unsigned char* end, unsigned long length) {
    return detail::EncodeBerLength(end, length);
}

void CNetIO::InitTargetOID(const char* oidText1, const char* oidText2) {
    // Zeroing first gives a short OID a defined tail: one that encodes to 9 octets leaves 23 zero
    // octets behind it.
    std::memset(mTargetOid1, 0, sizeof mTargetOid1);
    std::memset(mTargetOid2, 0, sizeof mTargetOid2);
    unsigned char encoded[detail::kMaxEncodedOid];
    // Encoding goes through a work buffer because an encoded OID may be longer than the 32 octets
    // kept. Null text gives -1 and unusable text 0, and both leave the target zeroed.
    int length = oidEncode(oidText1, encoded);
    if (length > 0)
        std::memcpy(mTargetOid1, encoded,
                    std::min<std::size_t>(static_cast<std::size_t>(length), sizeof mTargetOid1));
    // The work buffer is reused without clearing; only `length` octets are copied, so nothing of
    // the first OID gets into the second target.
    length = oidEncode(oidText2, encoded);
    if (length > 0)
        std::memcpy(mTargetOid2, encoded,
                    std::min<std::size_t>(static_cast<std::size_t>(length), sizeof mTargetOid2));
}

bool CNetIO::NetworkReadStatus(const char* community, const char* address, PRINTER_STATUS* status) {
    const int family = ResolvedFamily(address);
    if (family < 0) return false;
    if (family == AF_INET6) return NetworkReadStatusV6(community, address, status);
    detail::Destination destination;
    if (!detail::MakeIPv4Destination(address, detail::kSnmpPort, &destination)) return false;
    return ReadStatusFrom(destination, community, status, false);
}

bool CNetIO::NetworkReadStatusV6(const char* community, const char* address,
                                 PRINTER_STATUS* status) {
    detail::Destination destination;
    // A scope id of 0 is enough for a global address, but a link-local one needs the interface
    // index that discovery may have left in scope_id.
    if (!detail::MakeIPv6Destination(address, detail::kSnmpPort, scope_id, &destination)) {
        return false;
    }
    return ReadStatusFrom(destination, community, status, true);
}

bool CNetIO::NetSnmpGetV4(const char* address, const char* community, const char* oidText,
                          char* out, int outSize) {
    detail::Destination destination;
    if (!detail::MakeIPv4Destination(address, detail::kSnmpPort, &destination)) return false;
    return GetValueFrom(destination, community, oidText, out, outSize, false);
}

bool CNetIO::NetSnmpGetV6(const char* address, const char* community, const char* oidText,
                          char* out, int outSize) {
    detail::Destination destination;
    if (!detail::MakeIPv6Destination(address, detail::kSnmpPort, scope_id, &destination)) {
        return false;
    }
    std::printf("scope id=%d", scope_id);
    return GetValueFrom(destination, community, oidText, out, outSize, true);
}

// The plain entry points of the status read, twin wrappers of the CNetIO
// members (one for each family), as the SNMPv3 ones in SnmpV3Read.cpp.
bool NetworkReadStatus(const char* community, const char* address, PRINTER_STATUS* status) {
    // A fresh object will do although its target-OID buffers are uninitialised, because the status
    // read does not use them.
    CNetIO netIO;
    return netIO.NetworkReadStatus(community, address, status);
}

bool NetworkReadStatusV6(const char* community, const char* address, PRINTER_STATUS* status) {
    CNetIO netIO;
    // Goes straight to the IPv6 read without resolving the family, so the address has to be
    // numeric IPv6 text.
    return netIO.NetworkReadStatusV6(community, address, status);
}

}  // namespace orvan::ml
