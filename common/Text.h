// Small text helpers shared by the programs: ASCII case folding, a URI's
// scheme, printf into a string, and text made fit to show (valid UTF-8, no
// control characters).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace orvan {

// True when `a` and `b` are equal with ASCII letters compared without regard
// to case; every other byte compares exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The scheme of `uri`: what stands before its first ':' ("usb" of
// "usb://ORVAN/LX"); empty when there is no ':' or nothing before it.
std::string_view UriScheme(std::string_view uri);

// printf-style formatting into a string; empty when the format gives no
// text or fails.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// 0 when it starts with none (a stray byte, an overlong form, a surrogate, a
// value above U+10FFFF, a cut sequence) or `text` is empty.
std::size_t Utf8SequenceLength(std::string_view text);

// `text` made fit to show to a person: each byte that does not start a
// well-formed UTF-8 sequence becomes U+FFFD, each control character (C0,
// DEL, C1) becomes `mark` (one character for one, so columns still line
// up), and at most `maxCharacters` characters are kept (never a cut
// sequence).
std::string ShowableText(std::string_view text, char mark,
                         std::size_t maxCharacters = std::numeric_limits<std::size_t>::max());

}  // namespace orvan
