// SNMPv1 message layer of both builds: OID encoding, GetRequest bytes, BER
// lengths, the response walk on hand-made datagrams, and the collectors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "snmp/Ber.h"
#include "snmp/NetIO.h"
#include "snmp/network.h"
#include "tests/harness/harness.h"

namespace {

using Bytes = std::vector<unsigned char>;
using orvan::PRINTER_STATUS;
using orvan::ml::CNetIO;

// Checks the SNMPv1 encoder, the response walk, the BER reader and the value collectors against
// byte sequences put together here. Small helpers join byte runs and wrap them in tagged elements,
// from which whole replies are built and then damaged one byte at a time. Most cases run through
// both builds, CNetIO and orvan::svc, which are expected to agree except on buffer limits, PDU tag
// A3 and some collector behaviour. The walk reports bindings to a plain callback that appends to
// the global g_seen, so a test clears that list before it counts.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Copies exactly the characters of the string; no terminating zero goes into the message.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Element with the length in the short form, or in the long form 81 xx /
// 82 xx xx when `longForm` or when it does not fit one byte.
Bytes Tlv(unsigned char tag, const Bytes& content, bool longForm = false) {
    // 127 bytes still fit the short form as 7F, 128 become 81 80, and 256 become 82 01 00. Content
    // must stay below 65536 bytes, because two length octets are the most written here.
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80 && !longForm) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        out.insert(out.end(),
                   {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    return Concat({out, content});
}

// Encoded objects of the two builds.
const Bytes kMarkerlevelOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xBE, 0x09, 0x86, 0x76,
                               0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00};
// The first byte joins two arcs: 1 * 40 + 3 = 43 = 0x2B. Larger arcs are split into groups of
// seven bits with the top bit set on all but the last: 40713 = 2 * 16384 + 62 * 128 + 9 gives 82
// BE 09.
const Bytes kStatusServiceOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xBE, 0x09,
                                 0x56, 0x0A, 0x01, 0x01, 0x01, 0x01, 0x00};

// The defaults describe a successful reply without bindings, so a test names only what it changes.
// Designated initialisers must follow the order of these members.
struct ResponseParts {
    unsigned char pduTag = 0xA2;
    unsigned char errorStatus = 0;
    std::vector<std::pair<Bytes, Bytes>> bindings;  // OID content, whole value element
    bool longForm = false;
};

// Builds the message from the inside out, because an outer length is known only once its content
// is complete. The lengths are therefore right by construction, and tests that need wrong ones
// alter the finished bytes.
Bytes Response(const ResponseParts& parts) {
    Bytes list;
    for (const auto& [oid, value] : parts.bindings) {
        list = Concat(
            {list, Tlv(0x30, Concat({Tlv(0x06, oid, parts.longForm), value}), parts.longForm)});
    }
    // Three one-byte INTEGERs open the PDU: request-id 0, the chosen error status and error-index
    // 0.
    const Bytes pdu = Concat({{0x02, 0x01, 0x00, 0x02, 0x01, parts.errorStatus, 0x02, 0x01, 0x00},
                              Tlv(0x30, list, parts.longForm)});
    // The outer sequence holds version 0, which stands for SNMPv1, then the community and the PDU.
    return Tlv(0x30,
               Concat({{0x02, 0x01, 0x00},
                       Tlv(0x04, Text("public"), parts.longForm),
                       Tlv(parts.pduTag, pdu, parts.longForm)}),
               parts.longForm);
}

Bytes OctetString(const std::string& text) {
    return Tlv(0x04, Text(text));
}

// A reply as an agent sends it for the status-service object, written out.
const Bytes kGoldenReply = {
    0x30, 0x2B,                                                  // message, 43 bytes
    0x02, 0x01, 0x00,                                            // version 0
    0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',               // community
    0xA2, 0x1E,                                                  // GetResponse, 30 bytes
    0x02, 0x01, 0x07,                                            // request-id 7
    0x02, 0x01, 0x00,                                            // error-status 0
    0x02, 0x01, 0x00,                                            // error-index 0
    0x30, 0x13,                                                  // binding list
    0x30, 0x11,                                                  // binding
    0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00,  // sysName.0
    0x04, 0x05, 'p',  'r',  'n',  't',  '1',                     // "prnt1"
};

// Records every callback of a walk.
struct Seen {
    unsigned char tag;
    Bytes oid;
    Bytes value;
};
// The callback type has no context argument, so its results have to go through a global.
std::vector<Seen> g_seen;

// Copies by the given lengths, as neither the OID nor the value ends in a zero byte. It returns
// true for whatever it is given, so it does not turn down a binding by its tag.
bool Record(const unsigned char* oid, int oidLength, unsigned char tag, const unsigned char* value,
            int valueLength) {
    g_seen.push_back({tag, Bytes(oid, oid + oidLength), Bytes(value, value + valueLength)});
    return true;
}

