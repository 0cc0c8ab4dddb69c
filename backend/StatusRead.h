// Reading the printer's black toner level for one report: the network reads
// of markerlevel or the USB module's Device ID, in a child process with a
// deadline, so a silent printer or a malformed answer never holds up or
// ends the job.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/Privilege.h"

namespace orvan::backend {

// How long the backend's SNMPv1 status read waits for the printer's answer:
// the read runs beside the job, which can afford it, so a printer that
// answers in some hundred milliseconds (Wi-Fi power saving) is read too.
inline constexpr std::chrono::milliseconds kNetworkAnswerWait{1500};
// Longest a status read may take before it counts as unreadable: a silent
// network printer costs about 2.5 s (kNetworkAnswerWait, then SNMPv3's
// discovery), a Bonjour name up to 3 s more.
inline constexpr std::chrono::milliseconds kStatusReadDeadline{7000};

// The SNMP community for queue `queue`: the one the administrator's
// per-printer settings file (orvan::paths::kPrinterSettings, see
// common/PrinterSettings.h) gives it, "public" otherwise (no file,
// an unsafe or unreadable file, the queue not named). Never the shared
// store, which every local user can write.
std::string QueueCommunity(std::string_view queue);

// The black level (0-127) of the printer `realUri` names, read in this
// process: "usb" URIs (any case) through the USB module's Device ID reader,
// others through markerlevel's network read with `community`, waiting
// kNetworkAnswerWait for the SNMPv1 answer. kUnknownLevel
// (MarkerReport.h) when nothing could be read.
int ReadBlackLevel(std::string_view realUri, const std::string& community);

// A status read running in a child process; owned by one caller.
struct PendingRead {
    pid_t pid = -1;  // the child, -1 once ended (or never started)
    int fd = -1;     // its answer pipe, -1 once closed
    std::chrono::steady_clock::time_point deadline;
    std::string bytes;  // what the child wrote (untrusted)
    bool over = true;   // answered, failed or past its deadline
};

// Starts ReadBlackLevel(realUri, community) in a forked child with the
// default SIGTERM action, none of the job's descriptors or environment
// (ShedJobState in ChildSetup.h), its standard output and error going
// nowhere, as `account` when one is given (a child that cannot become it
// reads nothing), killed when the caller ends (DieWithParent), due within
// `deadline`. A read that cannot start is over at once.
PendingRead StartStatusRead(std::string_view realUri, const std::string& community,
                            const std::optional<RunAccount>& account,
                            std::chrono::milliseconds deadline);

// Waits until `read` is over, `until` has passed, or `alsoWatch` (a
// descriptor, -1 for none) is readable. True when the read is over.
bool WaitForRead(PendingRead* read, std::chrono::steady_clock::time_point until,
                 int alsoWatch = -1);

// Ends the read's child (killed when still running; reaped) and returns the
// level it gave: kUnknownLevel when it gave none or anything out of range.
int FinishRead(PendingRead* read);

// ReadBlackLevel in a child process (as `account` when given): the child is
// killed at `deadline`, and a child that dies, hangs or cannot be started
// gives kUnknownLevel.
int ReadBlackLevelBounded(std::string_view realUri, const std::string& community,
                          std::chrono::milliseconds deadline = kStatusReadDeadline,
                          const std::optional<RunAccount>& account = std::nullopt);

}  // namespace orvan::backend
