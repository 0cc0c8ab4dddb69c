// What the files of orvan-status's outputs share and no caller needs.
#pragma once

#include <string_view>

#include "common/Text.h"
#include "service/view/QueueStatus.h"

namespace orvan::status {

inline constexpr char kTextDomain[] = "orvan-status";

// `text` translated through orvan-status's catalog.
const char* Tr(const char* text);

// Calls `emit` with each character of ValidUtf8(text) as a string_view.
template <typename EmitFn>
void ForEachCharacter(std::string_view text, EmitFn emit) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        emit(length == 0 ? kReplacement : text.substr(0, length));
        text.remove_prefix(length == 0 ? 1 : length);
    }
}

}  // namespace orvan::status
