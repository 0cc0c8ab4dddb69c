// Parsing of CUPS usb:// device URIs.
#include "common/Text.h"
#include "usb/UsbDeviceId.h"
#include "usb/UsbText.h"

namespace orvan::usb {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes. Refuses a broken escape and "%00", which would cut
// the text short wherever it is used as a C string.
bool PercentDecode(std::string_view text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign: "%4" at the end of the text is refused,
        // while "%2F" gives 2 and 15, hence 2 * 16 + 15 = 47, a slash.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// An interface number: decimal digits only, 0-255.
bool ParseInterfaceNumber(std::string_view text, int* number) {
    // At most three digits keep value below 1000, so it cannot overflow before the range check.
    // Leading zeros pass: "007" gives 7. On failure number is left untouched.
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    *number = value;
    return true;
}

bool Fail(std::string* reason, const char* text) {
    // A null reason is accepted and the text dropped. The constant false lets callers report and
    // return in one statement.
    if (reason != nullptr) *reason = text;
    return false;
}

// Applies the "key=value&..." query to `out`.
bool ParseQuery(std::string_view query, UsbPrinterUri* out, std::string* reason) {
    // Each round takes one pair off the front: "serial=A1&interface=2" yields "serial=A1" and
    // leaves "interface=2". Unknown keys are ignored, and when a key repeats the last one wins. A
    // key without an equals sign has an empty value, which empties serial but makes interface
    // fail.
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        std::string decoded;
        if (key == "serial") {
            if (!PercentDecode(value, &decoded)) return Fail(reason, "bad escape in serial");
            out->serial = decoded;
        } else if (key == "interface") {
            if (!ParseInterfaceNumber(value, &out->interfaceNumber)) {
                return Fail(reason, "interface is not a number in 0-255");
            }
        }
    }
    return true;
}

}  // namespace

// On failure out may already hold the parts parsed so far, so its contents count only after a true
// result.
bool ParseUsbPrinterUri(std::string_view uri, UsbPrinterUri* out, std::string* reason) {
    *out = UsbPrinterUri();
    if (uri.size() > kMaxUriLength) return Fail(reason, "device URI too long");
    constexpr std::string_view kPrefix = "usb://";
    if (uri.size() < kPrefix.size() || !EqualsIgnoringCase(uri.substr(0, 4), "usb:") ||
        uri.substr(4, 2) != "//") {
        return Fail(reason, "not a usb:// device URI");
    }
    const std::string_view rest = uri.substr(kPrefix.size());
    const std::size_t questionMark = rest.find('?');
    const std::string_view path = rest.substr(0, questionMark);
    // The split comes before decoding, so an escaped slash, "%2F", stays inside the make or model.
    // Only the first plain slash separates: "Acme/A/B" gives the model "A/B".
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return Fail(reason, "device URI names no model");
    if (!PercentDecode(path.substr(0, slash), &out->make) ||
        !PercentDecode(path.substr(slash + 1), &out->model)) {
        return Fail(reason, "bad escape in make or model");
    }
    if (out->make.empty() || out->model.empty()) {
        return Fail(reason, "device URI names no make or model");
    }
    // The query is optional; without one, serial and interfaceNumber keep their defaults.
    if (questionMark == std::string_view::npos) return true;
    return ParseQuery(rest.substr(questionMark + 1), out, reason);
}

}  // namespace orvan::usb
