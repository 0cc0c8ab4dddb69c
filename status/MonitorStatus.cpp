// The status code table of the monitor.
#include "status/MonitorStatus.h"

namespace orvan::svc {
namespace {

// Translates the printer's status byte into the monitor's code by scanning a table of inclusive
// ranges, with the condition bits as fallback. MonitorDetailFor depends on that result, so
// MonitorStatusFor has to run first.
struct CodeRange {
    std::uint8_t first;
    std::uint8_t last;
    std::int32_t monitorStatus;
};

// The ranges do not overlap, so their order does not affect the result. Having 255 as a row means
// its condition bits are never consulted.
constexpr CodeRange kStatusTable[] = {
    {0, 0, 0x08000001},     {1, 1, 0x01A00010},     {2, 2, 0x01A0000D},
    {3, 3, 0x01A0000E},     {4, 4, 0x01A0000C},     {7, 7, 0x01A00001},
    {96, 96, 0x01A00001},   {97, 97, 0x06000002},   {98, 100, 0x01A00001},
    {106, 108, 0x01A00001}, {127, 128, 0x03000001}, {129, 129, 0x05000001},
    {130, 130, 0x01A0000F}, {131, 131, 0x01A00006}, {188, 192, 0x01000001},
    {193, 193, 0x02000001}, {194, 194, 0x01A00005}, {195, 195, 0x04000001},
    {196, 196, 0x01A00007}, {197, 197, 0x03000001}, {199, 199, 0x01A00008},
    {200, 200, 0x01A00009}, {201, 201, 0x01A0000A}, {202, 202, 0x01A0000B},
    {204, 204, 0x01A00002}, {207, 207, 0x01A00004}, {255, 255, kMonitorStatusUnknown},
};

}  // namespace

std::int32_t MonitorStatusFor(const PRINTER_STATUS& status) {
    for (const CodeRange& range : kStatusTable) {
        if (status.statusCode >= range.first && status.statusCode <= range.last) {
            return range.monitorStatus;
        }
    }
    // Code 150 is in no range: conditionBits 0x12 leaves 2 after the mask and gives
    // kMonitorStatusCondition, while 0x10 leaves 0 and gives kMonitorStatusUnknown.
    return (status.conditionBits & 0x0F) != 0 ? kMonitorStatusCondition : kMonitorStatusUnknown;
}

std::int32_t MonitorDetailFor(const PRINTER_STATUS& status, std::int32_t monitorStatus) {
    return monitorStatus == kMonitorStatusUnknown ? 0 : status.statusDetail;
}

}  // namespace orvan::svc
