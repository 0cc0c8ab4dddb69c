// Reading the printer's black toner level for one report: the network reads
// of markerlevel or the USB module's Device ID, in a child process with a
// deadline, so a silent printer or a malformed answer never holds up or
// ends the job.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvan::backend {

// Longest a status read may take before it counts as unreadable: a silent
// network printer costs about 1.05 s, a Bonjour name up to 3 s more.
inline constexpr std::chrono::milliseconds kStatusReadDeadline{6000};

// The SNMP community for queue `queue`: the one the administrator's
// per-printer settings file (orvan::paths::kPrinterSettings, see
// service/common/PrinterSettings.h) gives it, "public" otherwise (no file,
// an unsafe or unreadable file, the queue not named). Never the shared
// store, which every local user can write.
std::string QueueCommunity(std::string_view queue);

// The black level (0-127) of the printer `realUri` names, read in this
// process: "usb" URIs (any case) through the USB module's Device ID reader,
// others through markerlevel's network read with `community`. kUnknownLevel
// (MarkerReport.h) when nothing could be read.
int ReadBlackLevel(std::string_view realUri, const std::string& community);

// ReadBlackLevel in a child process: the child is killed at `deadline`, and
// a child that dies, hangs or cannot be started gives kUnknownLevel.
int ReadBlackLevelBounded(std::string_view realUri, const std::string& community,
                          std::chrono::milliseconds deadline = kStatusReadDeadline);

}  // namespace orvan::backend
