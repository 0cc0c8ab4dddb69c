// The daemon's part in the shared store.
#include "service/monwickd/StoreSegments.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvan::monwickd {
namespace {

// Makes sure that the store's two System V segments belong to root with the expected size and
// mode, and writes the daemon's data into them. Claiming works on the segments by key, while the
// other functions attach through a SegmentProvider. The interval and the queue list share the list
// segment, whose entry 0 is both the header and the first printer, so neither writer may clear
// that entry as a whole.
constexpr store::AccessMessages kListMessages{"[monwickd] list shmget", "[monwickd] list shmat",
                                              "[monwickd] list shmdt"};

std::string KeyText(key_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(key));
    return text;
}

// Why an existing segment is not the store's own, or "".
std::string Foreign(const shmid_ds& info, std::size_t size) {
    char text[160];
    // The creator counts as well as the owner: System V lets either one change or remove a
    // segment, so a change of owner alone does not take that right from the creator.
    if (info.shm_perm.uid != 0 || info.shm_perm.cuid != 0) {
        std::snprintf(text, sizeof text, "belongs to uid %u",
                      static_cast<unsigned>(info.shm_perm.uid));
        return text;
    }
    if (info.shm_segsz != size) {
        std::snprintf(text, sizeof text, "has %zu bytes instead of %zu",
                      static_cast<std::size_t>(info.shm_segsz), size);
        return text;
    }
    // Only the permission bits are compared, since the kernel keeps status flags in the same
    // field.
    if ((info.shm_perm.mode & 0777) != 0666) {
        std::snprintf(text, sizeof text, "has mode %03o instead of 666",
                      static_cast<unsigned>(info.shm_perm.mode & 0777));
        return text;
    }
    return "";
}

// One segment: "" when it is (now) the store's own, else what is wrong.
std::string ClaimSegment(store::SegmentId id) {
    const key_t key = store::SegmentKey(id);
    const std::size_t size = store::SegmentSize(id);
    const std::string name = "the status store's " +
                             std::string(id == store::SegmentId::kStatus ? "status" : "list") +
                             " segment " + KeyText(key);
    // Size 0 without IPC_CREAT only looks the key up: nothing is made, and a segment of another
    // size is still found, so that Foreign can name the difference.
    const int handle = shmget(key, 0, 0);
    if (handle != -1) {
        shmid_ds info{};
        if (shmctl(handle, IPC_STAT, &info) != 0)
            return name + " cannot be examined: " + std::strerror(errno);
        const std::string why = Foreign(info, size);
        if (why.empty()) return "";
        // A segment still attached is left alone: removing it would keep the old memory alive for
        // those processes while new ones got another segment under the same key.
        if (info.shm_nattch != 0)
            return name + " " + why + " and is in use; as root, remove it with \"ipcrm -M " +
                   KeyText(key) + "\" and restart monwickd (systemctl restart monwickd)";
        std::fprintf(stderr, "[monwickd] %s %s: removed and made afresh\n", name.c_str(),
                     why.c_str());
        if (shmctl(handle, IPC_RMID, nullptr) != 0)
            return name + " " + why + " and cannot be removed: " + std::strerror(errno);
    } else if (errno != ENOENT) {
        // ENOENT alone means that the key is free; after any other error nothing is made.
        return name + " cannot be examined: " + std::strerror(errno);
    }
    // With IPC_EXCL this fails if another process has made the segment since the lookup, instead
    // of taking that one over unexamined.
    const int made = shmget(key, size, IPC_CREAT | IPC_EXCL | 0666);
    if (made == -1) return name + " cannot be made: " + std::strerror(errno);
    // The mode asked for passes through the umask: make it what every
    // user of the store needs.
    shmid_ds info{};
    if (shmctl(made, IPC_STAT, &info) == 0 && (info.shm_perm.mode & 0777) != 0666) {
        // Replaces the nine permission bits and keeps the rest of the mode: 0600 becomes 0666.
        info.shm_perm.mode = static_cast<unsigned short>((info.shm_perm.mode & ~0777u) | 0666u);
        shmctl(made, IPC_SET, &info);
    }
    return "";
}

}  // namespace

// Tries both segments even when the first fails, so one message names every problem; an empty
// result means that both are the store's own.
std::string ClaimStore() {
    std::string problems;
    for (const store::SegmentId id : {store::SegmentId::kStatus, store::SegmentId::kList}) {
        const std::string problem = ClaimSegment(id);
        if (problem.empty()) continue;
        if (!problems.empty()) problems += "; ";
        problems += problem;
    }
    return problems;
}

void ScrubCommunities(store::SegmentProvider& provider) {
    store::Attachment status(
        provider, store::SegmentId::kStatus,
        {"[monwickd] status shmget", "[monwickd] status shmat", "[monwickd] status shmdt"});
    if (!status.attached()) return;
    for (int n = 0; n < store::kSlotCount; ++n) {
        store::StatusSlot* slot = status.slot(n);
        // Overwrites the community in every slot, whatever it held: "public" where the settings
        // are initialised, empty elsewhere.
        store::StoreText(slot->settings.community, slot->settingsInitialised != 0 ? "public" : "");
    }
    status.Detach();
}

void PublishInterval(store::SegmentProvider& provider, int refresh) {
    // Changes a single field of entry 0, so the queue list published there stays as it is.
    store::WithEntry(provider, 0, kListMessages, [refresh](store::PrinterListEntry& header) {
        header.refreshInterval = refresh;
    });
}

store::AccessResult PublishQueueList(store::SegmentProvider& provider,
                                     const std::vector<SupportedQueue>& queues) {
    // Queues beyond the slot count are dropped from the end.
    const int count = static_cast<int>(std::min<std::size_t>(queues.size(), store::kSlotCount));
    store::Attachment list(provider, store::SegmentId::kList, kListMessages);
    if (!list.attached()) return list.Detach();
    store::PrinterListEntry* header = list.entry(0);
    header->count = count;
    // Index 0 stands when no published queue is the default, also when the default is among those
    // dropped.
    header->defaultIndex = 0;
    for (int i = 0; i < count; ++i) {
        store::PrinterListEntry* entry = list.entry(i);
        // Entry 0 is not cleared because it also carries the count, the default index and the
        // refresh interval; its name and product are overwritten below.
        if (i > 0) std::memset(static_cast<void*>(entry), 0, sizeof *entry);
        const SupportedQueue& queue = queues[static_cast<std::size_t>(i)];
        store::StoreText(entry->name, queue.name);
        store::StoreText(entry->product, queue.product);
        if (queue.isDefault) header->defaultIndex = i;
    }
    // Blanks the one entry after the last: with 3 queues, entries 0 to 2 are filled and entry 3 is
    // zeroed, while later ones keep their old content. A full list has no entry left to blank, and
    // with no queues entry 0 must stay as the header.
    if (count > 0 && count < store::kSlotCount)
        std::memset(static_cast<void*>(list.entry(count)), 0, sizeof(store::PrinterListEntry));
    return list.Detach();
}

}  // namespace orvan::monwickd
