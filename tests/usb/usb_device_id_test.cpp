// The usb module: usb:// URIs, GET_DEVICE_ID answers, Device ID fields and
// matching, the usblp route on a fixture sysfs tree with a fake node, and the
// libusb route on a fake bus.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/harness/harness.h"
#include "tests/usb/usb_fixture.h"
#include "usb/UsbDeviceId.h"

namespace {

using orvan::usb::DeviceIdReader;
using orvan::usb::UsbPrinterInterface;
using orvan::usb::UsbPrinterUri;

// ------------------------------------------------------------------ URIs

struct UriCase {
    // The defaults are what the parser must leave for parts a URI does not have, with -1 for no
    // interface number. A refused row needs just its first two members.
    const char* uri;
    bool ok;
    const char* make = "";
    const char* model = "";
    const char* serial = "";
    int interfaceNumber = -1;
};

TEST(UsbUri, ParsesOrRefuses) {
    // Options may come in any order, and unknown ones such as location or a bare x are ignored.
    // Escapes are decoded, so X%2FY%3BZ becomes X/Y;Z, while a plain slash after the make stays in
    // the model. Refused are a missing make or model, a broken escape, an encoded zero byte, and
    // an interface that is not a short decimal number up to 255: 256 is too large, and 0001 is
    // refused although its value is 1.
    const UriCase cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3", true, "ORVAN", "LX 210SU", "A1B2C3"},
        {"USB://ORVAN/LX%20210SU", true, "ORVAN", "LX 210SU"},
        {"Usb://ORVAN/LX%20210SU?serial=A1&interface=1", true, "ORVAN", "LX 210SU", "A1", 1},
        {"usb://ORVAN/LX%20210SU?interface=0&serial=X%2FY%3BZ", true, "ORVAN", "LX 210SU", "X/Y;Z",
         0},
        {"usb://ORVAN/LX%20210SU?location=1a00&serial=S&x", true, "ORVAN", "LX 210SU", "S"},
        {"usb://My%20Make/Model%2F2?serial=", true, "My Make", "Model/2"},
        {"usb://ORVAN/LX/210?serial=1", true, "ORVAN", "LX/210", "1"},
        {"socket://127.0.0.1:9100", false},
        {"usb:/ORVAN/LX", false},
        {"usbx://ORVAN/LX", false},
        {"usb:", false},
        {"usb://ORVAN", false},
        {"usb://ORVAN?serial=1", false},
        {"usb:///LX", false},
        {"usb://ORVAN/", false},
        {"usb://ORVAN/?serial=1", false},
        {"usb://ORVAN/LX%2", false},
        {"usb://ORVAN/LX%", false},
        {"usb://ORVAN/LX%zz", false},
        {"usb://ORVAN/LX%00", false},
        {"usb://ORVAN/LX?serial=A%00B", false},
        {"usb://ORVAN/LX?interface=256", false},
        {"usb://ORVAN/LX?interface=-1", false},
        {"usb://ORVAN/LX?interface=", false},
        {"usb://ORVAN/LX?interface=1x", false},
        {"usb://ORVAN/LX?interface=0001", false},
    };
    for (const UriCase& c : cases) {
        UsbPrinterUri uri;
        std::string reason;
        const bool ok = orvan::usb::ParseUsbPrinterUri(c.uri, &uri, &reason);
        // A wrong verdict ends the test here, since the field checks below mean something just for
        // a URI that was parsed.
        ASSERT_EQ(ok, c.ok) << c.uri;
        if (!ok) {
            // A refusal must come with a reason, as callers hand that text on.
            EXPECT_FALSE(reason.empty()) << c.uri;
            continue;
        }
        EXPECT_EQ(uri.make, c.make) << c.uri;
        EXPECT_EQ(uri.model, c.model) << c.uri;
        EXPECT_EQ(uri.serial, c.serial) << c.uri;
        EXPECT_EQ(uri.interfaceNumber, c.interfaceNumber) << c.uri;
    }
}

TEST(UsbUri, RefusesOverLongUri) {
    UsbPrinterUri uri;
    std::string reason;
    const std::string base = "usb://ORVAN/LX?serial=";
    // The base is 22 bytes long, so the filler brings the URI to exactly kMaxUriLength, the
    // longest accepted. The one extra S below puts it a byte over.
    const std::string fits = base + std::string(orvan::usb::kMaxUriLength - base.size(), 'S');
    EXPECT_TRUE(orvan::usb::ParseUsbPrinterUri(fits, &uri, &reason));
    EXPECT_FALSE(orvan::usb::ParseUsbPrinterUri(fits + "S", &uri, &reason));
}

