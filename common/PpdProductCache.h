// What the status view remembers of each queue's PPD "Product" between runs,
// so that a queue whose configuration cupsd reports unchanged is not asked
// for its PPD again (a desktop user's libcups fetches every PPD over HTTP).
//
// One file per user, read and replaced whole; it is the user's own but is
// read as hostile all the same (bounded, every line checked). A cache that
// cannot be read or written only costs the lookups it would have saved.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace orvan::view {

struct CachedProduct {
    std::time_t configChanged = 0;       // the queue's printer-config-change-time when fetched
    std::time_t fetched = 0;             // a time at or before the fetch (seconds)
    bool havePpd = false;                // a PPD could be fetched and opened
    std::optional<std::string> product;  // its "Product", if any
};

class ProductCache {
public:
    // Reads `path` ("" or an unreadable file: an empty cache).
    explicit ProductCache(std::string path);

    // The entry for `queue` when it still stands for the queue's PPD: kept
    // for the same configuration time `configChanged` (not 0), and the
    // server's own copy of the PPD, where it can be seen here
    // (`localPpdPath`), not modified after the entry was made.
    std::optional<CachedProduct> Valid(const std::string& queue, std::time_t configChanged,
                                       const std::string& localPpdPath) const;

    // Records what a fetch found; the next Save() writes it.
    void Put(const std::string& queue, const CachedProduct& entry);

    // Replaces the file with the entries of the queues seen in this reading
    // (Valid() or Put()), atomically, mode 0600, when anything changed; only
    // inside folders that are the running user's own (not symbolic links),
    // so that root never writes where another user points it. Silent on
    // failure.
    void Save();

private:
    std::string path_;
    std::map<std::string, CachedProduct> kept_;          // as read
    mutable std::map<std::string, CachedProduct> seen_;  // for the next file
    bool changed_ = false;
};

// The cache file of the user running this: $XDG_CACHE_HOME, else
// $HOME/.cache, + "/orvan-status/ppd-products"; "" when neither is set.
std::string DefaultProductCachePath();

}  // namespace orvan::view