// Runs the walk with no output pointers, so the result depends on the structure of the datagram
// alone.
int WalkMl(const Bytes& d) {
    return CNetIO::parseGetResponse(d.data(), static_cast<int>(d.size()), nullptr, nullptr, nullptr,
                                    nullptr, nullptr, Record);
}
// The same walk through the other build, so that one table can hold the expected result of both.
int WalkSvc(const Bytes& d) {
    return orvan::svc::parseGetResponse(d.data(), static_cast<int>(d.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr, Record);
}

// ---------------------------------------------------------------- encoding

TEST(OidEncode, StatusObjectsOfBothBuilds) {
    // Both calls share the buffer. The second encoding is shorter, and just its own 15 bytes are
    // compared.
    unsigned char out[orvan::detail::kMaxEncodedOid];
    ASSERT_EQ(CNetIO::oidEncode("1.3.6.1.4.1.40713.886.300.369.8531.1.1.0", out), 19);
    EXPECT_EQ(Bytes(out, out + 19), kMarkerlevelOid);
    ASSERT_EQ(orvan::svc::oidEncode("1.3.6.1.4.1.40713.86.10.1.1.1.1.0", out), 15);
    EXPECT_EQ(Bytes(out, out + 15), kStatusServiceOid);
}

TEST(OidEncode, EdgeCases) {
    struct Case {
        const char* text;
        int result;
        Bytes bytes;
    };
    // 128 is the first arc that needs two bytes (81 00), 16383 the last that fits two (FF 7F), and
    // 16384 the first with three (81 80 00). For "2.999.1" the first byte would be 2 * 40 + 999 =
    // 1079 = 0x437, of which 0x37 is kept. A letter or a blank makes the result 0.
    const Case cases[] = {
        {"1.3.6.1.2.1.1.2.0", 8, {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00}},
        {"1.3.127.128.16383.16384", 9, {0x2B, 0x7F, 0x81, 0x00, 0xFF, 0x7F, 0x81, 0x80, 0x00}},
        {"1.3..5", 3, {0x2B, 0x00, 0x05}},  // an empty arc is 0
        {"2.999.1", 2, {0x37 /* 1079 kept to 8 bits */, 0x01}},
        {"1.3.6.1.x", 0, {}},
        {"1.3 .6", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[orvan::detail::kMaxEncodedOid] = {};
        EXPECT_EQ(CNetIO::oidEncode(c.text, out), c.result);
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
        // The second build has to return the same length; its bytes are not compared here.
        EXPECT_EQ(orvan::svc::oidEncode(c.text, out), c.result);
    }
    unsigned char out[8];
    // A null argument gives -1, which callers can tell from the 0 for text that is not an OID.
    EXPECT_EQ(CNetIO::oidEncode(nullptr, out), -1);
    EXPECT_EQ(orvan::svc::oidEncode("1.3", nullptr), -1);
}

TEST(OidEncode, LongestTextStaysInBounds) {
    const std::string dots = "1" + std::string(200, '.');  // cut to 127 characters
    unsigned char out[orvan::detail::kMaxEncodedOid];
    // The cut text is a 1 followed by 126 dots, which makes 127 arcs. The first two share a byte,
    // so 126 bytes come out.
    EXPECT_EQ(CNetIO::oidEncode(dots.c_str(), out), 126);
    // The largest 64-bit arc needs ten groups of seven bits. Three of them and the joined first
    // byte make 31.
    const std::string wide = "1.3.18446744073709551615.18446744073709551615.18446744073709551615";
    EXPECT_EQ(CNetIO::oidEncode(wide.c_str(), out), 1 + 3 * 10);
}

TEST(BuildGetRequest, StatusServiceRequestForPublic) {
    // The lengths nest: the binding holds 2 + 15 + 2 = 19 (0x13) bytes, the list 21 (0x15), the
    // PDU 9 + 2 + 21 = 32 (0x20) and the message 3 + 8 + 34 = 45 (0x2D). Two header bytes bring
    // the total to 47.
    const Bytes expected = Concat(
        {{0x30, 0x2D, 0x02, 0x01, 0x00, 0x04, 0x06},
         Text("public"),
         {0xA0, 0x20, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,  // ids, status, index
          0x30, 0x15, 0x30, 0x13, 0x06, 0x0F},
         kStatusServiceOid,
         {0x05, 0x00}});
    ASSERT_EQ(expected.size(), 47u);
    unsigned char out[484];
    ASSERT_EQ(orvan::svc::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.86.10.1.1.1.1.0", "public", out),
              47);
    EXPECT_EQ(Bytes(out, out + 47), expected);
    // A null community stands for "public".
    ASSERT_EQ(orvan::svc::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.86.10.1.1.1.1.0", nullptr, out),
              47);
    EXPECT_EQ(Bytes(out, out + 47), expected);
}

TEST(BuildGetRequest, MarkerlevelRequestForPublic) {
    // The object is four bytes longer than the one above, 19 against 15, and the surrounding
    // lengths grow by four as well: 0x13 becomes 0x17 and 0x2D becomes 0x31.
    const Bytes expected = Concat({{0x30, 0x31, 0x02, 0x01, 0x00, 0x04, 0x06},
                                   Text("public"),
                                   {0xA0, 0x24, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                                    0x00, 0x30, 0x19, 0x30, 0x17, 0x06, 0x13},
                                   kMarkerlevelOid,
                                   {0x05, 0x00}});
    ASSERT_EQ(expected.size(), 51u);
    unsigned char out[2048];
    ASSERT_EQ(
        CNetIO::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0", "public", out),
        51);
    EXPECT_EQ(Bytes(out, out + 51), expected);
}

TEST(BuildGetRequest, TwoBindingsRepeatTheObject) {
    // The request carries the same 21-byte binding twice, so the list length is 42 (0x2A), the PDU
    // 53 (0x35) and the message 61 (0x3D).
    const Bytes binding = Concat({{0x30, 0x13, 0x06, 0x0F}, kStatusServiceOid, {0x05, 0x00}});
    const Bytes expected =
        Concat({{0x30, 0x3D, 0x02, 0x01, 0x00, 0x04, 0x01, 'c'},
                {0xA0, 0x35, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x2A},
                binding,
                binding});
    unsigned char out[484];
    ASSERT_EQ(orvan::svc::BuildGetRequestFor(2, "1.3.6.1.4.1.40713.86.10.1.1.1.1.0", "c", out),
              static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(out, out + expected.size()), expected);
}

TEST(BuildGetRequest, LongCommunityUsesLongFormLengths) {
    const std::string community(100, 'c');
    // Only the outer length leaves the short form: 3 + 102 + 38 = 143 is written as 81 8F, while
    // the community's 100 still fits one byte as 0x64. The extra octet must be counted in the
    // total of 146.
    const Bytes expected = Concat({{0x30, 0x81, 0x8F, 0x02, 0x01, 0x00, 0x04, 0x64},
                                   Text(community),
                                   {0xA0, 0x24, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                                    0x00, 0x30, 0x19, 0x30, 0x17, 0x06, 0x13},
                                   kMarkerlevelOid,
                                   {0x05, 0x00}});
    unsigned char out[2048];
    ASSERT_EQ(CNetIO::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0",
                                         community.c_str(), out),
              146);
    EXPECT_EQ(Bytes(out, out + 146), expected);
}

TEST(BuildGetRequest, LargestStoreCommunityIsWellFormed) {
    // Both the message and the community now need two length octets: 3 + 1031 + 38 = 1072 = 0x430
    // for the message, and four header bytes make 1076.
    const std::string community(1027, 'k');
    unsigned char out[2048];
    const int length = CNetIO::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0",
                                                  community.c_str(), out);
    ASSERT_EQ(length, 1076);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x30, 0x82, 0x04, 0x30, 0x02, 0x01, 0x00, 0x04}));
    EXPECT_EQ(Bytes(out + 8, out + 10), (Bytes{0x82, 0x04}));  // 1027 = 04 03 ...
    EXPECT_EQ(out[10], 0x03);
    // With the PDU tag of a response the message walks, community and all.
    Bytes asReply(out, out + length);
    // The community text starts at byte 11, after the message header, the version and its own four
    // header bytes. The PDU tag follows it directly, and turning it into A2 makes the request pass
    // as a reply.
    asReply[11 + 1027] = 0xA2;
    // The output needs room for the longest community copy and its terminating zero.
    char community_out[orvan::detail::kMaxCommunityCopy + 1];
    g_seen.clear();
    ASSERT_EQ(CNetIO::parseGetResponse(asReply.data(), length, nullptr, community_out, nullptr,
                                       nullptr, nullptr, Record),
              1);
    EXPECT_EQ(std::string(community_out), community);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].oid, kMarkerlevelOid);
}

