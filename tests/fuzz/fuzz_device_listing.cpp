// Feeds arbitrary bytes, as a printer's Device ID, name, location, USB
// serial number or Bonjour TXT value, to the backend's device listing. What
// is recognised must be a supported model; every line must be one line that
// cupsd splits into exactly its six fields; a URI never holds a blank.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/BonjourBrowse.h"
#include "backend/DeviceListing.h"
#include "common/SupportedPrinters.h"

namespace backend = orvan::backend;

namespace {

// The fields of a line as cupsd's cups-deviced reads them: two words, then
// quoted texts in which '\' escapes the next character.
int FieldCount(std::string_view line) {
    if (line.empty() || line.back() != '\n') return -1;
    line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos) return -1;
    int fields = 0;
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        const std::size_t end = line.find(' ', i);
        if (end == std::string_view::npos || end == i) return -1;
        i = end + 1;
        ++fields;
    }
    while (i < line.size()) {
        if (line[i] != '"') return -1;
        for (++i; i < line.size() && line[i] != '"'; ++i)
            if (line[i] == '\\') ++i;
        if (i >= line.size()) return -1;
        ++fields;
        ++i;
        if (i < line.size() && line[i++] != ' ') return -1;
    }
    return fields;
}

void CheckLine(const backend::ListedDevice& device) {
    const std::string line = backend::DeviceListLine(device);
    if (FieldCount(line) != 6) std::abort();
    for (const char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto model = backend::RecogniseDeviceId(text)) {
        const std::string product = "(" + model->makeAndModel + ")";
        const auto& products = orvan::kSupportedProducts;
        if (std::find(products.begin(), products.end(), product) == products.end()) std::abort();
        CheckLine({"network", "orvan:/socket://192.0.2.7:9100", model->makeAndModel, text,
                   model->deviceId, text});
    }
    CheckLine({"direct", "orvan:/usb://ORVAN/LX", text, text, text, text});
    const std::string uri = backend::UsbDeviceUri("MFG:ORVAN;MDL:LX 210SU;", text, 0);
    if (uri.find_first_of(" \t\r\n") != std::string::npos) std::abort();
    const backend::Announcement announcement{
        text, "_ipp._tcp", "local", {{"ty", text}, {"UUID", text}, {"note", text}}};
    if (const auto device = backend::DeviceOfAnnouncement(announcement)) {
        if (device->uri.find_first_of(" \t\r\n") != std::string::npos) std::abort();
        CheckLine(*device);
    }
    return 0;
}
