// CNetIO: printer name and firmware versions over SNMPv1 and SNMPv3, and the
// capture table that SNMPv3 replies deliver them into.
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "NetIO.h"
#include "SnmpV3.h"
#include "SnmpV3Credentials.h"
#include "udp_exchange.h"

namespace orvan::ml {

unsigned char _sysObjIdOid[kCaptureSize];
unsigned char _sysObjIdValue[kCaptureSize];
int _sysObjIdLen = 0;
unsigned char _sysNameOid[kCaptureSize];
char _sysNameValue[kCaptureSize];
unsigned char _pvtFwVerOid[kCaptureSize];
char _pvtFwVerValue[kCaptureSize];
unsigned char _pvtMcuVerOid[kCaptureSize];
char _pvtMcuVerValue[kCaptureSize];

namespace {

constexpr long kTimeoutMicros = 1'000'000;
constexpr char kSysNameOid[] = "1.3.6.1.2.1.1.5.0";
constexpr char kFwVersionOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.1.0";
constexpr char kMcuVersionOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.3.0";

bool OidMatches(const unsigned char* entry, const unsigned char* oid, int oidLength) {
    return std::memcmp(entry, oid, static_cast<std::size_t>(oidLength)) == 0;
}

// Stores up to 127 value bytes and the terminator.
void CaptureText(char* buffer, const unsigned char* value, int valueLength) {
    const int kept = std::clamp(valueLength, 0, kCaptureSize - 1);
    if (kept > 0) std::memcpy(buffer, value, static_cast<std::size_t>(kept));
    buffer[kept] = '\0';
}

// Family of the first resolver result for `address` (no hints), or -1 with
// "error in getaddrinfo: %s\n" on stderr.
int ResolvedFamily(const char* address) {
    addrinfo* results = nullptr;
    const int failure = ::getaddrinfo(address, nullptr, nullptr, &results);
    if (failure != 0 || results == nullptr) {
        std::fprintf(stderr, "error in getaddrinfo: %s\n", ::gai_strerror(failure));
        return -1;
    }
    const int family = results->ai_family;
    ::freeaddrinfo(results);
    return family;
}

// One SNMPv1 read of `oidText` with community "public": IPv6 gets a second
// attempt when the first fails. 0 or -1.
int GetOneValue(CNetIO& io, const char* address, const char* oidText, const char* enterLine,
                char* out, int outSize) {
    char oid[128] = {};
    std::strncpy(oid, oidText, sizeof oid - 1);
    std::printf("%s\n", enterLine);
    if (address == nullptr) return -1;
    const int family = ResolvedFamily(address);
    if (family == -1) return -1;
    bool read = false;
    if (family == AF_INET6) {
        read = io.NetSnmpGetV6(address, "public", oid, out, outSize) ||
               io.NetSnmpGetV6(address, "public", oid, out, outSize);
    } else {
        read = io.NetSnmpGetV4(address, "public", oid, out, outSize);
    }
    return read ? 0 : -1;
}

using Credentials = detail::SnmpV3Credentials;
using RecordGuard = detail::WipedRecord;

// The caller's three buffers.
struct InfoOutputs {
    char* name;
    char* fwVersion;
    char* mcuVersion;
};

// Copies each non-empty captured value; true when one was copied.
bool CopyCaptured(const InfoOutputs& outputs) {
    bool copied = false;
    const std::pair<const char*, char*> pairs[] = {{_sysNameValue, outputs.name},
                                                   {_pvtFwVerValue, outputs.fwVersion},
                                                   {_pvtMcuVerValue, outputs.mcuVersion}};
    for (const auto& [value, out] : pairs) {
        if (value[0] == '\0' || out == nullptr) continue;
        std::memcpy(out, value, std::strlen(value) + 1);
        copied = true;
    }
    return copied;
}

void PrepareCaptureTable() {
    CNetIO::oidEncode(kSysNameOid, _sysNameOid);
    CNetIO::oidEncode(kFwVersionOid, _pvtFwVerOid);
    CNetIO::oidEncode(kMcuVersionOid, _pvtMcuVerOid);
    std::memset(_sysNameValue, 0, sizeof _sysNameValue);
    std::memset(_pvtFwVerValue, 0, sizeof _pvtFwVerValue);
    std::memset(_pvtMcuVerValue, 0, sizeof _pvtMcuVerValue);
}

// The GetRequest for the three values to the engine in `record`, then every
// Response until the wait runs out. True when a value was copied.
bool RequestInfo(const orvan::detail::Destination& destination, _SNMP_PARAM_V3* record,
                 const InfoOutputs& outputs, bool ipv6) {
    orvan::detail::UdpSocket socket(destination.address.ss_family, kTimeoutMicros);
    if (!socket.valid()) return false;
    const char* oids[] = {kSysNameOid, kFwVersionOid, kMcuVersionOid};
    unsigned char request[kSnmpV3BufferSize];
    const int length = CNetIO::BuildSnmpV3RequestPacket(
        record->engineID, record->engineIDLen, record->engineBoots, record->engineTime, 3, oids,
        nullptr, nullptr, nullptr, record->userName, record->authPassword, record->privPassword,
        record->authKey, record->privKey, request);
    if (length <= 0) return false;
    if (orvan::detail::SendCopies(socket, destination, request, static_cast<std::size_t>(length), 1,
                                  0) != length)
        return false;
    bool found = false;
    unsigned char response[kSnmpV3BufferSize];
    for (;;) {
        std::memset(response, 0, sizeof response);
        const long received = orvan::detail::ReceiveFromDestination(
            socket, destination, response, sizeof response, kTimeoutMicros);
        if (received <= 0) break;
        record->valueCallback = searchAgentProCallbackEx2;
        if (!ipv6) std::printf("parseSnmpV3Response begin\n");
        unsigned char errorStatus = 0;
        if (CNetIO::parseSnmpV3Response(response, static_cast<int>(received), nullptr, nullptr,
                                        &errorStatus, nullptr, record) &&
            errorStatus == 0 && CopyCaptured(outputs))
            found = true;
    }
    return found;
}

// Engine discovery to `destination`, then RequestInfo for every accepted
// discovery reply.
bool QueryInfo(const orvan::detail::Destination& destination, const char* address,
               const InfoOutputs& outputs, bool ipv6) {
    Credentials credentials;
    if (!credentials.loaded()) return false;
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = CNetIO::BuildSnmpV3GetEngineIdPacket(SNMPv3RequestID, SNMPv3MsgID, discovery,
                                                            kSnmpV3BufferSize);
    ++SNMPv3RequestID;
    ++SNMPv3MsgID;
    orvan::detail::UdpSocket socket(destination.address.ss_family, kTimeoutMicros);
    if (!socket.valid() || length <= 0) return false;
    if (!ipv6) std::printf("ipv4=%s\n", address);
    const long sent = orvan::detail::SendCopies(socket, destination, discovery,
                                                static_cast<std::size_t>(length), 1, 0);
    if (!ipv6) std::printf("sendto: nRet=%d\n", static_cast<int>(sent));
    if (sent <= 0) {
        if (ipv6) std::perror("[ipv6 BC] snedto failed");
        return false;
    }
    bool found = false;
    RecordGuard guard;
    unsigned char reply[kSnmpV3BufferSize];
    for (;;) {
        const long received = orvan::detail::ReceiveFromDestination(socket, destination, reply,
                                                                    sizeof reply, kTimeoutMicros);
        if (ipv6) std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(received));
        if (received <= 0) break;
        if (!ipv6)
            std::printf("recvfrom nRecv = %d, szAddr=%s\n", static_cast<int>(received), address);
        PrepareCaptureTable();
        credentials.Fill(&guard.record);
        unsigned char errorStatus = 0;
        if (!CNetIO::parseSnmpV3Response(reply, static_cast<int>(received), nullptr, nullptr,
                                         &errorStatus, nullptr, &guard.record) ||
            errorStatus != 0 || !credentials.PrefixMatches(guard.record))
            continue;
        if (RequestInfo(destination, &guard.record, outputs, ipv6)) found = true;
    }
    return found;
}

}  // namespace

