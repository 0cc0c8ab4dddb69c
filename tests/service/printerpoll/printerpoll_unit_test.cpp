// printerpoll's pieces without servers: host clean-up, the Bonjour instance
// cut, the processing rule, the device URI in an IPP answer, fetchstateerror.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "service/printerpoll/HostRoute.h"
#include "service/printerpoll/PrintQueue.h"
#include "service/printerpoll/StatusAgent.h"
#include "service/store/MemorySegments.h"

namespace {

using namespace orvan::printerpoll;
using orvan::DeviceUriParts;
using orvan::SplitDeviceUri;

// Blanks and an opening bracket are dropped and the copy ends at the first closing bracket, which
// is how a port falls away: "[fe80::1%en0]:9100" becomes "fe80::1%en0".
TEST(PrinterpollHost, RemoveIPChar2) {
    const std::pair<const char*, const char*> rows[] = {
        {"[fe80::1%en0]", "fe80::1%en0"},
        {"[fe80::1%en0]:9100", "fe80::1%en0"},
        {"my host", "myhost"},
        {" 10.0. 0.1 ", "10.0.0.1"},
        {"a]b[c", "a"},
        {"", ""},
    };
    for (const auto& [source, expected] : rows) {
        char target[64];
        removeIPChar2(source, target, sizeof target);
        EXPECT_STREQ(target, expected) << source;
    }
    // The size counts the terminator, so four bytes leave room for three characters: the bracket
    // is skipped, "abc" is stored and the rest is cut.
    char small[4];
    removeIPChar2("[abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

// Device URIs as CUPS holds them, to the host the network route starts from.
TEST(PrinterpollHost, RouteHostFromDeviceUri) {
    struct Row {
        const char* uri;
        const char* scheme;
        const char* host;
    };
    // Percent escapes are decoded before the clean-up: "print%20er" gains a blank that the LPD row
    // then loses, and "%25en0" ends as the zone "%en0". Text without a scheme gives two empty
    // strings.
    const Row rows[] = {
        {"socket://127.0.0.1:9100", "socket", "127.0.0.1"},
        {"socket://[fe80::1%25en0]:9100", "socket", "fe80::1%en0"},
        {"ipp://[::1]:631/printers/x", "ipp", "::1"},
        {"LPD://print%20er/q", "LPD", "printer"},  // cleaned in any case of the scheme
        {"dnssd://My%20Printer._pdl-datastream._tcp.local./?uuid=1", "dnssd",
         "My Printer._pdl-datastream._tcp.local."},  // other schemes keep the blank
        {"smb://server/share", "smb", "server"},
        {"usb://ORVAN/LX%20210SU?serial=X", "usb", "ORVAN"},
        {"no-uri-at-all", "", ""},
    };
    for (const Row& row : rows) {
        const DeviceUriParts parts = SplitDeviceUri(row.uri);
        EXPECT_EQ(parts.scheme, row.scheme) << row.uri;
        EXPECT_EQ(RouteHost(parts), row.host) << row.uri;
    }
}

TEST(PrinterpollHost, CleanUpSchemes) {
    for (const char* scheme : {"socket", "SOCKET", "Ipp", "lpd"})
        EXPECT_TRUE(SchemeNeedsHostCleanUp(scheme));
    // The scheme must match as a whole word: "sock" is too short and "ipps" too long, although
    // both resemble an accepted one.
    for (const char* scheme : {"ipps", "dnssd", "smb", "usb", "", "sock"})
        EXPECT_FALSE(SchemeNeedsHostCleanUp(scheme)) << scheme;
}

TEST(PrinterpollHost, BonjourInstanceName) {
    // The name ends at the last "._" ahead of "._tcp", so earlier dots survive:
    // "Name._sub._pdl._tcp.local" is cut before "._pdl".
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"My Printer._pdl-datastream._tcp.local.", "My Printer"},
        {"a.b._ipp._tcp.local.", "a.b"},
        {"Name._sub._pdl._tcp.local", "Name._sub"},
        {"printer.local", std::nullopt},         // no "._tcp"
        {"._pdl._tcp", std::nullopt},            // the "._" is the first character
        {"Printer_x._tcp.local", std::nullopt},  // no "._" before "._tcp"
        {"._tcp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [host, expected] : rows)
        EXPECT_EQ(BonjourInstanceName(host), expected) << host;
}

TEST(PrinterpollHost, DottedIPv4) {
    for (const char* text : {"1.2.3.4", "169.254.20.2", "255.255.255.255"})
        EXPECT_TRUE(IsDottedIPv4(text));
    for (const char* text : {"", "1.2.3", "fe80::1", "1.2.3.4 ", "My Printer", "256.1.1.1"})
        EXPECT_FALSE(IsDottedIPv4(text)) << text;
}

TEST(PrinterpollUsb, ProcessingRule) {
    struct Row {
        int state;
        std::uint8_t tonerK;
        std::uint8_t code;
        std::uint8_t expected;
    };
    // The code becomes 7 only in state 4 with a toner byte from 0x01 to 0x7F; 0x00, 0x80 and 0xFF,
    // zero or negative as a signed byte, leave it alone. Even then 197 and 255 are kept, while 0,
    // 3 and 254 are replaced.
    const Row rows[] = {
        {4, 0x50, 3, 7},     {4, 0x01, 0, 7}, {4, 0x7F, 254, 7}, {4, 0x50, 197, 197},
        {4, 0x50, 255, 255}, {4, 0x00, 3, 3}, {4, 0x80, 3, 3},   {4, 0xFF, 3, 3},
        {3, 0x50, 3, 3},     {5, 0x50, 3, 3},
    };
    for (const Row& row : rows) {
        orvan::PRINTER_STATUS status{};
        status.tonerLevelK = row.tonerK;
        status.statusCode = row.code;
        ApplyProcessingRule(status, row.state);
        EXPECT_EQ(status.statusCode, row.expected)
            << "state " << row.state << " toner " << int(row.tonerK) << " code " << int(row.code);
    }
}

TEST(PrinterpollCups, DeviceUriFromAnswer) {
    EXPECT_EQ(DeviceUriFromAnswer(nullptr), kUnsupportedUri);

    ipp_t* none = ippNew();
    ippAddString(none, IPP_TAG_PRINTER, IPP_TAG_NAME, "device-uri", nullptr, "socket://a");
    EXPECT_EQ(DeviceUriFromAnswer(none), kUnsupportedUri);  // no uri-tagged one
    ippDelete(none);

    ipp_t* answer = ippNew();
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, "x");
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "socket://first");
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_NAME, "device-uri", nullptr, "socket://second");
    EXPECT_EQ(DeviceUriFromAnswer(answer), "socket://second");  // the last value wins
    // This is 2009 characters long, so the check proves a cut only while kMaxDeviceUriLength is
    // smaller than that.
    const std::string longUri = "socket://" + std::string(2000, 'h');
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, longUri.c_str());
    EXPECT_EQ(DeviceUriFromAnswer(answer), longUri.substr(0, kMaxDeviceUriLength));
    ippDelete(answer);
}

