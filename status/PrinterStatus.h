// The printer status record and the base64 core shared by both decoding builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvan {

inline constexpr std::size_t kPrinterStatusSize = 108;

// The 108-byte status record a printer reports, base64-encoded, in the "STS:"
// field of its IEEE 1284 Device ID. It is stored and copied raw, byte for byte;
// only the named bytes are interpreted anywhere, the rest is carried unchanged.
struct PRINTER_STATUS {
    std::uint8_t tonerLevelK;  // black level in bits 0-6; bit 7 is a flag
    std::uint8_t tonerLevelC;  // cyan, same form
    std::uint8_t tonerLevelM;  // magenta, same form
    std::uint8_t tonerLevelY;  // yellow, same form
    std::uint8_t reserved4;
    std::uint8_t conditionBits;  // bits 0-3: secondary condition
    std::uint8_t reserved6[3];
    std::uint8_t statusCode;  // printer state; 255 = no status known
    std::uint8_t reserved10[93];
    std::uint8_t statusDetail;  // reported beside a known status code
    std::uint8_t reserved104[4];
};

static_assert(sizeof(PRINTER_STATUS) == kPrinterStatusSize);
static_assert(offsetof(PRINTER_STATUS, tonerLevelK) == 0);
static_assert(offsetof(PRINTER_STATUS, tonerLevelC) == 1);
static_assert(offsetof(PRINTER_STATUS, tonerLevelM) == 2);
static_assert(offsetof(PRINTER_STATUS, tonerLevelY) == 3);
static_assert(offsetof(PRINTER_STATUS, conditionBits) == 5);
static_assert(offsetof(PRINTER_STATUS, statusCode) == 9);
static_assert(offsetof(PRINTER_STATUS, statusDetail) == 103);

inline constexpr std::uint8_t kStatusCodeUnknown = 255;

// Value of a base64 alphabet character (A-Z 0-25, a-z 26-51, 0-9 52-61,
// '+' 62, '/' 63); -1 for anything else, the pad '=' included.
int _base64_char_value(unsigned char c);

// Decodes one group of four characters into up to three bytes at `result` and
// returns their number (0-3). Trailing '=' pads count as zero and shorten the
// result; a group with three or four pads, or with -1 anywhere before the run
// of trailing pads, produces 0 bytes (which ends a decoding).
int _base64_decode_triple(char* quadruple, char* result);

namespace detail {

// The decoding loop common to both builds. Decodes the NUL-terminated
// `source` into `target`, skipping every character that is neither in the
// alphabet nor '=', four accepted characters to a group, as if "====" were
// appended to the text. Stops after the first group that yields fewer than
// three bytes. Returns the number of bytes written, or -1 when a group would
// exceed the `targetLength` bytes left (the groups before it stay written).
long DecodeBase64Text(const char* source, unsigned char* target, std::size_t targetLength);

// First occurrence of the exact, case-sensitive "STS:" in `deviceId`, or null.
const char* FindStatusField(const char* deviceId);

// Decodes the status field of `deviceId` into `status`; true only if exactly
// kPrinterStatusSize bytes were decoded.
bool DecodeStatusField(const char* statusField, void* status);

}  // namespace detail
}  // namespace orvan
