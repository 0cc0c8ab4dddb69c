// The shared text helpers: case folding, URI scheme, printf into a string,
// text made fit to show.
#include "common/Text.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "common/PrinterUri.h"

#include <string>

namespace {

using orvan::EqualsIgnoringCase;
using orvan::Format;
using orvan::ShowableText;
using orvan::UriScheme;
using orvan::Utf8SequenceLength;

TEST(Text, SchemeAndCase) {
    EXPECT_EQ(UriScheme("usb://ORVAN/LX%20210SU?serial=1"), "usb");
    EXPECT_EQ(UriScheme("socket://10.0.0.1:9100"), "socket");
    EXPECT_EQ(UriScheme("no-scheme-here"), "");
    EXPECT_EQ(UriScheme(":empty"), "");
    EXPECT_EQ(UriScheme(""), "");
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"USB", "usb", true},
        {"uSb", "usb", true},
        {"usbx", "usb", false},
        {"usc", "usb", false},
        {"", "", true},
        {"User", "USER", true},
        {"\xC3\x9C", "\xC3\xBC", false},  // only ASCII letters fold
        {"[", "{", false},                // 0x5B is not a letter of 0x7B
    };
    for (const auto& c : cases)
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Text, Format) {
    EXPECT_EQ(Format("%s (code %d)", "busy", 197), "busy (code 197)");
    EXPECT_EQ(Format("%zu printer%s", std::size_t{3}, "s"), "3 printers");
    EXPECT_EQ(Format("%s", ""), "");
    const std::string longText(5000, 'x');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Text, Utf8SequenceLength) {
    const struct {
        std::string text;
        std::size_t length;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"\xC3\xBC", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x96\xA8", 4},
        {"\xC3", 0},              // cut
        {"\xC0\xAF", 0},          // overlong
        {"\xE0\x80\xAF", 0},      // overlong
        {"\xED\xA0\x80", 0},      // surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\x80", 0},              // stray continuation byte
        {"\xFF", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8SequenceLength(c.text), c.length) << testing::PrintToString(c.text);
}

// One rule for every name shown to a person: invalid bytes become U+FFFD,
// each control character one mark; the mark is the medium's (a '?' in a
// terminal table, a space in a notification).
TEST(Text, ShowableText) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        char mark;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"Office", '?', 100, "Office"},
        {"B\xC3\xBCro 2", ' ', 100, "B\xC3\xBCro 2"},
        {"\x1b[2Jwipe", '?', 100, "?[2Jwipe"},
        {"line\nbreak\ttab\x1b[31m", ' ', 100, "line break tab [31m"},
        {"C1\xC2\x9B"
         "31m",
         '?', 100, "C1?31m"},
        {"nbsp\xC2\xA0stays", '?', 100, "nbsp\xC2\xA0stays"},
        {"del\x7f", '?', 100, "del?"},
        {std::string("nul\0x", 5), '?', 100, "nul?x"},
        {std::string("a\xff\xfe"
                     "b",
                     4),
         ' ', 100, "a" + fffd + fffd + "b"},
        {"\xE2\x82"
         "a",
         '?', 100, fffd + fffd + "a"},  // a cut sequence: each byte
        {"\xED\xA0\x80", '?', 100, fffd + fffd + fffd},
        {std::string(500, 'x'), ' ', 127, std::string(127, 'x')},
        {"\xC3\xBC\xC3\xBC\xC3\xBC", ' ', 2, "\xC3\xBC\xC3\xBC"},  // characters, not bytes
        {std::string(10, '\xC3'), ' ', 4, fffd + fffd + fffd + fffd},
        {"", '?', 0, ""},
        {"abc", '?', 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShowableText(c.in, c.mark, c.max), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(ShowableText(std::string(5000, 'y'), '?'),
              std::string(5000, 'y'));  // no bound by default
}

// The URI every IPP request of the programs names a queue by.
TEST(PrinterUri, LocalQueue) {
    setenv("IPP_PORT", "631", 1);
    EXPECT_EQ(orvan::PrinterUri("Office"), "ipp://localhost:631/printers/Office");
    EXPECT_EQ(orvan::PrinterUri("LX_210", "10.0.0.1"), "ipp://10.0.0.1:631/printers/LX_210");
    EXPECT_EQ(orvan::PrinterUri("a b"), "ipp://localhost:631/printers/a%20b");
    EXPECT_EQ(orvan::PrinterUri(std::string(2000, 'q').c_str()), "");  // longer than a URI may be
}

}  // namespace
