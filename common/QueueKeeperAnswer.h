// What monwickd's queue keeper (service/queuekeeper) answers the daemon, one
// line on its private answer pipe: a word, and for some words a blank and a
// reason ("refused its device URI cannot be wrapped: smb://...").
#pragma once

#include <cstddef>

namespace orvan::keeper {

// The longest answer the daemon reads.
inline constexpr std::size_t kMaxAnswerBytes = 2048;

// wrap QUEUE
inline constexpr char kWrapped[] = "wrapped";
inline constexpr char kAlreadyWrapped[] = "already-wrapped";
inline constexpr char kLeftAlone[] = "left-alone";   // orvan-setup unwrap QUEUE said so
inline constexpr char kNotSavedYet[] = "not-saved";  // try again once cupsd saved it
inline constexpr char kRefused[] = "refused";        // + reason: never wrapped as it is
// report QUEUE
inline constexpr char kReported[] = "reported";
inline constexpr char kNotWrapped[] = "not-wrapped";
inline constexpr char kNoCommands[] = "no-commands";  // its PPD takes no ReportLevels
inline constexpr char kNotAccepting[] = "not-accepting";
// Both
inline constexpr char kBusy[] = "busy";      // a job is not completed: nothing was changed
inline constexpr char kFailed[] = "failed";  // + reason: try again later

}  // namespace orvan::keeper