// --------------------------------------------------------------- answers

// An answer whose length prefix says `length`, followed by `body`.
std::string Answer(unsigned length, std::string_view body) {
    // The length goes in high byte first and is written as given, even when it does not fit the
    // body: 1000 becomes 0x03 0xE8 whatever follows. That lets the tests build answers that claim
    // too much or too little.
    std::string bytes;
    bytes.push_back(static_cast<char>(length >> 8));
    bytes.push_back(static_cast<char>(length & 0xFF));
    bytes.append(body);
    return bytes;
}

// A well-formed answer carrying `text`.
std::string AnswerOf(std::string_view text) {
    // The prefix counts its own two bytes, so a text of 17 bytes is announced as 19.
    return Answer(static_cast<unsigned>(text.size() + 2), text);
}

TEST(DeviceIdAnswer, LengthPrefixBoundsTheText) {
    const std::string body = "MFG:ORVAN;MDL:LX;";  // 17 bytes
    // The text ends at the claimed length, at the end of the received bytes or at the first zero
    // byte, whichever comes first. A claim of 12 leaves 10 bytes, which is "MFG:ORVAN;". Claims
    // below 2 cannot even cover the prefix and are refused. The bytes 0x13 0x00, read high byte
    // first, claim 4864, which is cut to what was received and so still gives the whole body.
    const struct {
        const char* name;
        std::string answer;
        std::optional<std::string> text;  // nullopt: refused
    } cases[] = {
        {"nothing received", "", std::nullopt},
        {"one byte", std::string(1, '\0'), std::nullopt},
        {"prefix only", Answer(2, ""), std::nullopt},
        {"length 0", Answer(0, body), std::nullopt},
        {"length 1", Answer(1, body), std::nullopt},
        {"exact", Answer(19, body), body},
        {"shorter than received: rest dropped", Answer(12, body), "MFG:ORVAN;"},
        {"longer than received: cut to received", Answer(1000, body), body},
        {"maximum length claimed", Answer(0xFFFF, body), body},
        {"little-endian length", std::string("\x13\x00", 2) + body, body},
        {"zero byte inside", Answer(19, std::string("MFG:OR\0VAN;MDL:LX;", 18)), "MFG:OR"},
        {"zero byte first", Answer(19, std::string(17, '\0')), std::nullopt},
    };
    for (const auto& c : cases) {
        // The old content shows that a refused answer empties the output instead of leaving it
        // alone.
        std::string text = "stale";
        const bool ok = orvan::usb::DeviceIdFromAnswer(
            reinterpret_cast<const unsigned char*>(c.answer.data()), c.answer.size(), &text);
        EXPECT_EQ(ok, c.text.has_value()) << c.name;
        EXPECT_EQ(text, c.text.value_or("")) << c.name;
    }
}

TEST(DeviceIdAnswer, EveryPrefixOfAnAnswerIsHandled) {
    // The text has 36 bytes but the prefix claims 38, so at each size the received bytes set the
    // limit. Sizes 0 to 2 hold no text and are refused; size 3 gives "M".
    const std::string answer = Answer(40, "MFG:ORVAN;MDL:LX 210SU;STS:AAAABBBB;");
    for (std::size_t size = 0; size <= answer.size(); ++size) {
        // The vector is made anew for each size, so a read past the received part leaves the
        // allocation instead of landing in the rest of the answer.
        std::vector<unsigned char> copy(
            answer.begin(),
            answer.begin() + static_cast<std::ptrdiff_t>(size));  // exact size for ASan
        std::string text;
        const bool ok = orvan::usb::DeviceIdFromAnswer(copy.data(), copy.size(), &text);
        EXPECT_EQ(ok, size > 2) << size;
        EXPECT_EQ(text, answer.substr(2, size > 2 ? size - 2 : 0)) << size;
    }
}

// ----------------------------------------------------- fields and matching