TEST(PrinterpollStore, FetchStateError) {
    orvan::store::MemorySegments store;
    // The 0x11 fill makes untouched bytes recognisable: afterwards the status code is 255 but the
    // toner byte is still 0x11, so the slot was not overwritten as a whole.
    std::memset(&store.slot(4), 0x11, sizeof(orvan::store::StatusSlot));
    EXPECT_EQ(fetchstateerror("q", 4, store), 0);
    EXPECT_EQ(store.slot(4).status.statusCode, 255);
    EXPECT_EQ(store.slot(4).status.tonerLevelK, 0x11);
    EXPECT_EQ(store.slot(5).status.statusCode, 0);
    // The segment must be detached again before the function returns.
    EXPECT_EQ(store.attachedCount(), 0);

    testing::internal::CaptureStderr();
    store.FailGet(orvan::store::SegmentId::kStatus, EACCES);
    EXPECT_EQ(fetchstateerror("q", 6, store), -1);
    // An error of 0 clears the injected failure, so the next call gets past shmget and fails at
    // the attach.
    store.FailGet(orvan::store::SegmentId::kStatus, 0);
    store.FailAttach(orvan::store::SegmentId::kStatus, ENOMEM);
    EXPECT_EQ(fetchstateerror("q", 6, store), -1);
    store.FailAttach(orvan::store::SegmentId::kStatus, 0);
    // Both failures return -1, but just the shmget one prints a line; the capture spans both calls
    // to show that the attach failure is silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " fetchstateerror() shmget: Permission denied\n");
    EXPECT_EQ(store.slot(6).status.statusCode, 0);
    EXPECT_EQ(fetchstateerror("q", 255, store), -1);
}

}  // namespace
