// SNMPv3 messages: golden bytes of the builders, and the response parser
// against a table of well-formed and broken agent messages composed by
// snmpv3_messages.h (front to back, independently of the builders).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"
#include "tests/snmp/snmpv3_messages.h"

namespace {

using namespace orvan::ml;
using namespace snmpv3_test;

// Sets the process-wide counters for one test.
void SetCounters(std::uint16_t msgId, std::uint16_t requestId, std::uint32_t salt) {
    // Nothing restores the old values afterwards, so a test that checks ids or salts must call
    // this first and not depend on the order of tests. The two ids are 16 bits wide and wrap after
    // 65535; the salt counter has 32 bits.
    SNMPv3MsgID = msgId;
    SNMPv3RequestID = requestId;
    salt_low = salt;
}

// Builds a request with one binding; the null value arrays make it a GetRequest. A null auth or
// priv password leaves out that level. The localised keys are written to authKey and privKey, 16
// octets each, so that callers can decrypt the message or recompute its HMAC.
int BuildRequest(const Bytes& engine, const char* user, const char* auth, const char* priv,
                 const char* oid, unsigned char* authKey, unsigned char* privKey, Bytes* out,
                 unsigned long boots = 1, unsigned long time = 300) {
    const char* oids[] = {oid};
    out->assign(kSnmpV3BufferSize, 0);
    int n = CNetIO::BuildSnmpV3RequestPacket(engine.data(), static_cast<int>(engine.size()), boots,
                                             time, 1, oids, nullptr, nullptr, nullptr, user, auth,
                                             priv, authKey, privKey, out->data());
    // The buffer starts at full size because the builder writes through a bare pointer, and is
    // then cut to the built length. A result of 0 or less leaves it empty, so a failed build
    // cannot be parsed by mistake as a run of zeros.
    out->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
}

// ===================== Builders =====================

TEST(SnmpV3Build, DiscoveryMessageGoldenBytes) {
    // msgID 0, request-id 0: the 57-octet discovery message.
    const std::string expected =
        "3037"                    // SNMPv3Message
        "020103"                  // msgVersion 3
        "300d"                    // msgGlobalData
        "020100"                  //   msgID 0
        "02020800"                //   msgMaxSize 2048
        "040104"                  //   msgFlags: reportable
        "020103"                  //   msgSecurityModel USM
        "0410300e"                // msgSecurityParameters
        "0400020100020100"        // engine ID empty, boots 0, time 0
        "040004000400"            //   user, auth and privacy parameters empty
        "3011"                    // ScopedPDU
        "04000400"                //   contextEngineID, contextName
        "a00b020100020100020100"  // GetRequest, request-id 0
        "3000";                   //   no bindings
    unsigned char out[kSnmpV3BufferSize];
    // The first argument is the request-id and the second the msgID, as the (0, 300) call below
    // shows by changing the msgID field. The 57 octets are a 2-octet header and 0x37 = 55 of
    // content: 3 for the version, 15 for the global data, 18 for the security parameters and 19
    // for the ScopedPDU.
    ASSERT_EQ(CNetIO::BuildSnmpV3GetEngineIdPacket(0, 0, out, sizeof out), 57);
    EXPECT_EQ(ToHex(out, 57), expected);

    // msgID 300: 02 02 01 2C, one octet longer; request-id 300 likewise.
    ASSERT_EQ(CNetIO::BuildSnmpV3GetEngineIdPacket(0, 300, out, sizeof out), 58);
    EXPECT_EQ(ToHex(out, 11), "3038020103300e0202012c");
    ASSERT_EQ(CNetIO::BuildSnmpV3GetEngineIdPacket(300, 300, out, sizeof out), 59);
    // With both ids at two octets, four lengths move: the message to 39, the global data to 0e,
    // the ScopedPDU to 12 and the PDU to 0c. A builder that patched just the innermost length
    // would fail here.
    EXPECT_EQ(ToHex(out, 59),
              "3039020103300e0202012c020208000401040201030410300e0400020100020100040004000400"
              "301204000400a00c0202012c0201000201003000");
    // No room: nothing built.
    EXPECT_EQ(CNetIO::BuildSnmpV3GetEngineIdPacket(0, 0, out, 56), 0);
    // Both refusals return 0: a buffer of 56 octets, one short of the 57 needed, and a null buffer
    // of ample size.
    EXPECT_EQ(CNetIO::BuildSnmpV3GetEngineIdPacket(0, 0, nullptr, 2048), 0);
}

TEST(SnmpV3Build, AuthPrivRequestGoldenBytes) {
    // msgID 5, request-id 7, salt counter 9, boots 1, time 300; cipher and
    // HMAC from an independent implementation of RFC 3414.
    const std::string expected =
        "308186020103"
        "300d020105020208000401070201 03"
        "0438 3036 040b80009f0903001122334455 020101 0202012c 04086f7276616e757372"
        "040c6bd7344138257f294193fd4e 04080000000100000009"
        "0438 6c644c26334343e3e1cb252091ca7dd40d37405a5b6bd7ed26c95dae88328d7d235088c46f40c3"
        "c51a63c62b448378cd688de620fb28db7b";
    std::string compact;
    for (char c : expected)
        if (c != ' ') compact += c;
    // The golden text fixes msgID, request-id and salt, so the counters must be set before the
    // build. The privacy parameters come out as boots 1 followed by the counter 9: 00000001
    // 00000009.
    SetCounters(5, 7, 9);
    unsigned char authKey[16], privKey[16];
    Bytes message;
    // 137 is the 3-octet header 30 81 86 and 134 octets of content: version 3, global data 15,
    // security parameters 58 and encrypted data 58.
    ASSERT_EQ(BuildRequest(kEngine, kUser, kAuth, kPriv, kDeviceIdOid, authKey, privKey, &message),
              137);
    EXPECT_EQ(ToHex(message), compact);
    // The builder hands back the keys localised to this engine ID, not digests of the bare
    // passwords; the parser needs these same values to check and decrypt an answer.
    EXPECT_EQ(ToHex(authKey, 16), ToHex(kAuthKey));
    EXPECT_EQ(ToHex(privKey, 16), ToHex(kPrivKey));
    // The globals hold the next values to use, not the last ones used: each has moved on by one
    // after the build.
    EXPECT_EQ(SNMPv3MsgID, 6);
    EXPECT_EQ(SNMPv3RequestID, 8);
    EXPECT_EQ(salt_low, 10u);

    // The plaintext under the cipher: ScopedPDU of 55 octets, zero padded.
    Layout l = Parse(message);
    // Decryption works in place, so it gets a copy of the field and the message stays as sent. The
    // salt is taken from the message itself, as a receiver would do.
    Bytes data = Slice(message, l.msgData);
    Bytes salt = Slice(message, l.privParams);
    ASSERT_EQ(DecryptMsgData(data.data(), data.size(), privKey, salt.data()), 1);
    // 0x35 = 53 octets of content and the 2-octet header make 55, and one zero octet fills the
    // last DES block to 56. The padding lies outside the length of the ScopedPDU, so a reader has
    // to go by that length and not by the length of the encrypted data.
    EXPECT_EQ(ToHex(data),
              "3035"                        // ScopedPDU
              "040b80009f0903001122334455"  //   contextEngineID
              "0400"                        //   contextName
              "a024020107020100020100"      //   GetRequest, request-id 7
              "3019301706132b0601040182be098676822c8271c2530101000500"  // Device ID, NULL
              "00");                                                    // padding to 56
}

TEST(SnmpV3Build, IntegerAndLengthRules) {
    unsigned char out[kSnmpV3BufferSize];
    struct {
        int msgId;
        std::string field;
    } ids[] = {
        // One, two or four value octets; a 00 in front when the first has
        // its high bit set, so that no msgID reads as negative.
        {0, "020100"},           {127, "02017f"},         {128, "02020080"},
        {200, "020200c8"},       {255, "020200ff"},       {256, "02020100"},
        {300, "0202012c"},       {32768, "0203008000"},   {65535, "020300ffff"},
        {65536, "020400010000"}, {70000, "020400011170"}, {-1, "020500ffffffff"},
    };
    for (const auto& c : ids) {
        // The function prints a trace line on each call. The capture keeps it out of the test log
        // and lets its exact text be checked: 2048 is 0x800, and swapping the two octets of its
        // low word gives 8.
        testing::internal::CaptureStderr();
        int n = CNetIO::BuildSnmpV3msgGlobalDataUSM(c.msgId, 2048, 1, 1, 1, out);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "msgMaxSize=800, FLIPWORD((LOWORD(msgMaxSize)))=8\n");
        // The field is read from offset 2, behind the tag and the single length octet of the
        // sequence, so the result must be longer than 2 before the slices below are taken. Values
        // above 65535 go straight to four octets: 65536 becomes 02 04 00010000, although three
        // octets could hold it.
        ASSERT_GT(n, 2);
        Bytes b(out, out + n);
        EXPECT_EQ(
            ToHex(Bytes(b.begin() + 2, b.begin() + 2 + static_cast<long>(c.field.size() / 2))),
            c.field)
            << c.msgId;
        // Whatever the width of the msgID, the last ten octets stay the same: maximum size 0x0800,
        // flags 07 for authentication, privacy and reportable, and security model 3.
        EXPECT_EQ(ToHex(Bytes(b.end() - 10, b.end())), "02020800040107020103");
    }

