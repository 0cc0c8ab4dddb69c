// printerpoll's poll: routes, the helpers' answers and publication.
#include "service/printerpoll/StatusAgent.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/ChildProcess.h"
#include "common/CupsdAccount.h"
#include "common/DeviceUriParts.h"
#include "common/PrinterSettings.h"
#include "common/WrappedUri.h"
#include "orvan_paths.h"
#include "service/printerpoll/HostRoute.h"
#include "service/printerpoll/PrintQueue.h"
#include "snmp/network.h"
#include "status/StatusDecode.h"

namespace orvan::printerpoll {
namespace {

using runstate::AgentReport;
using runstate::Outcome;
using store::AccessResult;
using store::Copied;
using store::SegmentProvider;
using store::StatusSlot;
using store::WithSlot;

constexpr std::size_t kMaxHostCopy = 254;  // host text standing in for a short address
constexpr std::size_t kShortAddress = 7;
constexpr std::uint8_t kStatusCodeProcessing = 7;
constexpr std::uint8_t kStatusCodeKept = 197;
// netlocate ends itself after 1.5 s; usbprobe's USB read is bounded too.
constexpr std::chrono::seconds kNetlocateDeadline{5};
constexpr std::chrono::seconds kUsbprobeDeadline{15};
// usbprobe's exit status for a printer that another program holds (its
// kExitBusy; the USB tests on a real kernel stack run the two together).
constexpr int kUsbprobeExitBusy = 3;

// Everything one poll carries from step to step.
struct Poll {
    const char* queue;
    const char* indexText;
    int index;
    const PollSettings& settings;
    SegmentProvider& provider;
    std::string deviceUri;
    std::string host;
    std::string address;  // netlocate's answer, or empty
    PRINTER_STATUS status{};
};

// A helper's private answer as text: up to `limit` - 1 bytes, up to its
// first NUL or line end; empty when it gave none or more than the limit.
// `waitStatus` (when given) gets the helper's wait status (-1: it could not
// start or was killed).
std::string HelperAnswer(const std::vector<std::string>& argv, bool discardOutput,
                         std::chrono::milliseconds deadline, std::size_t limit,
                         int* waitStatus = nullptr) {
    const AnswerRun run = RunForAnswer(
        argv, {.program = {}, .discardOutput = discardOutput, .environment = {}}, deadline, limit);
    if (waitStatus != nullptr) *waitStatus = run.waitStatus;
    std::string text = run.answer.bytes.substr(0, limit - 1);
    text = text.substr(0, text.find_first_of(std::string_view("\0\n", 2)));
    return text;
}

AgentReport Reading(Outcome outcome, const PRINTER_STATUS& status) {
    return {outcome, status.statusCode, status.tonerLevelK};
}

// The network route runs as cupsd's unprivileged account when started as
// root; false (said on standard error) when that account cannot be taken.
bool BecomeUnprivileged(const Poll& poll) {
    if (!poll.settings.dropToCupsdAccount || geteuid() != 0) return true;
    RunAccount account;
    std::string reason;
    if (CupsdAccount(std::getenv("CUPS_SERVERROOT"), &account, &reason) &&
        BecomeAccount(account, &reason))
        return true;
    std::fprintf(stderr, "[printerpoll] %s not polled: %s\n", poll.queue, reason.c_str());
    return false;
}

// Marks a slot polled for the first time: "public" is its community from
// now on, as the status monitor expects. The community the poll sends comes
// from the settings file, never from the slot.
bool MarkSlotInitialised(const Poll& poll) {
    const AccessResult result =
        WithSlot(poll.provider, poll.index,
                 {"[cmd] read snmp name shmget", "[cmd] read snmp name shmat", nullptr},
                 [](StatusSlot& slot) {
                     if (slot.settingsInitialised != 0) return;
                     slot.settingsInitialised = 1;
                     store::StoreText(slot.settings.community, kDefaultCommunity);
                 });
    return Copied(result);
}

void UseHostForShortAddress(Poll& poll) {
    if (poll.address.size() <= kShortAddress) poll.address = poll.host.substr(0, kMaxHostCopy);
}

// Writes the queue name, the record and the scheme into the slot; nothing
// else of the slot is touched.
AgentReport Publish(const Poll& poll, std::int32_t scheme) {
    const AccessResult result =
        WithSlot(poll.provider, poll.index,
                 {"[cmd] save status and setting shmget", "[cmd] save status and setting shmat",
                  "[cmd] save status and setting shmdt"},
                 [&](StatusSlot& slot) {
                     store::StoreText(slot.name, poll.queue);
                     std::memcpy(&slot.status, &poll.status, sizeof slot.status);
                     slot.settings.scheme = scheme;
                 });
    if (!Copied(result)) return {Outcome::kUnchanged, 0, 0};
    return Reading(Outcome::kPublished, poll.status);
}

AgentReport MarkUnreadable(const Poll& poll) {
    if (fetchstateerror(poll.queue, poll.index, poll.provider) != 0)
        return {Outcome::kUnchanged, 0, 0};
    return {Outcome::kMarkedUnreadable, kStatusCodeUnknown, 0};
}

std::string NetlocateAnswer(const Poll& poll, const char* ipv6Flag) {
    return HelperAnswer({paths::kNetlocate, poll.host, poll.indexText, ipv6Flag, "2"}, true,
                        kNetlocateDeadline, store::kAddressSize);
}

// SNMP read over IPv4, then (netlocate's IPv6 answer or the host) over IPv6.
AgentReport ReadOverNetwork(Poll& poll, const std::string& community) {
    if (!MarkSlotInitialised(poll)) return {Outcome::kUnchanged, 0, 0};
    UseHostForShortAddress(poll);
    int result = svc::NetworkReadStatus(poll.address.c_str(), community.c_str(), &poll.status);
    if (result != 1) {
        poll.address = NetlocateAnswer(poll, "1");
        std::printf("%s %s %s %s %s\n", paths::kNetlocate, poll.host.c_str(), poll.indexText, "1",
                    "2");
        std::printf("af.addr = %s\n", poll.address.c_str());
        UseHostForShortAddress(poll);
        std::printf("hostname= %s\n", poll.host.c_str());
        std::printf("NetworkReadStatusV6(%s)\n", poll.address.c_str());
        result = svc::NetworkReadStatusV6(poll.address.c_str(), community.c_str(), &poll.status);
        if (result != 1) poll.status.statusCode = kStatusCodeUnknown;
    }
    return Publish(poll, store::kSchemeNetwork);
}

// A Bonjour host: netlocate answers with the instance's IPv4 address. The
// report to end with, or none to go on.
std::optional<AgentReport> LocateBonjourHost(Poll& poll) {
    const auto instance = BonjourInstanceName(poll.host);
    if (!instance) return AgentReport{Outcome::kUnchanged, 0, 0};
    poll.host = *instance;
    poll.address = NetlocateAnswer(poll, "0");
    if (!IsDottedIPv4(poll.address.c_str())) return MarkUnreadable(poll);
    return std::nullopt;
}

AgentReport NetworkRoute(Poll& poll, const DeviceUriParts& parts) {
    const std::string community = CommunityForQueue(poll.settings.printerSettingsPath, poll.queue);
    if (!BecomeUnprivileged(poll)) return {Outcome::kUnchanged, 0, 0};
    poll.host = RouteHost(parts);
    std::printf("[check] hostname=%s\n", poll.host.c_str());
    if (ResolveHost(poll.host) == HostKind::kUnresolved) {
        if (auto ended = LocateBonjourHost(poll)) return *ended;
    }
    return ReadOverNetwork(poll, community);
}

// usbprobe hands over the Device ID; decode it and publish. A printer that
// another program holds (CUPS's usb backend, for the length of every job)
// cannot be asked, but it is there: its slot keeps the reading it has, as
// when the print system cannot be asked, instead of "not answering".
AgentReport UsbRoute(Poll& poll) {
    int usbprobeStatus = -1;
    const std::string deviceId =
        HelperAnswer({paths::kUsbprobe, poll.queue, poll.indexText, poll.deviceUri}, false,
                     kUsbprobeDeadline, store::kDeviceIdSize, &usbprobeStatus);
    if (WIFEXITED(usbprobeStatus) && WEXITSTATUS(usbprobeStatus) == kUsbprobeExitBusy) {
        std::printf(
            "[printerpoll] %s: the printer is in use by another program; its reading is "
            "kept\n",
            poll.queue);
        return {Outcome::kPrinterInUse, 0, 0};
    }
    if (svc::DecodStatusFromDeviceID(deviceId.c_str(), &poll.status) == 0)
        poll.status.statusCode = kStatusCodeUnknown;
    ApplyProcessingRule(poll.status, get_printer_state(poll.queue));
    return Publish(poll, store::kSchemeUsb);
}

// The device URI the daemon handed over, else CUPS's answer (kUnsupportedUri
// when CUPS knows none); a queue behind the orvan backend by its real URI.
// None when CUPS could not be asked.
std::optional<std::string> DeviceUri(const char* queue) {
    std::string uri;
    if (const char* handed = std::getenv(kDeviceUriVariable); handed != nullptr && *handed != 0) {
        uri.assign(handed, strnlen(handed, kMaxDeviceUriLength));
    } else {
        ipp_t* answer = get_jobs(queue);
        if (answer == nullptr) return std::nullopt;
        uri = DeviceUriFromAnswer(answer);
        FreeAnswer(answer);
    }
    unsetenv(kDeviceUriVariable);
    return std::string(RealDeviceUri(uri));
}

}  // namespace

PollSettings InstalledPollSettings() {
    return {paths::kPrinterSettings, true};
}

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

AgentReport RunPoll(const char* queue, const char* indexText, int index,
                    const PollSettings& settings, SegmentProvider& provider) {
    Poll poll{queue, indexText, index, settings, provider, {}, {}, {}, {}};
    const std::optional<std::string> uri = DeviceUri(queue);
    if (!uri) {
        std::fprintf(stderr, "[printerpoll] %s not polled: the print system cannot be asked\n",
                     queue);
        return {Outcome::kPrintSystemUnreachable, 0, 0};
    }
    poll.deviceUri = *uri;
    setenv("DEVICE_URI", poll.deviceUri.c_str(), 1);
    if (poll.deviceUri == kUnsupportedUri) return MarkUnreadable(poll);
    const DeviceUriParts parts = SplitDeviceUri(poll.deviceUri);
    if (strcasecmp(parts.scheme.c_str(), "usb") == 0) return UsbRoute(poll);
    return NetworkRoute(poll, parts);
}

}  // namespace orvan::printerpoll
