// Marks the status service as running the way the status view tests it (a
// lock held on the service's single-instance lock file and a fresh run
// state beside it, in the test's private runtime directory), without a real
// service polling the store behind a test's back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "orvan_paths.h"
#include "service/runstate/RunState.h"

namespace harness {

class ServiceMarker {
public:
    ServiceMarker() { Hold(); }
    ~ServiceMarker() { Release(); }
    ServiceMarker(const ServiceMarker&) = delete;
    ServiceMarker& operator=(const ServiceMarker&) = delete;

    // Takes the lock (again) and writes a fresh run state; true when held.
    bool Hold() {
        if (fd_ == -1)
            fd_ =
                open(orvan::paths::kInstanceLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        held_ = fd_ != -1 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        return held_ && WriteRunState();
    }
    // The service "stops": the lock and the run state are gone.
    void Release() {
        if (fd_ != -1) close(fd_);
        fd_ = -1;
        held_ = false;
        unlink(orvan::paths::kRunState);
    }
    bool held() const { return held_; }

    // The run state the service would write: the queues it lists (each
    // record's slot, times and outcome as given), a heartbeat at
    // `heartbeat`, the poll interval `interval`.
    bool WriteRunState(std::vector<orvan::runstate::QueueRecord> queues = {},
                       std::time_t heartbeat = std::time(nullptr), int interval = 30) {
        orvan::runstate::ServiceState state;
        state.pid = getpid();
        state.started = heartbeat;
        state.heartbeat = heartbeat;
        state.intervalSeconds = interval;
        state.queues = std::move(queues);
        std::string why;
        return orvan::runstate::Write(orvan::paths::kRunState, state, &why);
    }

    // A record of the run state: `name` polled into `slot`, last published
    // at `published` (0: never).
    static orvan::runstate::QueueRecord Record(const std::string& name, int slot,
                                               std::time_t published = std::time(nullptr)) {
        orvan::runstate::QueueRecord record;
        record.slot = slot;
        record.name = name;
        record.published = published;
        record.attempted = published;
        record.outcome = published != 0 ? orvan::runstate::Outcome::kPublished
                                        : orvan::runstate::Outcome::kNeverPolled;
        return record;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace harness
