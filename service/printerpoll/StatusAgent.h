// printerpoll's poll of one queue: device URI from CUPS, then the USB route
// (usbprobe leaves the Device ID in the slot) or the network route (SNMPv1
// status read over IPv4, then IPv6, with netlocate for Bonjour names), and
// the publication of name, status record and settings into the slot.
//
// Store accesses are single attach-copy-detach cycles without locks; every
// text read from the slot is bounded by its field and terminated here.
#pragma once

#include <string>

#include "service/store/StatusStore.h"
#include "status/PrinterStatus.h"

namespace orvan::svc {

// Polls `queue` once and publishes into slot `index` (0-254, given as
// `indexText`, which is passed on to the helpers unchanged). Sets DEVICE_URI
// in this process's environment before any helper starts. Messages follow
// the program's fixed texts; every path ends normally.
void RunPoll(const char* queue, const char* indexText, int index,
             store::SegmentProvider& provider = store::SystemVSegments());

// Sets the statusCode byte of slot `index` to 255 in place. 0 on success;
// -1 when the segment cannot be got (reported as " fetchstateerror() shmget"),
// attached or detached (both silent). `queue` is not used.
int fetchstateerror(const char* queue, int index,
                    store::SegmentProvider& provider = store::SystemVSegments());

// The USB route's processing rule: while the printer processes (state 4), a
// known statusCode (not 255) other than 197 becomes 7 when the tonerLevelK
// byte is 1-127.
void ApplyProcessingRule(PRINTER_STATUS& status, int printerState);

}  // namespace orvan::svc
