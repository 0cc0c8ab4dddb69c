// Device ID decoding, markerlevel build: CCorvelCmd and its plain twin.
//
// Results follow the markerlevel convention: 0 on success, -1 on failure.
// Nothing is printed.
#pragma once

#include "status/PrinterStatus.h"

namespace orvan::ml {

// Decodes the NUL-terminated base64 text `source` into `target`; returns the
// number of bytes written, or -1 when they would exceed `targetLength`.
int base64_decode(char* source, unsigned char* target, unsigned long targetLength);

// Stateless; callers create one on the stack around a call.
class CCorvelCmd {
public:
    CCorvelCmd() = default;
    ~CCorvelCmd() = default;

    // Decodes the "STS:" field of `deviceId` into the 108-byte `status`.
    // 0 when exactly 108 bytes were decoded; -1 for a null or empty text, a
    // null record, no "STS:" field, or any other decoded length (the record may
    // then hold the bytes decoded before the failure).
    int DecodStatusFromDeviceID(char* deviceId, PRINTER_STATUS* status);
};

// The same as CCorvelCmd::DecodStatusFromDeviceID; markerlevel's USB path.
int DecodStatusFromDeviceID(char* deviceId, PRINTER_STATUS* status);

}  // namespace orvan::ml
