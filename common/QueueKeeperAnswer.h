// What monwickd's queue keeper (service/queuekeeper) answers the daemon, one
// line on its private answer pipe: a word, and for some words a blank and a
// reason ("refused its device URI cannot be wrapped: smb://...").
#pragma once

#include <cstddef>

namespace orvan {

// The longest answer the daemon reads.
inline constexpr std::size_t kMaxKeeperAnswerBytes = 2048;

// wrap QUEUE
inline constexpr char kKeeperWrapped[] = "wrapped";
inline constexpr char kKeeperAlreadyWrapped[] = "already-wrapped";
inline constexpr char kKeeperLeftAlone[] = "left-alone";   // orvan-setup unwrap QUEUE said so
inline constexpr char kKeeperNotSavedYet[] = "not-saved";  // try again once cupsd saved it
inline constexpr char kKeeperRefused[] = "refused";        // + reason: never wrapped as it is
// report QUEUE
inline constexpr char kKeeperReported[] = "reported";
inline constexpr char kKeeperNotWrapped[] = "not-wrapped";
inline constexpr char kKeeperNoCommands[] = "no-commands";  // its PPD takes no ReportLevels
inline constexpr char kKeeperNotAccepting[] = "not-accepting";
// Both
inline constexpr char kKeeperBusy[] = "busy";      // a job is not completed: nothing was changed
inline constexpr char kKeeperFailed[] = "failed";  // + reason: try again later

}  // namespace orvan