TEST(DeviceIdFields, FindsFirstFieldByKey) {
    // Keys match in any case and blanks around key and value are dropped. A value runs to the next
    // semicolon, so STS keeps its inner colon, and the first of two MDL fields counts. MF must not
    // match MFG. An empty field and a missing one both give an empty string.
    const std::string id = "MFG:ORVAN; mdl : LX 210SU ;CMD:PCL,PJL;SN:;SERN:A1;STS:AB:CD;MDL:Other";
    const std::pair<const char*, const char*> rows[] = {
        {"MFG", "ORVAN"}, {"mfg", "ORVAN"}, {"MDL", "LX 210SU"}, {"CMD", "PCL,PJL"}, {"SN", ""},
        {"SERN", "A1"},   {"STS", "AB:CD"}, {"DES", ""},         {"MF", ""},
    };
    for (const auto& [key, value] : rows) {
        EXPECT_EQ(orvan::usb::DeviceIdField(id, key), value) << key;
    }
    EXPECT_EQ(orvan::usb::DeviceIdField("", "MFG"), "");
    EXPECT_EQ(orvan::usb::DeviceIdField("no fields at all", "MFG"), "");
}

TEST(DeviceIdFields, MatchesPrinterAgainstUri) {
    constexpr char kId[] = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;SN:DEVSN;STS:AAAA;";
    // Make and model compare without regard to case, a serial exactly. The URI's serial may equal
    // either the USB serial or the SN field. A model that starts with the make matches with or
    // without it if a blank separates the two: "ORVAN LX 210SU" fits the model LX 210SU, but
    // "ORVANLX" does not fit LX. A Device ID without make or model matches nothing.
    const struct {
        const char* name;
        const char* uri;
        const char* deviceId;
        const char* usbSerial;
        int interfaceNumber;
        bool matches;
    } cases[] = {
        {"make and model", "usb://ORVAN/LX%20210SU", kId, "", 0, true},
        {"case of make and model", "usb://orvan/lx%20210su", kId, "", 0, true},
        {"USB serial", "usb://ORVAN/LX%20210SU?serial=A1B2", kId, "A1B2", 0, true},
        {"serial field of the Device ID", "usb://ORVAN/LX%20210SU?serial=DEVSN", kId, "A1B2", 0,
         true},
        {"serial differs", "usb://ORVAN/LX%20210SU?serial=A1B3", kId, "A1B2", 0, false},
        {"serial differs in case", "usb://ORVAN/LX%20210SU?serial=a1b2", kId, "A1B2", 0, false},
        {"interface", "usb://ORVAN/LX%20210SU?interface=1", kId, "", 1, true},
        {"interface differs", "usb://ORVAN/LX%20210SU?interface=1", kId, "", 0, false},
        {"other make", "usb://ACME/LX%20210SU", kId, "", 0, false},
        {"other model", "usb://ORVAN/LX%20211SU", kId, "", 0, false},
        {"model a prefix of MDL", "usb://ORVAN/LX", kId, "", 0, false},
        {"long key names", "usb://ORVAN/LX%20210SU", "MANUFACTURER:ORVAN;MODEL:LX 210SU;", "", 0,
         true},
        {"MDL carries the make", "usb://ORVAN/LX%20210SU", "MFG:ORVAN;MDL:ORVAN LX 210SU;", "", 0,
         true},
        {"MDL carries the make, URI too", "usb://ORVAN/ORVAN%20LX%20210SU",
         "MFG:ORVAN;MDL:ORVAN LX 210SU;", "", 0, true},
        {"make glued to MDL", "usb://ORVAN/LX", "MFG:ORVAN;MDL:ORVANLX;", "", 0, false},
        {"no MFG", "usb://ORVAN/LX%20210SU", "MDL:LX 210SU;", "", 0, false},
        {"no MDL", "usb://ORVAN/LX%20210SU", "MFG:ORVAN;", "", 0, false},
        {"empty Device ID", "usb://ORVAN/LX%20210SU", "", "", 0, false},
    };
    for (const auto& c : cases) {
        UsbPrinterUri uri;
        ASSERT_TRUE(orvan::usb::ParseUsbPrinterUri(c.uri, &uri, nullptr)) << c.name;
        EXPECT_EQ(orvan::usb::PrinterMatchesUri(uri, {c.deviceId, c.usbSerial, c.interfaceNumber}),
                  c.matches)
            << c.name;
    }
}