    // Engine boots and time, and the user name's BER length.
    struct {
        // The user names lie around the changes of the length form: 127 is the last that fits one
        // octet (7f), 130 needs 81 82, and 300 = 0x12c needs 82 01 2c. A time of 70000 takes the
        // four-octet integer form here too.
        int boots, time;
        std::string user;
        std::string bootsTime;  // both fields
        std::string userHead;   // tag and length octets
    } sec[] = {
        {0, 0, "", "020100020100", "0400"},
        {1, 70000, "orvanusr", "020101020400011170", "0408"},
        {200, 300, std::string(127, 'u'), "020200c80202012c", "047f"},
        {1, 1, std::string(130, 'u'), "020101020101", "048182"},
        {1, 1, std::string(300, 'u'), "020101020101", "0482012c"},
    };
    for (const auto& c : sec) {
        unsigned long offset = 0;
        // offset receives the position of the HMAC value within the security parameters; the
        // request builder depends on it to put the digest into the finished message.
        int n = CNetIO::BuildSnmpV3msgSecurityParameters(
            kEngine.data(), 11, c.boots, c.time, c.user.c_str(), kAuth, nullptr, 0, out, &offset);
        ASSERT_GT(n, 0);
        Bytes b(out, out + n);
        std::string hex = ToHex(b);
        // The text is searched for and not compared at a fixed position, because the outer length
        // octets in front of it grow with the user name.
        EXPECT_NE(hex.find("040b80009f0903001122334455" + c.bootsTime + c.userHead),
                  std::string::npos)
            << c.user.size();
        // The placeholder: 04 0C and 12 zero octets at the reported offset,
        // then empty privacy parameters.
        ASSERT_EQ(offset + 14, static_cast<unsigned long>(n));
        // The slice starts two octets before the offset, which proves that the offset points at
        // the value and not at its tag. The assertion above counts 14 octets from there to the
        // end: 12 for the placeholder and 2 for the empty privacy parameters.
        EXPECT_EQ(ToHex(Bytes(b.begin() + static_cast<long>(offset) - 2, b.end())),
                  "040c0000000000000000000000000400");
    }

