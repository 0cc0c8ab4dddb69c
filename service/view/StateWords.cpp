// The status view's words: states, code families, models and connections
// as shown.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/DeviceUriParts.h"
#include "common/WrappedUri.h"
#include "service/view/QueueStatus.h"
#include "status/MonitorStatus.h"

namespace orvan::view {

QueueState StateFor(int statusCode, std::int32_t monitorStatus) {
    if (statusCode == kStatusCodeUnknown) return QueueState::kNoStatus;
    if (monitorStatus == kMonitorStatusReady) return QueueState::kReady;
    if (monitorStatus == kMonitorStatusPrinting) return QueueState::kPrinting;
    if (monitorStatus == svc::kMonitorStatusUnknown) return QueueState::kUnknownState;
    const std::uint32_t code = static_cast<std::uint32_t>(monitorStatus);
    if ((code >> 16) == kMonitorFamilyAttention) return QueueState::kNeedsAttention;
    if ((code >> 24) == 0x03) return QueueState::kBusy;
    return QueueState::kNotReady;
}

std::string_view StateKey(QueueState state) {
    switch (state) {
        case QueueState::kReady:
            return "ready";
        case QueueState::kPrinting:
            return "printing";
        case QueueState::kNeedsAttention:
            return "needs attention";
        case QueueState::kBusy:
            return "busy";
        case QueueState::kNotReady:
            return "not ready";
        case QueueState::kUnknownState:
            return "unknown";
        case QueueState::kNoStatus:
            return "not answering";
        case QueueState::kNotPolledYet:
            break;
    }
    return "not polled yet";
}

std::string FamilyOf(std::int32_t monitorStatus) {
    const std::uint32_t code = static_cast<std::uint32_t>(monitorStatus);
    const std::uint32_t family =
        (code >> 16) == kMonitorFamilyAttention ? code >> 16 : (code >> 24) << 8;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", family);
    return text;
}

std::string UnreachableText(const std::string& where, int errnoValue) {
    return "cannot reach the print system at " + where + ": " + std::strerror(errnoValue);
}

std::string_view ModelFromProduct(std::string_view product) {
    if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
        return product.substr(1, product.size() - 2);
    return product;
}

std::string ConnectionFromUri(std::string_view deviceUri) {
    const DeviceUriParts parts = SplitDeviceUri(std::string(RealDeviceUri(deviceUri)));
    if (strcasecmp(parts.scheme.c_str(), "usb") == 0) return "usb";
    return parts.host;
}

}  // namespace orvan::view
