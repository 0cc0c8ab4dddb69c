// Device ID decoding: both builds linked side by side, fed the same inputs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "status/CorvelCmd.h"
#include "status/StatusDecode.h"
#include "tests/harness/harness.h"

namespace {

using orvan::PRINTER_STATUS;

// Byte i is i * 37 + 11 modulo 256, and since 37 is odd no value repeats within 108 bytes: byte 1
// is 48, byte 7 is 270 - 256 = 14. A shifted or swapped byte therefore shows in the memcmp checks.
std::array<unsigned char, 108> SampleRecord() {
    std::array<unsigned char, 108> record{};
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>(i * 37 + 11);
    // Bytes 0 and 9 get fixed values because BothBuildsAgree reads them back as tonerLevelK and
    // statusCode, which pins the offsets of these two fields.
    record[0] = 0xB2;
    record[9] = 197;
    return record;
}

std::string SampleBase64() {
    const auto record = SampleRecord();
    return harness::Base64Encode(record.data(), record.size());  // 144 chars, no pads
}

// One row of the decode table. The flag is translated per decoder: success is 0 for the ml
// function and class but 1 for the svc function, failure is -1 and 0.
struct DecodeCase {
    const char* name;
    std::string deviceId;
    bool decodes;
};

std::vector<DecodeCase> DecodeCases() {
    const std::string b64 = SampleBase64();
    std::string withBreaks = b64;
    // The later position is filled first; a break put in at 40 beforehand would shift the text and
    // move this one by a character.
    withBreaks.insert(100, "\r\n");
    withBreaks.insert(40, "\n");
    const auto shortRecord = SampleRecord();
    // 105 bytes give 35 full groups, 140 characters. 107 bytes give 144 characters, as many as a
    // full record, but the last group carries a pad and yields two bytes.
    const std::string b64Of105 = harness::Base64Encode(shortRecord.data(), 105);
    const std::string b64Of107 = harness::Base64Encode(shortRecord.data(), 107);  // padded
    // What follows the first STS: is read as base64, with separators skipped. Hence ";MDL:LX
    // 210SU;" adds groups beyond 108 bytes and fails, and so does ";12", since "12==" is worth one
    // more byte. In the last row 140 characters give 105 bytes and the invalid group "A=B=" ends
    // the decoding there.
    return {
        {"LastField", "MFG:ORVAN;MDL:LX 210SU;STS:" + b64, true},
        {"TrailingSemicolon", "MFG:ORVAN;STS:" + b64 + ";", true},
        {"TrailingLineEnd", "MFG:ORVAN;STS:" + b64 + ";\r\n", true},
        {"LineBreaksInside", "STS:" + withBreaks, true},
        {"FollowedByAnotherField", "MFG:ORVAN;STS:" + b64 + ";MDL:LX 210SU;", false},
        {"FollowedByOneCharacter", "STS:" + b64 + ";1", true},  // "1===" adds nothing
        {"FollowedByTwoCharacters", "STS:" + b64 + ";12", false},
        {"ShortUnpadded", "STS:" + b64Of105, false},
        {"ShortPadded", "STS:" + b64Of107, false},
        {"TooLong111Bytes", "STS:" + b64 + "AAAA", false},
        {"LowerCaseFieldName", "MFG:ORVAN;sts:" + b64, false},
        {"NoStatusField", "MFG:ORVAN;MDL:LX 210SU;CLS:PRINTER;", false},
        {"OnlyFirstFieldCounts", "STS:AAAA;STS:" + b64, false},
        {"PadThenLetterInGroup", "STS:" + b64.substr(0, 140) + "A=B=", false},
    };
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, BothBuildsAgree) {
    const DecodeCase& c = GetParam();
    std::string text = c.deviceId;
    PRINTER_STATUS mlStatus{}, svcStatus{};
    EXPECT_EQ(orvan::ml::DecodStatusFromDeviceID(text.data(), &mlStatus), c.decodes ? 0 : -1);
    orvan::ml::CCorvelCmd cmd;
    PRINTER_STATUS classStatus{};
    EXPECT_EQ(cmd.DecodStatusFromDeviceID(text.data(), &classStatus), c.decodes ? 0 : -1);

    // gtest allows one stdout capture at a time, so it is closed before the checks that follow.
    testing::internal::CaptureStdout();
    const int svcResult = orvan::svc::DecodStatusFromDeviceID(text.c_str(), &svcStatus);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(svcResult, c.decodes ? 1 : 0);
    EXPECT_EQ(printed.rfind("Start look for 'STS:' in " + text + "\n", 0), 0u) << printed;

    // The record is compared on success alone, since a failed decode can leave earlier groups
    // behind in it.
    if (c.decodes) {
        const auto expected = SampleRecord();
        EXPECT_EQ(std::memcmp(&mlStatus, expected.data(), 108), 0);
        EXPECT_EQ(std::memcmp(&classStatus, expected.data(), 108), 0);
        EXPECT_EQ(std::memcmp(&svcStatus, expected.data(), 108), 0);
        EXPECT_EQ(mlStatus.tonerLevelK, 0xB2);
        EXPECT_EQ(mlStatus.statusCode, 197);
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DeviceIds, DecodeTable, testing::ValuesIn(DecodeCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(StatusServiceDecode, PrintsOutcomeLines) {
    struct Row {
        const char* deviceId;  // null for the null-argument case
        const char* expected;
    };
    // Null arguments give case 01 before any search line is printed, a text without STS: gives 02,
    // and a field that decodes to fewer than 108 bytes gives 03: "QUJD" is worth three bytes.
    const Row rows[] = {
        {nullptr, "DECODE ERR case 01\n"},
        {"", "Start look for 'STS:' in \nDECODE ERR case 02\n"},
        {"MFG:X;", "Start look for 'STS:' in MFG:X;\nDECODE ERR case 02\n"},
        {"STS:QUJD", "Start look for 'STS:' in STS:QUJD\nDECODE ERR case 03\n"},
    };
    for (const Row& row : rows) {
        PRINTER_STATUS status{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(orvan::svc::DecodStatusFromDeviceID(row.deviceId, &status), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.expected);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvan::svc::DecodStatusFromDeviceID("STS:QUJD", nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DECODE ERR case 01\n");
}

TEST(MarkerlevelDecode, RejectsNullAndEmpty) {
    PRINTER_STATUS status{};
    char empty[] = "";
    char valid[] = "STS:QUJD";
    EXPECT_EQ(orvan::ml::DecodStatusFromDeviceID(nullptr, &status), -1);
    EXPECT_EQ(orvan::ml::DecodStatusFromDeviceID(empty, &status), -1);
    EXPECT_EQ(orvan::ml::DecodStatusFromDeviceID(valid, nullptr), -1);
}

TEST(Base64, CharacterValues) {
    // The URL-safe '-' and '_' are refused. The type is unsigned char, so 0xC3 and 0xFF arrive as
    // values above 127 and not as negative numbers.
    const std::pair<unsigned char, int> rows[] = {
        {'A', 0},  {'Z', 25}, {'a', 26}, {'z', 51}, {'0', 52},  {'9', 61},  {'+', 62},  {'/', 63},
        {'=', -1}, {';', -1}, {'-', -1}, {'_', -1}, {0x00, -1}, {0xC3, -1}, {0xFF, -1},
    };
    for (const auto& [c, value] : rows) EXPECT_EQ(orvan::_base64_char_value(c), value) << int(c);
}

TEST(Base64, GroupRules) {
    struct Row {
        const char* group;
        int count;
        const char* bytes;
    };
    // One character carries six bits, less than a byte, so "Q===" yields nothing. A pad before a
    // letter or a foreign character voids the whole group.
    const Row rows[] = {
        {"QUJD", 3, "ABC"}, {"QUI=", 2, "AB"}, {"QQ==", 1, "A"}, {"Q===", 0, ""},
        {"====", 0, ""},    {"Q=I=", 0, ""},   {"=QUJ", 0, ""},  {"QU;D", 0, ""},
    };
    for (const Row& row : rows) {
        char quadruple[4];
        std::memcpy(quadruple, row.group, 4);
        char out[3] = {};
        EXPECT_EQ(orvan::_base64_decode_triple(quadruple, out), row.count) << row.group;
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(row.count)), row.bytes) << row.group;
    }
}

TEST(Base64, DecoderStopsAndBounds) {
    struct Row {
        const char* source;
        unsigned long targetLength;
        int expected;
        const char* bytes;
    };
    const Row rows[] = {
        {"QUJD", 16, 3, "ABC"},
        {"QU;J:D\n", 16, 3, "ABC"},        // separators skipped anywhere
        {"QUJDQUI=RkZG", 16, 5, "ABCAB"},  // a short group ends the decoding
        {"QUJDA=B=QUJD", 16, 3, "ABC"},    // an invalid group keeps what came before
        {"QUJDQUJD", 5, -1, "ABC"},        // a group beyond the target fails
        {"QUJDQUJD", 6, 6, "ABCABC"},      // ... exactly fitting does not
        {"", 16, 0, ""},
    };
    for (const Row& row : rows) {
        std::string source = row.source;
        unsigned char mlTarget[16] = {}, svcTarget[16] = {};
        EXPECT_EQ(orvan::ml::base64_decode(source.data(), mlTarget, row.targetLength), row.expected)
            << row.source;
        EXPECT_EQ(orvan::svc::Base64Decode(source.c_str(), svcTarget,
                                           static_cast<unsigned>(row.targetLength)),
                  row.expected)
            << row.source;
        // The expected bytes give the length here, because the return value is -1 in the overflow
        // row although its first group was written.
        const std::size_t written = std::strlen(row.bytes);
        EXPECT_EQ(std::memcmp(mlTarget, row.bytes, written), 0) << row.source;
        EXPECT_EQ(std::memcmp(svcTarget, row.bytes, written), 0) << row.source;
    }
}

// A failure leaves the groups decoded before it in the record.
TEST(MarkerlevelDecode, PartialRecordAfterFailure) {
    // "MDLX" forms one more full group. It comes after 108 bytes are in place, so the call fails
    // with the complete record already written.
    std::string text = "STS:" + SampleBase64() + ";MDL:X";
    PRINTER_STATUS status{};
    EXPECT_EQ(orvan::ml::DecodStatusFromDeviceID(text.data(), &status), -1);
    const auto expected = SampleRecord();
    EXPECT_EQ(std::memcmp(&status, expected.data(), 108), 0);
}

}  // namespace