TEST(BuildGetRequest, BuildLimits) {
    const char* svcOid = "1.3.6.1.4.1.40713.86.10.1.1.1.1.0";
    const char* mlOid = "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0";
    // The array is 64 bytes larger than the bigger limit, so a message slightly too long would
    // still land inside it and be seen by the checks.
    unsigned char out[2048 + 64];
    std::memset(out, 0xEE, sizeof out);
    // Everything but the community takes 45 bytes, so 439 characters fill the 484 bytes exactly
    // and one more is refused.
    EXPECT_EQ(orvan::svc::BuildGetRequestFor(1, svcOid, std::string(439, 'a').c_str(), out), 484);
    EXPECT_EQ(orvan::svc::BuildGetRequestFor(1, svcOid, std::string(440, 'a').c_str(), out), -1);
    // Here the rest takes 49 bytes: 1999 + 49 = 2048 just fits, and 2000 does not.
    EXPECT_EQ(CNetIO::BuildGetRequestFor(1, mlOid, std::string(1999, 'a').c_str(), out), 2048);
    // The successful builds above have overwritten the buffer, so it is filled again before the
    // refusals are checked.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(CNetIO::BuildGetRequestFor(1, mlOid, std::string(2000, 'a').c_str(), out), -1);
    EXPECT_EQ(out[0], 0xEE) << "nothing is written for a refused message";
    // The count of bindings is bounded as well: a million would far exceed the buffer, and zero
    // would leave nothing to ask for.
    EXPECT_EQ(CNetIO::BuildGetRequestFor(1000000, mlOid, "public", out), -1);
    EXPECT_EQ(CNetIO::BuildGetRequestFor(0, mlOid, "public", out), -1);
    EXPECT_EQ(CNetIO::BuildGetRequestFor(1, nullptr, "public", out), -1);
    EXPECT_EQ(CNetIO::BuildGetRequestFor(1, mlOid, "public", nullptr), -1);
    EXPECT_EQ(orvan::svc::BuildGetRequestFor(1, "1.3.6.a", "public", out), -1);
    // The buffer was last filled before the first refusal of this group, so this covers all the
    // refused calls since then.
    EXPECT_EQ(out[0], 0xEE);
}

