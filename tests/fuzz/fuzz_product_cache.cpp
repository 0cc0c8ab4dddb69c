// Feeds arbitrary bytes to the cache of PPD products as a user's cache file
// (in the user's own cache folder, read as hostile all the same). Every
// entry it takes is written back as it was read, and an entry recorded is
// read back as recorded.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/PpdProductCache.h"

using orvan::PpdProductCache;
using Entry = PpdProductCache::Entry;

namespace {

// The cache file of this run, in folders of its own.
const std::string& CachePath() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_product_cache.XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        const std::string folder = std::string(name) + "/orvan-status";
        if (mkdir(folder.c_str(), 0700) != 0) std::abort();
        return folder + "/ppd-products";
    }();
    return path;
}

// (queue, configuration time) of every line that looks like an entry.
std::vector<std::pair<std::string, std::time_t>> Candidates(std::string_view text) {
    std::vector<std::pair<std::string, std::time_t>> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line) && found.size() < 64;) {
        std::istringstream words(line);
        long long config = 0, fetched = 0;
        int havePpd = 0, hasProduct = 0;
        std::string name;
        if (words >> config >> fetched >> havePpd >> hasProduct >> name)
            found.emplace_back(name, static_cast<std::time_t>(config));
    }
    return found;
}

bool Storable(const Entry& entry) {
    return !entry.product || entry.product->find_first_of("\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No server copy of a PPD to compare with.
    static const bool noServerFolder = setenv("CUPS_SERVERROOT", "/nonexistent", 1) == 0;
    if (!noServerFolder) std::abort();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::ofstream(CachePath(), std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<long>(size));
    const Entry fuzzEntry{8, 7, "(ORVAN LX 210)", true};
    std::vector<std::pair<std::string, Entry>> taken;
    {
        PpdProductCache cache;
        cache.Load(CachePath());
        for (const auto& [queue, config] : Candidates(text)) {
            if (const auto entry = cache.Valid(queue, config)) {
                if (entry->configChanged != config) std::abort();
                if (Storable(*entry)) taken.emplace_back(queue, *entry);
            }
        }
        std::map<std::string, Entry> entries = cache.Entries();
        entries.insert_or_assign("fuzz-queue", fuzzEntry);
        cache.Finish(std::move(entries), true);
        cache.Save(CachePath());
    }
    PpdProductCache again;
    again.Load(CachePath());
    if (again.Valid("fuzz-queue", 7) != fuzzEntry) std::abort();
    for (const auto& [queue, entry] : taken) {
        const auto back = again.Valid(queue, entry.configChanged);
        if (queue != "fuzz-queue" && back != entry) std::abort();
    }
    return 0;
}
