// Feeds arbitrary datagrams to the markerlevel build's response walk and its
// collectors, as a status read and a generic read hand them over.
#include <cstdint>
#include <vector>

#include "snmp/NetIO.h"

namespace {

bool Ignore(const unsigned char*, int, unsigned char, const unsigned char*, int) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4024) return 0;  // the largest reply a read accepts
    // An exact-size copy, so that any read beyond the datagram is caught.
    const std::vector<unsigned char> datagram(data, data + size);
    const int length = static_cast<int>(size);
    int version = 0;
    char community[orvan::detail::kMaxCommunityCopy + 1];
    unsigned char requestId = 0, errorStatus = 0, errorIndex = 0;
    orvan::ml::CNetIO::parseGetResponse(datagram.data(), length, &version, community, &requestId,
                                        &errorStatus, &errorIndex, Ignore);
    orvan::PRINTER_STATUS status{};
    orvan::ml::CNetIO::parseForDeviceId(datagram.data(), length, &status);
    char out[orvan::ml::kRecvBufSize];
    orvan::ml::CNetIO::parseForRecvBuf(datagram.data(), length, out);
    return 0;
}
