// SNMPv3 reader settings: the USM user, its two passwords and the engine-ID
// prefix of the supported printers, read from a root-owned settings file.
//
// File format (UTF-8 text, at most 4096 octets): one "key = value" per line;
// blank lines and lines starting with '#' are ignored; spaces and tabs around
// keys and values are dropped. Every key must appear exactly once:
//   user             1-35 printable ASCII characters (no spaces)
//   auth_password    1-35 printable ASCII characters (no spaces)
//   priv_password    1-35 printable ASCII characters (no spaces)
//   engine_id_prefix 8 hexadecimal digits (4 octets), e.g. 80009F09
// Any other key, a line without '=', or a value outside these rules makes the
// whole file malformed. Nothing here ever prints or logs a value.
#pragma once

#include <string_view>

namespace orvan::ml {

inline constexpr int kSnmpV3TextSize = 36;  // a value plus its terminator

struct SnmpV3Settings {
    char userName[kSnmpV3TextSize];
    char authPassword[kSnmpV3TextSize];
    char privPassword[kSnmpV3TextSize];
    unsigned char engineIdPrefix[4];
};

// Environment variable that overrides the settings path (for tests).
inline constexpr char kSnmpV3SettingsEnv[] = "ORVAN_SNMPV3_CONF";

// The path in force: $ORVAN_SNMPV3_CONF when set and not empty, else the
// built-in orvan::paths::kSnmpV3Settings.
const char* SnmpV3SettingsPath();

// Parses settings text into `out`. false for malformed text (or a null
// `out`); `out` is then all zero.
bool ParseSnmpV3Settings(std::string_view text, SnmpV3Settings* out);

// Reads and parses the file at `path` (a regular file, at most 4096 octets).
// false when it is missing, unreadable, too large or malformed; `out` is then
// all zero. The copy of the file text is wiped before returning.
bool LoadSnmpV3SettingsFrom(const char* path, SnmpV3Settings* out);

// LoadSnmpV3SettingsFrom(SnmpV3SettingsPath(), out).
bool LoadSnmpV3Settings(SnmpV3Settings* out);

// Zeroes a settings record in a way the compiler keeps; call it when done.
void WipeSnmpV3Settings(SnmpV3Settings* settings);

}  // namespace orvan::ml