TEST(DeviceIdFields, StatusFieldMovesLast) {
    // An STS field that has others after it moves to the end, and a missing final semicolon is
    // added before it. When just blanks, semicolons or line ends follow, the text stays as it is,
    // byte for byte. The key must be in capitals here, unlike in DeviceIdField, and must start a
    // field: "see STS" inside DES does not count.
    const std::pair<const char*, const char*> rows[] = {
        {"MFG:ORVAN;STS:QUJD;MDL:LX;", "MFG:ORVAN;MDL:LX;STS:QUJD;"},
        {"STS:QUJD;MFG:ORVAN;MDL:LX", "MFG:ORVAN;MDL:LX;STS:QUJD;"},
        {"MFG:ORVAN; STS:QUJD;MDL:LX;", "MFG:ORVAN; MDL:LX;STS:QUJD;"},
        {"MFG:ORVAN;STS:QUJD;", "MFG:ORVAN;STS:QUJD;"},
        {"MFG:ORVAN;STS:QUJD", "MFG:ORVAN;STS:QUJD"},
        {"MFG:ORVAN;STS:QUJD; ;\r\n", "MFG:ORVAN;STS:QUJD; ;\r\n"},
        {"MFG:ORVAN;MDL:LX;", "MFG:ORVAN;MDL:LX;"},
        {"DES:see STS:QUJD;MDL:LX;", "DES:see STS:QUJD;MDL:LX;"},  // not a field of its own
        {"MFG:ORVAN;sts:QUJD;MDL:LX;", "MFG:ORVAN;sts:QUJD;MDL:LX;"},
        {"STS:A;STS:B;MDL:LX;", "STS:B;MDL:LX;STS:A;"},  // the first one, as decoders take it
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(orvan::usb::StatusFieldLast(in), out) << in;
}

// ----------------------------------------------------------- usblp route

constexpr char kOtherId[] = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:OTHER;";
// The printers differ in their STS text, so an expected ID also tells which printer was read.
constexpr char kTargetId[] = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:TARGET;";
constexpr char kTwin2Id[] = "MFG:ORVAN;MDL:LX 210SU;STS:TWIN2;";
constexpr char kTwin10Id[] = "MFG:ORVAN;MDL:LX 210SU;STS:TWIN10;";
// Shares its serial, A1B2C3, with the target printer, so the make has to decide between them.
constexpr char kAcmeId[] = "MFG:ACME;MDL:LX 210SU;SN:A1B2C3;STS:ACME;";

// A usblp node that answers from a table (path -> answer); others fail.
class FakeUsblpNode final : public orvan::usb::UsblpNode {
public:
    // The path is noted before the lookup, so asked lists failed requests as well. An unknown path
    // gives -1, and an answer longer than the buffer is cut to its size.
    long ReadDeviceId(const std::string& nodePath, unsigned char* answer,
                      std::size_t size) override {
        asked.push_back(nodePath);
        std::fill(answer, answer + size, 0);
        const auto found = answers.find(nodePath);
        if (found == answers.end()) return -1;
        const std::size_t n = std::min(size, found->second.size());
        std::copy_n(found->second.begin(), n, answer);
        return static_cast<long>(n);
    }
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
};

class UsblpRoute : public testing::Test {
protected:
    // The entries are out of number order on purpose of the lookup: lp10 stands before lp2, both
    // with the serial TWIN. The target lp1 has interface number 1 and a line end after its text,
    // which the expected ID lacks.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(usbfixture::BuildUsblpTree(
            sysfs_.path(),
            {{"lp0", "1-1", kOtherId, "OTHER1", 0},
             {"lp10", "1-4", kTwin10Id, "TWIN", 0},
             {"lp2", "1-2", kTwin2Id, "TWIN", 0},
             {"lp3", "1-5", kAcmeId, "A1B2C3", 0},
             {"lp1", "1-3.1", std::string(kTargetId) + "\n", "A1B2C3", 1}},
            &error))
            << error;
    }

    // The Device ID for `uri` through the usblp route only.
    std::optional<std::string> Read(const char* uriText) {
        UsbPrinterUri uri;
        EXPECT_TRUE(orvan::usb::ParseUsbPrinterUri(uriText, &uri, nullptr)) << uriText;
        // The null opener leaves this reader without a libusb route, and each call gets a new
        // reader on the shared node.
        DeviceIdReader reader(sysfs_.path(), "/fakedev", node_, nullptr);
        std::string id;
        if (!reader.ReadThroughUsblp(uri, &id)) {
            // A read that finds nothing must not leave part of an ID behind.
            EXPECT_EQ(id, "");
            return std::nullopt;
        }
        return id;
    }

    harness::TempDir sysfs_;
    FakeUsblpNode node_;
};

