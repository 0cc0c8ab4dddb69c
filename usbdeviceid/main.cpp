// usbdeviceid PRINTER_ID DEVICE_URI: prints the IEEE 1284 Device ID of the
// USB printer the device URI names, followed by a line end.
// Exit status: 0 printed; 1 printer not found or URI not usable; 2 usage.
#include <cstdio>
#include <string>

#include "common/ProgramInfo.h"
#include "usb/UsbDeviceId.h"

namespace {

constexpr char kUsage[] =
    "usage: usbdeviceid PRINTER_ID DEVICE_URI\n"
    "Prints the IEEE 1284 Device ID of the USB printer DEVICE_URI names, followed by a\n"
    "line end. markerlevel starts it; see usbdeviceid(8).\n"
    "Exit status: 0 printed; 1 printer not found or URI not usable; 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "usbdeviceid", kUsage))
        return *status;
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string deviceId, reason;
    if (!orvan::usb::SystemDeviceIdReader().Read(argv[2], &deviceId, &reason)) {
        std::fprintf(stderr, "usbdeviceid: %s: %s\n", argv[1], reason.c_str());
        return 1;
    }
    std::fwrite(deviceId.data(), 1, deviceId.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
