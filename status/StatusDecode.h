// Device ID decoding, status-service build (printerpoll and its SNMP read).
//
// Results follow the status-service convention: 1 on success, 0 on failure,
// with progress and error lines printed on standard output.
#pragma once

#include "status/PrinterStatus.h"

namespace orvan::svc {

// Decodes the NUL-terminated base64 text `source` into `target`; returns the
// number of bytes written, or -1 when they would exceed `targetLength`.
int Base64Decode(const char* source, void* target, unsigned targetLength);

// Decodes the "STS:" field of `deviceId` into the 108-byte `status`; 1 when
// exactly 108 bytes were decoded, else 0. Prints "Start look for 'STS:' in
// <text>" for every non-null input, then on failure one of the lines
// "DECODE ERR case 01" (null argument), "case 02" (empty text or no "STS:"),
// "case 03" (any other decoded length; `status` may hold a partial record).
int DecodStatusFromDeviceID(const char* deviceId, PRINTER_STATUS* status);

}  // namespace orvan::svc
