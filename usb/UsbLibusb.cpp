// The libusb route's bus: printer-class interfaces through libusb-1.0.
#include <libusb.h>

#include <cstdint>

#include "usb/UsbDeviceId.h"

namespace orvan::usb {
namespace {

// Serial number strings are short; this bounds a garbage descriptor.
constexpr int kSerialBufferSize = 256;

// Index of the configuration whose bConfigurationValue is `value`; -1 if none.
int ConfigIndex(libusb_device* device, std::uint8_t configCount, std::uint8_t value) {
    // GET_DEVICE_ID wants the configuration's index, while the active descriptor gives its value,
    // so the two are matched here. With configurations valued 1 and 2 and `value` 2, the result is
    // 1. A descriptor that cannot be read is skipped.
    for (std::uint8_t i = 0; i < configCount; ++i) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device, i, &config) != 0) continue;
        const bool found = config->bConfigurationValue == value;
        libusb_free_config_descriptor(config);
        if (found) return i;
    }
    return -1;
}

// The device's serial number string; "" when it has none or it cannot be read.
std::string SerialString(libusb_device_handle* handle, std::uint8_t index) {
    // In a USB descriptor, string index 0 means there is no such string.
    if (index == 0) return {};
    unsigned char buffer[kSerialBufferSize];
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
    if (length <= 0) return {};
    // The length libusb returns leaves out the ending zero. One that does not fit the buffer gives
    // an empty serial instead of a read past its end.
    return std::string(reinterpret_cast<const char*>(buffer),
                       static_cast<std::size_t>(length < kSerialBufferSize ? length : 0));
}

// Owns the libusb context and the device list for its whole life. The `device` number in each
// listed interface is a position in that list, so it is meaningful only to the bus object that
// produced it.
class LibusbBus final : public UsbPrinterBus {
public:
    LibusbBus(libusb_context* context, libusb_device** devices, ssize_t count)
        : context_(context), devices_(devices), count_(count) {}
    ~LibusbBus() override {
        // The list goes before the context its devices belong to; the 1 also drops the reference
        // held on each device.
        libusb_free_device_list(devices_, 1);
        libusb_exit(context_);
    }
    // A copy would free the same list and context twice.
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    std::vector<UsbPrinterInterface> ListPrinterInterfaces() override {
        std::vector<UsbPrinterInterface> printers;
        for (ssize_t i = 0; i < count_; ++i) AddPrinters(static_cast<std::size_t>(i), &printers);
        return printers;
    }

    long RequestDeviceId(const UsbPrinterInterface& printer, unsigned char* answer,
                         std::size_t size, unsigned timeoutMs) override {
        // The transfer's length field has 16 bits, so a size above 65535 would be cut by the cast
        // below.
        if (printer.device >= static_cast<std::size_t>(count_) || size > 0xFFFF) return -1;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(devices_[printer.device], &handle) != 0) return -1;
        // Stays -1 unless a step below proves otherwise, so a failed claim or transfer needs no
        // exit of its own and the handle is still closed.
        long result = -1;
        const int claimed = libusb_claim_interface(handle, printer.interfaceNumber);
        // Busy with no kernel driver bound: another program holds it through
        // usbfs. One held by usblp was seen (and told apart) on the usblp route.
        if (claimed == LIBUSB_ERROR_BUSY &&
            libusb_kernel_driver_active(handle, printer.interfaceNumber) == 0)
            result = kRequestBusy;
        if (claimed == 0) {
            const ControlSetup setup = GetDeviceIdSetup(printer);
            const int received = libusb_control_transfer(
                handle, setup.requestType, setup.request, setup.value, setup.index, answer,
                static_cast<std::uint16_t>(size), timeoutMs);
            if (received >= 0 && static_cast<std::size_t>(received) <= size) result = received;
            // Reached only after a successful claim, and whether or not the transfer worked, so
            // the interface is free for other programs again.
            libusb_release_interface(handle, printer.interfaceNumber);
        }
        libusb_close(handle);
        return result;
    }

private:
    // Appends the printer-class interfaces of device `index`'s active
    // configuration (the first printer-class alternate setting of each).
    void AddPrinters(std::size_t index, std::vector<UsbPrinterInterface>* printers) {
        // Descriptors are examined first, without opening the device; only a device with a printer
        // interface is opened, to read its serial number.
        libusb_device* device = devices_[index];
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0) return;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != 0) return;
        const int configIndex =
            ConfigIndex(device, descriptor.bNumConfigurations, config->bConfigurationValue);
        std::vector<UsbPrinterInterface> found;
        // With `configIndex` at -1 the loop runs zero times, yet the descriptor below is still
        // freed.
        for (std::uint8_t i = 0; configIndex >= 0 && i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = interface.altsetting[a];
                if (alt.bInterfaceClass != LIBUSB_CLASS_PRINTER) continue;
                // The numbers are copied because the descriptor is freed before they are used; the
                // empty serial is filled in once the device has been opened.
                found.push_back(
                    {index, {}, configIndex, alt.bInterfaceNumber, alt.bAlternateSetting});
                // One entry per interface, however many printer-class alternate settings it has.
                break;
            }
        }
        libusb_free_config_descriptor(config);
        if (found.empty()) return;

        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != 0) return;  // no access: nothing to ask
        const std::string serial = SerialString(handle, descriptor.iSerialNumber);
        libusb_close(handle);
        for (UsbPrinterInterface& printer : found) {
            printer.serial = serial;
            printers->push_back(std::move(printer));
        }
    }

    libusb_context* context_;
    libusb_device** devices_;
    ssize_t count_;
};

}  // namespace

ControlSetup GetDeviceIdSetup(const UsbPrinterInterface& printer) {
    // Printer class GET_DEVICE_ID: device-to-host, class request, to an interface.
    ControlSetup setup;
    setup.requestType = 0xA1;
    setup.request = 0;
    setup.value = static_cast<unsigned short>(printer.configIndex & 0xFFFF);
    // The interface goes in the high byte and the alternate setting in the low one: interface 2
    // with setting 1 gives 0x0201.
    setup.index = static_cast<unsigned short>((printer.interfaceNumber & 0xFF) << 8 |
                                              (printer.altSetting & 0xFF));
    return setup;
}

std::unique_ptr<UsbPrinterBus> OpenLibusbBus() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return nullptr;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    // Only a negative count is a failure; a count of zero still gives a bus, one that lists no
    // printers. The context has no owner yet, so it is closed here.
    if (count < 0) {
        libusb_exit(context);
        return nullptr;
    }
    // From here the bus object owns both the context and the list, and its destructor releases
    // them.
    return std::make_unique<LibusbBus>(context, devices, count);
}

}  // namespace orvan::usb
