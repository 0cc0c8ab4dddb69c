// The supply report property list.
#include "markerlevel/SupplyReport.h"

#include <libintl.h>

#include "orvan_paths.h"

namespace orvan::markerlevel {
namespace {

// Builds the property list by joining a fixed head, the escaped description, the level and a fixed
// tail. The fixed parts hold one supply entry whose capacity is 100, so the level reads as a share
// of 100.
constexpr char kTextDomain[] = "markerlevel";

// Ends right after the description's key, so a value element must come next.
constexpr std::string_view kReportHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD "
    "PLIST 1.0//EN\""
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\""
    "><plist version=\"1.0\"><dict><key>prtMarkerSuppliesTable</key><array><dict>"
    "<key>prtMarkerSuppliesClass</key><integer>3</integer>"
    "<key>prtMarkerSuppliesDescription</key>";

constexpr std::string_view kReportTail =
    "<key>prtMarkerSuppliesMaxCapacity</key><integer>100</integer>"
    "<key>prtMarkerSRGBRepresentation</key><array><integer>00</integer><integer>00</integer>"
    "<integer>00</integer></array><key>prtMarkerSuppliesSupplyUnit</key><integer>19</integer>"
    "<key>prtMarkerSuppliesType</key><integer>3</integer><key>prtMarkerPartNumber</key>"
    "<string> </string></dict></array></dict></plist>";

}  // namespace

// Escapes what matters between tags; quotes stay as they are, so the result is not meant for
// attribute values. "A&B" becomes "A&amp;B".
std::string EscapeXmlText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string BuildSupplyReport(std::string_view description, int level) {
    std::string report(kReportHead);
    report += "<string>";
    report += EscapeXmlText(description);
    report += "</string><key>prtMarkerSuppliesLevel</key><integer>";
    // Written as given, without a range check; 42 gives <integer>42</integer>.
    report += std::to_string(level);
    report += "</integer>";
    report += kReportTail;
    return report;
}

std::string LocalizedSupplyDescription() {
    bindtextdomain(kTextDomain, paths::kLocaleDir);
    // Must match the UTF-8 encoding the report's XML declaration names, whatever the locale's own.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    // Without a translation, dgettext returns the English text itself.
    return dgettext(kTextDomain, "Black Print Cartridge");
}

}  // namespace orvan::markerlevel
