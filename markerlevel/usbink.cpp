// markerlevel: reports a print queue's black toner level as a Printer-MIB
// supplies property list on standard output.
//
// Usage: markerlevel PRINTER_ID
// Exit status: 0 report written; 1 network queue without a candidate address;
// -1 (255) no device URI, no scheme, or the status could not be read.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Text.h"
#include "markerlevel/DeviceUri.h"
#include "markerlevel/SupplyReport.h"
#include "markerlevel/UsbAgent.h"
#include "orvan_paths.h"
#include "status/CorvelCmd.h"
#include "supply/NetworkSupply.h"
#include "supply/SupplyLevel.h"

namespace {

constexpr int kExitFailure = -1;
constexpr char kAgentStartFailure[] = "Could not open pipe for toner level agents.\n";

// Standard error is for nobody: the printing system shows only the report.
void DiscardStandardError() {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    dup2(devNull, STDERR_FILENO);
    close(devNull);
}

int ReadUsbSupply(const char* printerId, const std::string& deviceUri,
                  orvan::PRINTER_STATUS* status) {
    static char output[orvan::ml::kAgentBufferSize];
    if (!orvan::ml::ReadUsbAgentOutput(orvan::paths::kUsbDeviceId, printerId, deviceUri.c_str(),
                                       output)) {
        std::fputs(kAgentStartFailure, stderr);
        syslog(LOG_ERR, "%s", kAgentStartFailure);
        return kExitFailure;
    }
    if (std::strlen(output) < orvan::ml::kMinimumDeviceIdLength) return kExitFailure;
    if (orvan::ml::DecodStatusFromDeviceID(output, status) != 0) return kExitFailure;
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fputs("usage: markerlevel PRINTER_ID\n", stderr);
        return kExitFailure;
    }
    DiscardStandardError();
    std::setlocale(LC_ALL, "");
    openlog("markerlevel", LOG_PID, LOG_LPR);

    const char* printerId = argv[1];
    const auto deviceUri = orvan::ml::LookupDeviceUri(printerId);
    if (!deviceUri) return kExitFailure;
    const std::string_view scheme = orvan::UriScheme(*deviceUri);
    if (scheme.empty()) return kExitFailure;

    orvan::PRINTER_STATUS status{};
    const int result = orvan::EqualsIgnoringCase(scheme, "usb")
                           ? ReadUsbSupply(printerId, *deviceUri, &status)
                           : orvan::ml::ReadNetworkSupply(deviceUri->c_str(), &status);
    if (result != 0) return result;

    const std::string report = orvan::ml::BuildSupplyReport(orvan::ml::LocalizedSupplyDescription(),
                                                            orvan::ml::ReportedBlackLevel(status));
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}