TEST_F(UsblpRoute, PicksMatchingPrinterInNumberOrder) {
    // Printers are matched on the text in sysfs before a node is opened, so the nodes of other
    // printers are not asked, and none is asked when nothing matches. For the serial TWIN the
    // order is by number: lp2 comes before lp10, although as text "lp10" sorts first. With
    // interface=0 the target is ruled out, because its number is 1.
    const struct {
        const char* uri;
        std::optional<std::string> deviceId;
        std::vector<std::string> nodesAsked;
    } cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3", kTargetId, {"/fakedev/usb/lp1"}},
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3&interface=1", kTargetId, {"/fakedev/usb/lp1"}},
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3&interface=0", std::nullopt, {}},
        {"usb://ORVAN/LX%20210SU", kOtherId, {"/fakedev/usb/lp0"}},
        {"usb://ORVAN/LX%20210SU?serial=TWIN", kTwin2Id, {"/fakedev/usb/lp2"}},
        {"usb://ACME/LX%20210SU?serial=A1B2C3", kAcmeId, {"/fakedev/usb/lp3"}},
        {"usb://ORVAN/LX%20210SU?serial=NOSUCH", std::nullopt, {}},
        {"usb://ORVAN/LX%20999?serial=A1B2C3", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The node outlives the loop step, so the list must be emptied or it would still hold the
        // paths of earlier rows.
        node_.asked.clear();
        EXPECT_EQ(Read(c.uri), c.deviceId) << c.uri;  // node fails: usblp's cached text
        EXPECT_EQ(node_.asked, c.nodesAsked) << c.uri;
    }
}

TEST_F(UsblpRoute, FreshAnswerFromNodeWinsOverCachedText) {
    // This answer has no MDL field and would not match the URI itself. It is still taken, because
    // the match was made on the cached text. The bytes after the announced length are dropped.
    node_.answers["/fakedev/usb/lp1"] = AnswerOf("MFG:ORVAN;STS:FRESH;") + "garbage";
    EXPECT_EQ(Read("usb://ORVAN/LX%20210SU?serial=A1B2C3"), "MFG:ORVAN;STS:FRESH;");
    // An answer without text falls back to the cached one.
    node_.answers["/fakedev/usb/lp1"] = Answer(2, "");
    EXPECT_EQ(Read("usb://ORVAN/LX%20210SU?serial=A1B2C3"), kTargetId);
}

TEST(UsblpRouteTree, MissingOrBrokenTreeFindsNothing) {
    harness::TempDir root;
    FakeUsblpNode node;
    UsbPrinterUri uri;
    ASSERT_TRUE(orvan::usb::ParseUsbPrinterUri("usb://ORVAN/LX%20210SU", &uri, nullptr));
    std::string id;
    // No class/usbmisc at all.
    EXPECT_FALSE(DeviceIdReader(root.path(), "/dev", node, nullptr).ReadThroughUsblp(uri, &id));
    // Entries that are not usblp names, or have no readable Device ID, are passed over.
    std::string error;
    // lpx has no number, lp0001 is not accepted as one, and lp3 has a good name but an empty
    // Device ID. The first two carry an ID that would match, so they must fail on their names.
    ASSERT_TRUE(usbfixture::BuildUsblpTree(root.path(),
                                           {{"lpx", "1-1", kTargetId, "", 0},
                                            {"lp0001", "1-2", kTargetId, "", 0},
                                            {"lp3", "1-3", "", "", 0}},
                                           &error))
        << error;
    // A plain file stands where a directory is expected; the search has to go on past it without
    // an error.
    root.Write("class/usbmisc/lp4", "not a directory");
    EXPECT_FALSE(DeviceIdReader(root.path(), "/dev", node, nullptr).ReadThroughUsblp(uri, &id));
    EXPECT_EQ(id, "");
    // With no entry matched, no node may have been opened.
    EXPECT_TRUE(node.asked.empty());
}

TEST(UsblpRouteTree, OverLongCachedTextIsBounded) {
    harness::TempDir root;
    FakeUsblpNode node;
    std::string error;
    // The real fields stand at the start, so the printer still matches after the cut. The node has
    // no answer, so the result is the cached text, ended at 4096 bytes.
    const std::string huge = std::string(kTargetId) + std::string(100000, 'x');
    ASSERT_TRUE(usbfixture::BuildUsblpTree(root.path(), {{"lp0", "1-1", huge, "", 0}}, &error));
    UsbPrinterUri uri;
    ASSERT_TRUE(orvan::usb::ParseUsbPrinterUri("usb://ORVAN/LX%20210SU", &uri, nullptr));
    std::string id;
    ASSERT_TRUE(DeviceIdReader(root.path(), "/dev", node, nullptr).ReadThroughUsblp(uri, &id));
    EXPECT_EQ(id, huge.substr(0, 4096));
}

