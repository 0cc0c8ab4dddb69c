// Internal to the SNMPv3 status read, information queries and discovery:
// the one exchange they share. Engine discovery, then an authPriv
// GetRequest to every engine whose discovery reply is accepted, then every
// Response to that request until the wait runs out.
#pragma once

#include <functional>
#include <span>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3Credentials.h"
#include "snmp/UdpExchange.h"

namespace orvan::ml::detail {

// The wait for each datagram of an exchange.
inline constexpr long kSnmpV3WaitMicros = 1'000'000;

// What the request asks for and what is done with each Response. The
// diagnostics hooks may be empty.
struct V3Query {
    std::span<const char*> oids;  // the GetRequest's bindings
    VarbindCallback capture;      // receives each Response's bindings
    // Forgets everything captured so far; called before each Response is
    // parsed, so that a rejected Response leaves nothing for the next one.
    std::function<void()> clearCaptured;
    // Called after each Response with whether it was accepted (parsed and
    // authenticated, error-status 0); true when it gave the caller a result.
    std::function<bool(bool accepted)> takeCaptured;
    std::function<void(int length)> requestBuilt;
    std::function<void(long received)> responseReceived;  // also the last, failed receive
};

// Diagnostics hooks of the engine discovery; each may be empty.
struct DiscoveryLog {
    std::function<void()> sending;
    std::function<void(long sent)> sent;
    std::function<void(long received)> received;  // also the last, failed receive
};

// The discovery reply `reply` (`length` octets) names an engine this reader
// may ask: `record` is filled with the credentials, the reply parses with
// error-status 0 and its engine ID carries the configured prefix. `record`
// then holds the engine's ID, boots and time.
bool AcceptEngine(const SnmpV3Credentials& credentials, unsigned char* reply, long length,
                  _SNMP_PARAM_V3* record);

// Builds the GetRequest for the engine in `record`, sends it once on
// `socket` to `to`, and hands every Response from `to` to `query` until the
// wait runs out. True when `query.takeCaptured` returned true for one.
bool RequestFromEngine(const orvan::detail::UdpSocket& socket, const orvan::detail::Destination& to,
                       _SNMP_PARAM_V3* record, const V3Query& query);

// The whole exchange with one destination: the discovery message (request
// counters advanced), then RequestFromEngine from a fresh socket for every
// accepted discovery reply from `to`. True when one request gave a result.
bool ExchangeWith(const orvan::detail::Destination& to, const SnmpV3Credentials& credentials,
                  const V3Query& query, const DiscoveryLog& log);

// The engine-discovery message in `message` (kSnmpV3BufferSize octets), with
// the request counters advanced; its length, or <= 0.
int BuildDiscoveryMessage(unsigned char* message);

}  // namespace orvan::ml::detail
