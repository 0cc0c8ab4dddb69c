// Finding the printer a usb:// URI names: the usblp route, then libusb.
#include "usb/UsbDeviceId.h"

#include <algorithm>
#include <utility>

namespace orvan::usb {

// Turns a device URI into the Device ID text of the printer it names. The reader parses the URI,
// tries the usblp route, and opens a USB bus only when that finds nothing; the first matching
// printer supplies the text, whose status field is then moved last. The reader keeps a reference
// to the usblp node object, so that object must outlive it.
DeviceIdReader::DeviceIdReader(std::string sysfsRoot, std::string devRoot, UsblpNode& usblp,
                               BusOpener openBus)
    : sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)),
      usblp_(usblp),
      openBus_(openBus) {}

namespace {

// True when a printer interface whose Device ID could not be asked may be the
// one `uri` names: nothing that can be seen without the Device ID differs.
bool MayBeThePrinter(const UsbPrinterUri& uri, const UsbPrinterInterface& printer) {
    // Make and model cannot be compared here, since they are part of the Device ID that was not
    // given. With serial A1 in the URI, a busy printer with serial B2 is ruled out.
    if (!uri.serial.empty() && uri.serial != printer.serial) return false;
    return uri.interfaceNumber < 0 || uri.interfaceNumber == printer.interfaceNumber;
}

}  // namespace

bool DeviceIdReader::Read(std::string_view deviceUri, std::string* deviceId, std::string* reason,
                          ReadFailure* failure) const {
    // Stands in for a missing `failure`, so the exits below can write through the pointer
    // unchecked.
    ReadFailure ignored = ReadFailure::kNone;
    if (failure == nullptr) failure = &ignored;
    *failure = ReadFailure::kNone;
    deviceId->clear();
    UsbPrinterUri uri;
    if (!ParseUsbPrinterUri(deviceUri, &uri, reason)) {
        *failure = ReadFailure::kBadUri;
        return false;
    }
    bool found = ReadThroughUsblp(uri, deviceId);
    bool busy = false;
    if (!found) {
        // The bus lives only inside this block, so it is closed before the result is reported.
        std::unique_ptr<UsbPrinterBus> bus = openBus_ != nullptr ? openBus_() : nullptr;
        found = bus != nullptr && ReadThroughBus(uri, *bus, deviceId, &busy);
    }
    if (!found) {
        *failure = busy ? ReadFailure::kPrinterBusy : ReadFailure::kNoPrinter;
        if (reason != nullptr)
            *reason = busy ? "the USB printer is in use by another program" : "no such USB printer";
        return false;
    }
    *deviceId = StatusFieldLast(*deviceId);
    return true;
}

bool DeviceIdReader::ReadThroughBus(const UsbPrinterUri& uri, UsbPrinterBus& bus,
                                    std::string* deviceId, bool* busy) {
    deviceId->clear();
    if (busy != nullptr) *busy = false;
    std::vector<unsigned char> answer(kMaxAnswerSize);
    for (const UsbPrinterInterface& printer : bus.ListPrinterInterfaces()) {
        const long received =
            bus.RequestDeviceId(printer, answer.data(), answer.size(), kTransferTimeoutMs);
        // A busy interface does not end the search: a later one may still answer and match, which
        // clears the flag again.
        if (received == kRequestBusy && busy != nullptr && MayBeThePrinter(uri, printer))
            *busy = true;
        if (received < 0) continue;
        std::string text;
        // Holds the count the bus reports to the buffer before the answer is parsed.
        const std::size_t size = std::min(static_cast<std::size_t>(received), answer.size());
        if (!DeviceIdFromAnswer(answer.data(), size, &text)) continue;
        if (PrinterMatchesUri(uri, {text, printer.serial, printer.interfaceNumber})) {
            *deviceId = std::move(text);
            if (busy != nullptr) *busy = false;
            return true;
        }
    }
    return false;
}

DeviceIdReader SystemDeviceIdReader() {
    return DeviceIdReader(kSysfsRoot, kDevRoot, KernelUsblpNode(), OpenLibusbBus);
}

}  // namespace orvan::usb
