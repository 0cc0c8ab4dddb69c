// The backend's device listing without a network: which printers count as
// supported, the device-list line cupsd parses, the device URIs CUPS's own
// usb and dnssd backends give, snmp.conf, the usblp printers of a sysfs
// fixture, and the Bonjour announcement CUPS's dnssd backend would list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backend/BonjourBrowse.h"
#include "backend/DeviceDiscovery.h"
#include "backend/DeviceListing.h"
#include "backend/SnmpConf.h"
#include "tests/harness/harness.h"
#include "tests/usb/usb_fixture.h"

namespace {

using namespace orvan::backend;

// Each row pairs a raw device ID with the name and the rebuilt ID expected from it. The rebuilt ID
// keeps a fixed order, MFG, MDL, then CMD, whatever the input order, and drops other keys such as
// STS. A maker name repeated at the front of the model is removed from MDL but appears once in
// makeAndModel, so "ORVAN LX 211w" gives MDL:LX 211w. Keys may be spelled out, in lower case and
// surrounded by spaces; the maker must match as a whole, so ORVANX is refused.
TEST(RecogniseDeviceId, SupportedModelsOnly) {
    struct Case {
        std::string deviceId;
        const char* makeAndModel;  // nullptr: not offered
        const char* listedId;
    } const cases[] = {
        {"MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:UAAA;", "ORVAN LX 210SU",
         "MFG:ORVAN;MDL:LX 210SU;CMD:PCL;"},
        {"MFG:ORVAN;MDL:ORVAN LX 211w;", "ORVAN LX 211w", "MFG:ORVAN;MDL:LX 211w;"},
        {"manufacturer: orvan ; model: LX 210;", "ORVAN LX 210", "MFG:ORVAN;MDL:LX 210;"},
        {"MFG:ORVAN;MDL:LX 210SUw;COMMAND SET:PCL,PJL;", "ORVAN LX 210SUw",
         "MFG:ORVAN;MDL:LX 210SUw;CMD:PCL,PJL;"},
        // A command set that would break the device ID is left out.
        {"MFG:ORVAN;MDL:LX 210w;CMD:A\"B;", "ORVAN LX 210w", "MFG:ORVAN;MDL:LX 210w;"},
        // The model must be one of the supported products exactly.
        {"MFG:ORVAN;MDL:LX 210su;", nullptr, nullptr},
        {"MFG:ORVAN;MDL:LX 212;", nullptr, nullptr},
        {"MFG:ORVAN;MDL:;", nullptr, nullptr},
        {"MFG:ORVAN;", nullptr, nullptr},
        {"MFG:Other;MDL:LX 210SU;", nullptr, nullptr},
        {"MFG:ORVANX;MDL:LX 210SU;", nullptr, nullptr},
        {"MDL:ORVAN LX 210SU;", nullptr, nullptr},
        {"", nullptr, nullptr},
        {std::string(5000, ';'), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto model = RecogniseDeviceId(c.deviceId);
        // Rows without an expected name must yield no model; the continue keeps the comparisons
        // below from dereferencing an empty result.
        if (c.makeAndModel == nullptr) {
            EXPECT_FALSE(model) << c.deviceId;
            continue;
        }
        // ASSERT rather than EXPECT, since the next lines dereference the model. A failure here
        // ends the test, so the rows after it are not tried.
        ASSERT_TRUE(model) << c.deviceId;
        EXPECT_EQ(model->makeAndModel, c.makeAndModel) << c.deviceId;
        EXPECT_EQ(model->deviceId, c.listedId) << c.deviceId;
    }
}

// The product key wraps the name in parentheses, and ty may add a version after a comma; both are
// stripped before the name is matched, so "ORVAN LX 211SUw, 1.2.3" gives "ORVAN LX 211SUw". The
// maker's name alone is not enough to be recognised.
TEST(RecogniseProduct, BonjourProductAndTy) {
    EXPECT_EQ(RecogniseProduct("(ORVAN LX 210SU)")->makeAndModel, "ORVAN LX 210SU");
    EXPECT_EQ(RecogniseProduct("ORVAN LX 211SUw, 1.2.3")->makeAndModel, "ORVAN LX 211SUw");
    EXPECT_FALSE(RecogniseProduct("(Other Laser 5)"));
    EXPECT_FALSE(RecogniseProduct("ORVAN"));
    EXPECT_FALSE(RecogniseProduct(""));
}

// The class and URI stand bare, and the other four fields are quoted. Inside quotes, a double
// quote or backslash gets a backslash before it. A tab or newline becomes a question mark, because
// a raw newline would split one device over two lines: "Room\t1\n" is written as "Room?1?".
TEST(DeviceListLine, QuotesAndBoundsEveryField) {
    // The initialiser follows the order in which the fields are printed: class, URI, make and
    // model, info, device ID, and last the text that an announcement's note fills.
    ListedDevice device{"network",
                        "orvan:/socket://192.0.2.7:9100",
                        "ORVAN LX 210SU",
                        "Office \"North\" \\ 2",
                        "MFG:ORVAN;MDL:LX 210SU;",
                        "Room\t1\n"};
    EXPECT_EQ(DeviceListLine(device),
              "network orvan:/socket://192.0.2.7:9100 \"ORVAN LX 210SU\" "
              "\"Office \\\"North\\\" \\\\ 2\" \"MFG:ORVAN;MDL:LX 210SU;\" \"Room?1?\"\n");
    // An info text is cut to what cupsd keeps, never inside a character.
    device.info = std::string(126, 'a') + "\xc3\xa9" + "bbb";
    // The two-byte character occupies bytes 127 and 128. The closing quote is expected straight
    // after the 126th letter, so the character is dropped whole instead of leaving its first byte
    // as broken UTF-8.
    const std::string line = DeviceListLine(device);
    EXPECT_NE(line.find("\"" + std::string(126, 'a') + "\" "), std::string::npos) << line;
    // The byte ff can't occur in UTF-8. It is replaced by U+FFFD, which is the three bytes ef bf
    // bd, and the text around it stays.
    device.info = "bad \xff byte";
    EXPECT_NE(DeviceListLine(device).find("\"bad \xef\xbf\xbd byte\""), std::string::npos);
}

// The maker becomes the host and the model the path, with spaces as %20 and a repeated maker name
// dropped. The serial comes from the separate argument alone: the SN key in the third row does not
// reach the URI. MANUFACTURER and MODEL are understood too, and the later MFG:x does not replace
// the maker. Without a model the result is an empty string.
TEST(UsbDeviceUri, AsCupsUsbBackendBuildsIt) {
    struct Case {
        const char* deviceId;
        const char* serial;
        // Zero adds nothing to the URI. Other values add an interface option, joined by & after a
        // serial and by ? when there is none.
        int interfaceIndex;
        const char* uri;
    } const cases[] = {
        {"MFG:ORVAN;MDL:LX 210SU;", "A1B2C3", 0, "usb://ORVAN/LX%20210SU?serial=A1B2C3"},
        {"MFG:ORVAN;MDL:ORVAN LX 210SU;", "A1B2C3", 0, "usb://ORVAN/LX%20210SU?serial=A1B2C3"},
        {"MFG:ORVAN;MDL:LX 211w;SN:IGNORED;", "", 0, "usb://ORVAN/LX%20211w"},
        {"MFG:ORVAN;MDL:LX 211w;", "", 1, "usb://ORVAN/LX%20211w?interface=1"},
        {"MFG:ORVAN;MDL:LX 211w;", "S 1", 2, "usb://ORVAN/LX%20211w?serial=S%201&interface=2"},
        {"MANUFACTURER:ORVAN;MODEL:LX 210;MFG:x;", "Q", 0, "usb://ORVAN/LX%20210?serial=Q"},
        {"MFG:ORVAN;", "A", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbDeviceUri(c.deviceId, c.serial, c.interfaceIndex), c.uri) << c.deviceId;
}

TEST(DnssdDeviceUri, AsCupsDnssdBackendBuildsIt) {
    // The instance name is percent-encoded, while the service type and domain follow it as they
    // are. An empty UUID leaves out the whole query.
    EXPECT_EQ(DnssdDeviceUri("ORVAN Office", "_pdl-datastream._tcp", "local", "", false),
              "dnssd://ORVAN%20Office._pdl-datastream._tcp.local/");
    EXPECT_EQ(DnssdDeviceUri("LX", "_ipp._tcp", "local", "0d1e-2f", false),
              "dnssd://LX._ipp._tcp.local/?uuid=0d1e-2f");
    // The last argument changes only the path, from / to /cups; the UUID still follows as the
    // query.
    EXPECT_EQ(DnssdDeviceUri("LX", "_ipp._tcp", "local", "0d1e", true),
              "dnssd://LX._ipp._tcp.local/cups?uuid=0d1e");
    // A name too long for the URI gives an empty string, not a shortened URI that would name
    // another service.
    EXPECT_EQ(DnssdDeviceUri(std::string(2000, 'x'), "_ipp._tcp", "local", "", false), "");
}

TEST(SocketDeviceUri, BracketsIPv6) {
    EXPECT_EQ(SocketDeviceUri("192.0.2.7"), "socket://192.0.2.7:9100");
    // An IPv6 address has colons of its own, so without brackets the port could not be told from
    // the last group.
    EXPECT_EQ(SocketDeviceUri("fd00::21:2"), "socket://[fd00::21:2]:9100");
}

TEST(SnmpConf, ReadAsCupsReadsIt) {
    struct Case {
        std::string text;
        std::vector<std::string> addresses;
        std::vector<std::string> communities;
        int debugLevel;
    } const cases[] = {
        {"", {"@LOCAL"}, {"public"}, 0},
        {"# comment\nAddress @LOCAL\nCommunity public\n", {"@LOCAL"}, {"public"}, 0},
        {"address 192.0.2.255\nADDRESS @IF(eth0)  \n", {"192.0.2.255", "@IF(eth0)"}, {"public"}, 0},
        {"Community s3cret # the office's\nCommunity\nDebugLevel 2\n", {"@LOCAL"}, {"s3cret"}, 2},
        {"DebugLevel 9\nDeviceURI \"x\" socket://%s\nMaxRunTime 5\n", {"@LOCAL"}, {"public"}, 3},
        {"DebugLevel x\n", {"@LOCAL"}, {"public"}, 0},
        {"Community " + std::string(96, 'c') + "\n", {"@LOCAL"}, {"public"}, 0},
        {"Address " + std::string(1100, 'a') + "\nAddress 1.2.3.4", {"1.2.3.4"}, {"public"}, 0},
    };
    for (const Case& c : cases) {
        const SnmpSettings settings = ParseSnmpConf(c.text);
        EXPECT_EQ(settings.addresses, c.addresses) << c.text;
        EXPECT_EQ(settings.communities, c.communities) << c.text;
        EXPECT_EQ(settings.debugLevel, c.debugLevel) << c.text;
    }
    // Forty distinct addresses overfill the list, and the surplus is dropped without failing the
    // parse. The check needs kMaxSnmpConfValues to be no more than 40.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "Address 10.0.0." + std::to_string(i) + "\n";
    EXPECT_EQ(ParseSnmpConf(many).addresses.size(), kMaxSnmpConfValues);
}

TEST(UsbPrinters, SupportedUsblpPrintersOfSysfs) {
    harness::TempDir root;
    std::string error;
    ASSERT_TRUE(usbfixture::BuildUsblpTree(
        root.path(),
        {
            {"lp0", "1-1", "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:UAAA;", "A1B2C3", 0},
            {"lp1", "1-2", "MFG:Other;MDL:Laser 5;", "OTHER1", 0},
            {"lp2", "1-3", "MFG:ORVAN;MDL:LX 211w;", "", 1},
            {"lp3", "1-4", "", "EMPTY", 0},
            {"lp10", "1-5", "MFG:ORVAN;MDL:LX 210SUw;", "Z \"9", 0},
        },
        &error))
        << error;
    // lp1 has another maker and lp3 has an empty device ID, so three printers remain. They come in
    // the order lp0, lp2, lp10; sorting the names as plain text would put lp10 before lp2.
    const std::vector<ListedDevice> devices = UsbPrinters(root.path());
    ASSERT_EQ(devices.size(), 3u);
    // With nothing better to show, a USB printer's info repeats its make and model, and the last
    // field stays empty.
    EXPECT_EQ(DeviceListLine(devices[0]),
              "direct orvan:/usb://ORVAN/LX%20210SU?serial=A1B2C3 \"ORVAN LX 210SU\" "
              "\"ORVAN LX 210SU\" \"MFG:ORVAN;MDL:LX 210SU;CMD:PCL;\" \"\"\n");
    EXPECT_EQ(devices[1].uri, "orvan:/usb://ORVAN/LX%20211w?interface=1");
    // The serial goes in as the usb backend puts it: what libcups encodes.
    EXPECT_EQ(devices[2].uri, "orvan:/usb://ORVAN/LX%20210SUw?serial=Z%20\"9");
    // A sysfs root that does not exist counts as having no printers, not as an error.
    EXPECT_TRUE(UsbPrinters(root.path() + "/missing").empty());
}

// A USB bus with canned GET_DEVICE_ID answers (nullopt: the interface is
// busy, as one usblp or a running job holds).
class CannedBus final : public orvan::usb::UsbPrinterBus {
public:
    struct Printer {
        orvan::usb::UsbPrinterInterface interface;
        std::optional<std::string> answer;  // the Device ID text, sent with its length prefix
    };
    explicit CannedBus(std::vector<Printer> printers) : printers_(std::move(printers)) {}
    std::vector<orvan::usb::UsbPrinterInterface> ListPrinterInterfaces() override {
        std::vector<orvan::usb::UsbPrinterInterface> list;
        for (const Printer& printer : printers_) list.push_back(printer.interface);
        return list;
    }
    // Answers as a printer does: two length bytes, high byte first, then the text. The length
    // counts its own two bytes, so the 22 characters of "MFG:Other;MDL:Laser 5;" are sent with the
    // prefix 00 18, which is 24. Returns the number of bytes copied, or -1 for a busy interface.
    long RequestDeviceId(const orvan::usb::UsbPrinterInterface& printer, unsigned char* answer,
                         std::size_t size, unsigned) override {
        // The device number serves as the index into the list, so each canned printer must carry
        // its own position; at() throws for a number beyond the end.
        const auto& text = printers_.at(printer.device).answer;
        if (!text) return -1;
        std::string bytes = std::string(2, '\0') + *text;
        bytes[0] = static_cast<char>((bytes.size() >> 8) & 0xff);
        bytes[1] = static_cast<char>(bytes.size() & 0xff);
        // The copy stops at the caller's buffer size, but the prefix still states the full length.
        const std::size_t n = std::min(size, bytes.size());
        std::copy_n(bytes.begin(), n, answer);
        return static_cast<long>(n);
    }

private:
    std::vector<Printer> printers_;
};

TEST(UsbBusPrinters, SupportedPrintersThatAnswer) {
    CannedBus bus({
        {{0, "A1B2C3", 0, 0, 0}, "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:UAAA;"},
        {{1, "BUSY", 0, 0, 0}, std::nullopt},
        {{2, "OTHER", 0, 0, 0}, "MFG:Other;MDL:Laser 5;"},
        {{3, "", 0, 1, 0}, "MFG:ORVAN;MDL:LX 211SUw;"},
        {{4, "X", 0, 0, 0}, ""},
    });
    // The busy printer, the other maker's and the one whose answer holds only the length prefix
    // are skipped, and none of them stops the listing of the printers after it.
    const std::vector<ListedDevice> devices = UsbBusPrinters(bus);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uri, "orvan:/usb://ORVAN/LX%20210SU?serial=A1B2C3");
    EXPECT_EQ(devices[0].deviceClass, "direct");
    EXPECT_EQ(devices[0].deviceId, "MFG:ORVAN;MDL:LX 210SU;CMD:PCL;");
    EXPECT_EQ(devices[1].uri, "orvan:/usb://ORVAN/LX%20211SUw?interface=1");
}

// Name and domain are fixed, so the tests differ only in service type and TXT records.
Announcement Service(const char* type, std::vector<std::pair<std::string, std::string>> txt) {
    return {"ORVAN Office", type, "local", std::move(txt)};
}

TEST(Announcements, OnlySupportedModelsAreOffered) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> txt;
        bool offered;
    } const cases[] = {
        {{{"usb_MFG", "ORVAN"}, {"usb_MDL", "LX 210SU"}}, true},
        {{{"product", "(ORVAN LX 210SU)"}}, true},
        {{{"ty", "ORVAN LX 210SU"}}, true},
        // usb_MFG/usb_MDL decide when given, as the dnssd backend has it.
        {{{"usb_MFG", "Other"}, {"usb_MDL", "Laser"}, {"ty", "ORVAN LX 210SU"}}, false},
        {{{"ty", "Other Laser 5"}}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceOfAnnouncement(Service("_pdl-datastream._tcp", c.txt)).has_value(),
                  c.offered);

    // No USB keys are announced here, so the device ID is built from ty. The UUID ends up in the
    // URI's query, the service name becomes the info text, and note fills the last field.
    const auto device = DeviceOfAnnouncement(
        Service("_ipp._tcp", {{"ty", "ORVAN LX 210w"}, {"UUID", "ab-cd"}, {"note", "Room 1"}}));
    ASSERT_TRUE(device);
    EXPECT_EQ(DeviceListLine(*device),
              "network orvan:/dnssd://ORVAN%20Office._ipp._tcp.local/?uuid=ab-cd "
              "\"ORVAN LX 210w\" \"ORVAN Office\" \"MFG:ORVAN;MDL:LX 210w;\" \"Room 1\"\n");
}

TEST(Announcements, TheOneTheDnssdBackendPrefers) {
    const std::vector<Announcement> all = {Service("_ipp._tcp", {}),
                                           Service("_pdl-datastream._tcp", {}),
                                           Service("_printer._tcp", {})};
    // The preferred type stands in the middle of the list, so neither taking the first nor the
    // last entry would pass.
    EXPECT_EQ(PreferredAnnouncement(all)->type, "_pdl-datastream._tcp");
    const std::vector<Announcement> withPriority = {Service("_ipp._tcp", {{"priority", "10"}}),
                                                    Service("_pdl-datastream._tcp", {})};
    // An explicit priority of 10 outranks the order of types: _ipp._tcp now wins over a
    // _pdl-datastream._tcp that states none.
    EXPECT_EQ(PreferredAnnouncement(withPriority)->type, "_ipp._tcp");
    EXPECT_EQ(PreferredAnnouncement({}), nullptr);
}

}  // namespace