TEST(BerLength, EncodeAndParse) {
    struct Case {
        unsigned long value;
        Bytes bytes;
    };
    // One octet serves up to 127. Above that the first octet is 0x80 plus the number of octets
    // that follow: 300 = 1 * 256 + 44 gives 82 01 2C.
    const Case cases[] = {{5, {0x05}},
                          {127, {0x7F}},
                          {128, {0x81, 0x80}},
                          {200, {0x81, 0xC8}},
                          {300, {0x82, 0x01, 0x2C}},
                          {0x10000, {0x83, 0x01, 0x00, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char buffer[16];
        unsigned char* end = buffer + sizeof buffer;
        // The encoder works backwards from the end pointer and returns where the length starts.
        // That suits a message built from its tail, where content is already in place.
        unsigned char* start = CNetIO::berEncodeLength(end, c.value);
        EXPECT_EQ(Bytes(start, end), c.bytes);
        EXPECT_EQ(orvan::svc::berEncodeLength(end, c.value), start);
        int parsed = -2;
        // The parser returns the position after the length octets, which is where the content
        // begins.
        EXPECT_EQ(CNetIO::parseLength(c.bytes.data(), &parsed), c.bytes.data() + c.bytes.size());
        EXPECT_EQ(parsed, static_cast<int>(c.value));
        EXPECT_EQ(orvan::svc::parseLength(c.bytes.data(), &parsed),
                  c.bytes.data() + c.bytes.size());
        EXPECT_EQ(parsed, static_cast<int>(c.value));
    }
    // 0x80 announces no further octets. Here it reads as length 0, not as the indefinite form.
    const unsigned char none[] = {0x80};
    // Five octets giving 2^32. The pointer still moves past all six bytes, and only the value says
    // that the length is unusable.
    const unsigned char huge[] = {0x85, 0x01, 0x00, 0x00, 0x00, 0x00};
    int parsed = -2;
    EXPECT_EQ(CNetIO::parseLength(none, &parsed), none + 1);
    EXPECT_EQ(parsed, 0);
    EXPECT_EQ(CNetIO::parseLength(huge, &parsed), huge + 6);
    EXPECT_EQ(parsed, -1) << "a length beyond int is refused, not wrapped";
}

TEST(InitTargetOID, EncodesAndZeroPads) {
    CNetIO netIO;
    // The fill makes sure that the zeros after the encoding are written by the call and were not
    // left from the constructor.
    std::memset(netIO.mTargetOid1, 0xEE, sizeof netIO.mTargetOid1);
    netIO.InitTargetOID("1.3.6.1.4.1.40713.886.300.369.8531.1.1.0", "1.3.6.1.2.1.1.2.0");
    Bytes first = kMarkerlevelOid;
    // A target buffer has 32 bytes, and what the encoding does not fill must be zero.
    first.resize(32, 0);
    Bytes second = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00};
    second.resize(32, 0);
    EXPECT_EQ(Bytes(netIO.mTargetOid1, netIO.mTargetOid1 + 32), first);
    EXPECT_EQ(Bytes(netIO.mTargetOid2, netIO.mTargetOid2 + 32), second);
    // An encoding longer than the buffer is cut to it.
    netIO.InitTargetOID(("1" + std::string(60, '.')).c_str(), "x");
    Bytes cut(32, 0);
    cut[0] = 0x28;  // 1.0, then zero arcs
    EXPECT_EQ(Bytes(netIO.mTargetOid1, netIO.mTargetOid1 + 32), cut);
    EXPECT_EQ(Bytes(netIO.mTargetOid2, netIO.mTargetOid2 + 32), Bytes(32, 0));
}

// ------------------------------------------------------------------- walk

TEST(ResponseWalk, GoldenReplyAndOutputs) {
    int version = -1;
    char community[orvan::detail::kMaxCommunityCopy + 1];
    // The walk hands these numbers over as single bytes; 0xEE differs from the expected values, so
    // an output that was not written is noticed.
    unsigned char requestId = 0xEE, errorStatus = 0xEE, errorIndex = 0xEE;
    g_seen.clear();
    ASSERT_EQ(CNetIO::parseGetResponse(kGoldenReply.data(), static_cast<int>(kGoldenReply.size()),
                                       &version, community, &requestId, &errorStatus, &errorIndex,
                                       Record),
              1);
    EXPECT_EQ(version, 0);
    EXPECT_STREQ(community, "public");
    EXPECT_EQ(requestId, 7);
    EXPECT_EQ(errorStatus, 0);
    EXPECT_EQ(errorIndex, 0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].tag, 0x04);
    EXPECT_EQ(g_seen[0].oid, (Bytes{0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00}));
    EXPECT_EQ(g_seen[0].value, Text("prnt1"));
    // With every output null, the callback included, the walk still checks the structure and
    // succeeds.
    EXPECT_EQ(
        orvan::svc::parseGetResponse(kGoldenReply.data(), static_cast<int>(kGoldenReply.size()),
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        1);
}

// Both builds get the same datagram and may answer differently. The reason is taken from a walk
// that accepts PDU tag A3, so the A3 row keeps kAccepted although one build refuses it.
struct WalkCase {
    const char* name;
    Bytes datagram;
    int markerlevel;  // expected result of each build
    int statusService;
    std::size_t callbacks;                                       // per successful walk
    orvan::DecodeVerdict why = orvan::DecodeVerdict::kAccepted;  // the walk's reason (A3 allowed)
};

std::vector<WalkCase> WalkCases() {
    using V = orvan::DecodeVerdict;
    const Bytes oid = kStatusServiceOid;
    // The basis of the damaged variants, 57 bytes long: PDU tag at 13, its length at 14,
    // request-id at 15, binding at 26, OID tag at 28. Changing the object or the value would move
    // the positions used below.
    const Bytes valid = Response({.bindings = {{oid, OctetString("MFG:ORVAN;")}}});
    Bytes shorter = valid;
    // The outer length no longer fits the 55 bytes that follow it. One less leaves a byte over,
    // and one more promises a byte that is not there.
    shorter[1] -= 1;
    Bytes longer = valid;
    longer[1] += 1;
    Bytes trailing = valid;
    trailing.push_back(0x00);
    Bytes pduShort = valid;
    pduShort[14] -= 1;  // 30 LL 02 01 00 04 06 public A2 LL
    Bytes bindingNotSequence = valid;
    bindingNotSequence[26] = 0x31;
    Bytes oidNotOid = valid;
    oidNotOid[28] = 0x04;
    Bytes requestIdNotInteger = valid;
    requestIdNotInteger[15] = 0x04;
    Bytes valueBeyondEnd = valid;
    // The value's length octet stands just before its ten characters, eleven bytes from the end.
    // Raised to 11, it reaches one byte past the datagram.
    valueBeyondEnd[valueBeyondEnd.size() - 11] += 1;  // 04 0A MFG:ORVAN;
    // The length 00 00 00 00 05 is accepted as 5 despite its leading zeros, and the version reads
    // correctly. The refusal comes afterwards, where a 00 stands in place of the community tag.
    const Bytes fiveByteLength = {0x30, 0x85, 0x00, 0x00, 0x00, 0x00,
                                  0x05, 0x02, 0x01, 0x00, 0x00, 0x00};
    // As an unsigned number this length is close to 2^32, and as a signed one it would be
    // negative. It must be refused before it takes part in pointer arithmetic.
    const Bytes hugeLength = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x02, 0x01, 0x00};
    return {
        {"Valid", valid, 1, 1, 1},
        {"OuterLengthOneShort", shorter, 0, 0, 0, V::kTrailingData},
        {"OuterLengthOneLong", longer, 0, 0, 0, V::kTruncated},
        {"TrailingByte", trailing, 0, 0, 0, V::kTrailingData},
        {"PduLengthOneShort", pduShort, 0, 0, 0, V::kTrailingData},
        {"NoSuchNameWithNull", Response({.errorStatus = 2, .bindings = {{oid, {0x05, 0x00}}}}), 1,
         1, 1},
        {"TwoBindings",
         Response({.bindings = {{oid, OctetString("first")}, {oid, OctetString("second")}}}), 1, 1,
         2},
        {"LongFormLengths",
         Response({.bindings = {{oid, Tlv(0x04, Text("MFG:ORVAN;"), true)}}, .longForm = true}), 1,
         1, 1},
        {"EmptyBindingList", Response({}), 1, 1, 0},
        {"PduA3", Response({.pduTag = 0xA3, .bindings = {{oid, OctetString("x")}}}), 1, 0, 1},
        {"PduGetRequest", Response({.pduTag = 0xA0, .bindings = {{oid, OctetString("x")}}}), 0, 0,
         0, V::kBadTag},
        {"BindingNotSequence", bindingNotSequence, 0, 0, 0, V::kBadTag},
        {"OidTagWrong", oidNotOid, 0, 0, 0, V::kBadTag},
        {"RequestIdNotInteger", requestIdNotInteger, 0, 0, 0, V::kBadTag},
        {"ValueBeyondEnd", valueBeyondEnd, 0, 0, 0, V::kTruncated},
        {"LeadingZeroLongLength", fiveByteLength, 0, 0, 0, V::kBadTag},
        {"HugeLength", hugeLength, 0, 0, 0, V::kLengthTooLong},
        {"NotASequence", {0x31, 0x00}, 0, 0, 0, V::kBadTag},
        {"SingleByte", {0x30}, 0, 0, 0, V::kTruncated},
    };
}

