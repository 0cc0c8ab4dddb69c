// A sysfs tree laid out the way the kernel's usblp driver shows printers,
// for the tests of the USB agents (no USB hardware needed).
#pragma once

#include <string>
#include <vector>

namespace usbfixture {

struct UsblpPrinter {
    std::string lpName;    // "lp0"
    std::string port;      // USB port path, e.g. "1-1" or "1-1.2"
    std::string deviceId;  // the text usblp cached (ieee1284_id)
    std::string serial;    // the device's serial attribute; "" leaves it out
    int interfaceNumber = 0;
};

// Builds under `root`, for each printer:
//   devices/pci0000:00/0000:00:14.0/usb1/<port>/serial
//   .../<port>/<port>:1.<if>/{bInterfaceNumber,ieee1284_id}
//   .../<port>/<port>:1.<if>/usbmisc/<lp>/device -> ../../../<port>:1.<if>
//   class/usbmisc/<lp> -> ../../devices/.../usbmisc/<lp>
// Returns false (with the failing path in `error`) when a step fails.
bool BuildUsblpTree(const std::string& root, const std::vector<UsblpPrinter>& printers,
                    std::string* error);

}  // namespace usbfixture
