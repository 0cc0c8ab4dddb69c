// Feeds arbitrary bytes to the PPD editor of orvan-setup as a queue's PPD
// (which cupsd hands out and an administrator may have edited). Adding the
// command-file lines is idempotent, and removing them gives the PPD back
// byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/PpdCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view ppd(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto wrapped = orvan::WithCommandLines(ppd, &reason);
    if (!wrapped) {
        if (reason.empty()) std::abort();  // a refusal says why
        return 0;
    }
    std::string again;
    const auto twice = orvan::WithCommandLines(*wrapped, &again);
    if (!twice || *twice != *wrapped) std::abort();
    // A PPD without the block gets exactly itself back.
    if (orvan::WithoutCommandLines(ppd) == ppd && orvan::WithoutCommandLines(*wrapped) != ppd)
        std::abort();
    return 0;
}
