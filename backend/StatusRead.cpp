// The backend's status read: store community, network or USB read, and the
// child process that bounds it.
#include "backend/StatusRead.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "status/CorvelCmd.h"
#include "markerlevel/DeviceUri.h"
#include "backend/MarkerReport.h"
#include "markerlevel/NetworkSupply.h"
#include "service/store/StatusStore.h"
#include "markerlevel/SupplyReport.h"
#include "markerlevel/UsbAgent.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {
namespace {

using Clock = std::chrono::steady_clock;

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

// Reads the child's answer (a native int) from `fd` until `deadline`.
bool ReadAnswer(int fd, Clock::time_point deadline, int* level) {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(level);
    while (got < sizeof *level) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, bytes + got, sizeof *level - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string QueueCommunity(std::string_view queue) {
    std::string community = ml::kDefaultCommunity;
    // Read-only and never creating; silent, since standard error is cupsd's.
    const store::Attachment attachment(store::SystemVSegments(), store::SegmentId::kStatus,
                                       {nullptr, nullptr, nullptr}, store::Access::kReadOnly);
    for (long n = 0; attachment.attached() && n < store::kSlotCount; ++n) {
        // The bytes may change under us: check a copy.
        store::StatusSlot slot;
        std::memcpy(&slot, attachment.readSlot(n), sizeof slot);
        if (store::FieldText(slot.name) != queue) continue;
        const std::string_view stored = store::FieldText(slot.settings.community);
        if (slot.settingsInitialised != 0 && !stored.empty()) community = stored;
        break;
    }
    return community;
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
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return kUnknownLevel;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return kUnknownLevel;
    }
    if (child == 0) {
        close(pipeFds[0]);
        SilenceStandardStreams();
        const int level = ReadBlackLevel(realUri, community);
        const bool sent = write(pipeFds[1], &level, sizeof level) == sizeof level;
        _exit(sent ? 0 : 1);
    }
    close(pipeFds[1]);
    int level = kUnknownLevel;
    if (!ReadAnswer(pipeFds[0], Clock::now() + deadline, &level) || level < kUnknownLevel ||
        level > kMaxBlackLevel)
        level = kUnknownLevel;
    close(pipeFds[0]);
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return level;
}

}  // namespace orvan::backend
