// The supply report: markerlevel's Printer-MIB supplies table as a property list.
#pragma once

#include <string>
#include <string_view>

#include "status/PrinterStatus.h"

namespace orvan::ml {

// The black level the report gives for a status record: tonerLevelK, bit 7 cleared.
int ReportedBlackLevel(const PRINTER_STATUS& status);

// Escapes '&', '<' and '>' for XML element content; other text is unchanged.
std::string EscapeXmlText(std::string_view text);

// The whole report for one black supply: no line ends anywhere, none at the
// end. `description` is inserted XML-escaped.
std::string BuildSupplyReport(std::string_view description, int level);

// The description in the user's language ("Black Print Cartridge" where no
// translation exists), from markerlevel's message catalog.
std::string LocalizedSupplyDescription();

}  // namespace orvan::ml
