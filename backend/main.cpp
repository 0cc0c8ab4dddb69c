// orvan: the CUPS backend that reports an ORVAN printer's toner level and
// state to cupsd for each job, then runs the real backend.
//
// Device URI: "orvan:/" followed by the real device URI.
// Usage (by cupsd): orvan job-id user title copies options [file]
// Without arguments (cupsd's device scan) it lists the ORVAN printers it
// finds (backend/DeviceDiscovery.h).
#include <cstdio>

#include "backend/DeviceDiscovery.h"
#include "backend/Wrapper.h"

int main(int argc, char* argv[]) {
    if (argc == 1) return orvan::backend::ListDevices();
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: orvan job-id user title copies options [file]\n", stderr);
        return 1;
    }
    return orvan::backend::RunWrappedJob(argc, argv);
}
