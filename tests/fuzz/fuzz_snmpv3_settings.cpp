// Feeds arbitrary bytes to the SNMPv3 reader settings parser
// (snmpv3.conf). Accepted settings hold terminated texts of 1-35 printable
// characters; refused ones leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "snmp/SnmpV3Settings.h"

namespace {

void CheckText(const char (&text)[orvan::ml::kSnmpV3TextSize]) {
    const std::size_t length = strnlen(text, sizeof text);
    if (length == 0 || length >= sizeof text) std::abort();
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] <= ' ' || text[i] > '~') std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orvan::ml::SnmpV3Settings settings;
    std::memset(&settings, 0x55, sizeof settings);
    if (orvan::ml::ParseSnmpV3Settings(text, &settings)) {
        CheckText(settings.userName);
        CheckText(settings.authPassword);
        CheckText(settings.privPassword);
    } else {
        static const orvan::ml::SnmpV3Settings zero{};
        if (std::memcmp(&settings, &zero, sizeof settings) != 0) std::abort();
    }
    orvan::ml::WipeSnmpV3Settings(&settings);
    return 0;
}
