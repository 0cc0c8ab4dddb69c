// orvan: the CUPS backend that reports an ORVAN printer's toner level and
// state to cupsd for each job, then runs the real backend.
//
// Device URI: "orvan:/" followed by the real device URI.
// Usage (by cupsd): orvan job-id user title copies options [file]
// Without arguments (device discovery) it prints nothing and exits 0.
#include <cstdio>

#include "backend/Wrapper.h"

int main(int argc, char* argv[]) {
    if (argc == 1) return 0;
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: orvan job-id user title copies options [file]\n", stderr);
        return 1;
    }
    return orvan::backend::RunWrappedJob(argc, argv);
}