TEST(ResponseWalk, EdgeCasesTable) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        // The list is cleared before each build's walk, otherwise the second count would include
        // the first.
        g_seen.clear();
        EXPECT_EQ(WalkMl(c.datagram), c.markerlevel);
        // Callbacks are counted for successful walks only, so a refused walk is free to have
        // reported bindings before it met the fault.
        if (c.markerlevel == 1) {
            EXPECT_EQ(g_seen.size(), c.callbacks);
        }
        g_seen.clear();
        EXPECT_EQ(WalkSvc(c.datagram), c.statusService);
        if (c.statusService == 1) {
            EXPECT_EQ(g_seen.size(), c.callbacks);
        }
        // The shared walk keeps the reader's reason for a refusal.
        EXPECT_EQ(
            orvan::detail::WalkGetResponse(c.datagram.data(), static_cast<int>(c.datagram.size()),
                                           {.acceptPduA3 = true}, {}, nullptr),
            c.why);
    }
}

TEST(ResponseWalk, TwoBindingsInOrderAndCollectorsKeepTheSecond) {
    // Two different objects show that the order is kept and that OID and value stay paired.
    const Bytes reply = Response({.bindings = {{kStatusServiceOid, OctetString("first")},
                                               {kMarkerlevelOid, OctetString("second")}}});
    g_seen.clear();
    ASSERT_EQ(WalkSvc(reply), 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].oid, kStatusServiceOid);
    EXPECT_EQ(g_seen[0].value, Text("first"));
    EXPECT_EQ(g_seen[1].oid, kMarkerlevelOid);
    EXPECT_EQ(g_seen[1].value, Text("second"));

    char out[64];
    // The collectors copy each value over the one before, so the last binding wins whatever its
    // object is.
    ASSERT_EQ(
        orvan::svc::parseForDeviceId(reply.data(), static_cast<int>(reply.size()), out, sizeof out),
        1);
    EXPECT_STREQ(out, "second");
    ASSERT_EQ(CNetIO::parseForRecvBuf(reply.data(), static_cast<int>(reply.size()), out), 1);
    EXPECT_STREQ(out, "second");
    ASSERT_EQ(orvan::svc::parseForRecvBuf(reply.data(), static_cast<int>(reply.size()), out), 1);
    EXPECT_STREQ(out, "second");
}

