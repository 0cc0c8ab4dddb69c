// SNMPv3 test messages: byte helpers, a reader of built messages, the test
// agent's keys, and AgentMessage, which composes agent messages front to
// back, independently of the builders (for the parser and read tests).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"
#include "tests/snmp/snmp_test_util.h"

namespace snmpv3_test {

using namespace orvan::ml;
using snmp_test::Bytes;
using snmp_test::FromHex;
using snmp_test::ToHex;

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The left operand is taken by value and returned, so neither argument changes and sums can be
// chained in wire order.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// BER element with the shortest length form.
inline Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    std::size_t n = content.size();
    // Lengths below 128 fit in one octet. Longer ones get 80 plus the number of length octets
    // first: 200 becomes 81 C8, 300 becomes 82 01 2C.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        // Takes the low octet first and inserts at the front, which leaves the length big-endian
        // without leading zeros.
        for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out = out + len;
    }
    return out + content;
}

inline Bytes Int(std::uint32_t v) {
    Bytes c;
    // The body runs once even for zero, because an INTEGER needs at least one content octet: 0
    // gives 02 01 00, 300 gives 02 02 01 2C.
    do {
        c.insert(c.begin(), static_cast<unsigned char>(v));
        v >>= 8;
    } while (v != 0);
    return Tlv(0x02, c);
}

// Minimal reader for checking built messages: the element at `pos`.
struct At {
    unsigned char tag;
    std::size_t content;  // offset of the first content octet
    std::size_t length;
    // Offset just past the element, which is where its next sibling starts; Parse steps along a
    // level with it.
    std::size_t end() const { return content + length; }
};
// Starts from the short form and corrects it if the high bit of the length octet is set. For 30 82
// 01 2C at position 0 the count is 2, so length becomes 300 and content moves from 2 to 4. Reading
// a header beyond the message throws from at(); the content length itself is not checked against
// the message size.
inline At Element(const Bytes& m, std::size_t pos) {
    At e{m.at(pos), pos + 2, m.at(pos + 1)};
    if (e.length >= 0x80) {
        std::size_t count = e.length & 0x7f;
        e.length = 0;
        for (std::size_t i = 0; i < count; ++i) e.length = e.length << 8 | m.at(pos + 2 + i);
        e.content += count;
    }
    return e;
}

// Offsets of the fields of a built SNMPv3 message.
struct Layout {
    At msgId, flags, engineId, boots, time, user, authParams, privParams, msgData;
};
// Walks the message by position: an element's content offset enters it, its end() reaches the next
// sibling. Tags are not compared, so the fields must stand in the standard order.
inline Layout Parse(const Bytes& m) {
    Layout l;
    At message = Element(m, 0);
    At version = Element(m, message.content);
    At global = Element(m, version.end());
    l.msgId = Element(m, global.content);
    At maxSize = Element(m, l.msgId.end());
    l.flags = Element(m, maxSize.end());
    At model = Element(m, l.flags.end());
    At wrapper = Element(m, model.end());
    // The security parameters are a SEQUENCE packed inside an OCTET STRING, hence two steps
    // inward, through wrapper and then usm.
    At usm = Element(m, wrapper.content);
    l.engineId = Element(m, usm.content);
    l.boots = Element(m, l.engineId.end());
    l.time = Element(m, l.boots.end());
    l.user = Element(m, l.time.end());
    l.authParams = Element(m, l.user.end());
    l.privParams = Element(m, l.authParams.end());
    // privParams is the last field inside both enclosing elements, so its end is also theirs and
    // the message data follows directly.
    l.msgData = Element(m, l.privParams.end());
    // Holds for a message without trailing octets; a mismatch is recorded as a test failure but
    // the layout is still returned.
    EXPECT_EQ(l.msgData.end(), m.size());
    return l;
}
inline Bytes Slice(const Bytes& m, const At& e) {
    return Bytes(m.begin() + static_cast<long>(e.content), m.begin() + static_cast<long>(e.end()));
}

inline const Bytes kEngine = FromHex("80009f0903001122334455");
inline constexpr char kUser[] = "orvanusr";
inline constexpr char kAuth[] = "AuthPass-0123456789x";
inline constexpr char kPriv[] = "PrivPass-0123456789y";
// Password_to_Key_md5 of the two passwords for kEngine (see usm_test).
inline const Bytes kAuthKey = FromHex("d1adf68ea11c5f824280264b4e9fa45e");
inline const Bytes kPrivKey = FromHex("b1734a6a6fcb0b81cbe5efc59cf4dda0");
inline constexpr char kDeviceIdOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0";

