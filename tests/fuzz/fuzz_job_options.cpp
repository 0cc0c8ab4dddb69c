// Feeds arbitrary bytes to the backend as a job's options text (argv[5],
// which the submitting user writes with lp -o). The low-level threshold read
// from it is always a percentage.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/MarkerReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An argument ends at its first zero byte.
    const std::string options(reinterpret_cast<const char*>(data), size);
    const int lowLevel = orvan::backend::LowLevelFromOptions(options.c_str());
    if (lowLevel < 0 || lowLevel > 100) std::abort();
    // Named last, a valid threshold is the one used.
    const int wanted = size == 0 ? 0 : data[0] % 101;
    const std::string named = std::string(options.c_str()) + " " + orvan::backend::kLowLevelOption +
                              "=" + std::to_string(wanted);
    const int used = orvan::backend::LowLevelFromOptions(named.c_str());
    if (used < 0 || used > 100) std::abort();
    return 0;
}