    // Without an authentication password: no placeholder, no offset.
    unsigned long offset = 77;
    int n = CNetIO::BuildSnmpV3msgSecurityParameters(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0,
                                                     out, &offset);
    // A null engine ID and a null user name are encoded as empty strings, 04 00, so the field
    // matches the one in the discovery message. The offset keeps its 77, so a caller must not read
    // it when no authentication password was given.
    EXPECT_EQ(ToHex(out, static_cast<std::size_t>(n)), "0410300e0400020100020100040004000400");
    EXPECT_EQ(offset, 77u);
}

TEST(SnmpV3Build, PduForms) {
    unsigned char out[kSnmpV3BufferSize];
    const char* oids[] = {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.2.0"};
    // The PDU length 0x28 is 40: 4 octets for the two-octet request-id, 6 for the two zero fields
    // and 30 for the binding list with its header.
    int n = CNetIO::BuildSnmpV3GetRequestPDU(0x1234, 2, oids, out);
    EXPECT_EQ(ToHex(out, static_cast<std::size_t>(n)),
              "a028"                            // GetRequest
              "02021234020100020100"            // request-id 0x1234 (two octets), 0, 0
              "301c"                            // bindings in the order given
              "300c06082b060102010105000500"    //   sysName.0 = NULL
              "300c06082b060102010102000500");  //   sysObjectID.0 = NULL
    // With all three value arrays null the general builder must produce the same GetRequest. The
    // result is 42 octets long, so writing it at out + 100 leaves the first one intact for the
    // comparison.
    EXPECT_EQ(CNetIO::BuildSnmpV3PDU(0x1234, 2, oids, nullptr, nullptr, nullptr, out + 100), n);
    EXPECT_EQ(0, std::memcmp(out, out + 100, static_cast<std::size_t>(n)));

    // SetRequest: type, length and octets of each value.
    const unsigned char name[] = {'L', 'X'};
    // A null value pointer is allowed as long as its length is 0; the binding then ends with its
    // type and a zero length, 05 00. The three arrays run parallel to oids and must have as many
    // entries as the count says.
    const unsigned char* values[] = {name, nullptr};
    const char lens[] = {2, 0};
    const unsigned char types[] = {0x04, 0x05};
    n = CNetIO::BuildSnmpV3PDU(5, 2, oids, values, lens, types, out);
    EXPECT_EQ(ToHex(out, static_cast<std::size_t>(n)),
              "a329020105020100020100301e"
              "300e06082b0601020101050004024c58"  // sysName.0 = "LX"
              "300c06082b060102010102000500");    // type 05, length 0

    // Empty list; OIDs that do not encode; a negative value length.
    ASSERT_EQ(CNetIO::BuildSnmpV3GetRequestPDU(0, 0, nullptr, out), 13);
    // No bindings still means an empty list, 30 00, and a null OID array is accepted when the
    // count is 0.
    EXPECT_EQ(ToHex(out, 13), "a00b0201000201000201003000");
    // Request-ids with the high bit set keep a 00 octet in front.
    struct {
        unsigned short id;
        std::string field;
    } ids[] = {{0x7f, "02017f"}, {0xc8, "020200c8"}, {0x7fff, "02027fff"}, {0x9c40, "0203009c40"}};
    for (const auto& c : ids) {
        n = CNetIO::BuildSnmpV3GetRequestPDU(c.id, 0, nullptr, out);
        // The request-id field begins behind the two header octets of the PDU. 0x9c40 would read
        // as negative in two octets, so it becomes 02 03 009c40, while 0x7fff still fits as 02 02
        // 7fff.
        EXPECT_EQ(ToHex(out + 2, c.field.size() / 2), c.field) << c.id;
    }
    const char* bad[] = {"1.3.6.x"};
    // These inner builders report failure as -1, while the request builder that calls on them
    // answers 0. Code that uses them directly has to test for a negative result.
    EXPECT_EQ(CNetIO::BuildSnmpV3GetRequestPDU(0, 1, bad, out), -1);
    const char negative[] = {-1};
    EXPECT_EQ(CNetIO::BuildSnmpV3PDU(0, 1, oids, values, negative, types, out), -1);
    EXPECT_EQ(CNetIO::BuildSnmpV3msgData(nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
              -1);
}

// The ScopedPDU of a GetRequest for an OID of `arcs` single-octet arcs after
// "1.3" is 35 + arcs octets long (11-octet engine ID).
std::string OidOfLength(int encodedLength) {
    std::string oid = "1.3";
    for (int i = 1; i < encodedLength; ++i) oid += ".1";
    return oid;
}

TEST(SnmpV3Build, EncryptedDataIsPaddedToWholeBlocks) {
    // 61 octets are filled up to 64 and 65 to 72, but 64 stay 64: a plaintext that already ends on
    // an 8-octet boundary gets no extra block.
    struct {
        int scopedLength;
        int sent;
    } cases[] = {{61, 64}, {64, 64}, {65, 72}};
    for (const auto& c : cases) {
        // A request-id of 0 takes a single value octet. A larger one would lengthen the ScopedPDU
        // and upset the sizes in the table.
        SetCounters(0, 0, 0);
        unsigned char authKey[16], privKey[16];
        Bytes message;
        // Besides the encoded OID the ScopedPDU has 36 octets, so a wanted size of 61 calls for an
        // OID of 25. The Device ID request agrees: 36 + 19 = 55.
        std::string oid = OidOfLength(c.scopedLength - 36);
        ASSERT_GT(
            BuildRequest(kEngine, kUser, kAuth, kPriv, oid.c_str(), authKey, privKey, &message), 0);
        Layout l = Parse(message);
        // The encrypted data stays under 128 octets here, so its length takes one octet and the
        // tag lies two before the content. 04 marks an OCTET STRING, that is, ciphertext.
        EXPECT_EQ(message[l.msgData.content - 2], 0x04);
        EXPECT_EQ(static_cast<int>(l.msgData.length), c.sent) << c.scopedLength;
        Bytes data = Slice(message, l.msgData);
        Bytes salt = Slice(message, l.privParams);
        ASSERT_EQ(DecryptMsgData(data.data(), data.size(), privKey, salt.data()), 1);
        // Octet 1 is the length of the ScopedPDU's content, and the 2 header octets are added to
        // get its full size. Whatever lies behind it up to the sent length must be zero.
        EXPECT_EQ(data[1] + 2, c.scopedLength);
        for (int i = c.scopedLength; i < c.sent; ++i)
            EXPECT_EQ(data[static_cast<std::size_t>(i)], 0) << i;
    }
}

TEST(SnmpV3Build, ConsecutiveRequestsAdvanceCountersAndSalt) {
    // The salt counter starts at its largest value, so the second build shows the wrap to 0. It
    // must not carry into the engine boots, which form the other half of the salt.
    SetCounters(41, 99, 0xFFFFFFFF);
    unsigned char authKey[16], privKey[16];
    Bytes first, second;
    ASSERT_GT(BuildRequest(kEngine, kUser, kAuth, kPriv, kDeviceIdOid, authKey, privKey, &first,
                           0x01020304),
              0);
    ASSERT_GT(BuildRequest(kEngine, kUser, kAuth, kPriv, kDeviceIdOid, authKey, privKey, &second,
                           0x01020304),
              0);
    Layout a = Parse(first), b = Parse(second);
    // 0x29 is 41 and 0x2a is 42: the message carries the counter's value from before the
    // increment.
    EXPECT_EQ(ToHex(Slice(first, a.msgId)), "29");
    EXPECT_EQ(ToHex(Slice(second, b.msgId)), "2a");
    EXPECT_EQ(ToHex(Slice(first, a.privParams)), "01020304ffffffff");
    EXPECT_EQ(ToHex(Slice(second, b.privParams)), "0102030400000000");
    // Request-ids inside the ciphertexts: 99 then 100.
    for (auto* m : {&first, &second}) {
        // The request-id is visible just in the plaintext, so each message is decrypted with its
        // own salt. The keys are the same for both, as user, passwords and engine ID did not
        // change. The search text is the PDU header a0 24 and the id: 63 is 99, 64 is 100.
        Layout l = Parse(*m);
        Bytes data = Slice(*m, l.msgData), salt = Slice(*m, l.privParams);
        ASSERT_EQ(DecryptMsgData(data.data(), data.size(), privKey, salt.data()), 1);
        std::string hex = ToHex(data);
        EXPECT_NE(hex.find(m == &first ? "a024020163" : "a024020164"), std::string::npos) << hex;
    }
}

TEST(SnmpV3Build, LevelsNotUsed) {
    unsigned char authKey[16], privKey[16];
    // The 0xEE fill shows that the builder itself clears the key of an unused level; with zeroed
    // arrays the checks below would pass even if it left them alone.
    std::memset(authKey, 0xEE, 16);
    std::memset(privKey, 0xEE, 16);
    Bytes message;
    // No privacy: plaintext ScopedPDU, empty privacy parameters, flags 05.
    SetCounters(0, 0, 7);
    ASSERT_GT(
        BuildRequest(kEngine, kUser, kAuth, nullptr, kDeviceIdOid, authKey, privKey, &message), 0);
    Layout l = Parse(message);
    EXPECT_EQ(ToHex(Slice(message, l.flags)), "05");
    EXPECT_EQ(l.privParams.length, 0u);
    // Tag 30 means that the ScopedPDU stands directly in the message; an encrypted one would be
    // wrapped in an OCTET STRING with tag 04.
    EXPECT_EQ(message[l.msgData.content - 2], 0x30);
    EXPECT_EQ(ToHex(privKey, 16), std::string(32, '0'));
    EXPECT_EQ(ToHex(authKey, 16), ToHex(kAuthKey));
    // Without encryption no salt is used up, so the counter keeps its 7, although msgID and
    // request-id do advance with each message that is built.
    EXPECT_EQ(salt_low, 7u);

    // Neither: flags 04, no placeholder, both keys zero.
    ASSERT_GT(
        BuildRequest(kEngine, kUser, nullptr, nullptr, kDeviceIdOid, authKey, privKey, &message),
        0);
    l = Parse(message);
    EXPECT_EQ(ToHex(Slice(message, l.flags)), "04");
    EXPECT_EQ(l.authParams.length, 0u);
    EXPECT_EQ(ToHex(authKey, 16), std::string(32, '0'));

    // Privacy without authentication is refused; counters untouched.
    SetCounters(3, 4, 5);
    EXPECT_EQ(
        BuildRequest(kEngine, kUser, nullptr, kPriv, kDeviceIdOid, authKey, privKey, &message), 0);
    // The refusal comes before any counter is taken. That differs from an OID that fails to
    // encode, which is noticed after request-id and salt have moved on.
    EXPECT_EQ(SNMPv3MsgID, 3);
    EXPECT_EQ(SNMPv3RequestID, 4);
    EXPECT_EQ(salt_low, 5u);
}

TEST(SnmpV3Build, FailuresAndCounterWrap) {
    unsigned char authKey[16], privKey[16];
    Bytes message;
    // An OID that does not encode: request-id and salt advanced, msgID not.
    SetCounters(10, 20, 30);
    // The result is 0 and not the -1 of the PDU builder. A failed build can therefore leave a gap
    // in the request-ids, while the msgIDs continue without one.
    EXPECT_EQ(BuildRequest(kEngine, kUser, kAuth, kPriv, "1.3.six", authKey, privKey, &message), 0);
    EXPECT_EQ(SNMPv3MsgID, 10);
    EXPECT_EQ(SNMPv3RequestID, 21);
    EXPECT_EQ(salt_low, 31u);
    // An engine ID over 32 octets is refused.
    EXPECT_EQ(BuildRequest(Bytes(33, 0x80), kUser, kAuth, kPriv, kDeviceIdOid, authKey, privKey,
                           &message),
              0);
    // Messages over 2048 octets: a ScopedPDU too large for the work area
    // (40 bindings), and one that fits while the whole message does not.
    std::string longOid = OidOfLength(60);
    const char* many[40];
    // The 40 entries point into the one string longOid, which has to stay alive and unchanged
    // until the builds are done.
    for (auto& o : many) o = longOid.c_str();
    unsigned char out[kSnmpV3BufferSize];
    // One binding takes 66 octets: 60 of OID and 6 of headers and NULL. Forty make 2640, more than
    // the 2048 of the work area. Thirty make 1980, about 2016 with the rest of the ScopedPDU,
    // which still fits, but the security parameters and global data bring the message to about
    // 2100.
    for (int count : {40, 30}) {
        EXPECT_EQ(CNetIO::BuildSnmpV3RequestPacket(kEngine.data(), 11, 1, 1, count, many, nullptr,
                                                   nullptr, nullptr, kUser, kAuth, kPriv, authKey,
                                                   privKey, out),
                  0)
            << count;
    }

    // 65,536 requests bring the msgID back to where it started.
    SetCounters(1234, 0, 0);
    // A null user and null passwords leave out key derivation, HMAC and encryption, which keeps so
    // many builds quick. The assertion on each round ensures that no failed build spoils the
    // count.
    for (int i = 0; i < 65536; ++i)
        ASSERT_GT(
            BuildRequest(kEngine, nullptr, nullptr, nullptr, "1.3.6.1", authKey, privKey, &message),
            0);
    EXPECT_EQ(SNMPv3MsgID, 1234);
    EXPECT_EQ(SNMPv3RequestID, 0);
}

TEST(SnmpV3Build, PlaceholderHoldsTheHmacForAnyFieldLengths) {
    // The lengths of the user name cover the one-, two- and three-octet length forms, and with the
    // engine ID they shift the placeholder to many positions. An offset that left out a longer
    // header would put the HMAC in the wrong place and overwrite its neighbours.
    for (std::size_t userLength : {1u, 8u, 100u, 127u, 130u, 300u}) {
        for (std::size_t engineLength : {5u, 11u, 32u}) {
            Bytes engine(engineLength);
            for (std::size_t i = 0; i < engineLength; ++i)
                engine[i] = static_cast<unsigned char>(0x80 + i);
            std::string user(userLength, 'u');
            unsigned char authKey[16], privKey[16];
            Bytes message;
            ASSERT_GT(BuildRequest(engine, user.c_str(), kAuth, kPriv, kDeviceIdOid, authKey,
                                   privKey, &message),
                      0);
            Layout l = Parse(message);
            ASSERT_EQ(l.authParams.length, 12u);
            EXPECT_EQ(l.user.length, userLength);
            // The HMAC is computed over the whole message with its own 12 octets set to zero, so
            // the test restores that state in a copy before it calculates.
            Bytes zeroed = message;
            std::memset(zeroed.data() + l.authParams.content, 0, 12);
            // authKey is expanded into two 64-octet pads, one for the inner and one for the outer
            // hash. The digest is cut to its first 12 octets, the width of the field.
            unsigned char k1[64], k2[64], mac[12];
            AuthKey2K1K2(authKey, k1, k2);
            CalcuateAuthParams(zeroed.data(), static_cast<unsigned>(zeroed.size()), k1, k2, mac);
            EXPECT_EQ(ToHex(mac, 12), ToHex(Slice(message, l.authParams)))
                << "user " << userLength << " engine " << engineLength;
        }
    }
}

// ===================== Parser =====================

// What the callback saw.
std::vector<std::string> g_seen;
// The entry has the form OID in hex, tag in hex, value as text, with slashes between:
// "2b06010201010500/04/LX". It copies the octets, so g_seen stays valid after the parser's buffer
// is gone. Both lengths must be 0 or more, as they are cast to size_t.
bool Record(const unsigned char* oid, int oidLength, unsigned char tag, const unsigned char* value,
            int valueLength) {
    g_seen.push_back(
        ToHex(oid, static_cast<std::size_t>(oidLength)) + "/" + ToHex(&tag, 1) + "/" +
        std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(valueLength)));
    return true;
}

// Zeroing first gives the parser an engine ID length of 0 and no leftovers, so whatever the engine
// fields hold afterwards was written by the parse. The keys are the ones that AgentMessage signs
// and encrypts with by default.
_SNMP_PARAM_V3 RecordWithKeys() {
    _SNMP_PARAM_V3 p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.authKey, kAuthKey.data(), 16);
    std::memcpy(p.privKey, kPrivKey.data(), 16);
    p.valueCallback = Record;
    return p;
}

