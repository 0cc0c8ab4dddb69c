// USB printers named by a CUPS usb:// device URI, and their IEEE 1284 Device ID,
// read through the kernel's usblp driver where it is bound, else with libusb.
//
// Everything a device, the kernel or a URI hands in is treated as outside
// input: every answer is bounded by its buffer and by the bytes received, every
// text is cut at its first zero byte. Nothing here keeps state between calls
// or starts threads of its own (libusb may run its own while a bus is open);
// no call throws.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::usb {

// Where the programs look; tests hand a reader other roots.
inline constexpr char kSysfsRoot[] = "/sys";
inline constexpr char kDevRoot[] = "/dev";

// Longest device URI accepted, in bytes.
inline constexpr std::size_t kMaxUriLength = 4096;
// Largest GET_DEVICE_ID answer asked of a device over libusb, length prefix included.
inline constexpr std::size_t kMaxAnswerSize = 4096;
// usblp keeps (and hands out) at most this many bytes of the answer.
inline constexpr std::size_t kUsblpAnswerSize = 1024;
// Time-out of one control transfer, in milliseconds.
inline constexpr unsigned kTransferTimeoutMs = 5000;

// ---------------------------------------------------------------- device URI

// What a "usb://MAKE/MODEL?serial=SERIAL&interface=N" URI names. Parts are
// percent-decoded; the scheme is matched without regard to case; query keys
// other than "serial" and "interface" are ignored.
struct UsbPrinterUri {
    std::string make;
    std::string model;
    std::string serial;        // empty: any serial
    int interfaceNumber = -1;  // -1: any interface
};

// Parses `uri`. On failure returns false with a readable reason (not a usb
// URI, empty make or model, bad percent escape or "%00", interface not a
// number in 0-255, longer than kMaxUriLength); `out` is then unspecified.
bool ParseUsbPrinterUri(std::string_view uri, UsbPrinterUri* out, std::string* reason);

// ----------------------------------------------------------- Device ID text

// Takes the Device ID text out of a GET_DEVICE_ID answer of which `received`
// bytes arrived: the first two bytes are the big-endian length including
// themselves. A length beyond the bytes received is cut to them; the text
// ends at the first zero byte. False (and `text` empty) when fewer than two
// bytes arrived or no text is left.
bool DeviceIdFromAnswer(const unsigned char* answer, std::size_t received, std::string* text);

// The value of the first "KEY:value;" field of `deviceId` whose key equals
// `key` without regard to case or surrounding blanks, blanks around the value
// removed; empty when there is none. The view points into `deviceId`.
std::string_view DeviceIdField(std::string_view deviceId, std::string_view key);

// `deviceId` with its status field last, as the status decoders need it: when
// the first "STS:" starts a field ("STS:" up to the next ";") and other fields
// follow it, the field and its ";" move to the end (a ";" is added if the
// text does not end with one). Otherwise the text is returned unchanged.
std::string StatusFieldLast(std::string_view deviceId);

// What is known about one printer found on the system.
struct PrinterIdentity {
    std::string_view deviceId;   // its Device ID text (MFG/MDL and serial fields)
    std::string_view usbSerial;  // the device's USB serial number, "" when it has none
    int interfaceNumber = -1;    // the printer interface's number
};

// True when `printer` is the one `uri` names: make equal to MFG (or
// MANUFACTURER) and model equal to MDL (or MODEL), both without regard to
// case, where the model may also be MDL without a leading make; a serial in
// the URI equal to the USB serial or to the SN, SERN or SERIALNUMBER field; an
// interface in the URI equal to the printer's.
bool PrinterMatchesUri(const UsbPrinterUri& uri, const PrinterIdentity& printer);

// ------------------------------------------------------------- usblp route

// The device node of a printer bound to usblp.
class UsblpNode {
public:
    virtual ~UsblpNode() = default;
    // Asks the printer for a fresh Device ID through `nodePath`: fills `answer`
    // (`size` bytes, zeroed first) with the answer, length prefix included.
    // Returns the number of valid bytes, or -1 when the node cannot be opened
    // (missing, busy, not a character device) or the request fails.
    virtual long ReadDeviceId(const std::string& nodePath, unsigned char* answer,
                              std::size_t size) = 0;
};

// The kernel's usblp nodes (open, LPIOC_GET_DEVICE_ID ioctl, close).
UsblpNode& KernelUsblpNode();

// One printer bound to usblp, as sysfs shows it.
struct UsblpPrinter {
    std::string name;          // "lp0"
    std::string deviceId;      // the Device ID usblp cached when it was plugged in
    std::string serial;        // the device's USB serial number, "" when it has none
    int interfaceNumber = -1;  // the printer interface's number, -1 when unreadable
};