// ---------------------------------------------------------- libusb route

// A bus of printer interfaces with canned answers (nullopt: the request
// fails; busy: another program holds the interface).
class FakeBus final : public orvan::usb::UsbPrinterBus {
public:
    // The device number inside interface must equal the printer's position in the list, because
    // RequestDeviceId uses it as an index.
    struct Printer {
        UsbPrinterInterface interface;
        std::optional<std::string> answer;
        bool busy = false;
    };
    explicit FakeBus(std::vector<Printer> printers) : printers_(std::move(printers)) {}

    // Keeps the order of the list, which is the order the reader is expected to ask in.
    std::vector<UsbPrinterInterface> ListPrinterInterfaces() override {
        std::vector<UsbPrinterInterface> list;
        for (const Printer& p : printers_) list.push_back(p.interface);
        return list;
    }
    // Notes the device first, so failed and busy requests are seen too. Busy is looked at before
    // the canned answer and has a return value of its own, apart from the -1 of a plain failure.
    // The two EXPECT lines hold the reader to its fixed buffer size and time limit.
    long RequestDeviceId(const UsbPrinterInterface& printer, unsigned char* answer,
                         std::size_t size, unsigned timeoutMs) override {
        requested.push_back(printer.device);
        EXPECT_EQ(size, orvan::usb::kMaxAnswerSize);
        EXPECT_EQ(timeoutMs, orvan::usb::kTransferTimeoutMs);
        // at() throws for a device number outside the list, so a badly numbered table does not
        // read foreign memory.
        if (printers_.at(printer.device).busy) return orvan::usb::kRequestBusy;
        const auto& canned = printers_.at(printer.device).answer;
        if (!canned) return -1;
        const std::size_t n = std::min(size, canned->size());
        std::copy_n(canned->begin(), n, answer);
        return static_cast<long>(n);
    }
    std::vector<std::size_t> requested;

private:
    std::vector<Printer> printers_;
};

// The first three printers have the wanted serial but give no usable ID: one request fails, one
// answer is shorter than its prefix, one has no fields. The reader must go on past them. The last
// claims 8998 bytes of text but sends 41, so its ID ends where the data ends.
std::vector<FakeBus::Printer> BusPrinters() {
    const std::string target = "MFG:ORVAN;MDL:LX 210SU;STS:TARGET;";
    return {
        {{0, "A1B2C3", 0, 0, 0}, std::nullopt},                               // busy
        {{1, "A1B2C3", 0, 0, 0}, std::string(1, '\x05')},                     // one byte of garbage
        {{2, "A1B2C3", 0, 0, 0}, Answer(0xFFFF, std::string(5000, '\xff'))},  // no fields
        {{3, "OTHER", 0, 0, 0}, Answer(40, "MFG:ORVAN;MDL:LX 210SU;STS:OTHER;")},
        {{4, "A1B2C3", 0, 1, 0}, AnswerOf(target) + "junk"},
        {{5, "A1B2C3", 1, 2, 1}, Answer(9000, target + ";SECOND")},  // claims more than sent
    };
}

TEST(LibusbRoute, FirstMatchingInterfaceAnswers) {
    // Device 3 is asked although its USB serial is OTHER, since the wanted serial could still be
    // in the SN field of its Device ID. Asking stops at the first match: the first row ends at
    // device 4, while interface=2 goes on to device 5. When nothing matches, all six are asked.
    const struct {
        const char* uri;
        std::optional<std::string> deviceId;
        std::vector<std::size_t> requested;
    } cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3",
         "MFG:ORVAN;MDL:LX 210SU;STS:TARGET;",
         {0, 1, 2, 3, 4}},
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3&interface=2",
         "MFG:ORVAN;MDL:LX 210SU;STS:TARGET;;SECOND",
         {0, 1, 2, 3, 4, 5}},
        {"usb://ORVAN/LX%20210SU", "MFG:ORVAN;MDL:LX 210SU;STS:OTHER;", {0, 1, 2, 3}},
        {"usb://ORVAN/LX%20210SU?serial=NONE", std::nullopt, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        FakeBus bus(BusPrinters());
        UsbPrinterUri uri;
        ASSERT_TRUE(orvan::usb::ParseUsbPrinterUri(c.uri, &uri, nullptr));
        std::string id = "stale";
        EXPECT_EQ(DeviceIdReader::ReadThroughBus(uri, bus, &id), c.deviceId.has_value()) << c.uri;
        EXPECT_EQ(id, c.deviceId.value_or("")) << c.uri;
        EXPECT_EQ(bus.requested, c.requested) << c.uri;
    }
}