// The message is taken by value because the parser gets a writable pointer; the caller's bytes
// stay the same and can be parsed again. g_seen is emptied first, so it holds the bindings of this
// call alone.
int ParseWith(Bytes message, _SNMP_PARAM_V3* p, unsigned char* errorStatus = nullptr) {
    g_seen.clear();
    return CNetIO::parseSnmpV3Response(message.data(), static_cast<int>(message.size()), nullptr,
                                       nullptr, errorStatus, nullptr, p);
}

// change edits a default message before it is composed. callbacks is counted apart from the
// result, since a message can be rejected after a binding has already been delivered.
struct ParseCase {
    const char* name;
    std::function<void(AgentMessage&)> change;
    int expected;
    std::size_t callbacks;
};

const std::string kOidHex = ToHex(EncodedOid(kDeviceIdOid));

// The HMAC of the default message.
Bytes ValidMac() {
    // This digest belongs to the unchanged default message. The cases that use it alter just its
    // length, so the rejection they expect comes from the size of the field.
    Bytes valid = AgentMessage().Compose();
    return Slice(valid, Parse(valid).authParams);
}

TEST(SnmpV3Parse, EdgeCases) {
    const ParseCase cases[] = {
        {"authPriv Response", [](AgentMessage&) {}, 1, 1},
        {"PDU A3 like A2", [](AgentMessage& m) { m.pduTag = 0xA3; }, 1, 1},
        {"authenticated Report", [](AgentMessage& m) { m.pduTag = 0xA8; }, 1, 1},
        {"PDU A0", [](AgentMessage& m) { m.pduTag = 0xA0; }, 0, 0},
        {"PDU A1", [](AgentMessage& m) { m.pduTag = 0xA1; }, 0, 0},
        {"auth without privacy", [](AgentMessage& m) { m.flags = 0x01; }, 1, 1},
        {"unauthenticated Response",
         [](AgentMessage& m) {
             // Without the authentication flag a Response is refused. The 32-octet engine ID case
             // further down clears the same flag but sends a Report, tag A8, and that is accepted:
             // an agent has to be able to answer discovery before any keys exist.
             m.flags = 0;
             m.privParams = {};
         },
         0, 0},
        {"auth parameters of 11 octets",
         [](AgentMessage& m) {
             Bytes mac = ValidMac();
             mac.pop_back();
             m.authParams = mac;
         },
         0, 0},
        {"auth parameters of 13 octets",
         [](AgentMessage& m) { m.authParams = ValidMac() + Bytes{0}; }, 0, 0},
        {"auth flag with empty parameters", [](AgentMessage& m) { m.authParams = Bytes{}; }, 0, 0},
        {"wrong HMAC", [](AgentMessage& m) { m.authParams = Bytes(12, 0x5A); }, 0, 0},
        {"encrypted length not a multiple of 8", [](AgentMessage& m) { m.cipherTrim = 3; }, 0, 0},
        {"privacy parameters of 4 octets (rest zero)",
         [](AgentMessage& m) { m.privParams = FromHex("00000001"); }, 1, 1},
        {"contextEngineID differs in one octet",
         [](AgentMessage& m) {
             // The last of the 11 octets is changed, so a comparison that stopped early would miss
             // it. The engine ID in the security parameters stays as it was, and the two must
             // agree.
             Bytes other = kEngine;
             other[10] ^= 1;
             m.contextEngineId = other;
         },
         0, 0},
        {"contextEngineID one octet shorter",
         [](AgentMessage& m) { m.contextEngineId = Bytes(kEngine.begin(), kEngine.end() - 1); }, 0,
         0},
        {"empty binding list", [](AgentMessage& m) { m.varbinds.clear(); }, 1, 0},
        {"two bindings in wire order",
         [](AgentMessage& m) {
             m.varbinds.push_back({EncodedOid("1.3.6.1.2.1.1.5.0"), Tlv(0x04, Text("second"))});
         },
         1, 2},
        {"noSuchObject value", [](AgentMessage& m) { m.varbinds[0].value = FromHex("8000"); }, 1,
         1},
        {"binding list with a stray octet after a binding",
         [](AgentMessage& m) {
             // The first binding is complete and reaches the callback before the stray octet is
             // found, hence result 0 with one callback. A caller must treat the delivered values
             // as valid only when the parser returns 1.
             m.bindings =
                 Tlv(0x30, Tlv(0x06, EncodedOid("1.3.6.1")) + FromHex("0500")) + FromHex("05");
         },
         0, 1},
        {"binding whose name is not an OID",
         [](AgentMessage& m) { m.bindings = Tlv(0x30, Tlv(0x04, Text("x")) + FromHex("0500")); }, 0,
         0},
        {"binding list running past the datagram",
         [](AgentMessage& m) {
             // Flags 01 keep the ScopedPDU in plaintext, so no padding follows the bindings. The
             // sequence claims 8 octets and has 6, which takes its end past the end of the
             // datagram.
             m.flags = 0x01;
             m.bindings = FromHex("300806022b060500");  // list claims more than it has
         },
         0, 0},
        {"extra octet after the message", [](AgentMessage& m) { m.trailing = {0x00}; }, 0, 0},
        {"32-octet engine ID",
         [](AgentMessage& m) {
             // 32 octets is the longest engine ID accepted, and the next case shows that 33 is
             // refused. The message is an unauthenticated Report, so the outcome does not hang on
             // keys that were localised for another engine ID.
             m.engineId = Bytes(32, 0x81);
             m.flags = 0;
             m.privParams = {};
             m.pduTag = 0xA8;
         },
         1, 1},
        {"33-octet engine ID",
         [](AgentMessage& m) {
             m.engineId = Bytes(33, 0x81);
             m.flags = 0;
             m.privParams = {};
             m.pduTag = 0xA8;
         },
         0, 0},
        {"error-status 2 is the caller's business", [](AgentMessage& m) { m.errorStatus = 2; }, 1,
         1},
        {"long user name (BER 81 xx)", [](AgentMessage& m) { m.user = std::string(200, 'u'); }, 1,
         1},
    };
    for (const ParseCase& c : cases) {
        // Message and parameter record are built anew for each case; a change, or an engine ID
        // stored by the parser, would otherwise carry over into the next one.
        AgentMessage m;
        c.change(m);
        _SNMP_PARAM_V3 p = RecordWithKeys();
        EXPECT_EQ(ParseWith(m.Compose(), &p), c.expected) << c.name;
        EXPECT_EQ(g_seen.size(), c.callbacks) << c.name;
    }
}