// Every usblp printer under "<sysfsRoot>/class/usbmisc" whose cached Device ID
// is not empty, in lpN number order. Reads sysfs only: nothing is sent to a
// device.
std::vector<UsblpPrinter> ListUsblpPrinters(const std::string& sysfsRoot);

// ------------------------------------------------------------ libusb route

// One printer-class interface (class 7) of a device's active configuration.
struct UsbPrinterInterface {
    std::size_t device = 0;  // the bus's own index of the device
    std::string serial;      // the device's serial number string, "" when none
    int configIndex = 0;     // index of the active configuration
    int interfaceNumber = 0;
    int altSetting = 0;
};

// RequestDeviceId's answer for an interface that another program has claimed.
inline constexpr long kRequestBusy = -2;

// The USB bus as the libusb route sees it: a thin seam over libusb.
class UsbPrinterBus {
public:
    virtual ~UsbPrinterBus() = default;
    // Every printer-class interface of every device that can be opened, in bus order.
    virtual std::vector<UsbPrinterInterface> ListPrinterInterfaces() = 0;
    // Sends the printer-class GET_DEVICE_ID request (bmRequestType 0xA1,
    // bRequest 0, wValue = configuration index, wIndex = interface << 8 |
    // alternate setting) with at most `size` bytes to receive, within
    // `timeoutMs`. Claims the interface for the request, never detaching a
    // kernel driver. Returns the number of bytes received (at most `size`),
    // kRequestBusy when another program holds the interface (CUPS's usb
    // backend does during a job), or -1 (cannot be opened, transfer failed
    // or timed out).
    virtual long RequestDeviceId(const UsbPrinterInterface& printer, unsigned char* answer,
                                 std::size_t size, unsigned timeoutMs) = 0;
};

// The setup fields of the GET_DEVICE_ID request for `printer`.
struct ControlSetup {
    unsigned char requestType = 0;
    unsigned char request = 0;
    unsigned short value = 0;
    unsigned short index = 0;
};
ControlSetup GetDeviceIdSetup(const UsbPrinterInterface& printer);

// The system's bus through libusb-1.0; null when libusb cannot start (for
// example without /dev/bus/usb). The device list is taken once, here.
std::unique_ptr<UsbPrinterBus> OpenLibusbBus();

// -------------------------------------------------------------- the reader

using BusOpener = std::unique_ptr<UsbPrinterBus> (*)();

// Why DeviceIdReader::Read found no Device ID.
enum class ReadFailure {
    kNone,         // it found one
    kBadUri,       // the device URI names no USB printer
    kNoPrinter,    // no printer on the system is the one the URI names
    kPrinterBusy,  // none answered, but a printer interface that may be the
                   // one the URI names is held by another program (a job)
};

// Finds the printer a device URI names and reads its Device ID.
class DeviceIdReader {
public:
    // `sysfsRoot` and `devRoot` are the directories usblp's entries are looked
    // up under ("<sysfsRoot>/class/usbmisc/lpN", "<devRoot>/usb/lpN");
    // `openBus` is called only when the usblp route finds nothing, and may
    // return null. The reader keeps references to `usblp`.
    DeviceIdReader(std::string sysfsRoot, std::string devRoot, UsblpNode& usblp, BusOpener openBus);

    // Parses `deviceUri` and reads the Device ID of the printer it names: the
    // usblp route first, then the libusb route; the text comes back with its
    // status field last (StatusFieldLast). On failure returns false with a
    // reason and `deviceId` empty, and says why in `failure` (when given).
    bool Read(std::string_view deviceUri, std::string* deviceId, std::string* reason,
              ReadFailure* failure = nullptr) const;

    // usblp route: the lpN entries in number order; the first whose cached
    // Device ID, serial and interface match gives a fresh Device ID through
    // its node, or, when the node cannot be used, the text usblp cached.
    bool ReadThroughUsblp(const UsbPrinterUri& uri, std::string* deviceId) const;

    // libusb route: the first printer-class interface on `bus` whose answer,
    // serial and interface match gives its answer. When none does, `busy`
    // (when given) tells whether an interface answered kRequestBusy whose
    // USB serial and number do not contradict the URI (any serial when the
    // URI names none): the printer is most likely there, held by a job.
    static bool ReadThroughBus(const UsbPrinterUri& uri, UsbPrinterBus& bus, std::string* deviceId,
                               bool* busy = nullptr);

private:
    std::string sysfsRoot_;
    std::string devRoot_;
    UsblpNode& usblp_;
    BusOpener openBus_;
};

// The reader the programs use: the real sysfs and /dev, usblp and libusb.
DeviceIdReader SystemDeviceIdReader();

}  // namespace orvan::usb
