// Finding the printer a usb:// URI names: the usblp route, then libusb.
#include "usb/UsbDeviceId.h"

#include <algorithm>
#include <utility>

namespace orvan::usb {

// The node is held by reference, so it must outlive the reader and any copy of it. A null opener
// leaves only the usblp route.
DeviceIdReader::DeviceIdReader(std::string sysfsRoot, std::string devRoot, UsblpNode& usblp,
                               BusOpener openBus)
    : sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)),
      usblp_(usblp),
      openBus_(openBus) {}

bool DeviceIdReader::Read(std::string_view deviceUri, std::string* deviceId,
                          std::string* reason) const {
    deviceId->clear();
    UsbPrinterUri uri;
    if (!ParseUsbPrinterUri(deviceUri, &uri, reason)) return false;
    bool found = ReadThroughUsblp(uri, deviceId);
    if (!found) {
        // The bus is opened anew for each call that needs it and released at the end of this
        // block.
        std::unique_ptr<UsbPrinterBus> bus = openBus_ != nullptr ? openBus_() : nullptr;
        found = bus != nullptr && ReadThroughBus(uri, *bus, deviceId);
    }
    if (!found) {
        if (reason != nullptr) *reason = "no such USB printer";
        return false;
    }
    *deviceId = StatusFieldLast(*deviceId);
    return true;
}

bool DeviceIdReader::ReadThroughBus(const UsbPrinterUri& uri, UsbPrinterBus& bus,
                                    std::string* deviceId) {
    deviceId->clear();
    // One buffer serves all printers. The received count limits what is parsed, so bytes left from
    // an earlier, longer answer are not read.
    std::vector<unsigned char> answer(kMaxAnswerSize);
    for (const UsbPrinterInterface& printer : bus.ListPrinterInterfaces()) {
        const long received =
            bus.RequestDeviceId(printer, answer.data(), answer.size(), kTransferTimeoutMs);
        // One busy or failing printer does not end the search. The test must precede the cast
        // below, which would turn -1 into a huge size.
        if (received < 0) continue;
        std::string text;
        const std::size_t size = std::min(static_cast<std::size_t>(received), answer.size());
        if (!DeviceIdFromAnswer(answer.data(), size, &text)) continue;
        // The identity holds views into the text and the serial, so the text may be moved out only
        // after the match is done.
        if (PrinterMatchesUri(uri, {text, printer.serial, printer.interfaceNumber})) {
            *deviceId = std::move(text);
            return true;
        }
    }
    return false;
}

DeviceIdReader SystemDeviceIdReader() {
    return DeviceIdReader(kSysfsRoot, kDevRoot, KernelUsblpNode(), OpenLibusbBus);
}

}  // namespace orvan::usb