TEST(ResponseWalk, EveryPrefixOfAValidReplyFailsCleanly) {
    const Bytes valid =
        Response({.bindings = {{kMarkerlevelOid, OctetString(std::string(150, 'v'))}}});
    ASSERT_EQ(WalkMl(valid), 1);
    for (std::size_t size = 0; size < valid.size(); ++size) {
        SCOPED_TRACE(size);
        // An exact-size copy, so that ASan sees any read past the prefix.
        std::vector<unsigned char> prefix(valid.begin(),
                                          valid.begin() + static_cast<std::ptrdiff_t>(size));
        // The empty datagram goes in as a null pointer with size 0, which both builds have to take
        // without reading.
        const unsigned char* data = size == 0 ? nullptr : prefix.data();
        EXPECT_EQ(CNetIO::parseGetResponse(data, static_cast<int>(size), nullptr, nullptr, nullptr,
                                           nullptr, nullptr, Record),
                  0);
        EXPECT_EQ(orvan::svc::parseGetResponse(data, static_cast<int>(size), nullptr, nullptr,
                                               nullptr, nullptr, nullptr, Record),
                  0);
    }
}

// ------------------------------------------------------------- BER reader

using orvan::DecodeVerdict;
using orvan::detail::BerElement;
using orvan::detail::BerReader;

