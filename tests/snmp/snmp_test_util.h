// Small helpers shared by the SNMP tests: hex texts of byte strings and the
// status record checks of the read tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "status/PrinterStatus.h"

namespace snmp_test {

using Bytes = std::vector<unsigned char>;

// Bytes of a text of hex digit pairs; a trailing odd digit is ignored.
inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower-case hex text of `n` bytes.
inline std::string ToHex(const unsigned char* p, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// The status record as it travels in the Device ID.
using StatusRecord = std::array<unsigned char, orvan::kPrinterStatusSize>;

// True when `status` starts with the bytes of `record`.
inline bool Holds(const orvan::PRINTER_STATUS& status, const StatusRecord& record) {
    return std::memcmp(&status, record.data(), record.size()) == 0;
}

// A status whose every byte is `byte`, to see what a read overwrote.
inline orvan::PRINTER_STATUS Filled(unsigned char byte) {
    orvan::PRINTER_STATUS status;
    std::memset(&status, byte, sizeof status);
    return status;
}

}  // namespace snmp_test