TEST(SnmpV3Parse, OutputsAndCallbackArguments) {
    AgentMessage m;
    m.errorStatus = 2;
    m.varbinds.push_back({EncodedOid("1.3.6.1.2.1.1.5.0"), Tlv(0x04, Text("LX"))});
    _SNMP_PARAM_V3 p = RecordWithKeys();
    Bytes message = m.Compose();
    int version = -1;
    // The initial values differ from the expected ones, 9 against 0 for the error index, so an
    // output that was not written is noticed. The request-id output is one octet wide.
    unsigned char requestId = 0, errorStatus = 0, errorIndex = 9;
    // This test calls the parser directly to get all outputs, so it has to empty g_seen itself, a
    // step that ParseWith does elsewhere.
    g_seen.clear();
    ASSERT_EQ(CNetIO::parseSnmpV3Response(message.data(), static_cast<int>(message.size()),
                                          &version, &requestId, &errorStatus, &errorIndex, &p),
              1);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(requestId, 0x12);
    EXPECT_EQ(errorStatus, 2);
    EXPECT_EQ(errorIndex, 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], kOidHex + "/04/MFG:ORVAN;");
    EXPECT_EQ(g_seen[1], "2b06010201010500/04/LX");
    // The engine fields are outputs as well: the record came in without them and now holds what
    // the agent reported, ready for the next request.
    EXPECT_EQ(ToHex(p.engineID, 11), ToHex(kEngine));
    EXPECT_EQ(p.engineIDLen, 11);
    EXPECT_EQ(p.engineBoots, 1u);
    EXPECT_EQ(p.engineTime, 300u);
}

