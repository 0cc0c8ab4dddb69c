// Small text helpers shared by the files of the usb module (case folding:
// EqualsIgnoringCase in common/Text.h).
#pragma once

#include <string_view>

namespace orvan::usb::detail {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `text` without blanks, tabs and line ends at both ends.
inline std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace orvan::usb::detail
