// The backend's device listing: what `orvan` started without arguments
// prints for cupsd's device scan (`lpinfo -v`, the add-printer dialogs).
//
// Every ORVAN printer found is printed as one device-list line as soon as it
// is identified: USB printers (those bound to usblp read from sysfs, the
// others asked through libusb; as root, as cupsd's usb backend runs), printers answering the SNMP
// library's discovery and printers announced over Bonjour (both in processes of their own that run
// as cupsd's unprivileged user, never as root). The whole listing ends within kListingBudget, well
// inside cupsd's device time-out; SIGTERM (what cupsd sends when its time-out ends) stops it at
// once, its helpers with it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "backend/DeviceListing.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {

inline constexpr std::chrono::milliseconds kListingBudget{8000};

// The usblp printers under `sysfsRoot` whose Device ID names a supported
// model, as the listing offers them ("direct", "orvan:/usb://...").
std::vector<ListedDevice> UsbPrinters(const std::string& sysfsRoot);

// How long a USB printer is given to answer for its Device ID.
inline constexpr unsigned kUsbAnswerTimeoutMs = 1000;

// The printer interfaces on `bus` (the libusb route: those no kernel driver
// holds, so not the usblp ones) whose Device ID names a supported model; the
// URI takes the device's serial number string and the interface's number.
std::vector<ListedDevice> UsbBusPrinters(usb::UsbPrinterBus& bus);

// Lists the printers on standard output; returns the exit status (0).
int ListDevices();

}  // namespace orvan::backend
