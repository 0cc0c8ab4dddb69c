// Texts from outside made fit for a terminal: valid UTF-8, printable, and
// their width in columns.
#include "orvan-status/StatusReport.h"

#include <string>

#include "common/Text.h"
#include "orvan-status/ReportDetail.h"

namespace orvan::status {

namespace detail {

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCharacter(text, [&](std::string_view character) { out += character; });
    return out;
}

std::string Printable(std::string_view text) {
    // '?' keeps the table's columns and shows that something was there.
    return ShowableText(text, '?');
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    bool inEscape = false;  // our own colour sequences take no columns
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (inEscape) {
            inEscape = c != 'm';
        } else if (c == 0x1B) {
            inEscape = true;
        } else if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

}  // namespace detail
}  // namespace orvan::status
