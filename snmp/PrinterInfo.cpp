// CNetIO: printer name and firmware versions over SNMPv1 and SNMPv3, and the
// capture table that SNMPv3 replies deliver them into.
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "snmp/DiscoveryCommon.h"
#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Credentials.h"
#include "snmp/SnmpV3Exchange.h"
#include "snmp/UdpExchange.h"

namespace orvan::ml {

// Reads a printer's name and firmware versions in two ways. The single-value calls do one SNMPv1
// read straight into the caller's buffer. The combined call runs an SNMPv3 exchange whose replies
// reach searchAgentProCallbackEx2, which matches each OID against the table below and stores the
// value in these process-wide buffers, from where CopyCaptured hands it to the caller. The table's
// OIDs must therefore be encoded before the exchange starts, and the texts cleared before each
// Response is parsed.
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

using orvan::detail::kFwVersionOid;
using orvan::detail::kMcuVersionOid;
using orvan::detail::kSysNameOid;

// The length is that of the received OID, so the caller must have limited it to kCaptureSize;
// beyond that memcmp would read past the table entry.
bool OidMatches(const unsigned char* entry, const unsigned char* oid, int oidLength) {
    return std::memcmp(entry, oid, static_cast<std::size_t>(oidLength)) == 0;
}

// Stores up to 127 value bytes and the terminator.
void CaptureText(char* buffer, const unsigned char* value, int valueLength) {
    // The last byte is reserved for the terminator. With a 128-byte buffer a 200-byte value keeps
    // 127 bytes and the zero goes to index 127; a negative length gives an empty text.
    const int kept = std::clamp(valueLength, 0, kCaptureSize - 1);
    if (kept > 0) std::memcpy(buffer, value, static_cast<std::size_t>(kept));
    buffer[kept] = '\0';
}

// One SNMPv1 read of `oidText` with community "public": IPv6 gets a second
// attempt when the first fails. 0 or -1.
int GetOneValue(CNetIO& io, const char* address, const char* oidText, const char* enterLine,
                char* out, int outSize) {
    // At most 127 characters are copied into a zeroed array, so the text stays terminated even
    // when strncpy cuts it.
    char oid[128] = {};
    std::strncpy(oid, oidText, sizeof oid - 1);
    std::printf("%s\n", enterLine);
    if (address == nullptr) return -1;
    const int family = ResolvedFamily(address);
    if (family == -1) return -1;
    bool read = false;
    if (family == AF_INET6) {
        // The second call runs only when the first returns false, since || stops at the first
        // success.
        read = io.NetSnmpGetV6(address, "public", oid, out, outSize) ||
               io.NetSnmpGetV6(address, "public", oid, out, outSize);
    } else {
        read = io.NetSnmpGetV4(address, "public", oid, out, outSize);
    }
    return read ? 0 : -1;
}

using Credentials = detail::SnmpV3Credentials;

// The caller's three buffers.
struct InfoOutputs {
    char* name;
    char* fwVersion;
    char* mcuVersion;
};

// Copies each non-empty captured value; true when one was copied.
bool CopyCaptured(const InfoOutputs& outputs) {
    // No buffer sizes are passed in, so each output that is not null must have room for
    // kCaptureSize bytes, the longest captured text with its terminator.
    bool copied = false;
    const std::pair<const char*, char*> pairs[] = {{_sysNameValue, outputs.name},
                                                   {_pvtFwVerValue, outputs.fwVersion},
                                                   {_pvtMcuVerValue, outputs.mcuVersion}};
    for (const auto& [value, out] : pairs) {
        // An empty text means the printer sent nothing for that OID; the caller's buffer then
        // keeps its old content.
        if (value[0] == '\0' || out == nullptr) continue;
        std::memcpy(out, value, std::strlen(value) + 1);
        copied = true;
    }
    return copied;
}

// The OIDs the capture table matches.
void PrepareCaptureTable() {
    // The entries hold the encoded OID octets, the form in which the callback compares them.
    // Without this step no entry would match a reply.
    CNetIO::oidEncode(kSysNameOid, _sysNameOid);
    CNetIO::oidEncode(kFwVersionOid, _pvtFwVerOid);
    CNetIO::oidEncode(kMcuVersionOid, _pvtMcuVerOid);
}

// CopyCaptured takes an empty first byte as "not received", so a text left over from an earlier
// printer would otherwise be reported for this one.
void ClearCapturedTexts() {
    std::memset(_sysNameValue, 0, sizeof _sysNameValue);
    std::memset(_pvtFwVerValue, 0, sizeof _pvtFwVerValue);
    std::memset(_pvtMcuVerValue, 0, sizeof _pvtMcuVerValue);
}

// Engine discovery to `destination`, then the GetRequest for the three values
// per accepted discovery reply. True when a value was copied.
bool QueryInfo(const orvan::detail::Destination& destination, const char* address,
               const InfoOutputs& outputs, bool ipv6) {
    const Credentials credentials;
    // Without settings there are no credentials to query with, so nothing is sent.
    if (!credentials.loaded()) return false;
    PrepareCaptureTable();
    const char* oids[] = {kSysNameOid, kFwVersionOid, kMcuVersionOid};
    detail::V3Query query;
    query.oids = oids;
    // The callback has no context argument, which is why the values travel through the
    // process-wide buffers and not through `outputs`.
    query.capture = searchAgentProCallbackEx2;
    // Each Response is judged on its own: nothing captured from a rejected
    // one may reach the caller with the next.
    query.clearCaptured = [ipv6] {
        ClearCapturedTexts();
        if (!ipv6) std::printf("parseSnmpV3Response begin\n");
    };
    // `accepted` is tested first, so a rejected Response never gets as far as the copy. The
    // reference to `outputs` is valid because the exchange ends before this function returns.
    query.takeCaptured = [&outputs](bool accepted) { return accepted && CopyCaptured(outputs); };
    detail::DiscoveryLog log;
    if (ipv6) {
        log.sent = [](long sent) {
            if (sent <= 0) std::perror("[ipv6 BC] snedto failed");
        };
        log.received = [](long received) {
            std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(received));
        };
    } else {
        log.sending = [address] { std::printf("ipv4=%s\n", address); };
        log.sent = [](long sent) { std::printf("sendto: nRet=%d\n", static_cast<int>(sent)); };
        log.received = [address](long received) {
            if (received > 0)
                std::printf("recvfrom nRecv = %d, szAddr=%s\n", static_cast<int>(received),
                            address);
        };
    }
    return detail::ExchangeWith(destination, credentials, query, log);
}

}  // namespace

