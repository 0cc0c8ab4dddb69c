// What the orvan backend tells cupsd about the toner: the ATTR: marker
// message and the STATE: messages for the reasons it owns, each written to
// the status pipe with one write() so a filter's lines never cut into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvan::backend {

// The level of a status that could not be read. It is never sent: cupsd
// keeps the last level it was told, as it does for its own supply reads.
inline constexpr int kUnknownLevel = -2;
// Low-level threshold in percent unless the queue names another
// (QueueLowLevel in CupsQuery.h).
inline constexpr int kDefaultLowLevel = 10;
// The supply name; cupsd keeps one printer-supply-description per
// marker-names message, so it is sent only when cupsd lacks it.
inline constexpr char kMarkerName[] = "Black Toner";

inline constexpr char kTonerLowReason[] = "toner-low-warning";
inline constexpr char kTonerEmptyReason[] = "toner-empty-warning";

// A threshold text: the whole number 0-100 it holds, else -1.
int LowLevelFromText(std::string_view text);

// One "ATTR: ..." line (newline-terminated) with marker-colors,
// marker-types toner, marker-levels `level`, marker-low-levels `lowLevel`,
// marker-high-levels 100, and marker-names when `withNames`; empty for a
// negative (unknown) level, so that cupsd keeps the last level it was told.
std::string MarkerAttributes(int level, int lowLevel, bool withNames);

// The "STATE: +reason" / "STATE: -reason" lines for `level`, one reason at
// most set: toner-empty at 0, else toner-low at or below `lowLevel`, the
// other (or both) removed; none for a negative (unknown) level, so the
// reasons stay as they were.
std::vector<std::string> ReasonMessages(int level, int lowLevel);

// Writes `message` to `fd` with one write() call (retried only on EINTR
// before anything was written); true when all of it was written.
bool WriteMessage(int fd, std::string_view message);

}  // namespace orvan::backend