// Reads every element of `data`, descending into constructed ones; the first
// refusal, or kAccepted.
DecodeVerdict ReadAll(std::span<const unsigned char> data) {
    // The reader moves past an element once it is taken, so the loop ends when the span is used up
    // or an element is refused.
    BerReader reader(data);
    while (!reader.rest().empty()) {
        BerElement element;
        if (const DecodeVerdict v = reader.TakeAny(&element); v != DecodeVerdict::kAccepted)
            return v;
        // Bit 0x20 of the tag marks a constructed element, such as the sequence 0x30 or the PDU
        // 0xA2. Others hold plain data that must not be read as elements.
        if ((element.tag & 0x20) == 0) continue;
        // The nested call is confined to this element's content, so an inner length cannot reach
        // beyond its parent.
        if (const DecodeVerdict v = ReadAll(element.content); v != DecodeVerdict::kAccepted)
            return v;
    }
    return DecodeVerdict::kAccepted;
}

// Reads one message: a single element and all it holds.
DecodeVerdict ReadMessage(std::span<const unsigned char> data) {
    BerReader reader(data);
    BerElement message;
    if (const DecodeVerdict v = reader.TakeAny(&message); v != DecodeVerdict::kAccepted) return v;
    return ReadAll(message.content);
}

TEST(BerReader, EveryPrefixOfAValidMessageIsTruncated) {
    const Bytes valid =
        Response({.bindings = {{kMarkerlevelOid, OctetString(std::string(150, 'v'))}}});
    ASSERT_EQ(ReadMessage(valid), DecodeVerdict::kAccepted);
    for (std::size_t size = 0; size < valid.size(); ++size) {
        SCOPED_TRACE(size);
        const Bytes prefix(valid.begin(), valid.begin() + static_cast<long>(size));
        // The outer length announces the whole message, so a shorter copy already fails at the
        // first element. Even the empty one counts as truncated, not as a wrong tag.
        EXPECT_EQ(ReadMessage(prefix), DecodeVerdict::kTruncated);
    }
}