TEST(SnmpV3Parse, DiscoveryReportWithZeroKeys) {
    // A Report as an agent sends it for the discovery message: no flags,
    // empty authentication and privacy parameters, plaintext ScopedPDU.
    AgentMessage m;
    m.flags = 0;
    m.privParams = {};
    m.user = "";
    // Four different octets show a wrong byte order in the boots field, and 70000 shows a time
    // that is cut to 16 bits.
    m.boots = 0x01020304;
    m.time = 70000;
    m.pduTag = 0xA8;
    // The binding is the agent's counter of unknown engine IDs, with the Counter32 tag 41. The
    // record below has no callback set, and the parser must accept the binding all the same.
    m.varbinds = {{EncodedOid("1.3.6.1.6.3.15.1.1.4.0"), Tlv(0x41, {0x05})}};
    _SNMP_PARAM_V3 p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(ParseWith(m.Compose(), &p), 1);
    EXPECT_EQ(ToHex(p.engineID, static_cast<std::size_t>(p.engineIDLen)), ToHex(kEngine));
    EXPECT_EQ(p.engineBoots, 0x01020304u);
    EXPECT_EQ(p.engineTime, 70000u);
}

TEST(SnmpV3Parse, RejectionLeavesEngineFields) {
    AgentMessage m;
    m.authParams = Bytes(12, 0x11);  // fails the HMAC check
    m.engineId = FromHex("80009f09aabbccdd");
    m.boots = 7;
    m.time = 4242;
    _SNMP_PARAM_V3 p = RecordWithKeys();
    EXPECT_EQ(ParseWith(m.Compose(), &p), 0);
    // The engine fields are stored before the HMAC is checked, so they hold the sender's values
    // even though the result is 0. A caller has to look at the result before it adopts them.
    EXPECT_EQ(ToHex(p.engineID, static_cast<std::size_t>(p.engineIDLen)), "80009f09aabbccdd");
    EXPECT_EQ(p.engineBoots, 7u);
    EXPECT_EQ(p.engineTime, 4242u);

    // An engine ID over 32 octets is refused before it is stored.
    AgentMessage big;
    big.engineId = Bytes(40, 0x81);
    _SNMP_PARAM_V3 q = RecordWithKeys();
    EXPECT_EQ(ParseWith(big.Compose(), &q), 0);
    // The length is still the 0 from RecordWithKeys: the size check comes before the copy, so an
    // oversized ID does not reach the field.
    EXPECT_EQ(q.engineIDLen, 0);
}

