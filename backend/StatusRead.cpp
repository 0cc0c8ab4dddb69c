// The backend's status read: the queue's community, network or USB read, and the
// child process that bounds it.
#include "backend/StatusRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "status/CorvelCmd.h"
#include "service/common/ChildProcess.h"
#include "service/common/WriteAll.h"
#include "markerlevel/DeviceUri.h"
#include "backend/MarkerReport.h"
#include "markerlevel/NetworkSupply.h"
#include "service/common/PrinterSettings.h"
#include "orvan_paths.h"
#include "markerlevel/SupplyReport.h"
#include "markerlevel/UsbAgent.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {
namespace {

constexpr int kMaxBlackLevel = 127;

// The reads' own diagnostics must not reach cupsd's status pipe (standard
// error) or the backchannel's neighbours: they go nowhere.
void SilenceStandardStreams() {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
}

int UsbBlackLevel(std::string_view realUri) {
    std::string deviceId, reason;
    if (!usb::SystemDeviceIdReader().Read(realUri, &deviceId, &reason)) return kUnknownLevel;
    if (deviceId.size() < ml::kMinimumDeviceIdLength) return kUnknownLevel;
    std::vector<char> text(deviceId.begin(), deviceId.end());
    text.push_back('\0');
    PRINTER_STATUS status{};
    if (ml::DecodStatusFromDeviceID(text.data(), &status) != 0) return kUnknownLevel;
    return ml::ReportedBlackLevel(status);
}

}  // namespace

std::string QueueCommunity(std::string_view queue) {
    // The administrator's file only: the store is writable by every user.
    return settings::CommunityForQueue(paths::kPrinterSettings, queue);
}

int ReadBlackLevel(std::string_view realUri, const std::string& community) {
    if (ml::EqualsIgnoringCase(ml::UriScheme(realUri), "usb")) return UsbBlackLevel(realUri);
    PRINTER_STATUS status{};
    const std::string uri(realUri);
    if (ml::ReadNetworkSupply(uri.c_str(), &status, community.c_str()) != 0) return kUnknownLevel;
    return ml::ReportedBlackLevel(status);
}

int ReadBlackLevelBounded(std::string_view realUri, const std::string& community,
                          std::chrono::milliseconds deadline) {
    const ChildOutput out = RunInChild(
        [&](int fd) {
            SilenceStandardStreams();
            const int level = ReadBlackLevel(realUri, community);
            WriteAll(fd, &level, sizeof level);
        },
        deadline, sizeof(int));
    int level = kUnknownLevel;
    if (out.bytes.size() != sizeof level) return kUnknownLevel;
    std::memcpy(&level, out.bytes.data(), sizeof level);
    return level < kUnknownLevel || level > kMaxBlackLevel ? kUnknownLevel : level;
}

}  // namespace orvan::backend
