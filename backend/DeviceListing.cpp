// The backend's device listing: model recognition, device URIs and lines.
#include "backend/DeviceListing.h"

#include <cups/cups.h>
#include <cups/http.h>

#include <algorithm>

#include "common/SupportedPrinters.h"
#include "common/Text.h"
#include "common/WrappedUri.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {
namespace {

// Turns what a printer says of itself into the text cupsd's device scan reads. The recognisers
// reduce a Device ID or product text to a make and a model, which RecogniseModel matches against
// kSupportedProducts; the URI builders work from identity details or an address, and
// DeviceListLine joins a ListedDevice into one line. No state is kept between calls, and failure
// is a value: no model, or an empty URI.
constexpr std::string_view kMake = "ORVAN";

// `model` without a leading "ORVAN " (any case).
std::string_view WithoutMake(std::string_view model) {
    // The size test comes first so that model[kMake.size()] exists. The space test leaves a name
    // that merely begins with the same letters whole: "ORVANX 1" stays as it is, while "ORVAN "
    // becomes empty.
    if (model.size() > kMake.size() && EqualsIgnoringCase(model.substr(0, kMake.size()), kMake) &&
        model[kMake.size()] == ' ')
        model.remove_prefix(kMake.size() + 1);
    return model;
}

// The first of the Device ID's fields named by `keys` that is not empty.
std::string_view FirstField(std::string_view deviceId,
                            std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        const std::string_view value = usb::DeviceIdField(deviceId, key);
        if (!value.empty()) return value;
    }
    return {};
}

// A command set kept in a device ID: printable ASCII without ';' or '"'.
bool IsPlainCommandSet(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    // A ';' inside the text would end the CMD field early in the device ID. A set that fails here
    // costs only that field, not the recognition.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= ' ' && c <= '~' && c != ';' && c != '"'; });
}

void AppendQuoted(std::string* line, std::string_view text) {
    line->push_back('"');
    for (const char c : text) {
        // The backslash needs escaping too: left bare at the end of a text, it would escape the
        // closing quote.
        if (c == '"' || c == '\\') line->push_back('\\');
        line->push_back(c);
    }
    line->push_back('"');
}

}  // namespace

std::optional<RecognisedModel> RecogniseModel(std::string_view make, std::string_view model,
                                              std::string_view commandSet) {
    if (!EqualsIgnoringCase(make, kMake)) return std::nullopt;
    const std::string_view bare = WithoutMake(model);
    if (bare.empty()) return std::nullopt;
    // The supported names are held in parentheses, so the key is built that way: "orvan" with
    // "Orvan LX 210SU" gives "(ORVAN LX 210SU)". The match is exact, so case is ignored in the
    // make but not in the rest.
    const std::string product = "(" + std::string(kMake) + " " + std::string(bare) + ")";
    const auto& products = kSupportedProducts;
    if (std::find(products.begin(), products.end(), product) == products.end()) return std::nullopt;
    RecognisedModel recognised;
    recognised.makeAndModel = product.substr(1, product.size() - 2);
    recognised.model = std::string(bare);
    recognised.deviceId = "MFG:" + std::string(kMake) + ";MDL:" + recognised.model + ";";
    if (IsPlainCommandSet(commandSet))
        recognised.deviceId += "CMD:" + std::string(commandSet) + ";";
    return recognised;
}

std::optional<RecognisedModel> RecogniseDeviceId(std::string_view deviceId) {
    return RecogniseModel(FirstField(deviceId, {"MFG", "MANUFACTURER"}),
                          FirstField(deviceId, {"MDL", "MODEL"}),
                          FirstField(deviceId, {"CMD", "COMMAND SET"}));
}

