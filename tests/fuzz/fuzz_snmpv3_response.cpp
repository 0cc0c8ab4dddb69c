// Feeds arbitrary datagrams to the SNMPv3 response parser with fixed keys.
//
// The first input octet chooses the mode: even values parse the rest as it
// is (the plaintext Report path and every early rejection); odd values first
// write the correct HMAC-MD5-96 into the authentication field when one can be
// found, so that the decrypt-then-walk path sees arbitrary ciphertext and
// arbitrary plaintext bindings.
#include <cstdint>
#include <cstring>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"

namespace {

constexpr unsigned char kAuthKey[16] = {0xd1, 0xad, 0xf6, 0x8e, 0xa1, 0x1c, 0x5f, 0x82,
                                        0x42, 0x80, 0x26, 0x4b, 0x4e, 0x9f, 0xa4, 0x5e};
constexpr unsigned char kPrivKey[16] = {0xb1, 0x73, 0x4a, 0x6a, 0x6f, 0xcb, 0x0b, 0x81,
                                        0xcb, 0xe5, 0xef, 0xc5, 0x9c, 0xf4, 0xdd, 0xa0};

bool Ignore(const unsigned char*, int, unsigned char, const unsigned char*, int) {
    return true;
}

// The element at `pos`: content offset and length, or false when it does not
// fit before `end`.
bool ElementAt(const std::vector<unsigned char>& m, std::size_t pos, std::size_t end,
               std::size_t* content, std::size_t* length) {
    if (pos + 2 > end) return false;
    std::size_t n = m[pos + 1];
    std::size_t at = pos + 2;
    if (n & 0x80) {
        std::size_t count = n & 0x7f;
        if (count > 2 || at + count > end) return false;
        n = 0;
        for (std::size_t i = 0; i < count; ++i) n = n << 8 | m[at + i];
        at += count;
    }
    if (n > end - at) return false;
    *content = at;
    *length = n;
    return true;
}

// Offset of the 12-octet authentication field, or 0 when the message does
// not have that shape.
std::size_t AuthFieldOffset(const std::vector<unsigned char>& m) {
    std::size_t c = 0, n = 0, pos = 0;
    const std::size_t end = m.size();
    if (!ElementAt(m, 0, end, &c, &n)) return 0;
    pos = c;  // version
    if (!ElementAt(m, pos, end, &c, &n)) return 0;
    pos = c + n;  // msgGlobalData
    if (!ElementAt(m, pos, end, &c, &n)) return 0;
    pos = c + n;  // msgSecurityParameters, then the SEQUENCE inside
    if (!ElementAt(m, pos, end, &c, &n) || !ElementAt(m, c, end, &c, &n)) return 0;
    pos = c;
    for (int field = 0; field < 4; ++field) {  // engine ID, boots, time, user
        if (!ElementAt(m, pos, end, &c, &n)) return 0;
        pos = c + n;
    }
    if (!ElementAt(m, pos, end, &c, &n) || n != 12) return 0;
    return c;
}

void FixHmac(std::vector<unsigned char>& m) {
    std::size_t at = AuthFieldOffset(m);
    if (at == 0) return;
    std::memset(m.data() + at, 0, 12);
    unsigned char key[16], k1[64], k2[64];
    std::memcpy(key, kAuthKey, sizeof key);
    orvan::ml::AuthKey2K1K2(key, k1, k2);
    orvan::ml::CalcuateAuthParams(m.data(), static_cast<unsigned>(m.size()), k1, k2, m.data() + at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 + orvan::ml::kSnmpV3BufferSize) return 0;
    // An exact-size copy, so that any read beyond the datagram is caught.
    std::vector<unsigned char> datagram(data + 1, data + size);
    if (data[0] & 1) FixHmac(datagram);
    orvan::ml::_SNMP_PARAM_V3 param;
    std::memset(&param, 0, sizeof param);
    std::memcpy(param.authKey, kAuthKey, sizeof kAuthKey);
    std::memcpy(param.privKey, kPrivKey, sizeof kPrivKey);
    param.valueCallback = (data[0] & 2) ? orvan::ml::outputDeviceIdValue : Ignore;
    int version = 0;
    unsigned char requestId = 0, errorStatus = 0, errorIndex = 0;
    orvan::ml::CNetIO::parseSnmpV3Response(datagram.data(), static_cast<int>(datagram.size()),
                                           &version, &requestId, &errorStatus, &errorIndex, &param);
    return 0;
}
