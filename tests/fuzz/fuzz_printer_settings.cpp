// Feeds arbitrary bytes to the per-printer settings parser and editor.
// Whatever is accepted must be a community the file may hold; setting a
// queue's community and reading the text back must give that community and
// leave every other queue's as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/PrinterSettings.h"

namespace settings = orvan::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const settings::ParsedSettings parsed = settings::ParsePrinterSettings(text);
    for (const auto& [queue, community] : parsed.communities) {
        if (settings::QueueNameProblem(queue) || settings::CommunityProblem(community))
            std::abort();
    }
    const std::string queue = parsed.communities.empty() ? "Q" : parsed.communities.begin()->first;
    const std::string edited = settings::EditPrinterSettings(text, queue, "set by fuzzer");
    auto after = settings::ParsePrinterSettings(edited).communities;
    if (after[queue] != "set by fuzzer") std::abort();
    auto before = parsed.communities;
    before.erase(queue);
    after.erase(queue);
    if (before != after) std::abort();
    const std::string removed = settings::EditPrinterSettings(text, queue, std::nullopt);
    if (settings::ParsePrinterSettings(removed).communities.count(queue) != 0) std::abort();
    return 0;
}
