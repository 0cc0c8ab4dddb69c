// The cache of PPD "Product" values, in memory and in a user's file.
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

namespace orvan {
namespace {

using Entry = PpdProductCache::Entry;

constexpr std::size_t kMaxLines = 4096;      // more queues than a store has slots
constexpr std::size_t kMaxLineBytes = 4096;  // name and product within
constexpr char kHeader[] = "orvan-status ppd-products 1";

// Parses "CONFIG FETCHED HAVEPPD HASPRODUCT NAME[ PRODUCT]" (the product is
// the rest of the line); false for anything else.
bool ParseLine(const std::string& line, std::string* name, PpdProductCache::Entry* entry) {
    std::istringstream in(line);
    long long config = 0, fetched = 0;
    int havePpd = 0, hasProduct = 0;
    if (!(in >> config >> fetched >> havePpd >> hasProduct >> *name)) return false;
    if (config <= 0 || fetched <= 0 || (havePpd != 0 && havePpd != 1) ||
        (hasProduct != 0 && hasProduct != 1) || (hasProduct == 1 && havePpd == 0))
        return false;
    entry->configChanged = static_cast<std::time_t>(config);
    entry->modified = static_cast<std::time_t>(fetched);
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

// True when the server's own copy of the queue's PPD can be seen here (a
// local server) and is newer than `kept`: edited in place, which leaves the
// configuration time as it was.
bool LocalCopyIsNewer(const std::string& queue, const Entry& kept) {
    const std::string path = LocalPpdPath(queue);
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && info.st_mtime > kept.modified;
}

// The file's text for `entries`: those with a known configuration time whose
// name and product fit on a line.
std::string FileText(const std::map<std::string, Entry>& entries) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [name, entry] : entries) {
        if (entry.configChanged == 0 || entry.modified <= 0 || !Storable(name) ||
            name.find(' ') != std::string::npos || name.empty() ||
            (entry.product && !Storable(*entry.product)))
            continue;
        text += std::to_string(entry.configChanged) + " " + std::to_string(entry.modified) + " " +
                (entry.havePpd ? "1 " : "0 ") + (entry.product ? "1 " : "0 ") + name;
        if (entry.product) text += " " + *entry.product;
        text += "\n";
    }
    return text;
}

}  // namespace

std::optional<Entry> PpdProductCache::Find(const std::string& queue) const {
    MutexLock hold(mutex_);
    const auto found = entries_.find(queue);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::optional<Entry> PpdProductCache::Valid(const std::string& queue,
                                            std::time_t configChanged) const {
    std::optional<Entry> kept = Find(queue);
    if (!kept || configChanged == 0 || kept->configChanged != configChanged ||
        LocalCopyIsNewer(queue, *kept))
        return std::nullopt;
    return kept;
}

void PpdProductCache::Finish(std::map<std::string, Entry>&& seen, bool complete) {
    MutexLock hold(mutex_);
    if (complete) {
        entries_ = std::move(seen);
        return;
    }
    for (auto& [queue, entry] : seen) entries_.insert_or_assign(queue, std::move(entry));
}

std::size_t PpdProductCache::size() const {
    MutexLock hold(mutex_);
    return entries_.size();
}

std::map<std::string, Entry> PpdProductCache::Entries() const {
    MutexLock hold(mutex_);
    return entries_;
}

void PpdProductCache::Load(const std::string& path) {
    std::map<std::string, Entry> read;
    if (!path.empty() && InOwnFolders(path, false)) {
        // The header line and at most kMaxLines lines of kMaxLineBytes are read.
        std::istringstream in(ReadBounded(path, (kMaxLines + 1) * (kMaxLineBytes + 1)));
        std::string line;
        if (std::getline(in, line) && line == kHeader) {
            for (std::size_t count = 0; count < kMaxLines && std::getline(in, line); ++count) {
                if (line.size() > kMaxLineBytes) continue;
                std::string name;
                Entry entry;
                if (ParseLine(line, &name, &entry)) read.insert_or_assign(name, entry);
            }
        }
    }
    MutexLock hold(mutex_);
    entries_ = std::move(read);
}

void PpdProductCache::Save(const std::string& path) const {
    if (path.empty() || !InOwnFolders(path, true)) return;
    const std::string text = FileText(Entries());
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) return;
    const bool ok = WriteAll(fd, text);
    if (close(fd) != 0 || !ok || rename(temporary.c_str(), path.c_str()) != 0)
        unlink(temporary.c_str());
}

std::time_t PpdTimeToKeep(std::time_t reported) {
    const std::time_t oneSecondAgo = std::time(nullptr) - 1;
    return reported > 0 ? std::min(reported, oneSecondAgo) : oneSecondAgo;
}

std::string LocalPpdPath(const std::string& queue) {
    if (queue.find('/') != std::string::npos) return "";
    const char* root = std::getenv("CUPS_SERVERROOT");
    return std::string(root != nullptr ? root : "/etc/cups") + "/ppd/" + queue + ".ppd";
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

}  // namespace orvan
