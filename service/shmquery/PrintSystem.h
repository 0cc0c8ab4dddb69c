// What shmquery asks CUPS, the print system, and the semaphores of a slot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan::shmquery {

// The name the user sees for `queue`: its "printer-info", or the queue name
// where that is empty; nullopt when the server does not know the queue.
std::optional<std::string> QueueDisplayName(const std::string& queue);

// "unlock": opens the semaphores "SEM_STATUS_" + n and "SEM_SETTING_" + n
// without creating them (either missing: reported, returns -1), and
// "SEM_BUSY_" + n the same way (missing: skipped silently), posts each once
// in that order and closes them. Returns 0 or -1.
int unlock(std::string_view n);

}  // namespace orvan::shmquery
