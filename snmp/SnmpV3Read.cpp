// SNMPv3 status read: engine discovery, then one authPriv GetRequest for the
// Device ID per accepted discovery reply, over IPv4 or IPv6.
#include <cstdio>
#include <cstring>

#include "snmp/DiscoveryCommon.h"
#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Credentials.h"
#include "snmp/SnmpV3Exchange.h"
#include "snmp/SnmpV3Settings.h"
#include "snmp/UdpExchange.h"
#include "status/CorvelCmd.h"

namespace orvan::ml {

namespace {

using Credentials = detail::SnmpV3Credentials;

// One read over a destination: engine discovery, then a request for the
// Device ID per accepted reply; every Response is decoded on its own.
bool ReadOver(const orvan::detail::Destination& destination, const Credentials& credentials,
              PRINTER_STATUS* status, bool ipv6) {
    const char* oids[] = {kSnmpV3StatusOid};
    detail::V3Query query;
    query.oids = oids;
    query.capture = outputDeviceIdValue;
    // Only this Response's value may be decoded, never an older one.
    query.clearCaptured = [] { g_deviceid[0] = '\0'; };
    query.takeCaptured = [status](bool accepted) {
        CCorvelCmd cmd;
        return accepted && cmd.DecodStatusFromDeviceID(g_deviceid, status) != -1;
    };
    detail::DiscoveryLog log;
    if (ipv6) {
        log.sent = [](long sent) {
            if (sent < 1) std::perror("[ipv6 BC] snedto failed");
        };
        log.received = [](long received) {
            std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(received));
        };
    }
    return detail::ExchangeWith(destination, credentials, query, log);
}

}  // namespace

bool CNetIO::NetworkReadStatusSNMPv3(const char* community, const char* address,
                                     PRINTER_STATUS* status) {
    Credentials credentials;
    if (!credentials.loaded() || address == nullptr || status == nullptr) return false;
    const int family = ResolvedFamily(address, nullptr, /*reportFailure=*/false);
    if (family < 0) return false;
    if (family == AF_INET6) return NetworkReadStatusV6SNMPv3(community, address, status);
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

// The plain entry points, twin wrappers of the CNetIO members, as the SNMPv1
// ones in NetIO.cpp.
bool NetworkReadStatusSNMPv3(const char* community, const char* address, PRINTER_STATUS* status) {
    CNetIO io;
    return io.NetworkReadStatusSNMPv3(community, address, status);
}

bool NetworkReadStatusV6SNMPv3(const char* community, const char* address, PRINTER_STATUS* status) {
    CNetIO io;
    return io.NetworkReadStatusV6SNMPv3(community, address, status);
}

}  // namespace orvan::ml
