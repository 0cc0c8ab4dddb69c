// The per-user cache of PPD "Product" values.
#include "common/PpdProductCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/WriteAll.h"

namespace orvan::view {
namespace {

constexpr std::size_t kMaxLines = 4096;      // more queues than a store has slots
constexpr std::size_t kMaxLineBytes = 4096;  // name and product within
constexpr char kHeader[] = "orvan-status ppd-products 1";

// Parses "CONFIG FETCHED HAVEPPD HASPRODUCT NAME[ PRODUCT]" (the product is
// the rest of the line); false for anything else.
bool ParseLine(const std::string& line, std::string* name, CachedProduct* entry) {
    std::istringstream in(line);
    long long config = 0, fetched = 0;
    int havePpd = 0, hasProduct = 0;
    if (!(in >> config >> fetched >> havePpd >> hasProduct >> *name)) return false;
    if (config <= 0 || fetched <= 0 || (havePpd != 0 && havePpd != 1) ||
        (hasProduct != 0 && hasProduct != 1) || (hasProduct == 1 && havePpd == 0))
        return false;
    entry->configChanged = static_cast<std::time_t>(config);
    entry->fetched = static_cast<std::time_t>(fetched);
    entry->havePpd = havePpd == 1;
    entry->product.reset();
    if (hasProduct == 1) {
        if (in.get() != ' ') return false;
        std::string product;
        std::getline(in, product);
        entry->product = product;
    }
    return true;
}

// A name or product that fits on one line of the file.
bool Storable(const std::string& text) {
    return text.find_first_of("\n\r") == std::string::npos;
}

// True when `path` is a folder (not a symbolic link) of the user running
// this: a folder somebody else could have planted is not written into.
bool OwnFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

// True when the folder holding `path` and its parent are the running
// user's own (creating them, mode 0700, when `create`).
bool InOwnFolders(const std::string& path, bool create) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string folder = path.substr(0, slash);
    const std::size_t parent = folder.rfind('/');
    if (parent == std::string::npos || parent == 0) return false;
    const std::string base = folder.substr(0, parent);
    if (create) {
        mkdir(base.c_str(), 0700);
        mkdir(folder.c_str(), 0700);
    }
    return OwnFolder(base) && OwnFolder(folder);
}

// At most `limit` bytes of the file at `path` ("" when it cannot be read).
std::string ReadBounded(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[65536];
    while (file && text.size() < limit) {
        file.read(buffer,
                  static_cast<std::streamsize>(std::min(sizeof buffer, limit - text.size())));
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    return text;
}

}  // namespace

ProductCache::ProductCache(std::string path) : path_(std::move(path)) {
    if (path_.empty() || !InOwnFolders(path_, false)) return;
    // The header line and at most kMaxLines lines of kMaxLineBytes are read.
    std::istringstream in(ReadBounded(path_, (kMaxLines + 1) * (kMaxLineBytes + 1)));
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return;
    for (std::size_t count = 0; count < kMaxLines && std::getline(in, line); ++count) {
        if (line.size() > kMaxLineBytes) continue;
        std::string name;
        CachedProduct entry;
        if (ParseLine(line, &name, &entry)) kept_.insert_or_assign(name, entry);
    }
}

std::optional<CachedProduct> ProductCache::Valid(const std::string& queue,
                                                 std::time_t configChanged,
                                                 const std::string& localPpdPath) const {
    const auto found = kept_.find(queue);
    if (configChanged == 0 || found == kept_.end() || found->second.configChanged != configChanged)
        return std::nullopt;
    struct stat info {};
    if (!localPpdPath.empty() && stat(localPpdPath.c_str(), &info) == 0 &&
        info.st_mtime > found->second.fetched)
        return std::nullopt;  // edited in place: the configuration time stays
    seen_.insert_or_assign(queue, found->second);
    return found->second;
}

void ProductCache::Put(const std::string& queue, const CachedProduct& entry) {
    if (entry.configChanged == 0) return;  // nothing to check it by later
    seen_.insert_or_assign(queue, entry);
    changed_ = true;
}

void ProductCache::Save() {
    if (path_.empty() || (!changed_ && seen_.size() == kept_.size())) return;
    if (!InOwnFolders(path_, true)) return;
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [name, entry] : seen_) {
        if (!Storable(name) || name.find(' ') != std::string::npos || name.empty() ||
            (entry.product && !Storable(*entry.product)))
            continue;
        text += std::to_string(entry.configChanged) + " " + std::to_string(entry.fetched) + " " +
                (entry.havePpd ? "1 " : "0 ") + (entry.product ? "1 " : "0 ") + name;
        if (entry.product) text += " " + *entry.product;
        text += "\n";
    }
    std::string temporary = path_ + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) return;
    const bool ok = WriteAll(fd, text);
    if (close(fd) != 0 || !ok || rename(temporary.c_str(), path_.c_str()) != 0)
        unlink(temporary.c_str());
}

std::string DefaultProductCachePath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/orvan-status/ppd-products";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/orvan-status/ppd-products";
    return "";
}

}  // namespace orvan::view
