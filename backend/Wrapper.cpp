// The orvan backend's job flow.
#include "backend/Wrapper.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backend/BackendUri.h"
#include "backend/CupsQuery.h"
#include "backend/MarkerReport.h"
#include "backend/RealBackend.h"
#include "backend/StatusRead.h"
#include "service/common/WrappedUri.h"
#include "orvan_backend_paths.h"

namespace orvan::backend {
namespace {

constexpr int kBackendFailed = 1;  // CUPS_BACKEND_FAILED
constexpr int kOptionsArgument = 5;

// One report: the level's marker attributes (names only while cupsd lacks
// them) and the reasons we own.
class Reporter {
public:
    Reporter(std::string realUri, const char* queue, int lowLevel)
        : realUri_(std::move(realUri)), queue_(queue), lowLevel_(lowLevel) {
        bool answered = false;
        namesHeld_ = CupsHoldsMarkerName(queue_, kMarkerName, &answered) || !answered;
        community_ = QueueCommunity(queue_ != nullptr ? queue_ : "");
    }

    void Report() {
        const int level = ReadBlackLevelBounded(realUri_, community_);
        WriteMessage(STDERR_FILENO, MarkerAttributes(level, lowLevel_, !namesHeld_));
        namesHeld_ = true;
        for (const std::string& message : ReasonMessages(level, lowLevel_))
            WriteMessage(STDERR_FILENO, message);
    }

private:
    std::string realUri_;
    const char* queue_;
    int lowLevel_;
    bool namesHeld_ = true;
    std::string community_;
};

std::string BackendDirectory() {
    const char* serverBin = std::getenv("CUPS_SERVERBIN");
    if (serverBin == nullptr || serverBin[0] == '\0') return kDefaultBackendDir;
    return std::string(serverBin) + "/backend";
}

int Refuse(const std::string& why) {
    WriteMessage(STDERR_FILENO, "ERROR: orvan: " + why + "\n");
    return kBackendFailed;
}

}  // namespace

int RunWrappedJob(int argc, char* argv[]) {
    const char* fromEnvironment = std::getenv("DEVICE_URI");
    const std::string deviceUri = fromEnvironment != nullptr ? fromEnvironment : argv[0];
    if (!IsWrappedUri(deviceUri)) return Refuse("the device URI does not start with \"orvan:/\"");
    const std::string realUri(RealDeviceUri(deviceUri));
    std::string reason;
    const auto program = RealBackendPath(BackendDirectory(), realUri, &reason);
    if (!program) return Refuse(reason);

    // argv[0] is the URI as cupsd shows it (credentials removed): unwrap it too.
    std::vector<std::string> args(argv, argv + argc);
    args[0] = UriForRealBackend(RealDeviceUri(args[0]));

    Reporter reporter(realUri, std::getenv("PRINTER"), LowLevelFromOptions(argv[kOptionsArgument]));
    reporter.Report();
    const BackendEnd end = RunRealBackend(*program, args, UriForRealBackend(realUri));
    reporter.Report();
    EndLike(end);
}

}  // namespace orvan::backend
