// Feeds arbitrary bytes to the per-printer settings parser and editor.
// Whatever is accepted must be a community the file may hold; setting a
// queue's community and reading the text back must give that community and
// leave every other queue's as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/PrinterSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const orvan::ParsedSettings parsed = orvan::ParsePrinterSettings(text);
    for (const auto& [queue, community] : parsed.communities) {
        if (orvan::QueueNameProblem(queue) || orvan::CommunityProblem(community)) std::abort();
    }
    const std::string queue = parsed.communities.empty() ? "Q" : parsed.communities.begin()->first;
    const std::string edited = orvan::EditPrinterSettings(text, queue, "set by fuzzer");
    auto after = orvan::ParsePrinterSettings(edited).communities;
    if (after[queue] != "set by fuzzer") std::abort();
    auto before = parsed.communities;
    before.erase(queue);
    after.erase(queue);
    if (before != after) std::abort();
    const std::string removed = orvan::EditPrinterSettings(text, queue, std::nullopt);
    if (orvan::ParsePrinterSettings(removed).communities.count(queue) != 0) std::abort();
    return 0;
}
