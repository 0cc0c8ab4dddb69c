// The black level a printer status record gives, and the shortest IEEE 1284
// Device ID worth decoding: what markerlevel's report and the backend's
// marker-levels both take from a read.
#pragma once

#include <cstddef>

#include "status/PrinterStatus.h"

namespace orvan::supply {

// Shorter Device ID text cannot hold a status field worth decoding.
inline constexpr std::size_t kMinimumDeviceIdLength = 127;

// The black level of a status record: tonerLevelK with its flag bit 7 cleared.
inline int ReportedBlackLevel(const PRINTER_STATUS& status) {
    return status.tonerLevelK & 0x7F;
}

}  // namespace orvan::supply
