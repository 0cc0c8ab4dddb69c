// orvan-setup: puts supported ORVAN queues behind the orvan CUPS backend (so
// CUPS shows their toner level and toner reasons) or takes them back out.
//
// Usage: orvan-setup wrap [QUEUE...] | unwrap [QUEUE...] | list | find
//        | add QUEUE DEVICE-URI PPD
//        | community QUEUE [COMMUNITY | - | --clear] [--force] | community --list
//        | --help | --version
// Exit status: 0 done (also when there was nothing to change), 1 the print
// system could not be reached, or a queue was unknown, unsupported or
// refused by CUPS, or the settings file could not be read or written, 2 bad
// usage.
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/LeftAlone.h"
#include "common/PpdCommands.h"
#include "common/PrinterSettings.h"
#include "common/ProgramInfo.h"
#include "common/QueueSetup.h"
#include "common/QueueWrap.h"
#include "common/ServerConfig.h"
#include "common/WrappedUri.h"
#include "orvan-setup/FindAndAdd.h"
#include "orvan_paths.h"

namespace {

constexpr char kTextDomain[] = "orvan-setup";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* Text(const char* message) {
    return dgettext(kTextDomain, message);
}

void PrintUsage(std::FILE* to) {
    std::fputs(
        Text("Usage: orvan-setup wrap [QUEUE...]\n"
             "       orvan-setup unwrap [QUEUE...]\n"
             "       orvan-setup list\n"
             "       orvan-setup find\n"
             "       orvan-setup add QUEUE DEVICE-URI PPD\n"
             "       orvan-setup community QUEUE [COMMUNITY | - | --clear] [--force]\n"
             "       orvan-setup community --list\n"
             "\n"
             "wrap       put the named supported queues (default: every one) behind the\n"
             "           orvan backend, so CUPS shows their toner level and toner state\n"
             "unwrap     give the named queues (default: every wrapped one) their real\n"
             "           device URI back and clear the toner state they were given; the\n"
             "           status service then leaves a named queue alone until it is wrapped\n"
             "list       show the supported queues and whether each is wrapped\n"
             "find       show the ORVAN printers found and the queues that serve them\n"
             "add        create a wrapped queue for a printer, with a supported PPD\n"
             "community  show, set or clear the SNMP community of a queue's printer\n"
             "           (\"-\": read it from one line of standard input)\n"),
        to);
}

// Says why the print system could not be asked.
void ReportWalkError(const orvan::svc::WalkError& error) {
    using Kind = orvan::svc::WalkError::Kind;
    if (error.kind == Kind::kNoLibrary)
        std::fprintf(stderr, Text("cannot load the print system's library: %s\n"),
                     error.reason.c_str());
    else if (error.kind == Kind::kRequestFailed)
        std::fprintf(stderr, Text("the print system at %s does not list its queues: %s\n"),
                     error.server.c_str(), error.reason.c_str());
    else
        std::fprintf(stderr, Text("cannot reach the print system at %s: %s\n"),
                     error.server.c_str(), error.reason.c_str());
}

std::optional<std::vector<std::string>> SupportedOrReport() {
    orvan::svc::WalkError error;
    auto supported = orvan::setup::SupportedQueueNames(&error);
    if (!supported) ReportWalkError(error);
    return supported;
}

// True when `queue` can be wrapped; reports why not otherwise.
bool CheckSupported(const std::string& queue, const std::vector<std::string>& supported) {
    if (std::find(supported.begin(), supported.end(), queue) != supported.end()) return true;
    std::string error;
    if (orvan::setup::QueueDeviceUri(queue, &error))
        std::fprintf(stderr, Text("%s: not a supported ORVAN queue\n"), queue.c_str());
    else
        std::fprintf(stderr, Text("%s: no such queue\n"), queue.c_str());
    return false;
}

// Makes the PPD of `queue` route command files to the backend (`on`) or not.
bool RouteCommands(const std::string& queue, bool on) {
    std::string error;
    if (orvan::setup::RouteCommandFiles(queue, on, &error)) return true;
    std::fprintf(stderr, Text("%s: cannot change its PPD for printer commands: %s\n"),
                 queue.c_str(), error.c_str());
    return false;
}

// How long wrap waits for cupsd to save a queue changed just before
// (cupsd.conf DirtyCleanInterval, 30 s unless set otherwise).
constexpr auto kSaveWait = std::chrono::seconds(40);
// How long wrap waits for the queue's first level report to end.
constexpr auto kReportWait = std::chrono::seconds(30);

// Says why `queue` could not be wrapped (false), or that it is (true).
bool ReportWrap(const std::string& queue, const orvan::setup::WrapResult& result) {
    using orvan::setup::WrapOutcome;
    const char* name = queue.c_str();
    switch (result.outcome) {
        case WrapOutcome::kWrapped:
            std::printf(Text("%s: wrapped\n"), name);
            return true;
        case WrapOutcome::kAlreadyWrapped:
            std::printf(Text("%s: already wrapped\n"), name);
            return true;
        case WrapOutcome::kUriUnreadable:
            std::fprintf(stderr, Text("%s: cannot read the device URI: %s\n"), name,
                         result.detail.c_str());
            return false;
        case WrapOutcome::kSchemeRefused:
            std::fprintf(stderr, Text("%s: its device URI cannot be wrapped: %s\n"), name,
                         result.uri.c_str());
            return false;
        case WrapOutcome::kTooLong:
            std::fprintf(stderr, Text("%s: its device URI is too long to be wrapped\n"), name);
            return false;
        case WrapOutcome::kCredentials:
            std::fprintf(stderr,
                         Text("%s: its device URI holds a user name or password, which the "
                              "print system would show to every user once wrapped; not "
                              "wrapped\n"),
                         name);
            return false;
        case WrapOutcome::kConfigUnreadable:
            std::fprintf(stderr,
                         Text("%s: cannot read the print system's configuration (%s); wrap "
                              "must run as root on the print server\n"),
                         name, result.detail.c_str());
            return false;
        case WrapOutcome::kNotSavedYet:
            std::fprintf(stderr,
                         Text("%s: the print system has not saved this queue's settings to %s; "
                              "not wrapped\n"),
                         name, (orvan::setup::ServerRoot() + "/printers.conf").c_str());
            return false;
        case WrapOutcome::kUriRefused:
            std::fprintf(stderr, Text("%s: CUPS refused the new device URI: %s\n"), name,
                         result.detail.c_str());
            return false;
        case WrapOutcome::kPpdRefused:
            std::fprintf(stderr, Text("%s: cannot change its PPD for printer commands: %s\n"), name,
                         result.detail.c_str());
            return false;
    }
    return false;
}

// Asks the freshly wrapped `queue` to tell CUPS its level now, so that the
// desktop's printer panels show it before the first job. A queue busy with
// a job gets the level from that job instead.
void ReportLevelsNow(const std::string& queue) {
    using orvan::setup::ReportOutcome;
    const auto report = orvan::setup::ReportLevels(queue, kReportWait);
    if (report.outcome == ReportOutcome::kReported || report.outcome == ReportOutcome::kBusy)
        return;
    std::fprintf(
        stderr, Text("%s: CUPS could not be asked for its toner level now (%s)\n"), queue.c_str(),
        report.detail.empty() ? Text("the queue takes no command job") : report.detail.c_str());
}

// Forgets that `queue` was left alone (`leftAlone` false) or records it, so
// that the status service's wrapping policy follows the administrator.
bool RecordLeftAlone(const std::string& queue, bool leftAlone) {
    std::string why;
    if (orvan::settings::MarkLeftAlone(orvan::paths::kLeftAloneQueues, queue, leftAlone, &why))
        return true;
    std::fprintf(stderr, Text("orvan-setup: cannot write %s\n"), why.c_str());
    return false;
}

bool WrapQueue(const std::string& queue) {
    orvan::setup::WrapOptions options;
    options.saveWait = kSaveWait;
    options.waitingForSave = [&queue] {
        std::printf(Text("%s: waiting for the print system to save the queue's settings\n"),
                    queue.c_str());
        std::fflush(stdout);
    };
    const auto result = orvan::setup::WrapQueue(queue, options);
    if (!ReportWrap(queue, result)) return false;
    if (!RecordLeftAlone(queue, false)) return false;
    if (result.outcome == orvan::setup::WrapOutcome::kWrapped) ReportLevelsNow(queue);
    return true;
}

// Unwraps `queue`, whose device URI cupsd shows as `uri` (a wrapped URI is
// shown whole: cupsd hides credentials only in a URI's own authority).
bool UnwrapQueue(const std::string& queue, const std::string& uri) {
    // First: command files must never reach the real backend (a level
    // report still queued included).
    orvan::setup::PurgeLevelReports(queue);
    if (!RouteCommands(queue, false)) return false;
    bool refused = false;
    const auto changed = orvan::setup::ChangedUri(uri, orvan::setup::Change::kUnwrap, &refused);
    if (!changed) {
        std::printf(Text("%s: not wrapped\n"), queue.c_str());
        return true;
    }
    std::string error;
    if (!orvan::setup::SetQueueDeviceUri(queue, *changed, &error)) {
        std::fprintf(stderr, Text("%s: CUPS refused the new device URI: %s\n"), queue.c_str(),
                     error.c_str());
        return false;
    }
    if (!orvan::setup::ClearProductReasons(queue, &error)) {
        std::fprintf(stderr, Text("%s: unwrapped, but its toner state could not be cleared: %s\n"),
                     queue.c_str(), error.c_str());
        return false;
    }
    std::printf(Text("%s: unwrapped\n"), queue.c_str());
    return true;
}

int Wrap(const std::vector<std::string>& named) {
    const auto supported = SupportedOrReport();
    if (!supported) return kExitFailure;
    const std::vector<std::string>& queues = named.empty() ? *supported : named;
    if (queues.empty()) std::printf("%s", Text("No supported queues.\n"));
    bool allDone = true;
    for (const std::string& queue : queues) {
        if (!CheckSupported(queue, *supported) || !WrapQueue(queue)) allDone = false;
    }
    return allDone ? 0 : kExitFailure;
}

int Unwrap(const std::vector<std::string>& named) {
    if (const auto unreachable = orvan::svc::ProbePrintServer()) {
        ReportWalkError(*unreachable);
        return kExitFailure;
    }
    std::string error;
    const auto uris = orvan::setup::AllDeviceUris(&error);
    if (!uris) {
        std::fprintf(stderr, Text("cannot list the print system's queues: %s\n"), error.c_str());
        return kExitFailure;
    }
    std::vector<std::string> queues = named;
    if (named.empty()) {
        for (const auto& [queue, uri] : *uris)
            if (orvan::IsWrappedUri(uri)) queues.push_back(queue);
        if (queues.empty()) std::printf("%s", Text("No wrapped queues.\n"));
    }
    bool allDone = true;
    for (const std::string& queue : queues) {
        const auto found = uris->find(queue);
        if (found == uris->end()) {
            std::fprintf(stderr, Text("%s: no such queue\n"), queue.c_str());
            allDone = false;
        } else if ((!named.empty() && !RecordLeftAlone(queue, true)) ||
                   !UnwrapQueue(queue, found->second)) {
            // Recorded first: the status service must not wrap it back
            // between the two steps.
            allDone = false;
        }
    }
    return allDone ? 0 : kExitFailure;
}

int ListQueues() {
    const auto supported = SupportedOrReport();
    if (!supported) return kExitFailure;
    if (supported->empty()) std::printf("%s", Text("No supported queues.\n"));
    bool allRead = true;
    for (const std::string& queue : *supported) {
        std::string error;
        const auto uri = orvan::setup::QueueDeviceUri(queue, &error);
        if (!uri) {
            std::fprintf(stderr, Text("%s: cannot read the device URI: %s\n"), queue.c_str(),
                         error.c_str());
            allRead = false;
            continue;
        }
        const std::string real(orvan::RealDeviceUri(*uri));
        std::printf(
            orvan::IsWrappedUri(*uri) ? Text("%s: wrapped (%s)\n") : Text("%s: not wrapped (%s)\n"),
            queue.c_str(), real.c_str());
    }
    return allRead ? 0 : kExitFailure;
}

// The settings file's text, its problems reported (and a file every user
// can read); none (reported) when it cannot be read.
std::optional<std::string> ReadSettings() {
    std::string why, exposed;
    auto text =
        orvan::settings::ReadPrinterSettingsFile(orvan::paths::kPrinterSettings, &why, &exposed);
    if (!text) {
        std::fprintf(stderr, Text("orvan-setup: cannot read %s\n"), why.c_str());
        return std::nullopt;
    }
    if (!exposed.empty()) std::fprintf(stderr, Text("orvan-setup: warning: %s\n"), exposed.c_str());
    for (const std::string& problem : orvan::settings::ParsePrinterSettings(*text).problems)
        std::fprintf(stderr, Text("orvan-setup: %s: %s (ignored)\n"),
                     orvan::paths::kPrinterSettings, problem.c_str());
    return text;
}

int ListCommunities() {
    const auto text = ReadSettings();
    if (!text) return kExitFailure;
    for (const auto& [queue, community] : orvan::settings::ParsePrinterSettings(*text).communities)
        std::printf("%s\t%s\n", queue.c_str(), community.c_str());
    return 0;
}

int ShowCommunity(const std::string& queue) {
    const auto text = ReadSettings();
    if (!text) return kExitFailure;
    const auto parsed = orvan::settings::ParsePrinterSettings(*text);
    const auto found = parsed.communities.find(queue);
    if (found == parsed.communities.end())
        std::printf(Text("%s: %s (not set: the default)\n"), queue.c_str(),
                    orvan::settings::kDefaultCommunity);
    else
        std::printf("%s: %s\n", queue.c_str(), found->second.c_str());
    return 0;
}

// True when `community` may be set; says why not otherwise.
bool CheckNewCommunity(const std::string& community) {
    const auto problem = orvan::settings::NewCommunityProblem(community);
    if (!problem) return true;
    if (community.size() > orvan::settings::kMaxNewCommunityBytes)
        std::fprintf(stderr,
                     Text("orvan-setup: a community may be at most %zu bytes long; "
                          "this one has %zu\n"),
                     orvan::settings::kMaxNewCommunityBytes, community.size());
    else
        std::fprintf(stderr, Text("orvan-setup: this community cannot be kept: %s\n"),
                     problem->c_str());
    return false;
}

// The community on the first line of standard input (its line end
// dropped; at most kMaxLineBytes + 1 bytes of it are read, enough for the
// length check to say how long it is); none, reported, when there is none.
std::optional<std::string> CommunityFromInput() {
    std::string line;
    const std::size_t limit = orvan::settings::kMaxLineBytes;
    char c = 0;
    ssize_t got = 0;
    while (line.size() <= limit && (got = read(STDIN_FILENO, &c, 1)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (got < 0) {
        std::fprintf(stderr,
                     Text("orvan-setup: cannot read the community from standard input: %s\n"),
                     std::strerror(errno));
        return std::nullopt;
    }
    if (line.empty()) {
        std::fputs(Text("orvan-setup: no community on standard input\n"), stderr);
        return std::nullopt;
    }
    return line;
}

// True when the print system knows `queue`; says why not otherwise.
bool CheckQueueExists(const std::string& queue) {
    if (const auto unreachable = orvan::svc::ProbePrintServer()) {
        ReportWalkError(*unreachable);
        return false;
    }
    std::string error;
    if (orvan::setup::QueueDeviceUri(queue, &error)) return true;
    std::fprintf(stderr,
                 Text("%s: no such queue (--force keeps a community for it all the same)\n"),
                 queue.c_str());
    return false;
}

// Sets (or with none clears) the community of `queue`: the file read,
// changed and replaced under its lock, so that concurrent runs lose nothing.
int ChangeCommunity(const std::string& queue, const std::optional<std::string>& community) {
    std::string why;
    const auto lock = orvan::settings::LockPrinterSettings(orvan::paths::kPrinterSettings, &why);
    if (!lock) {
        std::fprintf(stderr, Text("orvan-setup: cannot lock the settings: %s\n"), why.c_str());
        return kExitFailure;
    }
    const auto text = ReadSettings();
    if (!text) return kExitFailure;
    const std::string changed = orvan::settings::EditPrinterSettings(
        *text, queue, community ? std::optional<std::string_view>(*community) : std::nullopt);
    if (changed != *text &&
        !orvan::settings::WritePrinterSettingsFile(orvan::paths::kPrinterSettings, changed, &why)) {
        std::fprintf(stderr, Text("orvan-setup: cannot write %s\n"), why.c_str());
        return kExitFailure;
    }
    if (community)
        std::printf(Text("%s: community set\n"), queue.c_str());
    else
        std::printf(Text("%s: community cleared (the default \"%s\" is used)\n"), queue.c_str(),
                    orvan::settings::kDefaultCommunity);
    return 0;
}

int Community(std::vector<std::string> args) {
    if (args.size() == 1 && args[0] == "--list") return ListCommunities();
    const auto force = std::find(args.begin(), args.end(), "--force");
    const bool forced = force != args.end();
    if (forced) args.erase(force);
    if (args.empty() || args.size() > 2 || args[0].starts_with("-")) return kExitUsage;
    const std::string& queue = args[0];
    if (const auto problem = orvan::settings::QueueNameProblem(queue)) {
        std::fprintf(stderr, Text("orvan-setup: not a queue name: %s\n"), problem->c_str());
        return kExitFailure;
    }
    if (args.size() == 1) return forced ? kExitUsage : ShowCommunity(queue);
    if (geteuid() != 0) {
        std::fprintf(stderr, Text("orvan-setup: changing a community needs root (%s is root's)\n"),
                     orvan::paths::kPrinterSettings);
        return kExitFailure;
    }
    if (args[1] == "--clear") return ChangeCommunity(queue, std::nullopt);
    // Given as "-", the secret never shows in the process list.
    const auto community = args[1] == "-" ? CommunityFromInput() : std::optional(args[1]);
    if (!community || !CheckNewCommunity(*community)) return kExitFailure;
    if (!forced && !CheckQueueExists(queue)) return kExitFailure;
    return ChangeCommunity(queue, community);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, orvan::paths::kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    if (const auto status = orvan::AnswerVersionOption(argc, argv, "orvan-setup")) return *status;
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    const std::vector<std::string> queues(argv + 2, argv + argc);
    if (command == "wrap") return Wrap(queues);
    if (command == "unwrap") return Unwrap(queues);
    if (command == "list" && queues.empty()) return ListQueues();
    if (command == "find" && queues.empty()) return orvan::setup::FindCommand(queues);
    if (command == "add" && queues.size() == 3) return orvan::setup::AddCommand(queues);
    if (command == "community") {
        const int status = Community(queues);
        if (status != kExitUsage) return status;
    }
    std::fprintf(stderr, Text("orvan-setup: unknown command or arguments: %s\n"), command.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}