// When no interface gives the URI's printer, the read tells whether one that
// another program holds could be it: its serial and number do not differ.
TEST(LibusbRoute, BusyInterfaceThatMayBeThePrinter) {
    // The held printer gives no Device ID, so just its serial and interface number can speak
    // against it. The third printer fails without being busy and must not count as held.
    const std::vector<FakeBus::Printer> printers = {
        {{0, "HELD", 0, 0, 0}, std::nullopt, true},
        {{1, "FREE", 0, 1, 0}, AnswerOf("MFG:ORVAN;MDL:LX 210SU;STS:FREE;")},
        {{2, "FAILS", 0, 0, 0}, std::nullopt},
    };
    // The row serial=HELD&interface=1 is not busy, because the held interface has number 0. Once a
    // printer is found, busy is false even though another one is held.
    const struct {
        const char* uri;
        bool found;
        bool busy;
    } cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=HELD", false, true},
        {"usb://ORVAN/LX%20210SU?serial=HELD&interface=0", false, true},
        {"usb://ORVAN/LX%20210SU?serial=HELD&interface=1", false, false},
        {"usb://ORVAN/LX%20210SU?serial=FREE", true, false},
        {"usb://ORVAN/LX%20210SU?serial=FAILS", false, false},
        {"usb://ORVAN/LX%20210SU?serial=GONE", false, false},
        {"usb://ORVAN/LX%20210SU", true, false},  // the free one is it
        {"usb://ORVAN/LX%20211w", false, true},   // no serial: the held one may be it
        {"usb://ORVAN/LX%20211w?interface=1", false, false},
    };
    for (const auto& c : cases) {
        FakeBus bus(printers);
        UsbPrinterUri uri;
        ASSERT_TRUE(orvan::usb::ParseUsbPrinterUri(c.uri, &uri, nullptr));
        std::string id;
        // Starts as the opposite of the expected value, so the check fails if the reader leaves
        // the flag unwritten.
        bool busy = !c.busy;
        EXPECT_EQ(DeviceIdReader::ReadThroughBus(uri, bus, &id, &busy), c.found) << c.uri;
        EXPECT_EQ(busy, c.busy) << c.uri;
    }
}

TEST(LibusbRoute, GetDeviceIdSetupFields) {
    const struct {
        int configIndex, interfaceNumber, altSetting;
        // The index holds the interface number in its high byte and the alternate setting in its
        // low byte: 2 and 3 give 0x0203, 255 and 255 give 0xFFFF. The value is the configuration
        // index. Request type and request are the same for each row.
        unsigned short value, index;
    } rows[] = {{0, 0, 0, 0x0000, 0x0000}, {1, 2, 3, 0x0001, 0x0203}, {0, 255, 255, 0, 0xFFFF}};
    for (const auto& row : rows) {
        const auto setup = orvan::usb::GetDeviceIdSetup(
            {0, "", row.configIndex, row.interfaceNumber, row.altSetting});
        EXPECT_EQ(setup.requestType, 0xA1);
        EXPECT_EQ(setup.request, 0);
        EXPECT_EQ(setup.value, row.value);
        EXPECT_EQ(setup.index, row.index);
    }
}

// ------------------------------------------------------- route order

std::vector<FakeBus::Printer> g_busPrinters;
// The openers take no arguments, so a test gives them their printers and reads their call count
// through these globals. The count must go back to 0 before each case.
int g_busOpened = 0;

// The bus gets a copy of the list, so g_busPrinters has to be filled before the reader opens it.
std::unique_ptr<orvan::usb::UsbPrinterBus> OpenFakeBus() {
    ++g_busOpened;
    return std::make_unique<FakeBus>(g_busPrinters);
}
// Counts the call as well, which tells a bus that could not be opened from one that was never
// tried.
std::unique_ptr<orvan::usb::UsbPrinterBus> OpenNoBus() {
    ++g_busOpened;
    return nullptr;
}

