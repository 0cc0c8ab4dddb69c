// Feeds arbitrary Device ID texts to both decoding builds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "status/CorvelCmd.h"
#include "status/StatusDecode.h"

// The decoders print their progress; it goes nowhere, opened once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::FILE* silenced = std::freopen("/dev/null", "w", stdout);
    (void)silenced;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    orvan::PRINTER_STATUS status{};
    orvan::ml::DecodStatusFromDeviceID(text.data(), &status);
    orvan::svc::DecodStatusFromDeviceID(text.c_str(), &status);
    unsigned char big[4096];
    orvan::ml::base64_decode(text.data(), big, sizeof big);
    return 0;
}
