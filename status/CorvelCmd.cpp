// Device ID decoding, markerlevel build.
#include "status/CorvelCmd.h"

namespace orvan::ml {

// Wraps the shared base64 and status field helpers in this build's 0 and -1 results. The free
// DecodStatusFromDeviceID runs the class method on a temporary object.
int base64_decode(char* source, unsigned char* target, unsigned long targetLength) {
    return static_cast<int>(detail::DecodeBase64Text(source, target, targetLength));
}

int CCorvelCmd::DecodStatusFromDeviceID(char* deviceId, PRINTER_STATUS* status) {
    if (deviceId == nullptr || status == nullptr || deviceId[0] == '\0') return -1;
    const char* field = detail::FindStatusField(deviceId);
    if (field == nullptr) return -1;
    // `field` still points at "STS:"; DecodeStatusField skips those four characters itself.
    return detail::DecodeStatusField(field, status) ? 0 : -1;
}

int DecodStatusFromDeviceID(char* deviceId, PRINTER_STATUS* status) {
    CCorvelCmd cmd;
    return cmd.DecodStatusFromDeviceID(deviceId, status);
}

}  // namespace orvan::ml
