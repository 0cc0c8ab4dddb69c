// Feeds arbitrary datagrams to the status-service build's response walk and
// its collectors, as its reads hand them over.
#include <cstdint>
#include <vector>

#include "snmp/network.h"

namespace {

bool Ignore(const unsigned char*, int, unsigned char, const unsigned char*, int) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2049) return 0;  // the largest reply a read accepts
    const std::vector<unsigned char> datagram(data, data + size);
    const int length = static_cast<int>(size);
    int version = 0;
    char community[orvan::detail::kMaxCommunityCopy + 1];
    unsigned char requestId = 0, errorStatus = 0, errorIndex = 0;
    orvan::svc::parseGetResponse(datagram.data(), length, &version, community, &requestId,
                                 &errorStatus, &errorIndex, Ignore);
    char deviceId[1029];
    orvan::svc::parseForDeviceId(datagram.data(), length, deviceId, sizeof deviceId);
    char out[orvan::svc::kRecvBufSize];
    orvan::svc::parseForRecvBuf(datagram.data(), length, out);
    return 0;
}
