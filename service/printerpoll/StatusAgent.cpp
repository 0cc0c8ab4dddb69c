// printerpoll's poll: routes, store hand-offs and publication.
#include "service/printerpoll/StatusAgent.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ChildProcess.h"
#include "common/WrappedUri.h"
#include "orvan_paths.h"
#include "service/printerpoll/HostRoute.h"
#include "service/printerpoll/PrintQueue.h"
#include "snmp/network.h"
#include "status/StatusDecode.h"

namespace orvan::svc {
namespace {

using store::SegmentProvider;
using store::SlotSettings;
using store::StatusSlot;

// Polls one queue and writes the outcome into its status slot. RunPoll gets the device URI and
// picks the USB or the network route; a Poll object carries URI, host, address, settings and
// status through the steps. Helper programs leave their findings in the slot, so each run of one
// is followed by a fresh read of the slot. Both routes load the slot's settings before Publish
// writes name, status and settings back together. Failures before that point either change just
// the status code, through fetchstateerror, or leave the status as it was.
constexpr std::size_t kMaxHostCopy = 254;  // host text standing in for a short address
constexpr std::size_t kShortAddress = 7;
constexpr std::uint8_t kStatusCodeProcessing = 7;
constexpr std::uint8_t kStatusCodeKept = 197;
constexpr char kDefaultCommunity[] = "public";
// netlocate's lines are its own business, not the agent's output.
const SpawnOptions kOutputDiscarded{.program = {}, .discardOutput = true, .environment = {}};

using store::AccessResult;
using store::Copied;
using store::WithSlot;

std::string Terminated(const char* field, std::size_t size) {
    return std::string(store::FieldText(field, size));
}

// Everything one poll carries from step to step.
struct Poll {
    // `queue` and `indexText` are borrowed from RunPoll's caller and must outlive the poll.
    // `index` is the same slot as a number, for access from this process.
    const char* queue;
    const char* indexText;
    int index;
    SegmentProvider& provider;
    std::string deviceUri;
    std::string host;
    std::string address;  // the slot's address text, or empty
    SlotSettings settings{};
    PRINTER_STATUS status{};
};

// The slot's address text after a netlocate run; false when the slot could
// not be read (silently).
bool ReadSlotAddress(Poll& poll) {
    char address[store::kAddressSize] = {};
    const AccessResult result = WithSlot(
        poll.provider, poll.index, {nullptr, nullptr, nullptr},
        [&](const StatusSlot& slot) { std::memcpy(address, slot.address, sizeof address); });
    if (!Copied(result)) return false;
    poll.address = Terminated(address, sizeof address);
    return true;
}

// Copies the slot's settings; on the slot's first network poll marks it
// initialised and takes "public" as the community.
bool LoadNetworkSettings(Poll& poll) {
    const AccessResult result =
        WithSlot(poll.provider, poll.index,
                 {"[cmd] read snmp name shmget", "[cmd] read snmp name shmat", nullptr},
                 [&](StatusSlot& slot) {
                     std::memcpy(&poll.settings, &slot.settings, sizeof poll.settings);
                     if (slot.settingsInitialised == 0) {
                         slot.settingsInitialised = 1;
                         // The default goes into the poll's copy only, after the slot's settings
                         // were copied; the slot gets it when Publish writes the settings back.
                         // The flag, in contrast, is set in the slot at once.
                         store::StoreText(poll.settings.community, kDefaultCommunity);
                     }
                 });
    return Copied(result);
}

void UseHostForShortAddress(Poll& poll) {
    if (poll.address.size() <= kShortAddress) poll.address = poll.host.substr(0, kMaxHostCopy);
}

// Writes the whole settings block, so poll.settings must have been loaded from the slot first;
// otherwise its zeros would replace the stored community.
void Publish(Poll& poll) {
    WithSlot(poll.provider, poll.index,
             {"[cmd] save status and setting shmget", "[cmd] save status and setting shmat",
              "[cmd] save status and setting shmdt"},
             [&](StatusSlot& slot) {
                 store::StoreText(slot.name, poll.queue);
                 std::memcpy(&slot.status, &poll.status, sizeof slot.status);
                 std::memcpy(&slot.settings, &poll.settings, sizeof slot.settings);
             });
}

// SNMP read over IPv4, then (netlocate's IPv6 answer or the host) over IPv6.
void ReadOverNetwork(Poll& poll) {
    if (!LoadNetworkSettings(poll)) return;
    const std::string community =
        Terminated(poll.settings.community, sizeof poll.settings.community);
    // The address is still empty unless LocateBonjourHost filled it, so a host that resolved is
    // used directly.
    UseHostForShortAddress(poll);
    int result = NetworkReadStatus(poll.address.c_str(), community.c_str(), &poll.status);
    poll.settings.scheme = store::kSchemeNetwork;
    // Only 1 counts as a successful read.
    if (result != 1) {
        RunAndWait({paths::kNetlocate, poll.host, poll.indexText, "1", "2"}, kOutputDiscarded);
        std::printf("%s %s %s %s %s\n", paths::kNetlocate, poll.host.c_str(), poll.indexText, "1",
                    "2");
        // netlocate may have changed the slot's address, so it is read again. If that fails the
        // poll ends unpublished.
        if (!ReadSlotAddress(poll)) return;
        std::printf("af.addr = %s\n", poll.address.c_str());
        UseHostForShortAddress(poll);
        std::printf("hostname= %s\n", poll.host.c_str());
        std::printf("NetworkReadStatusV6(%s)\n", poll.address.c_str());
        result = NetworkReadStatusV6(poll.address.c_str(), community.c_str(), &poll.status);
        poll.settings.scheme = store::kSchemeNetwork;
        // A failed second read is still published, with the code marked unknown, so that the slot
        // does not keep showing an earlier state.
        if (result != 1) poll.status.statusCode = kStatusCodeUnknown;
    }
    Publish(poll);
}

// A Bonjour host: netlocate writes the instance's IPv4 address into the slot.
// False when the poll ends here.
bool LocateBonjourHost(Poll& poll) {
    // A host without a service type cannot be looked up, and the poll then ends without touching
    // the slot.
    const auto instance = BonjourInstanceName(poll.host);
    if (!instance) return false;
    poll.host = *instance;
    RunAndWait({paths::kNetlocate, poll.host, poll.indexText, "0", "2"}, kOutputDiscarded);
    if (!ReadSlotAddress(poll)) return false;
    // An empty or non-IPv4 address means there is nothing to read from: the slot's code becomes
    // unknown and its other fields stay.
    if (!IsDottedIPv4(poll.address.c_str())) {
        fetchstateerror(poll.queue, poll.index, poll.provider);
        return false;
    }
    return true;
}

void NetworkRoute(Poll& poll, const DeviceUriParts& parts) {
    poll.host = RouteHost(parts);
    std::printf("[check] hostname=%s\n", poll.host.c_str());
    // ResolveHost may rewrite poll.host, and the Bonjour lookup runs only when it found no
    // address. Its false result has already dealt with the slot.
    if (ResolveHost(poll.host) == HostKind::kUnresolved && !LocateBonjourHost(poll)) return;
    ReadOverNetwork(poll);
}

// usbprobe leaves the Device ID in the slot; decode it and publish.
void UsbRoute(Poll& poll) {
    RunAndWait({paths::kUsbprobe, poll.queue, poll.indexText, poll.deviceUri});
    char deviceId[store::kDeviceIdSize] = {};
    const AccessResult result = WithSlot(
        poll.provider, poll.index, {"[cmd] usbid shmget", "[cmd] usbid shmat", "[cmd] usbid shmdt"},
        [&](const StatusSlot& slot) {
            // Both copies are made in one cycle; the settings are needed because Publish writes
            // them back whole.
            std::memcpy(deviceId, slot.deviceId, sizeof deviceId);
            std::memcpy(&poll.settings, &slot.settings, sizeof poll.settings);
        });
    if (result == AccessResult::kGetFailed) std::perror("[cmd] usbid shmat");
    if (!Copied(result)) return;
    deviceId[sizeof deviceId - 1] = '\0';
    poll.settings.scheme = store::kSchemeUsb;
    // Zero means that the Device ID could not be decoded. The code must be set before the
    // processing rule, which leaves an unknown code alone.
    if (DecodStatusFromDeviceID(deviceId, &poll.status) == 0)
        poll.status.statusCode = kStatusCodeUnknown;
    ApplyProcessingRule(poll.status, get_printer_state(poll.queue));
    Publish(poll);
}

}  // namespace

int fetchstateerror(const char*, int index, SegmentProvider& provider) {
    const AccessResult result =
        WithSlot(provider, index, {" fetchstateerror() shmget", nullptr, nullptr},
                 [](StatusSlot& slot) { slot.status.statusCode = kStatusCodeUnknown; });
    return result == AccessResult::kDone ? 0 : -1;
}

// With state 4 and a black toner level of 80, code 10 becomes 7, but 197 stays. At level 0 or 128
// the code is left as decoded.
void ApplyProcessingRule(PRINTER_STATUS& status, int printerState) {
    if (printerState != kPrinterStateProcessing || status.statusCode == kStatusCodeUnknown) return;
    if (status.tonerLevelK < 1 || status.tonerLevelK > 127) return;
    if (status.statusCode != kStatusCodeKept) status.statusCode = kStatusCodeProcessing;
}

void RunPoll(const char* queue, const char* indexText, int index, SegmentProvider& provider) {
    Poll poll{queue, indexText, index, provider, {}, {}, {}, {}, {}};
    ipp_t* answer = get_jobs(queue);
    // A queue behind the orvan backend is polled through its real URI.
    poll.deviceUri = std::string(RealDeviceUri(DeviceUriFromAnswer(answer)));
    ippDelete(answer);
    setenv("DEVICE_URI", poll.deviceUri.c_str(), 1);
    // A null answer from get_jobs also ends up here, since DeviceUriFromAnswer turns it into the
    // same text.
    if (poll.deviceUri == kUnsupportedUri) {
        fetchstateerror(queue, index, provider);
        return;
    }
    const DeviceUriParts parts = SplitDeviceUri(poll.deviceUri);
    // Any scheme other than "usb", even an unknown or empty one, takes the network route.
    if (strcasecmp(parts.scheme.c_str(), "usb") == 0)
        UsbRoute(poll);
    else
        NetworkRoute(poll, parts);
}

}  // namespace orvan::svc
