// The daemon's part in the shared store: its claim on the two segments at
// start, the refresh interval it sets there, and the list of supported
// queues it publishes after each walk (for the status monitor, which reads
// the list through shmquery).
#pragma once

#include <string>
#include <vector>

#include "common/SupportedPrinters.h"
#include "service/store/StatusStore.h"

namespace orvan::monwickd {

// Makes sure both segments are root's own, of their layout's size, mode
// 0666 (as every user of the store needs). A segment someone else made first
// (any local user can make one under the store's key before the service
// starts) is removed and made afresh, exclusively, when nobody has it
// attached; a missing one is made. Returns "" when the store is sound, else
// a plain account of what is wrong and how to recover, for the journal and
// the run state file. Only for the daemon, run as root.
std::string ClaimStore();

// Clears every slot's community to what any user may know ("public" in a
// slot that has been polled, nothing in one that has not): the agents take
// the administrator's communities from the settings file, and earlier
// versions of the service copied them into the store, where every local
// user could read them until the machine restarted.
void ScrubCommunities(store::SegmentProvider& provider);

// Writes `refresh` into the list header's refreshInterval (the status
// monitor's polling interval), as the monitor itself would.
void PublishInterval(store::SegmentProvider& provider, int refresh);

// Rewrites the list segment as shmquery "reflush" does for `queues` (the
// first 255, in order): entry 0 keeps its other fields and gets the count,
// the default's position (0 when no listed queue is the default) and its
// queue; entries 1 to count - 1 hold only name and product; the entry after
// the last is all zero.
store::AccessResult PublishQueueList(store::SegmentProvider& provider,
                                     const std::vector<SupportedQueue>& queues);

}  // namespace orvan::monwickd
