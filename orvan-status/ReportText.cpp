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

std::string Ellipsized(std::string_view text, std::size_t columns, bool utf8) {
    if (DisplayWidth(text) <= columns) return std::string(text);
    const std::string_view mark = utf8 ? "\xE2\x80\xA6" : "...";
    const std::size_t markColumns = utf8 ? 1 : 3;
    if (columns <= markColumns) return std::string(mark.substr(0, utf8 ? mark.size() : columns));
    std::string out;
    std::size_t used = 0;
    ForEachCharacter(text, [&](std::string_view character) {
        if (used + markColumns < columns) {
            out += character;
            ++used;
        }
    });
    return out + std::string(mark);
}

}  // namespace detail
}  // namespace orvan::status