TEST(BerReader, RefusalsSayWhyAndLeaveThePosition) {
    // Each datagram read as one OCTET STRING.
    struct Case {
        const char* name;
        Bytes data;
        DecodeVerdict expected;
    };
    // The length of 2^31 has no content behind it either, yet the answer is kLengthTooLong, so the
    // size is judged before the remaining bytes. A length of 0x80 is taken as empty content.
    const Case cases[] = {
        {"length of 2^31", {0x04, 0x84, 0x80, 0x00, 0x00, 0x00}, DecodeVerdict::kLengthTooLong},
        {"five length octets",
         {0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00},
         DecodeVerdict::kLengthTooLong},
        {"length octets cut off", {0x04, 0x84, 0x00, 0x00}, DecodeVerdict::kTruncated},
        {"content cut off", {0x04, 0x03, 0x41, 0x42}, DecodeVerdict::kTruncated},
        {"tag only", {0x04}, DecodeVerdict::kTruncated},
        {"another tag", {0x02, 0x01, 0x00}, DecodeVerdict::kBadTag},
        {"zero-length long form", {0x04, 0x80}, DecodeVerdict::kAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BerReader reader(c.data);
        BerElement element;
        EXPECT_EQ(reader.Take(0x04, &element), c.expected);
        if (c.expected != DecodeVerdict::kAccepted) {
            // After a refusal the reader stands where it was, so a caller can try another tag at
            // the same place.
            EXPECT_EQ(reader.pos(), c.data.data());
        }
    }
}

// -------------------------------------------------------------- collectors

TEST(Collectors, DeviceIdTakesOnlyOctetStringsAndIsBounded) {
    const unsigned char oid[] = {0x2B};
    // Longer than the largest limit below, so the 5000-byte and 3000-byte values are cut by the
    // collector and not by their own length.
    const std::string big(5000, 'D');
    const auto* value = reinterpret_cast<const unsigned char*>(big.data());

    EXPECT_TRUE(orvan::ml::outputDeviceIdValue(oid, 1, 0x04, value, 5000));
    // strlen also proves that the cut text was terminated. The limits differ: 4024 and 2048
    // characters for the device IDs, 1023 for the receive buffer of the first build.
    EXPECT_EQ(std::strlen(orvan::ml::g_deviceid), 4024u);
    // 0x05 is the NULL type, sent when an agent has no value. The collector returns false and
    // keeps the old text, so callers must not take the buffer for a fresh answer.
    EXPECT_FALSE(orvan::ml::outputDeviceIdValue(oid, 1, 0x05, nullptr, 0));
    EXPECT_EQ(std::strlen(orvan::ml::g_deviceid), 4024u) << "a NULL value leaves it unchanged";

    EXPECT_TRUE(orvan::svc::outputDeviceIdValue(oid, 1, 0x04, value, 3000));
    EXPECT_EQ(std::strlen(orvan::svc::_deviceid), 2048u);
    EXPECT_FALSE(orvan::svc::outputDeviceIdValue(oid, 1, 0x02, value, 1));

    // The receive buffer, unlike the device ID, takes other types too, here an INTEGER and, below,
    // a Counter.
    EXPECT_TRUE(orvan::ml::outputRecvBufValue(oid, 1, 0x02, value, 3000));
    EXPECT_EQ(std::strlen(orvan::ml::g_RecvBuf), 1023u);
    EXPECT_TRUE(orvan::svc::outputRecvBufValue(oid, 1, 0x41, value, 2));
    EXPECT_STREQ(orvan::svc::g_RecvBuf, "DD");
}

// 13 is odd, so i * 13 + 5 gives 108 different bytes modulo 256: 5, 18, 31 and so on, with i = 20
// wrapping to 9. A byte that is moved or lost in decoding cannot go unnoticed.
std::array<unsigned char, 108> SampleRecord() {
    std::array<unsigned char, 108> record{};
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>(i * 13 + 5);
    return record;
}

TEST(Collectors, MarkerlevelDeviceIdDecodesAndNeverReusesAnOldOne) {
    const auto record = SampleRecord();
    const Bytes reply = Response(
        {.bindings = {{kMarkerlevelOid, OctetString(harness::DeviceIdWithStatus(record.data()))}}});
    PRINTER_STATUS status{};
    ASSERT_TRUE(CNetIO::parseForDeviceId(reply.data(), static_cast<int>(reply.size()), &status));
    EXPECT_EQ(std::memcmp(&status, record.data(), 108), 0);

    // The collector keeps its previous text when the value is NULL, and that text still holds a
    // valid record from the call above. The parse must fail instead of decoding it again.
    const Bytes noSuchName =
        Response({.errorStatus = 2, .bindings = {{kMarkerlevelOid, {0x05, 0x00}}}});
    EXPECT_FALSE(
        CNetIO::parseForDeviceId(noSuchName.data(), static_cast<int>(noSuchName.size()), &status));
    // The record itself is intact, but another key follows it. That is refused as well, so the
    // status has to be the last part of the device ID.
    const Bytes followed = Response(
        {.bindings = {{kMarkerlevelOid, OctetString(harness::DeviceIdWithStatus(record.data()) +
                                                    "MDL:LX 210SU;")}}});
    EXPECT_FALSE(
        CNetIO::parseForDeviceId(followed.data(), static_cast<int>(followed.size()), &status));
}

TEST(Collectors, StatusServiceDeviceIdCopyIsCutToTheRoomGiven) {
    const Bytes reply =
        Response({.bindings = {{kStatusServiceOid, OctetString("MFG:ORVAN;CMD:PCL;")}}});
    char out[8];
    // The filler lies beyond the room given to the call, so a write past it would show.
    std::memset(out, 'X', sizeof out);
    // Room for five bytes means four characters and the terminating zero: "MFG:". The byte after
    // them keeps its X.
    ASSERT_EQ(orvan::svc::parseForDeviceId(reply.data(), static_cast<int>(reply.size()), out, 5),
              1);
    EXPECT_STREQ(out, "MFG:");
    EXPECT_EQ(out[5], 'X');
    const Bytes noSuchName =
        Response({.errorStatus = 2, .bindings = {{kStatusServiceOid, {0x05, 0x00}}}});
    // The reply is well formed, so the result is 1 even though it carries no device ID. Callers
    // have to check for an empty text as well.
    ASSERT_EQ(orvan::svc::parseForDeviceId(noSuchName.data(), static_cast<int>(noSuchName.size()),
                                           out, sizeof out),
              1);
    EXPECT_STREQ(out, "") << "no Device ID in the reply: nothing of the previous one";
    // Ten bytes end inside the community, so the walk fails and the result is 0, distinct from the
    // empty answer above.
    EXPECT_EQ(orvan::svc::parseForDeviceId(kGoldenReply.data(), 10, out, sizeof out), 0);
}

}  // namespace
