// Device ID decoding, status-service build.
#include "status/StatusDecode.h"

#include <cstdio>

namespace orvan::svc {

// Wraps the shared decoding helpers in this build's 1 and 0 results, printing a different line for
// each stage that fails.
int Base64Decode(const char* source, void* target, unsigned targetLength) {
    return static_cast<int>(
        detail::DecodeBase64Text(source, static_cast<unsigned char*>(target), targetLength));
}

int DecodStatusFromDeviceID(const char* deviceId, PRINTER_STATUS* status) {
    // Must come before the printf below, which may not be given a null string.
    if (deviceId == nullptr || status == nullptr) {
        std::puts("DECODE ERR case 01");
        return 0;
    }
    std::printf("Start look for 'STS:' in %s\n", deviceId);
    const char* field = detail::FindStatusField(deviceId);
    // Empty text has no test of its own and ends up here.
    if (field == nullptr) {
        std::puts("DECODE ERR case 02");
        return 0;
    }
    if (!detail::DecodeStatusField(field, status)) {
        std::puts("DECODE ERR case 03");
        return 0;
    }
    return 1;
}

}  // namespace orvan::svc
