// The usblp sysfs fixture.
#include "tests/usb/usb_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace usbfixture {
namespace {

namespace fs = std::filesystem;

// A failed open puts the stream in its fail state and turns the insertion into a no-op, so the one
// test at the end covers both steps.
bool WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

bool BuildUsblpTree(const std::string& root, const std::vector<UsblpPrinter>& printers,
                    std::string* error) {
    const fs::path base = fs::path(root);
    const fs::path bus = "devices/pci0000:00/0000:00:14.0/usb1";
    std::error_code failure;
    // Directories that already exist are no error here, and an empty printer list still leaves an
    // empty class/usbmisc behind.
    fs::create_directories(base / "class/usbmisc", failure);
    if (failure) return *error = (base / "class/usbmisc").string(), false;
    for (const UsblpPrinter& printer : printers) {
        char interfaceName[64];
        std::snprintf(interfaceName, sizeof interfaceName, "%s:1.%d", printer.port.c_str(),
                      printer.interfaceNumber);
        char number[8];
        // Two hex digits here but decimal in the directory name: interface 10 gives "0a" in the
        // file and ":1.10" in the path.
        std::snprintf(number, sizeof number, "%02x\n", printer.interfaceNumber);
        const fs::path device = bus / printer.port;
        const fs::path interface = device / interfaceName;
        const fs::path classEntry = interface / "usbmisc" / printer.lpName;
        fs::create_directories(base / classEntry, failure);
        if (failure) return *error = (base / classEntry).string(), false;
        if ((!printer.serial.empty() &&
             !WriteFile(base / device / "serial", printer.serial + "\n")) ||
            !WriteFile(base / interface / "bInterfaceNumber", number) ||
            !WriteFile(base / interface / "ieee1284_id", printer.deviceId)) {
            return *error = (base / interface).string(), false;
        }
        // A relative target resolves from the link's own directory: three steps up from the lp
        // entry pass usbmisc and the interface and reach the port directory.
        fs::create_directory_symlink(fs::path("../../..") / interfaceName,
                                     base / classEntry / "device", failure);
        // Skipped after a failure, since a second call that succeeded would clear the error code.
        // A link that already exists counts as a failure.
        if (!failure) {
            fs::create_directory_symlink(fs::path("../..") / classEntry,
                                         base / "class/usbmisc" / printer.lpName, failure);
        }
        if (failure) return *error = (base / classEntry).string(), false;
    }
    return true;
}

}  // namespace usbfixture
