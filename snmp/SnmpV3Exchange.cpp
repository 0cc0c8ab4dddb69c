// The SNMPv3 exchange shared by the status read, the information queries and
// the discovery.
#include "snmp/SnmpV3Exchange.h"

#include <cstring>

namespace orvan::ml::detail {

namespace {

// Runs one SNMPv3 conversation with a destination as two nested receive loops. ExchangeWith sends
// a discovery message and passes each reply to AcceptEngine, which fills the record that
// RequestFromEngine then uses to build and send the query and to parse its Responses. One record
// serves the whole exchange, so it has to be refilled for each reply before a request is built
// from it. Values reach the caller through the V3Query hooks, while the return value only tells
// whether a result was found.
template <typename Hook, typename... Args>
void Call(const Hook& hook, Args... args) {
    if (hook) hook(args...);
}

}  // namespace

int BuildDiscoveryMessage(unsigned char* message) {
    const int length = CNetIO::BuildSnmpV3GetEngineIdPacket(SNMPv3RequestID, SNMPv3MsgID, message,
                                                            kSnmpV3BufferSize);
    // Advanced even when the build failed, so a later discovery message does not reuse these
    // numbers.
    ++SNMPv3RequestID;
    ++SNMPv3MsgID;
    return length;
}

bool AcceptEngine(const SnmpV3Credentials& credentials, unsigned char* reply, long length,
                  _SNMP_PARAM_V3* record) {
    // The credentials go in before parsing because the parser takes its keys from this record and
    // writes the engine ID, boots and time into it. The prefix test comes last, as it needs that
    // engine ID.
    credentials.Fill(record);
    unsigned char errorStatus = 0, errorIndex = 0;
    return CNetIO::parseSnmpV3Response(reply, static_cast<int>(length), nullptr, nullptr,
                                       &errorStatus, &errorIndex, record) != 0 &&
           errorStatus == 0 && credentials.PrefixMatches(*record);
}

bool RequestFromEngine(const orvan::detail::UdpSocket& socket, const orvan::detail::Destination& to,
                       _SNMP_PARAM_V3* record, const V3Query& query) {
    unsigned char request[kSnmpV3BufferSize];
    const int length = CNetIO::BuildSnmpV3RequestPacket(
        record->engineID, record->engineIDLen, record->engineBoots, record->engineTime,
        static_cast<int>(query.oids.size()), query.oids.data(), nullptr, nullptr, nullptr,
        record->userName, record->authPassword, record->privPassword, record->authKey,
        record->privKey, request);
    Call(query.requestBuilt, length);
    if (length <= 0) return false;
    if (orvan::detail::SendCopies(socket, to, request, static_cast<std::size_t>(length), 1, 0) !=
        length)
        return false;
    bool found = false;
    unsigned char response[kSnmpV3BufferSize];
    for (;;) {
        std::memset(response, 0, sizeof response);
        const long received = orvan::detail::ReceiveFromDestination(
            socket, to, response, sizeof response, kSnmpV3WaitMicros);
        Call(query.responseReceived, received);
        if (received <= 0) break;
        // The parser calls this for each binding while it is still walking the list, so a message
        // rejected halfway may already have delivered values. That is why takeCaptured is told
        // whether the whole message was accepted.
        record->valueCallback = query.capture;
        Call(query.clearCaptured);
        unsigned char errorStatus = 0, errorIndex = 0;
        const bool accepted =
            CNetIO::parseSnmpV3Response(response, static_cast<int>(received), nullptr, nullptr,
                                        &errorStatus, &errorIndex, record) != 0 &&
            errorStatus == 0;
        if (query.takeCaptured && query.takeCaptured(accepted)) found = true;
    }
    return found;
}

bool ExchangeWith(const orvan::detail::Destination& to, const SnmpV3Credentials& credentials,
                  const V3Query& query, const DiscoveryLog& log) {
    unsigned char discovery[kSnmpV3BufferSize];
    const int length = BuildDiscoveryMessage(discovery);
    const orvan::detail::UdpSocket socket(to.address.ss_family, kSnmpV3WaitMicros);
    if (!socket.valid() || length <= 0) return false;
    Call(log.sending);
    const long sent =
        orvan::detail::SendCopies(socket, to, discovery, static_cast<std::size_t>(length), 1, 0);
    Call(log.sent, sent);
    if (sent <= 0) return false;

    bool found = false;
    WipedRecord guard;
    unsigned char reply[kSnmpV3BufferSize];
    for (;;) {
        const long received = orvan::detail::ReceiveFromDestination(socket, to, reply, sizeof reply,
                                                                    kSnmpV3WaitMicros);
        Call(log.received, received);
        if (received <= 0) break;
        if (!AcceptEngine(credentials, reply, received, &guard.record)) continue;
        // A separate socket keeps the Responses apart from discovery replies still queued on the
        // first one. Repeated replies are not filtered: two accepted replies from one engine cause
        // two requests.
        const orvan::detail::UdpSocket requestSocket(to.address.ss_family, kSnmpV3WaitMicros);
        if (!requestSocket.valid()) continue;
        if (RequestFromEngine(requestSocket, to, &guard.record, query)) found = true;
    }
    return found;
}

}  // namespace orvan::ml::detail
