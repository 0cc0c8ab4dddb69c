// shmquery's print-system lookups and the slot semaphores.
#include "service/shmquery/PrintSystem.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cstdio>

#include "common/CupsLibrary.h"

namespace orvan::shmquery {
namespace {

// Looks up a queue's display name through the CUPS library and releases a slot's semaphores. The
// semaphores are opened by name and never created here, so a missing one shows as SEM_FAILED.
sem_t* OpenExisting(std::string_view prefix, std::string_view n) {
    std::string name(prefix);
    name.append(n);
    return sem_open(name.c_str(), 0);
}

void PostAndClose(sem_t* semaphore) {
    if (semaphore == SEM_FAILED) return;
    sem_post(semaphore);
    sem_close(semaphore);
}

}  // namespace

std::optional<std::string> QueueDisplayName(const std::string& queue) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) return std::nullopt;
    cups_dest_t* dest = cups->getNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) return std::nullopt;
    const char* info = cups->getOption("printer-info", dest->num_options, dest->options);
    // `info` points into the destination's options, so the text is copied before freeDests.
    std::string name = info != nullptr && *info != '\0' ? info : queue;
    cups->freeDests(1, dest);
    return name;
}

int unlock(std::string_view n) {
    sem_t* status = OpenExisting("SEM_STATUS_", n);
    sem_t* setting = OpenExisting("SEM_SETTING_", n);
    // Both must be open before either is posted, so a failure leaves their counts unchanged.
    if (status == SEM_FAILED || setting == SEM_FAILED) {
        std::perror("[shmquery] unlock() reader:unable to execute semaphore");
        if (status != SEM_FAILED) sem_close(status);
        if (setting != SEM_FAILED) sem_close(setting);
        return -1;
    }
    // This one is optional: PostAndClose skips it when the open failed.
    sem_t* busy = OpenExisting("SEM_BUSY_", n);
    PostAndClose(status);
    PostAndClose(setting);
    PostAndClose(busy);
    return 0;
}

}  // namespace orvan::shmquery
