// The supply report bytes and the URI scheme rules of markerlevel.
#include <gtest/gtest.h>

#include "markerlevel/DeviceUri.h"
#include "markerlevel/SupplyReport.h"
#include "supply/NetworkSupply.h"
#include "supply/SupplyLevel.h"

namespace {

// Checks three pieces in-process, with no queue or printer: the report text, the black level taken
// from a status record, and the order in which candidate addresses are read. The report cases call
// BuildSupplyReport directly and compare literal bytes, so a change in spacing or key order fails
// here. The candidate case swaps the real reads for recording functions that share a call log and
// one chosen success, both set anew for each row.
constexpr char kReportForLevel50[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD "
    "PLIST 1.0//EN\"\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\">"
    "<dict><key>prtMarkerSuppliesTable</key><array><dict><key>prtMarkerSuppliesClass</key>"
    "<integer>3</integer><key>prtMarkerSuppliesDescription</key><string>Black Print "
    "Cartridge</string><key>prtMarkerSuppliesLevel</key><integer>50</integer>"
    "<key>prtMarkerSuppliesMaxCapacity</key><integer>100</integer>"
    "<key>prtMarkerSRGBRepresentation</key><array><integer>00</integer><integer>00</integer>"
    "<integer>00</integer></array><key>prtMarkerSuppliesSupplyUnit</key><integer>19</integer>"
    "<key>prtMarkerSuppliesType</key><integer>3</integer><key>prtMarkerPartNumber</key>"
    "<string> </string></dict></array></dict></plist>";

TEST(SupplyReport, ExactBytes) {
    EXPECT_EQ(orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 50),
              kReportForLevel50);
}

TEST(SupplyReport, LevelIsBlackByteWithoutBit7) {
    // Only bit 7 is dropped and nothing is clamped: 0xB2 (178) gives 50, while 0xFF gives 127,
    // above the report's maximum of 100.
    const std::pair<unsigned char, int> rows[] = {{0xB2, 50},  {0x32, 50},  {0x80, 0},
                                                  {0xFF, 127}, {0x64, 100}, {0x00, 0}};
    for (const auto& [byte, level] : rows) {
        orvan::PRINTER_STATUS status{};
        status.tonerLevelK = byte;
        status.tonerLevelC = 0x7F;  // other colours never leak into the black level
        // The cast prints the byte as a number in a failure message instead of as a raw character.
        EXPECT_EQ(orvan::supply::ReportedBlackLevel(status), level) << int(byte);
    }
}

TEST(SupplyReport, DescriptionEscapedForXml) {
    const std::pair<const char*, const char*> rows[] = {
        {"Black Print Cartridge", "Black Print Cartridge"},
        {"Cartouche d'impression noire", "Cartouche d'impression noire"},
        {"Cartucho de impresi\xC3\xB3n negro", "Cartucho de impresi\xC3\xB3n negro"},
        {"Toner <K> & co", "Toner &lt;K&gt; &amp; co"},
    };
    for (const auto& [description, escaped] : rows) {
        const std::string report = orvan::markerlevel::BuildSupplyReport(description, 7);
        // Searching with the surrounding tags matches the whole element, so text escaped twice or
        // only in part is not found. Apostrophes and UTF-8 bytes must pass unchanged.
        EXPECT_NE(report.find(std::string("<string>") + escaped + "</string>"), std::string::npos)
            << description;
    }
}

}  // namespace

// The candidate loop, with reads that record their calls.
namespace candidates {

// Kept at namespace scope because the recording functions have no parameter through which a log
// could be passed.
std::vector<std::string> calls;
bool succeedOn = false;
// The one call that reports success. Empty means that every read fails, since a recorded call
// always contains a space.
std::string succeedingCall;

// Each name gives a separate function with the same signature, so the log shows which read was
// chosen: kV6v1 with fd00::1 records "v6v1 fd00::1". The status is left untouched.
template <const char* kName>
bool Recording(const char* community, const char* address, orvan::PRINTER_STATUS*) {
    const std::string call = std::string(kName) + " " + address;
    calls.push_back(call);
    EXPECT_STREQ(community, "public");
    return call == succeedingCall;
}

// Named arrays are needed here because a string literal cannot be a template argument.
constexpr char kV4v1[] = "v4v1", kV4v3[] = "v4v3", kV6v1[] = "v6v1", kV6v3[] = "v6v3";
constexpr orvan::supply::CandidateReads kReads = {Recording<kV4v1>, Recording<kV4v3>,
                                                  Recording<kV6v1>, Recording<kV6v3>};

TEST(CandidateLoop, BothVersionsPerAddressInListOrder) {
    struct Row {
        std::vector<std::string> addresses, types;
        std::string succeeding;
        int result;
        std::vector<std::string> calls;
    };
    // Results are 1 when there is nothing to try, -1 when every read failed and 0 on the first
    // success, after which no further call may appear. The type "other" is skipped without a call.
    const Row rows[] = {
        {{}, {}, "", 1, {}},
        {{"fd00::1", "169.254.0.1"},
         {"IPv6", "IPv4"},
         "",
         -1,
         {"v6v1 fd00::1", "v6v3 fd00::1", "v4v1 169.254.0.1", "v4v3 169.254.0.1"}},
        {{"fd00::1", "169.254.0.1"},
         {"IPv6", "IPv4"},
         "v6v3 fd00::1",
         0,
         {"v6v1 fd00::1", "v6v3 fd00::1"}},
        {{"169.254.0.1", "fd00::1"}, {"IPv4", "IPv6"}, "v4v1 169.254.0.1", 0, {"v4v1 169.254.0.1"}},
        {{"x", "169.254.0.2"},
         {"other", "IPv4"},
         "v4v3 169.254.0.2",
         0,
         {"v4v1 169.254.0.2", "v4v3 169.254.0.2"}},
    };
    for (const Row& row : rows) {
        // The log outlives a row, so without this the calls of earlier rows would be compared too.
        calls.clear();
        succeedingCall = row.succeeding;
        orvan::PRINTER_STATUS status{};
        EXPECT_EQ(orvan::supply::ReadCandidates(row.addresses, row.types, &status, kReads),
                  row.result);
        EXPECT_EQ(calls, row.calls);
    }
}

}  // namespace candidates
