// The read-only status view: one reading of CUPS's queues, the run state and
// the store, joined.
#include "service/view/QueueStatus.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/PpdProductCache.h"
#include "common/ServiceLock.h"
#include "service/store/StatusStore.h"
#include "service/view/QueueStatusDetail.h"

namespace orvan::view {
namespace {

// Store failures are told in the reading, not on standard error.
constexpr store::AccessMessages kSilent{nullptr, nullptr, nullptr};

// The queues the service last listed, for a reading without CUPS.
void QueuesFromRunState(const runstate::ServiceState& state, StatusReading* reading) {
    for (const runstate::QueueRecord& record : state.queues) {
        QueueStatus queue;
        queue.queue = record.name;
        queue.displayName = record.name;
        queue.model = std::string(ModelFromProduct(record.product));
        // The record already holds the connection, so no device URI is parsed here, and the queue
        // name stands in for the description CUPS would have given.
        queue.connection = record.connection;
        reading->queues.push_back(std::move(queue));
    }
    reading->queuesFromService = !reading->queues.empty();
}

}  // namespace

bool IsLockHeld(const std::string& path) {
    return orvan::IsLockHeld(path.c_str());
}

// A held lock alone is not enough: a process that hangs keeps its lock while its heartbeat ages.
bool ServiceWorking(bool lockHeld, const std::optional<runstate::ServiceState>& state,
                    std::time_t now) {
    return lockHeld && state.has_value() && runstate::HeartbeatFresh(*state, now);
}

bool ReadingIsStale(bool serviceWorking, const runstate::ServiceState* state, std::time_t published,
                    std::time_t now) {
    if (!serviceWorking || state == nullptr) return true;
    const std::time_t limit = runstate::StaleAfterSeconds(*state);
    // A queue without a publication time is measured from the service's start, which gives a new
    // service time for its first poll. With a limit of 90 s and a start at 1000, it turns stale at
    // 1091, not at 1090. An unknown start (0) does not make it stale.
    if (published == 0) return state->started != 0 && now - state->started > limit;
    return now - published > limit;
}

StatusReading ReadStatus(const ReadOptions& options) {
    StatusReading reading;
    // Taken once, so the heartbeat check and every queue's age are measured against the same
    // moment.
    reading.readAt = std::time(nullptr);
    const bool lockHeld = IsServiceRunning(options.lockPath.c_str());
    std::string why;
    const std::optional<runstate::ServiceState> state = runstate::Read(options.runStatePath, &why);
    reading.runStateRead = state.has_value();
    reading.serviceRunning = ServiceWorking(lockHeld, state, reading.readAt);
    // Tells a service that holds its lock without a usable fresh heartbeat from one that is not
    // running.
    reading.serviceNotResponding = lockHeld && !reading.serviceRunning;
    if (state) {
        reading.serviceHeartbeat = state->heartbeat;
        reading.pollInterval = state->intervalSeconds;
        reading.staleAfterSeconds = runstate::StaleAfterSeconds(*state);
        if (!state->printSystemReachable) {
            reading.servicePrintSystemError =
                state->printSystemError.empty() ? "unknown reason" : state->printSystemError;
            reading.servicePrintSystemDownSince = state->printSystemDownSince;
        }
    }
    store::SegmentProvider& segments = store::SystemVSegments();
    store::ListHeader header{};
    // Without a readable header the refresh interval keeps its initial value, and the reading goes
    // on.
    if (store::Copied(store::ReadListHeader(segments, &header, kSilent)))
        reading.refreshInterval = header.refreshInterval;

    {
        // One deadline covers the listing and the PPD lookups after it. The clamp turns a timeout
        // of 0 or less into 1 s.
        detail::CupsConnection connection(
            std::clamp(options.timeoutSeconds, 1, kMaxTimeoutSeconds));
        std::vector<detail::CupsQueue> cups;
        reading.cupsRead = detail::ListCupsQueues(connection, &cups, &reading);
        if (reading.cupsRead) {
            detail::ProductLookup products;
            products.kept.Load(options.productCachePath);
            detail::JoinQueues(connection, cups, options.otherQueues, products, &reading);
            // The file keeps the queues of this reading, rewritten only when
            // that changes it.
            const bool changed = products.seen != products.kept.Entries();
            // This moves `seen` away, so the comparison above has to come first.
            products.kept.Finish(std::move(products.seen), true);
            if (changed) products.kept.Save(options.productCachePath);
        }
        if (reading.cupsRead && connection.timedOut()) {
            // Some PPD was not asked for in time: which queues count is not
            // known, and a queue must not vanish because its PPD was slow.
            reading.cupsRead = false;
            // JoinQueues may have filled part of both lists before time ran out. They are emptied
            // so that the fallback below does not append the service's queues to a partial list.
            reading.queues.clear();
            reading.others.clear();
            detail::ReportListingFailure(connection, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, false,
                                         &reading);
        }
        // Covers both a failed listing and a late timeout. cupsRead stays false, so the verdict is
        // still kExitUnreadable although queues are shown.
        if (!reading.cupsRead && state) QueuesFromRunState(*state, &reading);
    }

    // Every slot, in one read-only attachment: a queue's slot is found by
    // its name.
    std::vector<store::StatusSlot> slots(store::kSlotCount);
    const store::AccessResult result = store::ReadStatusSlots(segments, 0, slots, kSilent);
    reading.storeExists = store::Copied(result);
    if (!reading.storeExists) {
        // An absent store is told as ENOENT; for other failures errno is taken at once, before a
        // later call can change it. The queues gathered so far are returned without slot data.
        reading.storeError = result == store::AccessResult::kAbsent ? ENOENT : errno;
        return reading;
    }
    for (QueueStatus& queue : reading.queues) {
        // The record is looked up by name and may be null, either because the run state could not
        // be read or because the service does not list this queue.
        const runstate::QueueRecord* record = state ? state->Find(queue.queue) : nullptr;
        JoinSlot(slots, record, &queue);
        // A queue with no slot has no reading to date, so its age and stale flag are left alone.
        if (!queue.slot) continue;
        const std::time_t published = record != nullptr ? record->published : 0;
        if (published != 0) {
            queue.lastReading = published;
            queue.ageSeconds = runstate::ReadingAge(published, reading.readAt);
        }
        // Runs for a zero `published` too, since ReadingIsStale has its own rule for a queue not
        // yet published. When the service is not working, every queue with a slot is marked stale,
        // however recent its reading.
        queue.stale = ReadingIsStale(reading.serviceRunning, state ? &*state : nullptr, published,
                                     reading.readAt);
    }
    return reading;
}

}  // namespace orvan::view