// The reason a rejection gives, for the faults the callers tell apart.
TEST(SnmpV3Parse, RejectionsSayWhy) {
    const auto composed = [](std::function<void(AgentMessage&)> change) {
        AgentMessage m;
        change(m);
        return m.Compose();
    };
    const Bytes valid = AgentMessage().Compose();
    // Element finds the outer sequence, and its content offset separates the header from the rest.
    // One case puts a new header in front of that content, and another changes its first octet,
    // the tag of the version.
    const At outer = Element(valid, 0);
    const Bytes content(valid.begin() + static_cast<long>(outer.content), valid.end());
    Bytes badVersionTag = valid;
    badVersionTag[outer.content] = 0x04;
    // The faults differ in how far parsing gets. 30 84 00 announces four length octets and has
    // one, so it is truncated. FF FF FF FF is 4294967295, above the int limit of 2147483647, and
    // must be named too long and not truncated. A GetRequest and an unauthenticated Response share
    // a verdict, since neither may serve as an answer.
    const struct {
        const char* name;
        Bytes message;
        SnmpV3Verdict expected;
    } cases[] = {
        {"valid", valid, SnmpV3Verdict::kAccepted},
        {"last octet missing", Bytes(valid.begin(), valid.end() - 1), SnmpV3Verdict::kTruncated},
        {"length octets cut off", Bytes{0x30, 0x84, 0x00}, SnmpV3Verdict::kTruncated},
        {"message length above the int range", Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + content,
         SnmpV3Verdict::kLengthTooLong},
        {"octet behind the message", valid + Bytes{0x00}, SnmpV3Verdict::kTrailingData},
        {"version with an OCTET STRING tag", badVersionTag, SnmpV3Verdict::kBadTag},
        {"engine ID of 33 octets", composed([](AgentMessage& m) { m.engineId = Bytes(33, 0x80); }),
         SnmpV3Verdict::kEngineIdTooLong},
        {"auth parameters of 11 octets",
         composed([](AgentMessage& m) { m.authParams = Bytes(11, 0); }),
         SnmpV3Verdict::kBadAuthParams},
        {"wrong HMAC", composed([](AgentMessage& m) { m.authParams = Bytes(12, 0x5A); }),
         SnmpV3Verdict::kHmacMismatch},
        {"encrypted length not a multiple of 8",
         composed([](AgentMessage& m) { m.cipherTrim = 3; }), SnmpV3Verdict::kDecryptFailed},
        {"contextEngineID of another engine",
         composed([](AgentMessage& m) { m.contextEngineId = Bytes(11, 0x80); }),
         SnmpV3Verdict::kWrongEngine},
        {"GetRequest PDU", composed([](AgentMessage& m) { m.pduTag = 0xA0; }),
         SnmpV3Verdict::kNotResponse},
        {"unauthenticated Response", composed([](AgentMessage& m) {
             m.flags = 0;
             m.privParams = {};
         }),
         SnmpV3Verdict::kNotResponse},
    };
    for (const auto& c : cases) {
        _SNMP_PARAM_V3 p = RecordWithKeys();
        Bytes message = c.message;
        // This entry point returns the verdict itself, where parseSnmpV3Response gives 1 or 0.
        // Comparing exact verdicts also shows which check fired, so a case cannot pass because
        // some other check refused the message first.
        EXPECT_EQ(ParseSnmpV3Message(message.data(), static_cast<int>(message.size()), nullptr,
                                     nullptr, nullptr, nullptr, &p),
                  c.expected)
            << c.name;
    }
}

