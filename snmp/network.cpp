// SNMPv1 layer and status reads of the status-service build.
#include "snmp/network.h"

#include <cstdio>
#include <cstring>

#include <netdb.h>

#include "snmp/UdpExchange.h"
#include "status/StatusDecode.h"

namespace orvan::svc {

// Reads a printer's status over SNMPv1: a request for one object is encoded and sent over UDP, and
// the Device ID text in the reply is decoded into a status record. The IPv4 and IPv6 status reads
// share ReadStatusWith and differ only in the generic read they pass to it. Both generic reads
// build the request and leave the traffic to ExchangeWith, which parses the reply through
// parseForDeviceId. The walk callbacks have no argument for a destination, so values travel
// through _deviceid and g_RecvBuf, which are cleared before each parse.
char _deviceid[kDeviceIdBufferSize];
char g_RecvBuf[kRecvBufSize];

namespace {

// The settings must stay constant expressions, because the limits in them size the request and
// reply arrays below.
constexpr const detail::SnmpV1Build& kBuild = detail::kStatusServiceBuild;

// Walks for the callback's sake only; the empty outputs mean that no header field is handed back.
int WalkWith(const unsigned char* data, int length, VarbindCallback callback) {
    return detail::WalkResult(
        detail::WalkGetResponse(data, length, {.acceptPduA3 = kBuild.acceptsPduA3}, {}, callback));
}

// The IPv6 read treats the three outcomes differently: kNoAnswer moves on to the next address,
// while kSendFailed ends the loop. The IPv4 read only asks for kAnswered.
enum class Exchange { kAnswered, kNoAnswer, kSendFailed };

// One exchange with `destination`: three copies, then one reply handed to
// parseForDeviceId. kAnswered only when the reply walked.
Exchange ExchangeWith(const detail::Destination& destination, const unsigned char* request,
                      int requestLength, char* out, int outSize) {
    const detail::ExchangeSettings& settings = kBuild.genericRead;
    detail::UdpSocket socket(destination.address.ss_family, settings.timeoutMicros);
    // Counts as no answer and not as a failed send, so the IPv6 read still goes on to its next
    // address.
    if (!socket.valid()) return Exchange::kNoAnswer;
    // Taken before sending, so the pauses between the copies use up part of the time allowed for
    // the answer.
    const detail::Deadline deadline = detail::DeadlineAfter(settings.timeoutMicros);
    const long sent =
        detail::SendCopies(socket, destination, request, static_cast<std::size_t>(requestLength),
                           settings.copies, settings.pauseMicros);
    if (sent < 1) return Exchange::kSendFailed;
    unsigned char reply[kBuild.genericRead.largestReply];
    const long received =
        detail::ReceiveFromDestination(socket, destination, reply, sizeof reply, deadline);
    if (received < 1) return Exchange::kNoAnswer;
    // A datagram that does not walk ends the exchange as kNoAnswer; no further receive is tried
    // here.
    return parseForDeviceId(reply, static_cast<int>(received), out, outSize) == 1
               ? Exchange::kAnswered
               : Exchange::kNoAnswer;
}

// The status read on top of a generic read `get`.
using GenericRead = int (*)(const char*, const char*, const char*, char*, int);

int ReadStatusWith(GenericRead get, const char* address, const char* community,
                   PRINTER_STATUS* status) {
    char deviceId[detail::kStatusServiceDeviceIdText];
    if (get(address, community, kBuild.statusOid, deviceId, sizeof deviceId) != 1) return 0;
    if (status == nullptr) return 0;
    // The record is zeroed only once a Device ID has been read, so a failed read leaves it as it
    // was.
    std::memset(status, 0, sizeof *status);
    return DecodStatusFromDeviceID(deviceId, status);
}

}  // namespace

// The OID is ignored, so any OCTET STRING in the reply is taken as the Device ID.
bool outputDeviceIdValue(const unsigned char*, int, unsigned char tag, const unsigned char* value,
                         int valueLength) {
    if (tag != detail::kTagOctetString) return false;
    detail::StoreValueText(_deviceid, sizeof _deviceid, value, valueLength);
    return true;
}

bool outputRecvBufValue(const unsigned char*, int, unsigned char, const unsigned char* value,
                        int valueLength) {
    detail::StoreValueText(g_RecvBuf, sizeof g_RecvBuf, value, valueLength);
    return true;
}

int oidEncode(const char* oidText, unsigned char* out) {
    return detail::EncodeOid(oidText, out);
}

int BuildGetRequestFor(int count, const char* oidText, const char* community, unsigned char* out) {
    return detail::BuildGetRequest(count, oidText, community, out, kBuild.requestLimit);
}

int parseGetResponse(const unsigned char* data, int length, int* version, char* community,
                     unsigned char* requestId, unsigned char* errorStatus,
                     unsigned char* errorIndex, VarbindCallback callback) {
    // Initialised by position, so the order here must match the order of the fields in
    // WalkOutputs.
    const detail::WalkOutputs outputs{version, community, requestId, errorStatus, errorIndex};
    return detail::WalkResult(detail::WalkGetResponse(
        data, length, {.acceptPduA3 = kBuild.acceptsPduA3}, outputs, callback));
}

int parseForRecvBuf(const unsigned char* data, int length, char* out) {
    std::memset(g_RecvBuf, 0, sizeof g_RecvBuf);
    if (WalkWith(data, length, outputRecvBufValue) != 1) return 0;
    // Copies up to the first zero byte and includes it, so a binary value with a zero inside is
    // cut there. After a failed walk `out` is not written.
    if (out != nullptr) std::memcpy(out, g_RecvBuf, std::strlen(g_RecvBuf) + 1);
    return 1;
}

int parseForDeviceId(const unsigned char* data, int length, char* out, int outSize) {
    // A reply without a Device ID must not hand on the previous reply's.
    _deviceid[0] = '\0';
    if (WalkWith(data, length, outputDeviceIdValue) != 1) return 0;
    // Reached only after a successful walk, so on failure `out` keeps its old content although
    // _deviceid has been cleared.
    detail::CopyTextBounded(out, outSize, _deviceid);
    return 1;
}

const unsigned char* parseLength(const unsigned char* p, int* length) {
    return detail::ParseBerLengthUnchecked(p, length);
}

unsigned char* berEncodeLength(unsigned char* end, unsigned long length) {
    return detail::EncodeBerLength(end, length);
}

int NetworkReadStatus(const char* address, const char* community, PRINTER_STATUS* status) {
    return ReadStatusWith(NetSnmpGetV4, address, community, status);
}

int NetworkReadStatusV6(const char* address, const char* community, PRINTER_STATUS* status) {
    return ReadStatusWith(NetSnmpGetV6, address, community, status);
}

int NetSnmpGetV4(const char* address, const char* community, const char* oidText, char* out,
                 int outSize) {
    if (out == nullptr || outSize < 1) return 0;
    detail::Destination destination;
    // An address that is not accepted ends the read before a request is built or a socket opened.
    if (!detail::MakeIPv4Destination(address, detail::kSnmpPort, &destination)) return 0;
    unsigned char request[kBuild.requestLimit];
    const int requestLength = BuildGetRequestFor(1, oidText, community, request);
    if (requestLength < 1) return 0;
    return ExchangeWith(destination, request, requestLength, out, outSize) == Exchange::kAnswered
               ? 1
               : 0;
}

int NetSnmpGetV6(const char* address, const char* community, const char* oidText, char* out,
                 int outSize) {
    // getaddrinfo accepts a null name when a service is given and would then return the loopback
    // address, so null is refused here.
    if (address == nullptr || out == nullptr || outSize < 1) return 0;
    unsigned char request[kBuild.requestLimit];
    const int requestLength = BuildGetRequestFor(1, oidText, community, request);
    // The request is built once, before resolving: the same bytes go to every address, and an OID
    // that does not encode costs no lookup.
    if (requestLength < 1) return 0;

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // Without a socket type the resolver may list the same address once per type, and each copy
    // would be tried in turn.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // Room for a five-digit port and the terminator; port 161 becomes "161".
    char service[8];
    std::snprintf(service, sizeof service, "%d", detail::kSnmpPort);
    addrinfo* results = nullptr;
    if (::getaddrinfo(address, service, &hints, &results) != 0) return 0;

    int result = 0;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        // Guards the copy below, which writes into a sockaddr_storage.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        detail::Destination destination;
        std::memcpy(&destination.address, entry->ai_addr, entry->ai_addrlen);
        destination.size = entry->ai_addrlen;
        // A silent address uses up the whole time-out: with 5 s each, three of them delay the
        // fourth by about 15 s.
        const Exchange exchange = ExchangeWith(destination, request, requestLength, out, outSize);
        if (exchange == Exchange::kSendFailed) {
            std::perror("getv6 nRet");
            // Leaves the loop instead of returning, so that the address list is still freed below.
            break;
        }
        if (exchange == Exchange::kAnswered) {
            result = 1;
            break;
        }
    }
    ::freeaddrinfo(results);
    return result;
}

}  // namespace orvan::svc
