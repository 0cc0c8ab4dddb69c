// usbprobe: one Device ID read, stored into one slot.
#include "service/usbprobe/UsbProbe.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/WriteAll.h"

namespace orvan::usbprobe {

int StoreDeviceId(orvan::store::SegmentProvider& segments, long slot, std::string_view deviceId) {
    char field[orvan::store::kDeviceIdSize];
    orvan::store::StoreText(field, deviceId);
    const auto result = orvan::store::WriteSlotField(segments, slot, orvan::store::kSlotDeviceId,
                                                     field, kDeviceIdMessages);
    // Any result other than kDone comes back as -1, whatever the cause; the caller learns only
    // that the field cannot be relied on.
    return result == orvan::store::AccessResult::kDone ? 0 : -1;
}

int RunUsbProbe(int argc, const char* const* argv, orvan::store::SegmentProvider& segments,
                const orvan::usb::DeviceIdReader& reader, int answer) {
    long slot = 0;
    // The count is tested first, so argv[1] to argv[3] are known to exist from here on.
    if (argc != 4 || !orvan::store::ParseSlotIndex(argv[2], &slot)) {
        std::fprintf(stderr, "usage: usbprobe QUEUE SLOT(0-254) DEVICE_URI\n");
        return kExitUsage;
    }
    std::string deviceId, reason;
    orvan::usb::ReadFailure failure = orvan::usb::ReadFailure::kNone;
    const bool found = reader.Read(argv[3], &deviceId, &reason, &failure);
    const bool busy = failure == orvan::usb::ReadFailure::kPrinterBusy;
    if (!found)
        std::fprintf(busy ? stdout : stderr, "[usbprobe] %s: %s\n", argv[1], reason.c_str());
    // The answer goes through the same fixed-size field as the slot's text, so both are cut alike:
    // a 1500-character Device ID leaves as 1023 characters. A busy or failed read still reaches
    // this step, and the close ends this process's side of the answer.
    if (answer != -1) {
        char field[orvan::store::kDeviceIdSize];
        orvan::store::StoreText(field, deviceId);
        orvan::WriteAll(answer, orvan::store::FieldText(field));
        close(answer);
    }
    // This return must stay ahead of the store, or a busy printer's empty text would wipe the
    // slot's last Device ID.
    if (busy) return kExitBusy;
    // Not found: the field is emptied, so no earlier Device ID is taken for this poll's.
    if (StoreDeviceId(segments, slot, deviceId) != 0) return kExitNotFound;
    return found ? kExitStored : kExitNotFound;
}

}  // namespace orvan::usbprobe
