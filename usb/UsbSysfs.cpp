// The usblp route: printers bound to the kernel's usblp driver, found under
// <sysfs>/class/usbmisc/lpN and asked through <dev>/usb/lpN.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "usb/UsbDeviceId.h"
#include "usb/UsbText.h"

namespace orvan::usb {
namespace {

// usblp's "get Device ID" request (IOCNR_GET_DEVICE_ID = 1 in the 'P' group):
// the driver asks the printer again and copies the answer, length prefix
// included, into the caller's `size` bytes.
constexpr unsigned long UsblpGetDeviceIdRequest(std::size_t size) {
    return _IOC(_IOC_READ, 'P', 1, size);
}

// Sysfs attributes are at most a page; a fixture may be anything.
constexpr std::size_t kMaxAttributeSize = 4096;

class KernelNode final : public UsblpNode {
public:
    long ReadDeviceId(const std::string& nodePath, unsigned char* answer,
                      std::size_t size) override {
        std::memset(answer, 0, size);
        const int fd = open(nodePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0) return -1;
        // usblp hands out at most kUsblpAnswerSize bytes; the ioctl's size
        // field could not carry much more.
        const std::size_t asked = std::min(size, kUsblpAnswerSize);
        struct stat info;
        long result = -1;
        if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
            ioctl(fd, UsblpGetDeviceIdRequest(asked), answer) >= 0) {
            result = static_cast<long>(asked);  // the prefix tells how much is valid
        }
        close(fd);
        return result;
    }
};

// Reads at most kMaxAttributeSize bytes of a small file; false when it
// cannot be opened or read.
bool ReadAttribute(const std::string& path, std::string* text) {
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char buffer[kMaxAttributeSize];
    std::size_t length = 0;
    while (length < sizeof buffer) {
        const ssize_t n = read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    const void* zero = std::memchr(buffer, '\0', length);
    if (zero != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(zero) - buffer);
    text->assign(buffer, length);
    return true;
}

// "lp" followed by one to three digits: the names usblp gives its devices.
bool IsUsblpName(const char* name, int* number) {
    if (std::strncmp(name, "lp", 2) != 0) return false;
    const std::size_t digits = std::strlen(name + 2);
    if (digits == 0 || digits > 3) return false;
    int value = 0;
    for (const char* p = name + 2; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    *number = value;
    return true;
}

// The lpN entries of the usbmisc class, in number order.
std::vector<std::string> UsblpEntries(const std::string& classDir) {
    std::vector<std::pair<int, std::string>> found;
    DIR* dir = opendir(classDir.c_str());
    if (dir == nullptr) return {};
    while (const dirent* entry = readdir(dir)) {
        int number = 0;
        if (IsUsblpName(entry->d_name, &number)) found.emplace_back(number, entry->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [number, name] : found) names.push_back(std::move(name));
    return names;
}

// The USB serial number of the device whose interface `interfaceDir` is:
// the "serial" attribute of its parent directory; "" when it has none.
std::string DeviceSerial(const std::string& interfaceDir) {
    char* resolved = realpath(interfaceDir.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string path(resolved);
    std::free(resolved);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    std::string serial;
    ReadAttribute(path.substr(0, slash) + "/serial", &serial);
    return std::string(detail::TrimSpace(serial));
}

// The bInterfaceNumber attribute (two hex digits); -1 when unreadable.
int InterfaceNumber(const std::string& interfaceDir) {
    std::string text;
    if (!ReadAttribute(interfaceDir + "/bInterfaceNumber", &text)) return -1;
    const std::string digits(detail::TrimSpace(text));
    if (digits.empty() || digits.size() > 2) return -1;
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 16);
    return *end == '\0' ? static_cast<int>(value) : -1;
}

}  // namespace

UsblpNode& KernelUsblpNode() {
    static KernelNode node;
    return node;
}

bool DeviceIdReader::ReadThroughUsblp(const UsbPrinterUri& uri, std::string* deviceId) const {
    deviceId->clear();
    const std::string classDir = sysfsRoot_ + "/class/usbmisc";
    for (const std::string& name : UsblpEntries(classDir)) {
        std::string interfaceDir = classDir;
        interfaceDir.append("/").append(name).append("/device");
        std::string cached;
        if (!ReadAttribute(interfaceDir + "/ieee1284_id", &cached)) continue;
        const std::string serial = DeviceSerial(interfaceDir);
        const std::string_view cachedText = detail::TrimSpace(cached);
        if (!PrinterMatchesUri(uri, {cachedText, serial, InterfaceNumber(interfaceDir)})) continue;

        // usblp caches the Device ID when the printer is plugged in; the
        // status inside is current only when asked again through the node.
        unsigned char answer[kUsblpAnswerSize];
        const long received = usblp_.ReadDeviceId(devRoot_ + "/usb/" + name, answer, sizeof answer);
        if (received >= 0 &&
            DeviceIdFromAnswer(answer, static_cast<std::size_t>(received), deviceId)) {
            return true;
        }
        deviceId->assign(cachedText);
        return !deviceId->empty();
    }
    return false;
}

std::vector<UsblpPrinter> ListUsblpPrinters(const std::string& sysfsRoot) {
    std::vector<UsblpPrinter> printers;
    const std::string classDir = sysfsRoot + "/class/usbmisc";
    for (const std::string& name : UsblpEntries(classDir)) {
        std::string interfaceDir = classDir;
        interfaceDir.append("/").append(name).append("/device");
        std::string cached;
        if (!ReadAttribute(interfaceDir + "/ieee1284_id", &cached)) continue;
        const std::string_view text = detail::TrimSpace(cached);
        if (text.empty()) continue;
        printers.push_back(
            {name, std::string(text), DeviceSerial(interfaceDir), InterfaceNumber(interfaceDir)});
    }
    return printers;
}

}  // namespace orvan::usb
