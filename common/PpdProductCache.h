// What repeated walks and readings remember of each queue's PPD "Product",
// so that a queue whose configuration cupsd reports unchanged is not asked
// for its PPD again: in memory for the status service's walks, and in a
// file of the user's own for the status view (a desktop user's libcups
// fetches every PPD over HTTP).
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "common/ThreadSafety.h"

namespace orvan {

// Each queue's PPD as last fetched: its time, the queue's configuration
// time, and its "Product" (or that it has none). An entry stands for the
// queue's PPD while the server reports the same configuration time (one
// request lists them all: lpadmin changes it, a PPD given with -P
// included) and the server's own copy of the PPD, where it can be seen
// here, was not modified after it; a complete walk keeps only the entries of
// the queues it saw. Safe to share between threads walking at the same time.
//
// The file (Load, Save) is read and replaced whole, and only inside folders
// that are the running user's own (not symbolic links), so that root never
// writes where another user points it; it is read as hostile all the same
// (bounded, every line checked). A file that cannot be read or written only
// costs the lookups it would have saved.
class PpdProductCache {
public:
    struct Entry {
        // The PPD's time as libcups reported it, at least one second before
        // the fetch (PpdTimeToKeep).
        std::time_t modified = 0;
        std::time_t configChanged = 0;       // printer-config-change-time; 0: not known
        std::optional<std::string> product;  // none: the PPD has no "Product"
        bool havePpd = true;                 // false: fetched, but could not be opened
        bool operator==(const Entry&) const = default;
    };

    // The entry kept for `queue`, if any.
    std::optional<Entry> Find(const std::string& queue) const ORVAN_EXCLUDES(mutex_);
    // The entry kept for `queue` when it still stands for the queue's PPD
    // for the configuration time `configChanged` (never when that is 0).
    std::optional<Entry> Valid(const std::string& queue, std::time_t configChanged) const
        ORVAN_EXCLUDES(mutex_);
    // Ends a walk that collected `seen`: a complete walk replaces the entries
    // with it; one that stopped early adds it to them.
    void Finish(std::map<std::string, Entry>&& seen, bool complete) ORVAN_EXCLUDES(mutex_);
    // The number of queues remembered.
    std::size_t size() const ORVAN_EXCLUDES(mutex_);
    // A copy of every entry, by queue name.
    std::map<std::string, Entry> Entries() const ORVAN_EXCLUDES(mutex_);

    // Replaces the entries with those of the file at `path` ("", a file
    // that cannot be read or is not in the user's own folders: none).
    void Load(const std::string& path) ORVAN_EXCLUDES(mutex_);
    // Replaces the file at `path` atomically (mode 0600, its folders made
    // 0700 when missing) with the entries whose configuration time is known;
    // silent on failure.
    void Save(const std::string& path) const ORVAN_EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::map<std::string, Entry> entries_ ORVAN_GUARDED_BY(mutex_);
};

// The time to keep for a PPD that libcups reported as of `reported` (0: not
// known). libcups reports the server's date of the answer (or a local
// file's time) in whole seconds, and "not modified" means "not later than
// the time asked": a PPD replaced in the same second as the fetch would pass
// unseen unless the time kept is at least one second old.
std::time_t PpdTimeToKeep(std::time_t reported);

// Where libcups finds the server's own copy of a queue's PPD when the server
// is local ("$CUPS_SERVERROOT/ppd/QUEUE.ppd", default "/etc/cups"); "" for
// a name that cannot be a file there.
std::string LocalPpdPath(const std::string& queue);

// The cache file of the user running this: $XDG_CACHE_HOME, else
// $HOME/.cache, + "/orvan-status/ppd-products"; "" when neither is set.
std::string DefaultProductCachePath();

}  // namespace orvan
