// The queues an administrator took back from the orvan backend with
// `orvan-setup unwrap QUEUE`: the status service's wrapping policy leaves
// them alone until `orvan-setup wrap QUEUE`. Kept in a root-owned file
// (orvan::paths::kLeftAloneQueues, by default /etc/orvan/left-alone), read
// and replaced as the per-printer settings file is (common/PrinterSettings.h:
// a regular file owned by root and writable by nobody else, replaced
// atomically by a file made exclusively beside it).
//
// The format: one queue name a line; blank lines and lines whose first
// non-blank byte is "#" are ignored, so are lines that are no queue name.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvan {

// The queues named in `text`.
std::set<std::string> ParseLeftAlone(std::string_view text);

// `text` with `queue` named once (`leftAlone`) or not at all; every other
// line stays byte for byte. `queue` must pass QueueNameProblem.
std::string EditLeftAlone(std::string_view text, std::string_view queue, bool leftAlone);

// The queues named in the file at `path` (none when it is missing); nothing,
// with the reason in `why`, when it cannot be read safely.
std::optional<std::set<std::string>> ReadLeftAloneFile(const std::string& path, std::string* why);

// Names `queue` in the file at `path` (`leftAlone`) or removes it; the file
// is replaced only when that changes it. False, with the reason in `why`,
// when the file cannot be read or replaced safely.
bool MarkLeftAlone(const std::string& path, const std::string& queue, bool leftAlone,
                   std::string* why);

}  // namespace orvan
