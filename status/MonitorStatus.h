// The monitor's view of a printer status record: status code, detail value
// and toner levels, as shmquery reports them.
#pragma once

#include <cstdint>

#include "status/PrinterStatus.h"

namespace orvan::svc {

inline constexpr std::int32_t kMonitorStatusUnknown = 0x09000003;
inline constexpr std::int32_t kMonitorStatusCondition = 0x02000001;  // the code of 193

// The monitor status code for the record's statusCode byte. A code outside
// the table gives kMonitorStatusCondition when bits 0-3 of conditionBits are
// set, otherwise kMonitorStatusUnknown.
std::int32_t MonitorStatusFor(const PRINTER_STATUS& status);

// 0 for kMonitorStatusUnknown, otherwise the record's statusDetail byte.
std::int32_t MonitorDetailFor(const PRINTER_STATUS& status, std::int32_t monitorStatus);

// A toner level byte with its flag bit 7 cleared (0-127).
inline std::int32_t TonerLevel(std::uint8_t levelByte) {
    return levelByte & 0x7F;
}

}  // namespace orvan::svc