TEST(SnmpV3Parse, EveryPrefixAndEveryFlippedOctetIsRejected) {
    AgentMessage m;
    const Bytes valid = m.Compose();
    {
        _SNMP_PARAM_V3 p = RecordWithKeys();
        // The unchanged message must be accepted first; otherwise the rejections below would say
        // nothing about the changes made to it.
        ASSERT_EQ(ParseWith(valid, &p), 1);
    }
    // Starts with the empty prefix and ends one octet short of the full message, so a cut inside a
    // header, a length or the ciphertext is covered.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        _SNMP_PARAM_V3 p = RecordWithKeys();
        Bytes prefix(valid.begin(), valid.begin() + static_cast<long>(n));
        EXPECT_EQ(ParseWith(prefix, &p), 0) << "prefix of " << n;
    }
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // The lowest and the highest bit are flipped in turn. In a length octet 0x80 switches
        // between the short and the long form, while 0x01 moves the end by one. Flips in fields
        // that the structure checks let through are left for the HMAC to catch, and that includes
        // the octets of the HMAC itself.
        for (const unsigned char bit : std::initializer_list<unsigned char>{0x01, 0x80}) {
            Bytes flipped = valid;
            flipped[i] ^= bit;
            _SNMP_PARAM_V3 p = RecordWithKeys();
            EXPECT_EQ(ParseWith(flipped, &p), 0) << "octet " << i << " bit " << int(bit);
        }
    }
}

TEST(SnmpV3Parse, ResponseToOurOwnRequestRoundTrip) {
    // Keys come from building the request, as in the status read.
    _SNMP_PARAM_V3 p;
    std::memset(&p, 0, sizeof p);
    // The record gets the engine ID as discovery would have left it. The build that follows writes
    // the localised keys straight into it, so it has to come before the parse.
    std::memcpy(p.engineID, kEngine.data(), kEngine.size());
    p.engineIDLen = 11;
    Bytes request;
    ASSERT_GT(
        BuildRequest(kEngine, kUser, kAuth, kPriv, kDeviceIdOid, p.authKey, p.privKey, &request),
        0);
    p.valueCallback = Record;
    AgentMessage m;
    // 1500 octets need the length form 82 05 DC, here and in the enclosing elements, and the
    // plaintext runs over many cipher blocks. The comparison below shows that no part of it is
    // lost.
    m.varbinds[0].value = Tlv(0x04, Text(std::string(1500, 'D')));
    EXPECT_EQ(ParseWith(m.Compose(), &p), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], kOidHex + "/04/" + std::string(1500, 'D'));

    // Our own GetRequest is not a Response: rejected.
    _SNMP_PARAM_V3 q = p;
    // The request carries a valid HMAC under the same keys and decrypts correctly, so what stops
    // it is its PDU tag A0. A request echoed back to its sender is therefore not taken for an
    // answer.
    EXPECT_EQ(ParseWith(request, &q), 0);
}

TEST(SnmpV3Parse, NullAndEmptyInputs) {
    _SNMP_PARAM_V3 p = RecordWithKeys();
    unsigned char one = 0x30;
    EXPECT_EQ(CNetIO::parseSnmpV3Response(nullptr, 10, nullptr, nullptr, nullptr, nullptr, &p), 0);
    // A length of 0 is refused even though the buffer starts with a valid sequence tag, and the
    // call above does the same for a null buffer with a length of 10. The last call passes a valid
    // message without a record, which is refused because there are neither keys nor a place for
    // the results.
    EXPECT_EQ(CNetIO::parseSnmpV3Response(&one, 0, nullptr, nullptr, nullptr, nullptr, &p), 0);
    Bytes valid = AgentMessage().Compose();
    EXPECT_EQ(CNetIO::parseSnmpV3Response(valid.data(), static_cast<int>(valid.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr),
              0);
}

}  // namespace