bool searchAgentProCallbackEx2(const unsigned char* oid, int oidLength, unsigned char /*tag*/,
                               const unsigned char* value, int valueLength) {
    if (oid == nullptr || oidLength < 1 || oidLength > kCaptureSize) return false;
    if (value == nullptr || valueLength < 0) valueLength = 0;
    if (OidMatches(_sysObjIdOid, oid, oidLength)) {
        _sysObjIdLen = std::min(valueLength, kCaptureSize);
        if (_sysObjIdLen > 0)
            std::memcpy(_sysObjIdValue, value, static_cast<std::size_t>(_sysObjIdLen));
        return true;
    }
    const std::pair<const unsigned char*, char*> texts[] = {{_sysNameOid, _sysNameValue},
                                                            {_pvtFwVerOid, _pvtFwVerValue},
                                                            {_pvtMcuVerOid, _pvtMcuVerValue}};
    for (const auto& [entry, buffer] : texts) {
        if (!OidMatches(entry, oid, oidLength)) continue;
        CaptureText(buffer, value, valueLength);
        return true;
    }
    return false;
}

int CNetIO::CorvelNetworkGetPrinterName(const char* address, unsigned char, char* out,
                                        int outSize) {
    return GetOneValue(*this, address, kSysNameOid, "CorvelNetworkGetPrinterName enter", out,
                       outSize);
}

int CNetIO::CorvelNetworkGetFwVersion(const char* address, unsigned char, char* out, int outSize) {
    return GetOneValue(*this, address, kFwVersionOid, "CorvelNetworkGetFwVersion enter", out,
                       outSize);
}

int CNetIO::CorvelNetworkGetFwMCUVersion(const char* address, unsigned char, char* out,
                                         int outSize) {
    return GetOneValue(*this, address, kMcuVersionOid, "CorvelNetworkGetFwMCUVersion enter", out,
                       outSize);
}

int CNetIO::CorvelNetworkGetNameAndFwAndMCUVersion(const char* address, char* name, char* fwVersion,
                                                   char* mcuVersion, int unused) {
    if (address == nullptr) return -1;
    const int family = ResolvedFamily(address);
    if (family == -1) return -1;
    const bool found = family == AF_INET6
                           ? NetSnmpGetV6SNMPv3(address, name, fwVersion, mcuVersion, unused)
                           : NetSnmpGetV4SNMPv3(address, name, fwVersion, mcuVersion, unused);
    return found ? 0 : -1;
}

bool CNetIO::NetSnmpGetV4SNMPv3(const char* address, char* name, char* fwVersion, char* mcuVersion,
                                int) {
    orvan::detail::Destination destination;
    if (address == nullptr ||
        !orvan::detail::MakeIPv4Destination(address, orvan::detail::kSnmpPort, &destination))
        return false;
    return QueryInfo(destination, address, InfoOutputs{name, fwVersion, mcuVersion}, false);
}

bool CNetIO::NetSnmpGetV6SNMPv3(const char* address, char* name, char* fwVersion, char* mcuVersion,
                                int) {
    orvan::detail::Destination destination;
    if (address == nullptr || !orvan::detail::MakeIPv6Destination(address, orvan::detail::kSnmpPort,
                                                                  scope_id, &destination))
        return false;
    return QueryInfo(destination, address, InfoOutputs{name, fwVersion, mcuVersion}, true);
}

}  // namespace orvan::ml
