// Device ID answers and fields, and matching a printer against a device URI.
#include <cstring>
#include <initializer_list>

#include "common/Text.h"
#include "usb/UsbDeviceId.h"
#include "usb/UsbText.h"

namespace orvan::usb {
namespace {

using detail::TrimSpace;

// The value of the first of `keys` that the Device ID holds.
std::string_view FirstField(std::string_view deviceId,
                            std::initializer_list<std::string_view> keys) {
    // The order of the keys decides, not the order of the fields. An empty value counts as absent:
    // "MFG:;MANUFACTURER:Acme" gives "Acme".
    for (std::string_view key : keys) {
        const std::string_view value = DeviceIdField(deviceId, key);
        if (!value.empty()) return value;
    }
    return {};
}

// The URI's model is MDL itself, or MDL behind a leading make and blanks
// (URIs are often built with the make taken off the model).
bool ModelMatches(std::string_view uriModel, std::string_view make, std::string_view mdl) {
    if (EqualsIgnoringCase(uriModel, mdl)) return true;
    // With make "Acme", "Acme L200" goes on to be compared as "L200", while "AcmeJet" fails the
    // blank test and matches only whole. The size test comes first because it keeps the index
    // below in range.
    if (mdl.size() <= make.size() || !EqualsIgnoringCase(mdl.substr(0, make.size()), make) ||
        !detail::IsSpace(mdl[make.size()])) {
        return false;
    }
    return EqualsIgnoringCase(uriModel, TrimSpace(mdl.substr(make.size())));
}

bool SerialMatches(std::string_view uriSerial, const PrinterIdentity& printer) {
    // From here on the serial is not empty, so a missing USB serial or Device ID field, which
    // reads as empty, cannot match by accident. Unlike make and model, serials compare with regard
    // to case.
    if (uriSerial.empty()) return true;
    if (printer.usbSerial == uriSerial) return true;
    for (std::string_view key : {"SN", "SERN", "SERIALNUMBER"}) {
        if (DeviceIdField(printer.deviceId, key) == uriSerial) return true;
    }
    return false;
}

}  // namespace

bool DeviceIdFromAnswer(const unsigned char* answer, std::size_t received, std::string* text) {
    text->clear();
    if (answer == nullptr || received < 2) return false;
    // The length counts its own two bytes: 00 0A with 12 bytes received gives length 10 and at
    // most 8 bytes of text. A claim of 00 40 with the same 12 bytes is cut to 12, so the scan
    // below stays inside what arrived.
    std::size_t length = static_cast<std::size_t>(answer[0]) << 8 | answer[1];
    if (length > received) length = received;
    if (length <= 2) return false;
    const char* start = reinterpret_cast<const char*>(answer + 2);
    const void* zero = std::memchr(start, '\0', length - 2);
    const std::size_t size = zero != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(zero) - start)
                                 : length - 2;
    text->assign(start, size);
    // A zero byte right after the prefix leaves no text, which is reported like an answer that is
    // too short.
    return !text->empty();
}

std::string_view DeviceIdField(std::string_view deviceId, std::string_view key) {
    while (!deviceId.empty()) {
        const std::size_t end = deviceId.find(';');
        const std::string_view field = deviceId.substr(0, end);
        // The rest is advanced before the field is examined, so skipping a field without a colon
        // still makes progress. A last field without ";" is taken whole and ends the loop.
        deviceId = end == std::string_view::npos ? std::string_view() : deviceId.substr(end + 1);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        if (EqualsIgnoringCase(TrimSpace(field.substr(0, colon)), key)) {
            // Only the first colon splits, so a value may hold others. The first field with the
            // key decides even when its value is empty, which callers cannot tell from a missing
            // key.
            return TrimSpace(field.substr(colon + 1));
        }
    }
    return {};
}

std::string StatusFieldLast(std::string_view deviceId) {
    const std::size_t start = deviceId.find("STS:");
    if (start == std::string_view::npos) return std::string(deviceId);
    const std::string_view before = deviceId.substr(0, start);
    // Blanks between the previous ";" and "STS:" are allowed. Any other character there, as in
    // "XSTS:1;", means the match is not the start of a field.
    const std::size_t lastBefore = before.find_last_not_of(" \t\r\n");
    if (lastBefore != std::string_view::npos && before[lastBefore] != ';') {
        return std::string(deviceId);  // "STS:" inside another field's value
    }
    const std::size_t end = deviceId.find(';', start);
    if (end == std::string_view::npos ||
        deviceId.substr(end).find_first_not_of("; \t\r\n") == std::string_view::npos) {
        return std::string(deviceId);  // already last
    }
    // "MFG:A;STS:1;MDL:B" becomes "MFG:A;MDL:B", gains a ";", then takes "STS:1;" at the end. The
    // result is not empty at back(), because the check above found other text after the status
    // field.
    std::string result(deviceId.substr(0, start));
    result.append(deviceId.substr(end + 1));
    if (result.back() != ';') result.push_back(';');
    result.append(deviceId.substr(start, end + 1 - start));
    return result;
}

bool PrinterMatchesUri(const UsbPrinterUri& uri, const PrinterIdentity& printer) {
    const std::string_view make = FirstField(printer.deviceId, {"MFG", "MANUFACTURER"});
    const std::string_view model = FirstField(printer.deviceId, {"MDL", "MODEL"});
    // A printer that reports no make or no model is refused even if its serial would match.
    if (make.empty() || model.empty()) return false;
    if (!EqualsIgnoringCase(uri.make, make) || !ModelMatches(uri.model, make, model)) return false;
    if (!SerialMatches(uri.serial, printer)) return false;
    return uri.interfaceNumber < 0 || uri.interfaceNumber == printer.interfaceNumber;
}

}  // namespace orvan::usb
