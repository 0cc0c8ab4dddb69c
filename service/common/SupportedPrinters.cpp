// The supported-printer enumeration over libcups.
#include "service/common/SupportedPrinters.h"

#include <unistd.h>

#include <algorithm>

#include "service/common/CupsLibrary.h"

namespace orvan::svc {
namespace {

using CacheEntry = PpdProductCache::Entry;

// The "Product" value of the PPD file at `path`; none when it cannot be
// opened or has no "Product".
std::optional<std::string> ParsePpdProduct(const CupsLibrary& cups, const char* path) {
    ppd_file_t* ppd = cups.ppdOpenFile(path);
    if (ppd == nullptr) return std::nullopt;
    std::optional<std::string> product;
    ppd_attr_t* attr = cups.ppdFindAttr(ppd, "Product", nullptr);
    if (attr != nullptr && attr->value != nullptr) product = attr->value;
    cups.ppdClose(ppd);
    return product;
}

// The time to ask with next time. libcups reports the server's date of the
// answer (or a local file's time) in whole seconds, and "not modified" means
// "not later than the time asked": a PPD replaced in the same second as this
// fetch would pass unseen unless the time kept is at least one second old.
std::time_t TimeToKeep(std::time_t reported) {
    const std::time_t oneSecondAgo = std::time(nullptr) - 1;
    return std::min(reported, oneSecondAgo);
}

// Asks cupsd for the queue's PPD, on condition that it changed since
// `kept->modified` when `kept` is given. Returns the entry for the queue now
// (a fetched PPD parsed, an unchanged one as kept), or none when the queue
// has no PPD that can be fetched. The temporary PPD copy is removed.
std::optional<CacheEntry> FetchPpd(const CupsLibrary& cups, const char* queueName,
                                   const std::optional<CacheEntry>& kept) {
    std::time_t modified = kept ? kept->modified : 0;
    char path[1024] = "";
    const http_status_t status =
        cups.getPPD3(CUPS_HTTP_DEFAULT, queueName, &modified, path, sizeof path);
    path[sizeof path - 1] = '\0';
    std::optional<CacheEntry> entry;
    if (status == HTTP_STATUS_OK && path[0] != '\0') {
        entry = CacheEntry{TimeToKeep(modified), ParsePpdProduct(cups, path)};
    } else if (status == HTTP_STATUS_NOT_MODIFIED && kept) {
        entry = kept;
    }
    if (path[0] != '\0') unlink(path);
    return entry;
}

// The walk, with or without a cache.
void Walk(const SupportedQueueVisitor& visit, PpdProductCache* cache) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) return;
    cups_dest_t* dests = nullptr;
    const int destCount = cups->getDests(&dests);
    std::map<std::string, CacheEntry> seen;
    bool complete = true;
    for (int i = 0; i < destCount && complete; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.instance != nullptr || dest.name == nullptr) continue;
        const std::string name = dest.name;
        const std::optional<CacheEntry> entry =
            FetchPpd(*cups, dest.name, cache != nullptr ? cache->Find(name) : std::nullopt);
        if (!entry) continue;
        seen.insert_or_assign(name, *entry);
        if (!entry->product || !IsSupportedProduct(*entry->product)) continue;
        complete = visit(SupportedQueue{name, *entry->product, dest.is_default != 0});
    }
    cups->freeDests(destCount, dests);
    if (cache != nullptr) cache->Finish(std::move(seen), complete);
}

}  // namespace

std::optional<CacheEntry> PpdProductCache::Find(const std::string& queue) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = entries_.find(queue);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void PpdProductCache::Finish(std::map<std::string, Entry>&& seen, bool complete) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (complete) {
        entries_ = std::move(seen);
        return;
    }
    for (auto& [queue, entry] : seen) entries_.insert_or_assign(queue, std::move(entry));
}

std::size_t PpdProductCache::size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_.size();
}

std::map<std::string, CacheEntry> PpdProductCache::Entries() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
}

bool IsSupportedProduct(std::string_view product) {
    return std::find(kSupportedProducts.begin(), kSupportedProducts.end(), product) !=
           kSupportedProducts.end();
}

void ForEachSupportedQueue(const SupportedQueueVisitor& visit) { Walk(visit, nullptr); }

std::vector<SupportedQueue> ListSupportedQueues(std::size_t limit, PpdProductCache* cache) {
    std::vector<SupportedQueue> queues;
    if (limit == 0) return queues;
    const SupportedQueueVisitor collect = [&](const SupportedQueue& queue) {
        queues.push_back(queue);
        return queues.size() < limit;
    };
    Walk(collect, cache);
    return queues;
}

}  // namespace orvan::svc
