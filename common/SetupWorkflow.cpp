// orvan-setup's workflow over the queue setup and the settings files.
#include "common/SetupWorkflow.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/LeftAlone.h"
#include "common/PpdCommands.h"
#include "common/PrinterSettings.h"
#include "common/WrappedUri.h"
#include "orvan_paths.h"

namespace orvan {
namespace {

std::optional<std::vector<std::string>> SupportedOrReport(SetupReport& report) {
    WalkError error;
    auto supported = SupportedQueueNames(&error);
    if (!supported) report.PrintSystemUnasked(error);
    return supported;
}

// True when `queue` can be wrapped; reports why not otherwise.
bool CheckSupported(const std::string& queue, const std::vector<std::string>& supported,
                    SetupReport& report) {
    if (std::find(supported.begin(), supported.end(), queue) != supported.end()) return true;
    std::string error;
    report.NotSupported(queue, QueueDeviceUri(queue, &error).has_value());
    return false;
}

// Forgets that `queue` was left alone (`leftAlone` false) or records it, so
// that the status service's wrapping policy follows the administrator.
bool RecordLeftAlone(const std::string& queue, bool leftAlone, SetupReport& report) {
    std::string why;
    if (MarkLeftAlone(paths::kLeftAloneQueues, queue, leftAlone, &why)) return true;
    report.LeftAloneUnrecorded(why);
    return false;
}

// Asks the freshly wrapped `queue` to tell CUPS its level now, so that the
// desktop's printer panels show it before the first job. A queue busy with
// a job gets the level from that job instead.
void ReportLevelsNow(const std::string& queue, const SetupWaits& waits, SetupReport& report) {
    const auto result = ReportLevels(queue, waits.levelReport, waits.jobPoll);
    if (result.outcome != ReportOutcome::kReported && result.outcome != ReportOutcome::kBusy)
        report.LevelNotReported(queue, result);
}

bool WrapOne(const std::string& queue, const SetupWaits& waits, SetupReport& report) {
    WrapOptions options;
    options.saveWait = waits.save;
    options.savePoll = waits.savePoll;
    options.waitingForSave = [&queue, &report] { report.WaitingForSave(queue); };
    const auto result = WrapQueue(queue, options);
    report.WrapEnded(queue, result);
    if (result.outcome != WrapOutcome::kWrapped && result.outcome != WrapOutcome::kAlreadyWrapped)
        return false;
    if (!RecordLeftAlone(queue, false, report)) return false;
    if (result.outcome == WrapOutcome::kWrapped) ReportLevelsNow(queue, waits, report);
    return true;
}

// Unwraps `queue`, whose device URI cupsd shows as `uri` (a wrapped URI is
// shown whole: cupsd hides credentials only in a URI's own authority).
UnwrapResult UnwrapOne(const std::string& queue, const std::string& uri, const SetupSteps& steps) {
    UnwrapResult result;
    // First: command files must never reach the real backend (a level
    // report still queued included).
    PurgeLevelReports(queue);
    if (!RouteCommandFiles(queue, false, &result.detail)) {
        result.outcome = UnwrapOutcome::kPpdRefused;
        return result;
    }
    bool refused = false;
    const auto changed = ChangedUri(uri, UriChange::kUnwrap, &refused);
    if (!changed)
        result.outcome = UnwrapOutcome::kNotWrapped;
    else if (!SetQueueDeviceUri(queue, *changed, &result.detail))
        result.outcome = UnwrapOutcome::kUriRefused;
    else if (!steps.clearReasons(queue, &result.detail))
        result.outcome = UnwrapOutcome::kReasonsKept;
    return result;
}

// The queues to unwrap: `named`, or every wrapped one among `uris`.
std::vector<std::string> QueuesToUnwrap(const std::vector<std::string>& named,
                                        const std::map<std::string, std::string>& uris,
                                        SetupReport& report) {
    if (!named.empty()) return named;
    std::vector<std::string> queues;
    for (const auto& [queue, uri] : uris)
        if (IsWrappedUri(uri)) queues.push_back(queue);
    if (queues.empty()) report.NoWrappedQueues();
    return queues;
}

// The settings file's text, its problems reported (and a file every user
// can read); none (reported) when it cannot be read.
std::optional<std::string> ReadSettings(SetupReport& report) {
    std::string why, exposed;
    auto text = ReadPrinterSettingsFile(paths::kPrinterSettings, &why, &exposed);
    if (!text) {
        report.SettingsUnreadable(why);
        return std::nullopt;
    }
    if (!exposed.empty()) report.SettingsExposed(exposed);
    for (const std::string& problem : ParsePrinterSettings(*text).problems)
        report.SettingsProblem(paths::kPrinterSettings, problem);
    return text;
}

bool CheckQueueName(const std::string& queue, SetupReport& report) {
    const auto problem = QueueNameProblem(queue);
    if (problem) report.QueueNameRefused(*problem);
    return !problem;
}

// The community on the first line of `fd` (its line end dropped; at most
// kMaxSettingsLineBytes + 1 bytes of it are read, enough for the length check to
// say how long it is); none, reported, when there is none.
std::optional<std::string> CommunityFromInput(int fd, SetupReport& report) {
    std::string line;
    const std::size_t limit = kMaxSettingsLineBytes;
    char c = 0;
    ssize_t got = 0;
    while (line.size() <= limit && (got = read(fd, &c, 1)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (got < 0 || line.empty()) {
        report.CommunityUnread(got < 0 ? errno : 0);
        return std::nullopt;
    }
    return line;
}

// The new community the change asks for; none (reported) when it cannot be
// had or kept.
std::optional<std::string> NewCommunity(const CommunityChange& change, SetupReport& report) {
    auto community = change.source == CommunityChange::Source::kInput
                         ? CommunityFromInput(change.inputFd, report)
                         : std::optional(change.community);
    if (!community) return std::nullopt;
    if (const auto problem = NewCommunityProblem(*community)) {
        report.CommunityRefused(*community, *problem);
        return std::nullopt;
    }
    return community;
}

// True when the print system knows `queue`; says why not otherwise.
bool CheckQueueExists(const std::string& queue, SetupReport& report) {
    if (const auto unreachable = ProbePrintServer()) {
        report.PrintSystemUnasked(*unreachable);
        return false;
    }
    std::string error;
    if (QueueDeviceUri(queue, &error)) return true;
    report.CommunityQueueUnknown(queue);
    return false;
}

// Sets (or with none clears) the community of `queue` under the file's lock.
bool WriteCommunity(const std::string& queue, const std::optional<std::string>& community,
                    SetupReport& report) {
    std::string why;
    const auto lock = LockPrinterSettings(paths::kPrinterSettings, &why);
    if (!lock) {
        report.SettingsUnlocked(why);
        return false;
    }
    const auto text = ReadSettings(report);
    if (!text) return false;
    const std::string changed = EditPrinterSettings(
        *text, queue, community ? std::optional<std::string_view>(*community) : std::nullopt);
    if (changed != *text && !WritePrinterSettingsFile(paths::kPrinterSettings, changed, &why)) {
        report.SettingsUnwritten(why);
        return false;
    }
    report.CommunityChanged(queue, !community);
    return true;
}

}  // namespace

bool WrapQueues(const std::vector<std::string>& named, const SetupWaits& waits,
                SetupReport& report) {
    const auto supported = SupportedOrReport(report);
    if (!supported) return false;
    const std::vector<std::string>& queues = named.empty() ? *supported : named;
    if (queues.empty()) report.NoSupportedQueues();
    bool allDone = true;
    for (const std::string& queue : queues) {
        if (!CheckSupported(queue, *supported, report) || !WrapOne(queue, waits, report))
            allDone = false;
    }
    return allDone;
}

bool UnwrapQueues(const std::vector<std::string>& named, SetupReport& report,
                  const SetupSteps& steps) {
    if (const auto unreachable = ProbePrintServer()) {
        report.PrintSystemUnasked(*unreachable);
        return false;
    }
    std::string error;
    const auto uris = AllDeviceUris(&error);
    if (!uris) {
        report.QueuesUnlisted(error);
        return false;
    }
    bool allDone = true;
    for (const std::string& queue : QueuesToUnwrap(named, *uris, report)) {
        const auto found = uris->find(queue);
        if (found == uris->end()) {
            report.NoSuchQueue(queue);
            allDone = false;
            continue;
        }
        // Recorded first: the status service must not wrap it back between
        // the two steps.
        if (!named.empty() && !RecordLeftAlone(queue, true, report)) {
            allDone = false;
            continue;
        }
        const UnwrapResult result = UnwrapOne(queue, found->second, steps);
        report.UnwrapEnded(queue, result);
        if (result.outcome != UnwrapOutcome::kUnwrapped &&
            result.outcome != UnwrapOutcome::kNotWrapped)
            allDone = false;
    }
    return allDone;
}

bool ListQueues(SetupReport& report) {
    const auto supported = SupportedOrReport(report);
    if (!supported) return false;
    if (supported->empty()) report.NoSupportedQueues();
    bool allRead = true;
    for (const std::string& queue : *supported) {
        std::string error;
        if (const auto uri = QueueDeviceUri(queue, &error)) {
            report.Listed(queue, *uri);
        } else {
            report.ListUnread(queue, error);
            allRead = false;
        }
    }
    return allRead;
}

bool ListCommunities(SetupReport& report) {
    const auto text = ReadSettings(report);
    if (!text) return false;
    for (const auto& [queue, community] : ParsePrinterSettings(*text).communities)
        report.CommunityListed(queue, community);
    return true;
}

bool ShowCommunity(const std::string& queue, SetupReport& report) {
    if (!CheckQueueName(queue, report)) return false;
    const auto text = ReadSettings(report);
    if (!text) return false;
    const auto parsed = ParsePrinterSettings(*text);
    const auto found = parsed.communities.find(queue);
    report.CommunityShown(queue, found == parsed.communities.end()
                                     ? std::nullopt
                                     : std::optional<std::string>(found->second));
    return true;
}

bool ChangeCommunity(const CommunityChange& change, SetupReport& report) {
    if (!CheckQueueName(change.queue, report)) return false;
    if (geteuid() != 0) {
        report.ChangeNeedsRoot();
        return false;
    }
    if (change.source == CommunityChange::Source::kClear)
        return WriteCommunity(change.queue, std::nullopt, report);
    const auto community = NewCommunity(change, report);
    if (!community) return false;
    if (!change.forced && !CheckQueueExists(change.queue, report)) return false;
    return WriteCommunity(change.queue, community, report);
}

}  // namespace orvan
