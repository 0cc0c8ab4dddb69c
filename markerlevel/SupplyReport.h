// The supply report: markerlevel's Printer-MIB supplies table as a property list.
#pragma once

#include <string>
#include <string_view>

namespace orvan::markerlevel {

// Escapes '&', '<' and '>' for XML element content; other text is unchanged.
std::string EscapeXmlText(std::string_view text);

// The whole report for one black supply: no line ends anywhere, none at the
// end. `description` is inserted XML-escaped.
std::string BuildSupplyReport(std::string_view description, int level);

// The description in the user's language ("Black Print Cartridge" where no
// translation exists), from markerlevel's message catalog.
std::string LocalizedSupplyDescription();

}  // namespace orvan::markerlevel
