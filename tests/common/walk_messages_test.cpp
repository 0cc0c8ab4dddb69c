// The messages between monwickd and findsupported: golden bytes, a round
// trip, every prefix of a valid answer refused, and a table of hostile
// answers refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "common/WalkMessages.h"

namespace {

using namespace std::string_literals;

// One answer that reaches the format's variants: a default and a non-default queue, a device URI
// that is empty and one that is not, and the three states of a PPD's product. In "Raw" the product
// is std::nullopt, in "Blank" it is an empty string, and the encoding has to keep the two apart.
// The PPDs are deliberately usable in unsorted order here: "Blank" stands last but is encoded
// first. The golden bytes below depend on these values, so change both together.
orvan::WalkAnswer SampleAnswer() {
    orvan::WalkAnswer answer;
    answer.queues = {{"Office", "(ORVAN LX 210SU)", false, "socket://192.0.2.7:9100"},
                     {"Lab", "(ORVAN LX 211w)", true, ""}};
    answer.ppds = {{"Lab", {1700000000, 1700000100, "(ORVAN LX 211w)"}},
                   {"Office", {5, 0, "(ORVAN LX 210SU)"}},
                   {"Raw", {1700000001, 7, std::nullopt}},
                   {"Blank", {0, 0, ""}}};
    return answer;
}

// Checks the encoder against fixed bytes first and only then decodes, because a round trip alone
// would still pass if both directions changed the format in the same way.
TEST(WalkMessages, AnswerGoldenBytesAndRoundTrip) {
    // Each field ends with a zero byte, so the s suffix is needed: as a plain C string the text
    // would stop after the first "Q". The literals are split wherever a digit follows a zero byte,
    // since "\0" and "0" in one literal would be read as the single octal escape "\00" and a byte
    // would be lost. A product that is present is marked with "=", one that is absent is written
    // as "-".
    const std::string expected =
        "Q\0Office\0"
        "0\0=(ORVAN LX 210SU)\0"     // supported queues, in walk order,
        "socket://192.0.2.7:9100\0"  // with their device URIs
        "Q\0Lab\0"
        "1\0=(ORVAN LX 211w)\0"
        "\0"
        "P\0Blank\0"
        "0\0"
        "0\0=\0"  // remembered PPDs, by name:
        "P\0Lab\0"
        "1700000000\0"
        "1700000100\0"        // PPD time, configuration time,
        "=(ORVAN LX 211w)\0"  // "Product"
        "P\0Office\0"
        "5\0"
        "0\0=(ORVAN LX 210SU)\0"
        "P\0Raw\0"
        "1700000001\0"
        "7\0-\0"  // a PPD without "Product"
        ".\0"s;
    const std::string encoded = orvan::EncodeWalkAnswer(SampleAnswer());
    EXPECT_EQ(encoded, expected);

    std::string why;
    const auto decoded = orvan::DecodeWalkAnswer(encoded, &why);
    // ASSERT, not EXPECT: the lines below dereference the result, which is undefined for an empty
    // optional. The size check guards the indexing in the same way.
    ASSERT_TRUE(decoded) << why;
    ASSERT_EQ(decoded->queues.size(), 2u);
    EXPECT_EQ(decoded->queues[1].name, "Lab");
    EXPECT_EQ(decoded->queues[1].product, "(ORVAN LX 211w)");
    EXPECT_TRUE(decoded->queues[1].isDefault);
    EXPECT_FALSE(decoded->queues[0].isDefault);
    EXPECT_EQ(decoded->queues[0].deviceUri, "socket://192.0.2.7:9100");
    EXPECT_EQ(decoded->queues[1].deviceUri, "");
    ASSERT_EQ(decoded->ppds.size(), 4u);
    EXPECT_EQ(decoded->ppds.at("Raw").product, std::nullopt);
    // The expected value is a full optional holding "", so a decoder that turned "=" with nothing
    // after it into std::nullopt would fail here.
    EXPECT_EQ(decoded->ppds.at("Blank").product, std::optional<std::string>(""));
    EXPECT_EQ(decoded->ppds.at("Lab").modified, 1700000000);
    EXPECT_EQ(decoded->ppds.at("Lab").configChanged, 1700000100);

    // The PPD map also travels as a message of its own, with the same P records and end record but
    // no queues. An empty map is still a valid message, made of the end record alone.
    const auto ppds = orvan::DecodeWalkPpds(orvan::EncodeWalkPpds(SampleAnswer().ppds), &why);
    ASSERT_TRUE(ppds) << why;
    EXPECT_EQ(ppds->size(), 4u);
    EXPECT_EQ(orvan::EncodeWalkPpds({}), ".\0"s);
}

// A walk that could not ask the print system: one error record, which
// carries the kind, the server and the reason to the daemon.
TEST(WalkMessages, FailedWalkIsOneErrorRecord) {
    orvan::WalkAnswer failed;
    // The kind is sent as one digit, "1" for kNoServer, followed by the server and the reason, so
    // renumbering the enum changes the bytes expected below.
    failed.failure = orvan::WalkError{orvan::WalkError::Kind::kNoServer, "/run/cups/cups.sock",
                                      "No such file or directory"};
    const std::string encoded = orvan::EncodeWalkAnswer(failed);
    EXPECT_EQ(encoded,
              "E\0"
              "1\0/run/cups/cups.sock\0No such file or directory\0.\0"s);
    std::string why;
    const auto decoded = orvan::DecodeWalkAnswer(encoded, &why);
    ASSERT_TRUE(decoded) << why;
    ASSERT_TRUE(decoded->failure);
    EXPECT_EQ(decoded->failure->kind, orvan::WalkError::Kind::kNoServer);
    EXPECT_EQ(decoded->failure->Message(),
              "cannot reach the print system at /run/cups/cups.sock: No such file or directory");
    EXPECT_TRUE(decoded->queues.empty());
    EXPECT_TRUE(decoded->ppds.empty());
    EXPECT_FALSE(orvan::DecodeWalkPpds(encoded, &why));  // never in the daemon's message
    // The refusal of cut messages has to hold for an error record too, as a shortened reason would
    // otherwise pass for a whole one.
    for (std::size_t length = 0; length < encoded.size(); ++length)
        EXPECT_FALSE(orvan::DecodeWalkAnswer(std::string_view(encoded).substr(0, length), &why));
}

TEST(WalkMessages, EveryPrefixOfAnAnswerIsRefused) {
    const std::string encoded = orvan::EncodeWalkAnswer(SampleAnswer());
    // The loop stops one short of the full length. Its last prefix lacks only the zero byte after
    // ".", so even the end record counts only once it is terminated.
    for (std::size_t length = 0; length < encoded.size(); ++length) {
        // Declared inside the loop so that a reason left by an earlier length can't satisfy the
        // check that this refusal gave one.
        std::string why;
        EXPECT_FALSE(orvan::DecodeWalkAnswer(std::string_view(encoded).substr(0, length), &why))
            << length;
        EXPECT_FALSE(why.empty()) << length;
    }
}

TEST(WalkMessages, HostileMessagesAreRefusedWithTheReason) {
    // One byte over the limit, the smallest field that must be refused.
    const std::string longField(orvan::kMaxWalkFieldBytes + 1, 'a');
    std::string manyRecords;
    // The <= makes one record more than kMaxWalkRecords. The names q0, q1 and so on differ, so
    // that the limit is what refuses the message and not the rule against naming a queue twice.
    for (std::size_t i = 0; i <= orvan::kMaxWalkRecords; ++i)
        manyRecords += "P\0q"s + std::to_string(i) +
                       "\0"
                       "1\0"
                       "2\0-\0"s;
    // The messages are std::string because they hold zero bytes. Some reasons follow from fields
    // being read strictly by position: in "PPD record cut short" the "-" meant as the product
    // lands where the configuration time belongs, so the time is what gets refused. "-" is a valid
    // product in a P record but not in a Q record. 99999999999999999999 is above the largest
    // signed 64-bit number, 9223372036854775807. The error kind "01" is refused although its value
    // would be 1, as the field must be a single digit.
    const struct {
        const char* name;
        std::string message;
        const char* why;
    } cases[] = {
        {"empty", "", "the message is cut off"},
        {"no end record",
         "Q\0A\0"
         "0\0=(X)\0"s,
         "the message is cut off"},
        {"field not terminated", "Q\0A"s, "the message is cut off"},
        {"data after the end", ".\0Q\0"s, "data after the end"},
        {"unknown record", "X\0.\0"s, "an unexpected record"},
        {"queue after a PPD",
         "P\0A\0"
         "1\0"
         "2\0-\0Q\0B\0"
         "0\0=(X)\0\0.\0"s,
         "an unexpected record"},
        {"queue without a name",
         "Q\0\0"
         "0\0=(X)\0\0.\0"s,
         "a queue has no name"},
        {"default flag",
         "Q\0A\0"
         "2\0=(X)\0\0.\0"s,
         "a default flag is malformed"},
        {"product marker",
         "Q\0A\0"
         "0\0(X)\0\0.\0"s,
         "a product field is malformed"},
        {"supported queue without product",
         "Q\0A\0"
         "0\0-\0\0.\0"s,
         "a supported queue has no product"},
        {"negative time",
         "P\0A\0-1\0"
         "0\0-\0.\0"s,
         "a time is not a number of seconds"},
        {"time with junk",
         "P\0A\0"
         "1\0"
         "12x\0-\0.\0"s,
         "a time is not a number of seconds"},
        {"time too large",
         "P\0A\0"
         "99999999999999999999\0"
         "0\0-\0.\0"s,
         "a time is not a number of seconds"},
        {"empty time",
         "P\0A\0"
         "1\0\0-\0.\0"s,
         "a time is not a number of seconds"},
        {"PPD record cut short",
         "P\0A\0"
         "1\0-\0.\0"s,
         "a time is not a number of seconds"},
        {"queue named twice",
         "P\0A\0"
         "1\0"
         "1\0-\0P\0A\0"
         "2\0"
         "2\0-\0.\0"s,
         "a queue is named twice"},
        {"field too long",
         "Q\0" + longField +
             "\0"
             "0\0=(X)\0.\0"s,
         "a field is too long"},
        {"too many records", manyRecords + ".\0"s, "too many records"},
        {"too long", std::string(orvan::kMaxWalkMessageBytes + 1, '.'), "the message is too long"},
        {"error after a queue",
         "Q\0A\0"
         "0\0=(X)\0E\0"
         "1\0/s\0gone\0.\0"s,
         "an unexpected record"},
        {"record after an error",
         "E\0"
         "1\0/s\0gone\0Q\0A\0"
         "0\0=(X)\0.\0"s,
         "records after an error"},
        {"second error",
         "E\0"
         "1\0/s\0gone\0E\0"
         "1\0/s\0gone\0.\0"s,
         "records after an error"},
        {"error kind out of range",
         "E\0"
         "6\0/s\0gone\0.\0"s,
         "an error kind is malformed"},
        {"error kind not a digit", "E\0x\0/s\0gone\0.\0"s, "an error kind is malformed"},
        {"error kind too long",
         "E\0"
         "01\0/s\0gone\0.\0"s,
         "an error kind is malformed"},
        {"error without a reason",
         "E\0"
         "1\0/s\0\0.\0"s,
         "an error has no reason"},
        {"error cut short",
         "E\0"
         "1\0/s\0"s,
         "the message is cut off"},
    };
    // The exact reason is compared, not just the refusal, so a row can't pass by being turned down
    // for some other defect. EXPECT lets the remaining rows run after a failure, and the row's
    // name tells which one failed.
    for (const auto& row : cases) {
        std::string why;
        EXPECT_FALSE(orvan::DecodeWalkAnswer(row.message, &why)) << row.name;
        EXPECT_EQ(why, row.why) << row.name;
    }
    std::string why;
    // The Q record that opens a walk answer is refused here at its tag, with the same reason as a
    // record of an unknown kind.
    EXPECT_FALSE(
        orvan::DecodeWalkPpds("Q\0A\0"
                              "0\0=(X)\0.\0"s,
                              &why));  // no queues in a PPD message
    EXPECT_EQ(why, "an unexpected record");
}

}  // namespace