std::optional<RecognisedModel> RecogniseProduct(std::string_view product) {
    if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
        product = product.substr(1, product.size() - 2);
    // Without a ',' find gives npos and substr keeps the whole text. "ORVAN LX 210SU, PS" is split
    // below into "ORVAN" and "LX 210SU".
    product = product.substr(0, product.find(','));
    const std::size_t space = product.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return RecogniseModel(product.substr(0, space), product.substr(space + 1));
}

std::string ListedText(std::string_view text, std::size_t maxBytes) {
    const std::string showable = ShowableText(text, '?', maxBytes);
    std::size_t kept = 0;
    while (kept < showable.size()) {
        // At least 1, so the loop advances even if the sequence length comes back as 0. A
        // character that would cross maxBytes is dropped whole: with 126 of 127 bytes kept, a
        // two-byte one ends the loop.
        const std::size_t length =
            std::max<std::size_t>(1, Utf8SequenceLength(std::string_view(showable).substr(kept)));
        if (kept + length > maxBytes) break;
        kept += length;
    }
    return showable.substr(0, kept);
}

std::string DeviceListLine(const ListedDevice& device) {
    std::string line = device.deviceClass + " " + device.uri + " ";
    // Cutting comes before escaping, so a limit never splits an escape pair; the quoted field may
    // therefore be longer than its limit.
    AppendQuoted(&line, ListedText(device.makeAndModel, kMaxFieldBytes));
    line.push_back(' ');
    AppendQuoted(&line, ListedText(device.info, kMaxInfoBytes));
    line.push_back(' ');
    AppendQuoted(&line, ListedText(device.deviceId, kMaxFieldBytes));
    line.push_back(' ');
    AppendQuoted(&line, ListedText(device.location, kMaxFieldBytes));
    line.push_back('\n');
    return line;
}

std::string UsbDeviceUri(std::string_view deviceId, std::string_view usbSerial,
                         int interfaceIndex) {
    std::string make(FirstField(deviceId, {"MANUFACTURER", "MFG"}));
    std::string_view model = FirstField(deviceId, {"MODEL", "MDL"});
    if (make.empty() || model.empty() || usbSerial.size() > 255 || interfaceIndex < 0) return {};
    if (model.size() > make.size() && EqualsIgnoringCase(model.substr(0, make.size()), make) &&
        (model[make.size()] == ' ' || model[make.size()] == '\t')) {
        model.remove_prefix(make.size() + 1);
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t'))
            model.remove_prefix(1);
    }
    std::string options;
    if (!usbSerial.empty()) {
        options = "?serial=" + std::string(usbSerial);
        if (interfaceIndex > 0) options += "&interface=" + std::to_string(interfaceIndex);
    } else if (interfaceIndex > 0) {
        options = "?interface=" + std::to_string(interfaceIndex);
    }
    // One byte more than the limit, for the terminator. When the URI does not fit, libcups returns
    // a status below HTTP_URI_STATUS_OK and the result is empty, not cut.
    char uri[kMaxListedUriBytes + 1];
    const std::string modelText(model);
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "usb", nullptr, make.c_str(), 0,
                         "/%s%s", modelText.c_str(), options.c_str()) < HTTP_URI_STATUS_OK)
        return {};
    return uri;
}

std::string DnssdDeviceUri(std::string_view name, std::string_view type, std::string_view domain,
                           std::string_view uuid, bool sharedByCups) {
    const std::string fullName =
        std::string(name) + "." + std::string(type) + "." + std::string(domain);
    std::string resource = sharedByCups ? "/cups" : "/";
    if (!uuid.empty()) resource += "?uuid=" + std::string(uuid);
    char uri[kMaxListedUriBytes + 1];
    if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "dnssd", nullptr, fullName.c_str(), 0,
                        resource.c_str()) < HTTP_URI_STATUS_OK)
        return {};
    return uri;
}

std::string SocketDeviceUri(std::string_view address) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    return ipv6 ? "socket://[" + std::string(address) + "]:9100"
                : "socket://" + std::string(address) + ":9100";
}

}  // namespace orvan::backend
