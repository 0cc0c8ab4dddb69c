// Base64 decoding of the Device ID status field, shared by both builds.
#include <cstring>

#include "status/PrinterStatus.h"

namespace orvan {

int _base64_char_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int _base64_decode_triple(char* quadruple, char* result) {
    int values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = _base64_char_value(static_cast<unsigned char>(quadruple[i]));

    // Pads are allowed only as a run at the end of the group.
    int count = 3;
    bool inTrailingPads = true;
    for (int i = 3; i >= 0; --i) {
        if (values[i] != -1) {
            inTrailingPads = false;
            continue;
        }
        if (!inTrailingPads || quadruple[i] != '=') return 0;
        values[i] = 0;
        --count;
    }
    if (count < 0) count = 0;

    const unsigned long number = (static_cast<unsigned long>(values[0]) << 18) |
                                 (static_cast<unsigned long>(values[1]) << 12) |
                                 (static_cast<unsigned long>(values[2]) << 6) |
                                 static_cast<unsigned long>(values[3]);
    for (int i = 0; i < count; ++i) result[i] = static_cast<char>((number >> (16 - 8 * i)) & 0xFF);
    return count;
}

namespace detail {
namespace {

// Collects the next four accepted characters (alphabet or '='). Past the end
// of the text it supplies the '=' pads a "====" suffix would, so a group is
// always complete and `*cursor` never moves beyond the terminating NUL.
void NextGroup(const char** cursor, char group[4]) {
    const char* p = *cursor;
    int taken = 0;
    while (taken < 4) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            group[taken++] = '=';
            continue;
        }
        ++p;
        if (c == '=' || _base64_char_value(c) >= 0) group[taken++] = static_cast<char>(c);
    }
    *cursor = p;
}

}  // namespace

long DecodeBase64Text(const char* source, unsigned char* target, std::size_t targetLength) {
    const char* cursor = source;
    long total = 0;
    std::size_t remaining = targetLength;
    for (;;) {
        char group[4];
        char bytes[3];
        NextGroup(&cursor, group);
        const int produced = _base64_decode_triple(group, bytes);
        if (static_cast<std::size_t>(produced) > remaining) return -1;
        std::memcpy(target + total, bytes, static_cast<std::size_t>(produced));
        total += produced;
        remaining -= static_cast<std::size_t>(produced);
        if (produced != 3) return total;
    }
}

const char* FindStatusField(const char* deviceId) {
    return std::strstr(deviceId, "STS:");
}

bool DecodeStatusField(const char* statusField, void* status) {
    const long decoded =
        DecodeBase64Text(statusField + 4, static_cast<unsigned char*>(status), kPrinterStatusSize);
    return decoded == static_cast<long>(kPrinterStatusSize);
}

}  // namespace detail
}  // namespace orvan
