// orvan: the CUPS backend that reports an ORVAN printer's toner level and
// state to cupsd for each job, then runs the real backend.
//
// Device URI: "orvan:/" followed by the real device URI.
// Usage (by cupsd): orvan job-id user title copies options [file]
// Without arguments (cupsd's device scan) it lists the ORVAN printers it
// finds (backend/DeviceDiscovery.h); --help or --version alone (never
// cupsd's call) answers on standard output.
#include <cstdio>

#include "backend/DeviceDiscovery.h"
#include "backend/Wrapper.h"
#include "common/ProgramInfo.h"

namespace {

constexpr char kUsage[] =
    "Usage: orvan job-id user title copies options [file]\n"
    "The CUPS backend for queues whose device URI is orvan:/ followed by the real\n"
    "device URI: reports the toner level to CUPS and runs the real backend. cupsd\n"
    "runs it; see orvan(8).\n";

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 1) return orvan::backend::ListDevices();
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "orvan", kUsage)) return *status;
    if (argc < 6 || argc > 7) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    return orvan::backend::RunWrappedJob(argc, argv);
}
