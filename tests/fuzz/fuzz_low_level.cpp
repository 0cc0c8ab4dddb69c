// Feeds arbitrary bytes to the backend as a queue's low-level threshold text
// (the orvan-low-level-default option cupsd shows, or the value of the
// queue's PPD line): what it reads is a whole percentage or nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/MarkerReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lowLevel = orvan::backend::LowLevelFromText(text);
    if (lowLevel < -1 || lowLevel > 100) std::abort();
    // A whole number 0-100 in canonical form is read as itself.
    const int wanted = size == 0 ? 0 : data[0] % 101;
    if (orvan::backend::LowLevelFromText(std::to_string(wanted)) != wanted) std::abort();
    return 0;
}
