// markerlevel: reports a print queue's black toner level as a Printer-MIB
// supplies property list on standard output.
//
// Usage: markerlevel PRINTER_ID (or --help, --version alone)
// Exit status: 0 report written; 1 network queue without a candidate address;
// -1 (255) no device URI, no scheme, or the status could not be read. Why
// there is no report is said on the standard error it was started with
// (markerlevel/Reasons.h); everything else written there is discarded.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ProgramInfo.h"
#include "common/Text.h"
#include "markerlevel/DeviceUri.h"
#include "markerlevel/Reasons.h"
#include "markerlevel/SupplyReport.h"
#include "markerlevel/UsbAgent.h"
#include "orvan_paths.h"
#include "status/CorvelCmd.h"
#include "supply/NetworkSupply.h"
#include "supply/SupplyLevel.h"

namespace {

using orvan::markerlevel::Reason;
using orvan::markerlevel::Say;

// Runs one toner lookup, from the printer id on the command line to the finished report. main
// settles locale and information options first, then arranges the error streams, looks up the
// queue's device URI and lets its scheme choose the USB or the network reader. Both readers fill
// the same PRINTER_STATUS and return 0 or an exit status, so the report is built only after a
// reader succeeded. Failures past the argument check are told through Say.
constexpr int kExitFailure = -1;
constexpr char kAgentStartFailure[] = "Could not open pipe for toner level agents.\n";

// Standard error is for nobody: the printing system shows only the report.
void DiscardStandardError() {
    // dup2 does not pass on the close-on-exec flag, so only the temporary descriptor is closed on
    // exec, while descriptor 2 stays open on /dev/null.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    dup2(devNull, STDERR_FILENO);
    close(devNull);
}

int ReadUsbSupply(const char* printerId, const std::string& deviceUri,
                  orvan::PRINTER_STATUS* status) {
    static char output[orvan::markerlevel::kAgentBufferSize];
    if (!orvan::markerlevel::ReadUsbAgentOutput(orvan::paths::kUsbDeviceId, printerId,
                                                deviceUri.c_str(), output)) {
        std::fputs(kAgentStartFailure, stderr);
        syslog(LOG_ERR, "%s", kAgentStartFailure);
        Say(Reason::kAgentNotStarted, printerId, orvan::paths::kUsbDeviceId);
        return kExitFailure;
    }
    // An agent that was killed or wrote nothing still counts as started, so its output is judged
    // here. The length test comes first, so a text that is too short never reaches the decoder.
    if (std::strlen(output) < orvan::supply::kMinimumDeviceIdLength ||
        orvan::ml::DecodStatusFromDeviceID(output, status) != 0) {
        Say(Reason::kNoDeviceId, printerId);
        return kExitFailure;
    }
    return 0;
}

// The result goes back to main unchanged and becomes the exit status; only the two results named
// here have a reason to tell.
int ReadNetworkSupply(const char* printerId, const std::string& deviceUri,
                      orvan::PRINTER_STATUS* status) {
    const int result = orvan::supply::ReadNetworkSupply(deviceUri.c_str(), status);
    if (result == orvan::supply::kExitNoCandidate) Say(Reason::kNoAddress, printerId);
    if (result == orvan::supply::kExitEveryCandidateFailed) Say(Reason::kNoAnswer, printerId);
    return result;
}

Reason ReasonFor(const orvan::markerlevel::LookupFailure& failure) {
    switch (failure.kind) {
        case orvan::markerlevel::LookupFailure::kNoPrintSystem:
            return Reason::kNoPrintSystem;
        case orvan::markerlevel::LookupFailure::kNoDeviceUri:
            return Reason::kNoDeviceUri;
        case orvan::markerlevel::LookupFailure::kNoSuchQueue:
            // Leaves the switch for the shared return below, which also gives the function a
            // result for a value outside the enumerators.
            break;
    }
    return Reason::kNoSuchQueue;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    orvan::markerlevel::BindMarkerlevelCatalog();
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "markerlevel",
                                                    orvan::markerlevel::MarkerlevelUsage()))
        return *status;
    if (argc < 2) {
        std::fputs(orvan::markerlevel::MarkerlevelUsage(), stderr);
        return kExitFailure;
    }
    // Must come before DiscardStandardError: afterwards descriptor 2 no longer leads to the stream
    // the program was started with.
    orvan::markerlevel::KeepReasonStream();
    DiscardStandardError();
    openlog("markerlevel", LOG_PID, LOG_LPR);

    const char* printerId = argv[1];
    orvan::markerlevel::LookupFailure failure;
    const auto deviceUri = orvan::markerlevel::LookupDeviceUri(printerId, &failure);
    if (!deviceUri) {
        Say(ReasonFor(failure), printerId, failure.server, failure.reason);
        return kExitFailure;
    }
    const std::string_view scheme = orvan::UriScheme(*deviceUri);
    if (scheme.empty()) {
        Say(Reason::kNoScheme, printerId);
        return kExitFailure;
    }

    orvan::PRINTER_STATUS status{};
    // The scheme is compared without regard to case, so "USB" and "usb" both start the agent.
    // Every other non-empty scheme is treated as a network queue.
    const int result = orvan::EqualsIgnoringCase(scheme, "usb")
                           ? ReadUsbSupply(printerId, *deviceUri, &status)
                           : ReadNetworkSupply(printerId, *deviceUri, &status);
    if (result != 0) return result;

    const std::string report =
        orvan::markerlevel::BuildSupplyReport(orvan::markerlevel::LocalizedSupplyDescription(),
                                              orvan::supply::ReportedBlackLevel(status));
    // The fwrite count is not checked because a short write sets the stream's error flag. The
    // flush forces buffered bytes out, so a full disk or closed pipe shows up before success is
    // reported.
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    Say(Reason::kReportNotWritten, printerId, std::strerror(errno));
    return kExitFailure;
}
