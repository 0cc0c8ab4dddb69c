// Small text helpers shared by the programs.
#include "common/Text.h"

#include <cstdarg>
#include <cstdio>

namespace orvan {
namespace {

// Classifies and converts text by byte value, without asking the locale except in printf
// formatting. Text bound for a person goes through one loop: the UTF-8 check gives the length of
// the next sequence, a malformed start is swapped for the replacement character, and the result is
// then tested for being a control. No state is kept between calls.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs a non-empty, well-formed character, since the first byte is read unchecked. C1 controls
// take two bytes in UTF-8: U+0085 is C2 85 and matches, while C2 A0 (no-break space) does not.
bool IsControl(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    return character.size() == 2 && first == 0xC2 &&
           static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// The result points into the caller's buffer and must not outlive it.
std::string_view UriScheme(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

// A C-style variadic function on purpose: the printf format attribute
// (Text.h) has the compiler check every call's arguments.
std::string Format(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up `args`, so the second pass needs a copy taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One byte extra for the terminator vsnprintf writes; the last resize drops it.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first so that byte(1) exists when it is read. E0 80 80 fails here: 80 is
    // below A0.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

std::string ShowableText(std::string_view text, char mark, std::size_t maxCharacters) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t count = 0; !text.empty() && count < maxCharacters; ++count) {
        const std::size_t length = Utf8SequenceLength(text);
        const std::string_view character = length == 0 ? kReplacement : text.substr(0, length);
        // A malformed start uses up one byte only, so a cut E2 82 gives two U+FFFD.
        text.remove_prefix(length == 0 ? 1 : length);
        if (IsControl(character))
            out += mark;
        else
            out += character;
    }
    return out;
}

}  // namespace orvan