inline Bytes EncodedOid(const char* text) {
    unsigned char out[128];
    int n = CNetIO::oidEncode(text, out);
    // A result of zero or less from the encoder becomes an empty OID.
    return Bytes(out, out + (n > 0 ? n : 0));
}

struct VarBind {
    // Content octets without tag and length; Compose adds the 06 header.
    Bytes oid;
    Bytes value;  // whole TLV
};

// An agent message, composed front to back. Defaults: an authenticated,
// encrypted Response with one Device ID binding.
struct AgentMessage {
    Bytes engineId = kEngine;
    std::uint32_t boots = 1, time = 300;
    std::string user = kUser;
    unsigned char flags = 0x03;
    // Any value set here, even an empty one, is sent as it stands and turns the HMAC computation
    // off.
    std::optional<Bytes> authParams;  // default: the HMAC (12 octets)
    Bytes privParams = FromHex("0000000100000077");
    std::optional<Bytes> contextEngineId;
    unsigned char pduTag = 0xA2;
    unsigned char errorStatus = 0;
    // When set, varbinds is ignored, so a test can supply a malformed list.
    std::optional<Bytes> bindings;  // raw VarBindList content; default below
    std::vector<VarBind> varbinds = {{EncodedOid(kDeviceIdOid), Tlv(0x04, Text("MFG:ORVAN;"))}};
    Bytes trailing;      // octets after the message
    int cipherTrim = 0;  // octets cut from the encrypted data

    // Works from the inside out: PDU, scoped PDU, encryption, security parameters, whole message,
    // and last the HMAC, which covers all the octets before trailing. Both keys must hold at least
    // 16 octets.
    Bytes Compose(const Bytes& authKey = kAuthKey, const Bytes& privKey = kPrivKey) const {
        Bytes list;
        if (bindings) {
            list = *bindings;
        } else {
            for (const VarBind& v : varbinds) list = list + Tlv(0x30, Tlv(0x06, v.oid) + v.value);
        }
        Bytes pdu = Tlv(pduTag, Int(0x1234) + Tlv(0x02, {errorStatus}) + Int(0) + Tlv(0x30, list));
        Bytes scoped =
            Tlv(0x30, Tlv(0x04, contextEngineId.value_or(engineId)) + Tlv(0x04, {}) + pdu);
        Bytes data = scoped;
        if (flags & 0x02) {
            Bytes salt = privParams;
            // The IV needs 8 octets whatever length a test gives privParams; the message still
            // carries the unpadded field.
            salt.resize(8, 0);
            unsigned char iv[8];
            // The second half of the 16-octet privacy key is the pre-IV, XORed with the salt.
            for (std::size_t i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ salt[i];
            // Rounds up to whole DES blocks: 50 octets need 56, 48 stay 48.
            Bytes cipher((scoped.size() + 7) / 8 * 8);
            DesEncryption(privKey.data(), iv, scoped.data(), scoped.size(), cipher.data(),
                          static_cast<int>(cipher.size()));
            // Cut after encryption, so the length can stop being a multiple of 8. The trim must
            // not exceed the ciphertext size.
            cipher.resize(cipher.size() - static_cast<std::size_t>(cipherTrim));
            data = Tlv(0x04, cipher);
        }
        bool computeMac = !authParams && (flags & 0x01);
        // The HMAC is defined over the message with 12 zero octets in this field, so they are
        // placed first and overwritten below.
        Bytes auth = authParams.value_or(computeMac ? Bytes(12, 0) : Bytes{});
        Bytes usm = Tlv(0x30, Tlv(0x04, engineId) + Int(boots) + Int(time) + Tlv(0x04, Text(user)) +
                                  Tlv(0x04, auth) + Tlv(0x04, privParams));
        Bytes global = Tlv(0x30, Int(77) + Int(2048) + Tlv(0x04, {flags}) + Int(3));
        Bytes message = Tlv(0x30, Int(3) + global + Tlv(0x04, usm) + data);
        if (computeMac) {
            // The field's offset depends on the lengths before it, so it is looked up in the
            // finished message. Filling it in place changes no length.
            Layout l = Parse(message);
            unsigned char authKeyCopy[16], k1[64], k2[64];
            std::memcpy(authKeyCopy, authKey.data(), 16);
            AuthKey2K1K2(authKeyCopy, k1, k2);
            CalcuateAuthParams(message.data(), static_cast<unsigned>(message.size()), k1, k2,
                               message.data() + l.authParams.content);
        }
        // Added after the HMAC, so these octets are covered neither by it nor by the outer length.
        return message + trailing;
    }
};

}  // namespace snmpv3_test
