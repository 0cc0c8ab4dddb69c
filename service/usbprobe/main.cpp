// usbprobe: the USB probe that printerpoll starts for a usb:// queue.
#include "common/ChildProcess.h"
#include "common/ProgramInfo.h"
#include "service/usbprobe/UsbProbe.h"

namespace {

constexpr char kUsage[] =
    "usage: usbprobe QUEUE SLOT DEVICE_URI\n"
    "Reads the IEEE 1284 Device ID of the USB printer DEVICE_URI names and leaves it in\n"
    "slot SLOT (0-254) of the shared status store. printerpoll starts it; see usbprobe(8).\n";

}  // namespace

int main(int argc, char** argv) {
    const int answer = orvan::TakeAnswerDescriptor();
    // A status here means the arguments were an information option already answered, so the
    // program ends before the store or the printer is touched.
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "usbprobe", kUsage)) return *status;
    // The descriptor is handed on as taken, -1 included, and the result becomes the exit status.
    return orvan::usbprobe::RunUsbProbe(argc, argv, orvan::store::SystemVSegments(),
                                        orvan::usb::SystemDeviceIdReader(), answer);
}
