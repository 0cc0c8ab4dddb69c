// printerpoll's poll of one queue: the device URI (from the daemon that
// started it, else from CUPS), then the USB route (usbprobe hands over the
// Device ID) or the network route (SNMPv1 status read over IPv4, then IPv6,
// with netlocate for Bonjour names and the IPv6 retry), and the publication
// of the queue name and status record into the slot.
//
// What root acts on never comes from the shared store, which every local
// user can write: the device URI comes from the daemon or CUPS, the
// community from the administrator's settings file by queue name, the
// Device ID and addresses from the helpers' private answers. The network
// route runs as cupsd's unprivileged account, as CUPS runs its network
// backends. Store accesses are single attach-copy-detach cycles; the poll
// writes only what it owns (name, status record, scheme) and never writes
// back a settings block it read earlier.
#pragma once

#include <string>

#include "service/runstate/RunState.h"
#include "service/store/StatusStore.h"
#include "status/PrinterStatus.h"

namespace orvan::printerpoll {

// The environment variable in which monwickd hands the agent the queue's
// device URI from its own listing, so that a poll need not ask CUPS.
inline constexpr char kDeviceUriVariable[] = "ORVAN_DEVICE_URI";
// Set (to anything but "" or "0") to have the host clean-up's lines logged.
inline constexpr char kDebugVariable[] = "ORVAN_DEBUG";

// Where a poll takes its settings and helpers from; the defaults are the
// installed system's.
struct PollSettings {
    std::string printerSettingsPath;  // the communities by queue name
    bool dropToCupsdAccount = true;   // the network route as cupsd's User/Group (when root)
};
PollSettings InstalledPollSettings();

// Polls `queue` once and publishes into slot `index` (0-254, given as
// `indexText`, which is passed on to the helpers unchanged). Sets DEVICE_URI
// in this process's environment before any helper starts. Messages follow
// the program's fixed texts; every path ends normally. Returns what the
// poll did, for the daemon.
runstate::AgentReport RunPoll(const char* queue, const char* indexText, int index,
                              const PollSettings& settings = InstalledPollSettings(),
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

}  // namespace orvan::printerpoll
