// Every difference between the two builds of the SNMPv1 layer, side by side:
// the markerlevel build (NetIO.cpp) and the status-service build (network.cpp).
// Argument order and result values differ too; those show in NetIO.h and
// network.h themselves.
#pragma once

#include <cstddef>

#include "snmp/SnmpConstants.h"

namespace orvan::detail {

// How one read talks to the agent.
struct ExchangeSettings {
    long timeoutMicros;        // whole wait for the reply (SO_RCVTIMEO)
    int copies;                // copies of the request sent
    long pauseMicros;          // pause after each copy; 0 = back to back
    std::size_t largestReply;  // bytes received at most
};

struct SnmpV1Build {
    const char* statusOid;           // the Device ID object of the build
    int requestLimit;                // BuildGetRequestFor refuses longer messages
    bool acceptsPduA3;               // the walk accepts 0xA3 beside 0xA2
    std::size_t deviceIdBufferSize;  // g_deviceid / _deviceid, terminator included
    ExchangeSettings statusRead;     // NetworkReadStatus(V6)
    ExchangeSettings genericRead;    // NetSnmpGetV4 / V6
};

inline constexpr std::size_t kRecvBufSize = 1024;  // g_RecvBuf, both builds

inline constexpr SnmpV1Build kMarkerlevelBuild{
    .statusOid = kMarkerlevelStatusOid,
    .requestLimit = 2048,
    .acceptsPduA3 = true,
    .deviceIdBufferSize = 4025,
    .statusRead = {.timeoutMicros = 50'000, .copies = 3, .pauseMicros = 0, .largestReply = 4024},
    .genericRead = {.timeoutMicros = 1'000'000,
                    .copies = 3,
                    .pauseMicros = 30,
                    .largestReply = 256},
};

inline constexpr SnmpV1Build kStatusServiceBuild{
    .statusOid = kStatusServiceStatusOid,
    .requestLimit = 484,
    .acceptsPduA3 = false,
    .deviceIdBufferSize = 2049,
    // The status read is the generic read of the status object.
    .statusRead = {.timeoutMicros = 5'000'000,
                   .copies = 3,
                   .pauseMicros = 30,
                   .largestReply = 2049},
    .genericRead = {.timeoutMicros = 5'000'000,
                    .copies = 3,
                    .pauseMicros = 30,
                    .largestReply = 2049},
};

// The text buffer the status-service status read hands to its generic read.
inline constexpr int kStatusServiceDeviceIdText = 1029;

}  // namespace orvan::detail
