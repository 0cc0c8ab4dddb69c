// What the backend's device listing (orvan started without arguments, as
// cupsd's device scan and `lpinfo -v` start it) says about each printer it
// finds: the model recognition, the device URIs of CUPS's own backends behind
// "orvan:/", and the device-list line cupsd reads.
//
// Everything handed in (a Device ID, a service name, a serial number) comes
// from the network or a device: every text is bounded and made showable here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::backend {

// Longest text cupsd keeps of a device's info (its own buffer less the
// terminator), and the longest device URI it takes.
inline constexpr std::size_t kMaxInfoBytes = 127;
inline constexpr std::size_t kMaxListedUriBytes = 1023;
// Longest make-and-model, device ID and location text listed.
inline constexpr std::size_t kMaxFieldBytes = 255;

// A supported printer recognised from what it says of itself.
struct RecognisedModel {
    std::string makeAndModel;  // "ORVAN LX 210SU": its PPD *Product without the parentheses
    std::string model;         // "LX 210SU": the MDL of its device ID
    std::string deviceId;      // "MFG:ORVAN;MDL:LX 210SU;" (+ "CMD:...;" when it names one)
};

// The supported model a make and a model name (MFG and MDL of a Device ID,
// or usb_MFG and usb_MDL of a Bonjour record) describe: the make "ORVAN"
// without regard to case, the model one of the supported products with or
// without its leading "ORVAN ". `commandSet` (CMD), when not empty and
// showable, is kept in the device ID. Nothing for any other printer.
std::optional<RecognisedModel> RecogniseModel(std::string_view make, std::string_view model,
                                              std::string_view commandSet = {});

// RecogniseModel on the MFG (or MANUFACTURER), MDL (or MODEL) and CMD (or
// COMMAND SET) fields of an IEEE 1284 Device ID.
std::optional<RecognisedModel> RecogniseDeviceId(std::string_view deviceId);

// RecogniseModel on the make and model a product text names: "(ORVAN LX
// 210SU)" (TXT "product") or "ORVAN LX 210SU" (TXT "ty", cut at its first
// ','), the first word being the make.
std::optional<RecognisedModel> RecogniseProduct(std::string_view product);

// `text` fit for a device-list field: showable UTF-8 without control
// characters (each becomes '?'), at most `maxBytes` bytes, never a cut
// character.
std::string ListedText(std::string_view text, std::size_t maxBytes);

// One device as cupsd's device list carries it.
struct ListedDevice {
    std::string deviceClass;   // "network" or "direct"
    std::string uri;           // "orvan:/" + the real device URI
    std::string makeAndModel;  // the recognised model string
    std::string info;          // what the dialogs show as its name
    std::string deviceId;      // "MFG:ORVAN;MDL:...;"
    std::string location;      // may be empty
};

// The line cupsd reads from a backend for `device`, ending in '\n':
//   class URI "make and model" "info" "device ID" "location"
// with '"' and '\' inside the quoted fields escaped by '\' (as libcups's
// cupsBackendReport writes them); texts made fit with ListedText.
std::string DeviceListLine(const ListedDevice& device);

// The device URI CUPS's usb backend gives a printer with this Device ID,
// USB serial number ("" when the device has none; the Device ID's serial
// fields are not used) and printer interface index: "usb://MAKE/MODEL" with
// the make left out of the model, "?serial=SERIAL" and "&interface=N" (or
// "?interface=N") for an interface other than the first, encoded by
// libcups's httpAssembleURIf. Empty when it does not fit.
std::string UsbDeviceUri(std::string_view deviceId, std::string_view usbSerial, int interfaceIndex);

// The device URI CUPS's dnssd backend gives a Bonjour service: "dnssd://"
// + NAME.TYPE.DOMAIN + "/" (or "/?uuid=UUID" when its TXT record names one,
// "/cups..." for a queue a CUPS server shares), encoded by libcups's
// httpAssembleURI. `type` as "_pdl-datastream._tcp", `domain` as "local".
// Empty when it does not fit.
std::string DnssdDeviceUri(std::string_view name, std::string_view type, std::string_view domain,
                           std::string_view uuid, bool sharedByCups);

// "socket://ADDRESS:9100" (an IPv6 address in brackets): how a printer found
// by SNMP is offered.
std::string SocketDeviceUri(std::string_view address);

}  // namespace orvan::backend
