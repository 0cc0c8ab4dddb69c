// usbprobe QUEUE SLOT DEVICE_URI: leaves the Device ID of the USB printer the
// device URI names in the deviceId field of the status store's slot SLOT,
// for printerpoll to decode.
#pragma once

#include <string_view>

#include "service/store/StatusStore.h"
#include "usb/UsbDeviceId.h"

namespace orvan::usbprobe {

inline constexpr orvan::store::AccessMessages kDeviceIdMessages{
    "[usbprobe] deviceId shmget", "[usbprobe] deviceId shmat", "[usbprobe] deviceId shmdt"};

// Exit statuses of the program: a Device ID is in the slot; no Device ID (the
// field was emptied, as far as the store allowed); wrong arguments (the store
// was not touched); the printer is there but held by another program, as
// CUPS's usb backend holds it for a job (the store was not touched: the
// slot's reading stays what it was).
inline constexpr int kExitStored = 0;
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBusy = 3;

// Writes `deviceId` into slot `slot`'s deviceId field in one store cycle: cut
// to the field's 1023 characters, the rest of the field zeroed (an empty text
// empties the field). Returns 0, or -1 when the store failed (reported with
// kDeviceIdMessages on standard error) or the index is outside 0-254.
int StoreDeviceId(orvan::store::SegmentProvider& segments, long slot, std::string_view deviceId);

// The whole program on `segments` and `reader`, diagnostics on standard
// error (a busy printer, which is no fault, is said on standard output). The
// Device ID (empty when none was read) also goes to `answer`, the private
// answer pipe of the agent that started the probe (-1: none), before it goes
// into the slot. Returns the exit status.
int RunUsbProbe(int argc, const char* const* argv, orvan::store::SegmentProvider& segments,
                const orvan::usb::DeviceIdReader& reader, int answer = -1);

}  // namespace orvan::usbprobe
