// Fuzz target: a usb:// device URI and a GET_DEVICE_ID answer from outside.
// Input: the URI, a line end, then the answer's bytes (length prefix first).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "usb/UsbDeviceId.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view uriText = input.substr(0, split);
    const std::string_view answer =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    orvan::usb::UsbPrinterUri uri;
    std::string reason;
    const bool parsed = orvan::usb::ParseUsbPrinterUri(uriText, &uri, &reason);

    // An exact-size copy, so that any read beyond the answer is caught.
    const std::string bytes(answer);
    std::string text;
    if (!orvan::usb::DeviceIdFromAnswer(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), &text)) {
        return 0;
    }
    for (const char* key : {"MFG", "MDL", "SN", "STS"}) orvan::usb::DeviceIdField(text, key);
    if (parsed) orvan::usb::PrinterMatchesUri(uri, {text, "A1B2C3", 0});
    const std::string reordered = orvan::usb::StatusFieldLast(text);
    if (reordered.size() < text.size() || reordered.size() > text.size() + 1) __builtin_trap();
    return 0;
}