// Receives one variable binding and returns true when its OID is in the table, even if the stored
// value is empty. Other OIDs, and OIDs of unusable length, return false and change nothing.
bool searchAgentProCallbackEx2(const unsigned char* oid, int oidLength, unsigned char /*tag*/,
                               const unsigned char* value, int valueLength) {
    if (oid == nullptr || oidLength < 1 || oidLength > kCaptureSize) return false;
    // A missing value counts as zero length, so the copies below never read through a null
    // pointer.
    if (value == nullptr || valueLength < 0) valueLength = 0;
    if (OidMatches(_sysObjIdOid, oid, oidLength)) {
        // This value is binary and gets no terminator: it may fill all kCaptureSize bytes, and its
        // length is kept separately.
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

// Uses SNMPv3, unlike the three single-value calls above. The result is 0 as soon as one of the
// three values was copied, so 0 does not mean that all buffers were filled; a null buffer skips
// its value.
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
    // The address is checked before QueryInfo loads the settings, so bad text fails without
    // reading them.
    if (address == nullptr ||
        !orvan::detail::MakeIPv4Destination(address, orvan::detail::kSnmpPort, &destination))
        return false;
    return QueryInfo(destination, address, InfoOutputs{name, fwVersion, mcuVersion}, false);
}

bool CNetIO::NetSnmpGetV6SNMPv3(const char* address, char* name, char* fwVersion, char* mcuVersion,
                                int) {
    orvan::detail::Destination destination;
    // scope_id goes into the destination because a link-local IPv6 address is ambiguous without
    // its interface.
    if (address == nullptr || !orvan::detail::MakeIPv6Destination(address, orvan::detail::kSnmpPort,
                                                                  scope_id, &destination))
        return false;
    return QueryInfo(destination, address, InfoOutputs{name, fwVersion, mcuVersion}, true);
}

}  // namespace orvan::ml
