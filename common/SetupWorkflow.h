// What orvan-setup's wrap, unwrap, list and community commands do once their
// arguments are read: the steps through the print system (common/QueueSetup.h,
// common/QueueWrap.h) and the administrator's files (common/LeftAlone.h,
// common/PrinterSettings.h), and each outcome told to a SetupReport as it
// happens. The texts the user reads are the report's; each function returns
// true when everything asked was done (also when there was nothing to do).
// Run as root on the print server, against the server the environment selects.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/QueueSetup.h"
#include "common/QueueWrap.h"
#include "common/SupportedPrinters.h"

namespace orvan {

// Every wait of the workflow: the production values unless a caller (a
// test) chooses shorter ones.
struct SetupWaits {
    // cupsd saving a queue changed just before to printers.conf (cupsd.conf
    // DirtyCleanInterval, 30 s unless set otherwise), and how often to look.
    std::chrono::milliseconds save{std::chrono::seconds(40)};
    std::chrono::milliseconds savePoll{200};
    // A freshly wrapped queue's first level report ending, and how often to
    // look.
    std::chrono::milliseconds levelReport{std::chrono::seconds(30)};
    std::chrono::milliseconds jobPoll{100};
};

// The print system's steps that a real cupsd cannot be made to refuse at
// will; replaceable so that a test can see what the workflow does then.
struct SetupSteps {
    // Removes the backend's toner reasons from a queue (ClearProductReasons).
    std::function<bool(const std::string& queue, std::string* error)> clearReasons =
        ClearProductReasons;
};

// How unwrapping one queue ended.
enum class UnwrapOutcome {
    kUnwrapped,    // its real device URI is back, its toner reasons gone
    kNotWrapped,   // it was not behind the backend (its PPD no longer routes commands)
    kPpdRefused,   // its PPD could not be made to stop routing commands (`detail`)
    kUriRefused,   // CUPS refused the real device URI (`detail`)
    kReasonsKept,  // unwrapped, but CUPS kept its toner reasons (`detail`)
};

struct UnwrapResult {
    UnwrapOutcome outcome = UnwrapOutcome::kUnwrapped;
    std::string detail;  // the server's reason, where the outcome has one
};

// What `community QUEUE ...` changes.
struct CommunityChange {
    enum class Source {
        kClear,     // the queue's line is removed: the default community applies
        kArgument,  // `community` as given
        kInput,     // the first line read from `inputFd` (the secret never shows in ps)
    };
    std::string queue;
    Source source = Source::kClear;
    std::string community;
    int inputFd = STDIN_FILENO;
    bool forced = false;  // kept even when the print system does not know the queue
};

// Hears every outcome of the workflow, in the order they happen. Queue
// names and texts come from the command line, the print system or files:
// shown as they are, never interpreted.
class SetupReport {
public:
    virtual ~SetupReport() = default;

    // The print system could not be asked (its library, its server, its list).
    virtual void PrintSystemUnasked(const WalkError& error) = 0;
    // CUPS-Get-Printers failed after the server answered.
    virtual void QueuesUnlisted(const std::string& error) = 0;
    virtual void NoSupportedQueues() = 0;
    virtual void NoWrappedQueues() = 0;
    // `queue` is not among the supported ones: `known` when the print
    // system has it all the same.
    virtual void NotSupported(const std::string& queue, bool known) = 0;
    virtual void NoSuchQueue(const std::string& queue) = 0;

    // Wrapping: the wait for cupsd's save begins (once per queue), the
    // queue's outcome, and a wrapped queue whose level could not be asked
    // for at once (`result.outcome` neither kReported nor kBusy).
    virtual void WaitingForSave(const std::string& queue) = 0;
    virtual void WrapEnded(const std::string& queue, const WrapResult& result) = 0;
    virtual void LevelNotReported(const std::string& queue, const ReportResult& result) = 0;
    // The left-alone file could not be changed (`why` names it).
    virtual void LeftAloneUnrecorded(const std::string& why) = 0;
    virtual void UnwrapEnded(const std::string& queue, const UnwrapResult& result) = 0;

    // Listing: a queue's device URI as cupsd shows it, or why it is unread.
    virtual void Listed(const std::string& queue, const std::string& uri) = 0;
    virtual void ListUnread(const std::string& queue, const std::string& error) = 0;

    // The settings file (`path`): unreadable (`why` names it), readable by
    // every user (`exposed` says how to mend it), a line skipped.
    virtual void SettingsUnreadable(const std::string& why) = 0;
    virtual void SettingsExposed(const std::string& exposed) = 0;
    virtual void SettingsProblem(const std::string& path, const std::string& problem) = 0;
    virtual void SettingsUnlocked(const std::string& why) = 0;
    virtual void SettingsUnwritten(const std::string& why) = 0;

    // Communities: one line of the list; a queue's (none: not set); a queue
    // name or a new community refused (`problem` says why); the community
    // not read from the input (`error`: errno, 0 when there was none); the
    // change needing root; the queue unknown without --force; the change done.
    virtual void CommunityListed(const std::string& queue, const std::string& community) = 0;
    virtual void CommunityShown(const std::string& queue,
                                const std::optional<std::string>& community) = 0;
    virtual void QueueNameRefused(const std::string& problem) = 0;
    virtual void CommunityRefused(const std::string& community, const std::string& problem) = 0;
    virtual void CommunityUnread(int error) = 0;
    virtual void ChangeNeedsRoot() = 0;
    virtual void CommunityQueueUnknown(const std::string& queue) = 0;
    virtual void CommunityChanged(const std::string& queue, bool cleared) = 0;
};

// Wraps the `named` queues (none: every supported one), each only when it
// is supported: its device URI becomes "orvan:/" + the real one once cupsd
// has saved it (waited for up to `waits.save`), the status service may wrap
// it again (its left-alone mark removed), and it reports its level at once.
bool WrapQueues(const std::vector<std::string>& named, const SetupWaits& waits,
                SetupReport& report);

// Unwraps the `named` queues (none: every wrapped one). A named queue is
// first marked left alone (the status service must not wrap it back), then
// its queued level reports are purged and its PPD stops routing command
// files (none may reach the real backend), then its real device URI is set
// and the backend's toner reasons are removed.
bool UnwrapQueues(const std::vector<std::string>& named, SetupReport& report,
                  const SetupSteps& steps = {});

// Tells each supported queue's device URI.
bool ListQueues(SetupReport& report);

// Tells every community the settings file sets, in queue order.
bool ListCommunities(SetupReport& report);

// Tells the community of `queue` (refused when it is no queue name).
bool ShowCommunity(const std::string& queue, SetupReport& report);

// Sets or clears a queue's community, as root only: the settings file read,
// changed and replaced under its lock (concurrent runs lose nothing), and
// only when the queue name and the new community pass their checks and,
// unless `forced`, the print system knows the queue.
bool ChangeCommunity(const CommunityChange& change, SetupReport& report);

}  // namespace orvan
