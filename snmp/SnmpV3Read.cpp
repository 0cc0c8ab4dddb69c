// SNMPv3 status read: engine discovery, then one authPriv GetRequest for the
// Device ID per accepted discovery reply, over IPv4 or IPv6.
#include <cstdio>
#include <cstring>

#include <netdb.h>

#include "CorvelCmd.h"
#include "NetIO.h"
#include "SnmpV3.h"
#include "SnmpV3Credentials.h"
#include "SnmpV3Settings.h"
#include "udp_exchange.h"
#include "usm.h"

namespace orvan::ml {

namespace {

constexpr long kTimeoutMicros = 1'000'000;

// The reader settings for one call and the exchange record, both wiped when
// the read ends.
using Credentials = detail::SnmpV3Credentials;
using RecordGuard = detail::WipedRecord;

// Steps 6.5-6.9: one request for the engine in `record`, then every Response
// until the wait runs out. True when a Response decoded into `status`.
bool RequestAndDecode(const orvan::detail::Destination& destination, _SNMP_PARAM_V3* record,
                      PRINTER_STATUS* status) {
    orvan::detail::UdpSocket socket(destination.address.ss_family, kTimeoutMicros);
    if (!socket.valid()) return false;
    const char* oids[] = {kSnmpV3StatusOid};
    unsigned char request[kSnmpV3BufferSize];
    int length = CNetIO::BuildSnmpV3RequestPacket(
        record->engineID, record->engineIDLen, record->engineBoots, record->engineTime, 1, oids,
        nullptr, nullptr, nullptr, record->userName, record->authPassword, record->privPassword,
        record->authKey, record->privKey, request);
    if (length <= 0) return false;
    long sent = orvan::detail::SendCopies(socket, destination, request,
                                          static_cast<std::size_t>(length), 1, 0);
    if (sent != length) return false;

    bool decoded = false;
    unsigned char response[kSnmpV3BufferSize];
    for (;;) {
        std::memset(response, 0, sizeof response);
        long received = orvan::detail::ReceiveFromDestination(socket, destination, response,
                                                              sizeof response, kTimeoutMicros);
        if (received <= 0) break;
        record->valueCallback = outputDeviceIdValue;
        // Only this Response's value may be decoded, never an older one.
        g_deviceid[0] = '\0';
        unsigned char errorStatus = 0, errorIndex = 0;
        if (!CNetIO::parseSnmpV3Response(response, static_cast<int>(received), nullptr, nullptr,
                                         &errorStatus, &errorIndex, record) ||
            errorStatus != 0)
            continue;
        CCorvelCmd cmd;
        if (cmd.DecodStatusFromDeviceID(g_deviceid, status) != -1) decoded = true;
    }
    return decoded;
}

// Steps 2-6 over a destination: discovery, then a request per accepted reply.
bool ReadOver(const orvan::detail::Destination& destination, const Credentials& credentials,
              PRINTER_STATUS* status, bool ipv6) {
    unsigned char discovery[kSnmpV3BufferSize];
    int length = CNetIO::BuildSnmpV3GetEngineIdPacket(SNMPv3RequestID, SNMPv3MsgID, discovery,
                                                      kSnmpV3BufferSize);
    ++SNMPv3RequestID;
    ++SNMPv3MsgID;
    orvan::detail::UdpSocket socket(destination.address.ss_family, kTimeoutMicros);
    if (!socket.valid() || length <= 0) return false;
    long sent = orvan::detail::SendCopies(socket, destination, discovery,
                                          static_cast<std::size_t>(length), 1, 0);
    if (sent < 1) {
        if (ipv6) std::perror("[ipv6 BC] snedto failed");
        return false;
    }

    bool result = false;
    RecordGuard guard;
    unsigned char reply[kSnmpV3BufferSize];
    for (;;) {
        long received = orvan::detail::ReceiveFromDestination(socket, destination, reply,
                                                              sizeof reply, kTimeoutMicros);
        if (ipv6) std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(received));
        if (received <= 0) break;
        credentials.Fill(&guard.record);
        unsigned char errorStatus = 0, errorIndex = 0;
        if (!CNetIO::parseSnmpV3Response(reply, static_cast<int>(received), nullptr, nullptr,
                                         &errorStatus, &errorIndex, &guard.record) ||
            errorStatus != 0)
            continue;
        if (!credentials.PrefixMatches(guard.record)) continue;
        if (RequestAndDecode(destination, &guard.record, status)) result = true;
    }
    return result;
}

}  // namespace

bool CNetIO::NetworkReadStatusSNMPv3(const char* community, const char* address,
                                     PRINTER_STATUS* status) {
    Credentials credentials;
    if (!credentials.loaded() || address == nullptr || status == nullptr) return false;
    addrinfo* results = nullptr;
    if (::getaddrinfo(address, nullptr, nullptr, &results) != 0) return false;
    bool ipv6 = results->ai_family == AF_INET6;
    ::freeaddrinfo(results);
    if (ipv6) return NetworkReadStatusV6SNMPv3(community, address, status);
    orvan::detail::Destination destination;
    if (!orvan::detail::MakeIPv4Destination(address, orvan::detail::kSnmpPort, &destination))
        return false;
    return ReadOver(destination, credentials, status, false);
}

bool CNetIO::NetworkReadStatusV6SNMPv3(const char* /*community*/, const char* address,
                                       PRINTER_STATUS* status) {
    Credentials credentials;
    if (!credentials.loaded() || address == nullptr || status == nullptr) return false;
    orvan::detail::Destination destination;
    if (!orvan::detail::MakeIPv6Destination(address, orvan::detail::kSnmpPort, scope_id,
                                            &destination))
        return false;
    return ReadOver(destination, credentials, status, true);
}

bool NetworkReadStatusSNMPv3(const char* community, const char* address, PRINTER_STATUS* status) {
    CNetIO io;
    return io.NetworkReadStatusSNMPv3(community, address, status);
}

bool NetworkReadStatusV6SNMPv3(const char* community, const char* address, PRINTER_STATUS* status) {
    CNetIO io;
    return io.NetworkReadStatusV6SNMPv3(community, address, status);
}

}  // namespace orvan::ml