TEST_F(UsblpRoute, ReaderTriesUsblpThenLibusb) {
    // Neither serial is in the sysfs tree, so these two can be reached through the bus alone. The
    // second puts STS first and has no final semicolon; Read is expected to return it with STS
    // moved last and the semicolon added.
    g_busPrinters = {{{0, "BUSONLY", 0, 0, 0}, AnswerOf("MFG:ORVAN;MDL:LX 210SU;STS:BUS;")},
                     {{1, "STSFIRST", 0, 0, 0}, AnswerOf("STS:FIRST;MFG:ORVAN;MDL:LX 210SU")}};
    // The bus stays closed when usblp has the printer, when there is no opener and when the URI is
    // refused. In the other rows it is opened once, whether or not the printer is then found.
    const struct {
        const char* uri;
        orvan::usb::BusOpener opener;
        std::optional<std::string> deviceId;
        int busOpened;
    } cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3", OpenFakeBus, kTargetId, 0},
        {"usb://ORVAN/LX%20210SU?serial=STSFIRST", OpenFakeBus, "MFG:ORVAN;MDL:LX 210SU;STS:FIRST;",
         1},
        {"usb://ORVAN/LX%20210SU?serial=BUSONLY", OpenFakeBus, "MFG:ORVAN;MDL:LX 210SU;STS:BUS;",
         1},
        {"usb://ORVAN/LX%20210SU?serial=NONE", OpenFakeBus, std::nullopt, 1},
        {"usb://ORVAN/LX%20210SU?serial=BUSONLY", OpenNoBus, std::nullopt, 1},
        {"usb://ORVAN/LX%20210SU?serial=BUSONLY", nullptr, std::nullopt, 0},
        {"socket://127.0.0.1", OpenFakeBus, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        g_busOpened = 0;
        DeviceIdReader reader(sysfs_.path(), "/fakedev", node_, c.opener);
        std::string id = "stale", reason;
        EXPECT_EQ(reader.Read(c.uri, &id, &reason), c.deviceId.has_value()) << c.uri;
        EXPECT_EQ(id, c.deviceId.value_or("")) << c.uri;
        // A reason is present exactly when the read fails.
        EXPECT_EQ(reason.empty(), c.deviceId.has_value()) << c.uri;
        EXPECT_EQ(g_busOpened, c.busOpened) << c.uri;
    }
}

// The reader says why it found nothing: a printer held by another program
// (CUPS's usb backend detaches usblp and claims the interface for a job) is
// told apart from one that is not there.
TEST_F(UsblpRoute, ReaderTellsAPrinterInUseFromAMissingOne) {
    using orvan::usb::ReadFailure;
    // Both printers give no answer, but just the first reports busy; the two must lead to
    // different failures.
    g_busPrinters = {{{0, "HELD", 0, 0, 0}, std::nullopt, true},
                     {{1, "FAILS", 0, 0, 0}, std::nullopt}};
    // HELD with OpenNoBus counts as missing, since without a bus nothing can report that the
    // interface is held.
    const struct {
        const char* uri;
        orvan::usb::BusOpener opener;
        ReadFailure failure;
        const char* reason;
    } cases[] = {
        {"usb://ORVAN/LX%20210SU?serial=A1B2C3", OpenFakeBus, ReadFailure::kNone, ""},
        {"usb://ORVAN/LX%20210SU?serial=HELD", OpenFakeBus, ReadFailure::kPrinterBusy,
         "the USB printer is in use by another program"},
        {"usb://ORVAN/LX%20210SU?serial=FAILS", OpenFakeBus, ReadFailure::kNoPrinter,
         "no such USB printer"},
        {"usb://ORVAN/LX%20210SU?serial=GONE", OpenFakeBus, ReadFailure::kNoPrinter,
         "no such USB printer"},
        {"usb://ORVAN/LX%20210SU?serial=HELD", OpenNoBus, ReadFailure::kNoPrinter,
         "no such USB printer"},
        {"socket://127.0.0.1", OpenFakeBus, ReadFailure::kBadUri, "not a usb:// device URI"},
    };
    for (const auto& c : cases) {
        DeviceIdReader reader(sysfs_.path(), "/fakedev", node_, c.opener);
        std::string id = "stale", reason;
        // The start value is a failure, so a successful read must write kNone itself.
        ReadFailure failure = ReadFailure::kBadUri;
        EXPECT_EQ(reader.Read(c.uri, &id, &reason, &failure), c.failure == ReadFailure::kNone)
            << c.uri;
        EXPECT_EQ(failure, c.failure) << c.uri;
        EXPECT_EQ(reason, c.reason) << c.uri;
        EXPECT_EQ(id.empty(), c.failure != ReadFailure::kNone) << c.uri;
    }
}

}  // namespace
