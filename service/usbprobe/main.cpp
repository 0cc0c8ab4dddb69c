// usbprobe: the USB probe that printerpoll starts for a usb:// queue.
#include "service/usbprobe/UsbProbe.h"

int main(int argc, char** argv) {
    return orvan::usbprobe::RunUsbProbe(argc, argv, orvan::store::SystemVSegments(),
                                        orvan::usb::SystemDeviceIdReader());
}
