// orvan-setup's messages for the outcomes of its workflow.
#include "orvan-setup/SetupMessages.h"

#include <libintl.h>

#include <cstring>

#include "common/PrinterSettings.h"
#include "common/ServerConfig.h"
#include "common/WrappedUri.h"
#include "orvan_paths.h"

namespace orvan::setup {

// Puts each outcome of the setup workflow into a translated line. Results and progress go to out_,
// refusals and problems to err_, so standard output can be read without the errors mixed in when
// the two are separate streams. The methods only print: they return no status, and the caller
// decides what an outcome means for the program's exit. Text looks up the message and its result
// often serves as the printf format, so a translation must keep the same conversions as the
// original.
const char* Text(const char* message) {
    return dgettext(kTextDomain, message);
}

// Chooses the sentence by how far the walk got: the library did not load, the server did not list
// its queues, or, for the remaining kinds, it could not be reached. The first has no server to
// name.
void SetupMessages::PrintSystemUnasked(const WalkError& error) {
    using Kind = WalkError::Kind;
    if (error.kind == Kind::kNoLibrary)
        std::fprintf(err_, Text("cannot load the print system's library: %s\n"),
                     error.reason.c_str());
    else if (error.kind == Kind::kRequestFailed)
        std::fprintf(err_, Text("the print system at %s does not list its queues: %s\n"),
                     error.server.c_str(), error.reason.c_str());
    else
        std::fprintf(err_, Text("cannot reach the print system at %s: %s\n"), error.server.c_str(),
                     error.reason.c_str());
}

void SetupMessages::QueuesUnlisted(const std::string& error) {
    std::fprintf(err_, Text("cannot list the print system's queues: %s\n"), error.c_str());
}

void SetupMessages::NoSupportedQueues() {
    // The message is passed as an argument to "%s", so a percent sign in a translation is printed
    // as it stands.
    std::fprintf(out_, "%s", Text("No supported queues.\n"));
}

void SetupMessages::NoWrappedQueues() {
    std::fprintf(out_, "%s", Text("No wrapped queues.\n"));
}

// `known` says whether the queue exists at all; an unknown name gets the same line as NoSuchQueue
// gives elsewhere.
void SetupMessages::NotSupported(const std::string& queue, bool known) {
    if (known)
        std::fprintf(err_, Text("%s: not a supported ORVAN queue\n"), queue.c_str());
    else
        NoSuchQueue(queue);
}

void SetupMessages::NoSuchQueue(const std::string& queue) {
    std::fprintf(err_, Text("%s: no such queue\n"), queue.c_str());
}

void SetupMessages::WaitingForSave(const std::string& queue) {
    std::fprintf(out_, Text("%s: waiting for the print system to save the queue's settings\n"),
                 queue.c_str());
    // Flushed because the line has to appear before the wait it announces; output to a pipe or
    // file would otherwise stay in the buffer.
    std::fflush(out_);
}

// Handles the two outcomes that leave the queue wrapped and sends the others to WrapRefused, which
// writes to err_.
void SetupMessages::WrapEnded(const std::string& queue, const WrapResult& result) {
    const char* name = queue.c_str();
    if (result.outcome == WrapOutcome::kWrapped)
        std::fprintf(out_, Text("%s: wrapped\n"), name);
    else if (result.outcome == WrapOutcome::kAlreadyWrapped)
        std::fprintf(out_, Text("%s: already wrapped\n"), name);
    else
        WrapRefused(name, result);
}

void SetupMessages::WrapRefused(const char* name, const WrapResult& result) {
    const char* detail = result.detail.c_str();
    // There is no default case, so a compiler that checks enum switches can point out a new
    // outcome that has no message.
    switch (result.outcome) {
        // WrapEnded has already printed these two; they are listed only to complete the switch.
        case WrapOutcome::kWrapped:
        case WrapOutcome::kAlreadyWrapped:
            break;
        case WrapOutcome::kUriUnreadable:
            std::fprintf(err_, Text("%s: cannot read the device URI: %s\n"), name, detail);
            break;
        // Shows the URI itself, where most of the other cases rely on the detail text or on the
        // name alone.
        case WrapOutcome::kSchemeRefused:
            std::fprintf(err_, Text("%s: its device URI cannot be wrapped: %s\n"), name,
                         result.uri.c_str());
            break;
        case WrapOutcome::kTooLong:
            std::fprintf(err_, Text("%s: its device URI is too long to be wrapped\n"), name);
            break;
        case WrapOutcome::kCredentials:
            std::fprintf(err_,
                         Text("%s: its device URI holds a user name or password, which the "
                              "print system would show to every user once wrapped; not "
                              "wrapped\n"),
                         name);
            break;
        case WrapOutcome::kConfigUnreadable:
            std::fprintf(err_,
                         Text("%s: cannot read the print system's configuration (%s); wrap "
                              "must run as root on the print server\n"),
                         name, detail);
            break;
        // Names the file under the server root that was expected to hold the settings. The
        // temporary path lives until fprintf returns, so its c_str() stays valid for the call.
        case WrapOutcome::kNotSavedYet:
            std::fprintf(err_,
                         Text("%s: the print system has not saved this queue's settings to %s; "
                              "not wrapped\n"),
                         name, (ServerRoot() + "/printers.conf").c_str());
            break;
        case WrapOutcome::kUriRefused:
            std::fprintf(err_, Text("%s: CUPS refused the new device URI: %s\n"), name, detail);
            break;
        case WrapOutcome::kPpdRefused:
            std::fprintf(err_, Text("%s: cannot change its PPD for printer commands: %s\n"), name,
                         detail);
            break;
    }
}

// Why a wrapped queue's level report was not sent or did not end.
const char* ReportFailureReason(const ReportResult& result) {
    // The pointer returned may point into result.detail, so it must not be used after `result` is
    // gone.
    switch (result.outcome) {
        case ReportOutcome::kNotAccepting:
            return Text("the queue is stopped or does not accept jobs");
        case ReportOutcome::kNoEnd:
            return Text("its level report did not end in time");
        case ReportOutcome::kRefused:
        case ReportOutcome::kFailed:
            // The server's own words are preferred; with an empty detail the case falls through to
            // the general sentence at the end, as do outcomes not named here.
            if (!result.detail.empty()) return result.detail.c_str();
            break;
        default:
            break;
    }
    return Text("the queue takes no command job");
}

// The queue name leads the line and the reason goes in parentheses, so the texts from
// ReportFailureReason are written without a capital or a full stop.
void SetupMessages::LevelNotReported(const std::string& queue, const ReportResult& result) {
    std::fprintf(err_, Text("%s: CUPS could not be asked for its toner level now (%s)\n"),
                 queue.c_str(), ReportFailureReason(result));
}

// Uses the same wording as any other settings file that could not be written.
void SetupMessages::LeftAloneUnrecorded(const std::string& why) {
    SettingsUnwritten(why);
}

void SetupMessages::UnwrapEnded(const std::string& queue, const UnwrapResult& result) {
    const char* name = queue.c_str();
    const char* detail = result.detail.c_str();
    // Only the first two outcomes go to out_. kReasonsKept goes to err_ although the queue was
    // unwrapped, because the clearing of its toner state failed.
    switch (result.outcome) {
        case UnwrapOutcome::kUnwrapped:
            std::fprintf(out_, Text("%s: unwrapped\n"), name);
            break;
        case UnwrapOutcome::kNotWrapped:
            std::fprintf(out_, Text("%s: not wrapped\n"), name);
            break;
        case UnwrapOutcome::kPpdRefused:
            std::fprintf(err_, Text("%s: cannot change its PPD for printer commands: %s\n"), name,
                         detail);
            break;
        case UnwrapOutcome::kUriRefused:
            std::fprintf(err_, Text("%s: CUPS refused the new device URI: %s\n"), name, detail);
            break;
        case UnwrapOutcome::kReasonsKept:
            std::fprintf(err_,
                         Text("%s: unwrapped, but its toner state could not be cleared: %s\n"),
                         name, detail);
            break;
    }
}

void SetupMessages::Listed(const std::string& queue, const std::string& uri) {
    // The real URI is shown in both cases, and the copy into a std::string gives "%s" the
    // terminated text it needs.
    const std::string real(RealDeviceUri(uri));
    std::fprintf(out_,
                 IsWrappedUri(uri) ? Text("%s: wrapped (%s)\n") : Text("%s: not wrapped (%s)\n"),
                 queue.c_str(), real.c_str());
}

void SetupMessages::ListUnread(const std::string& queue, const std::string& error) {
    std::fprintf(err_, Text("%s: cannot read the device URI: %s\n"), queue.c_str(), error.c_str());
}

void SetupMessages::SettingsUnreadable(const std::string& why) {
    // `why` completes the sentence, so it has to begin with what could not be read;
    // SettingsUnwritten expects the same form.
    std::fprintf(err_, Text("orvan-setup: cannot read %s\n"), why.c_str());
}

void SetupMessages::SettingsExposed(const std::string& exposed) {
    std::fprintf(err_, Text("orvan-setup: warning: %s\n"), exposed.c_str());
}

void SetupMessages::SettingsProblem(const std::string& path, const std::string& problem) {
    std::fprintf(err_, Text("orvan-setup: %s: %s (ignored)\n"), path.c_str(), problem.c_str());
}

void SetupMessages::SettingsUnlocked(const std::string& why) {
    std::fprintf(err_, Text("orvan-setup: cannot lock the settings: %s\n"), why.c_str());
}

void SetupMessages::SettingsUnwritten(const std::string& why) {
    std::fprintf(err_, Text("orvan-setup: cannot write %s\n"), why.c_str());
}

void SetupMessages::CommunityListed(const std::string& queue, const std::string& community) {
    // Written as name, tab and value without translation, so the listing has the same shape in
    // every language.
    std::fprintf(out_, "%s\t%s\n", queue.c_str(), community.c_str());
}

void SetupMessages::CommunityShown(const std::string& queue,
                                   const std::optional<std::string>& community) {
    // An unset community is shown with the default that applies. A community set to that same text
    // prints without the remark, so the two cases stay distinguishable.
    if (community)
        std::fprintf(out_, "%s: %s\n", queue.c_str(), community->c_str());
    else
        std::fprintf(out_, Text("%s: %s (not set: the default)\n"), queue.c_str(),
                     kDefaultCommunity);
}

void SetupMessages::QueueNameRefused(const std::string& problem) {
    std::fprintf(err_, Text("orvan-setup: not a queue name: %s\n"), problem.c_str());
}

void SetupMessages::CommunityRefused(const std::string& community, const std::string& problem) {
    // Length is judged first and has its own message with both numbers; a community of exactly
    // kMaxNewCommunityBytes is not too long. `problem` is used only for the other refusals.
    if (community.size() > kMaxNewCommunityBytes)
        std::fprintf(err_,
                     Text("orvan-setup: a community may be at most %zu bytes long; "
                          "this one has %zu\n"),
                     kMaxNewCommunityBytes, community.size());
    else
        std::fprintf(err_, Text("orvan-setup: this community cannot be kept: %s\n"),
                     problem.c_str());
}

void SetupMessages::CommunityUnread(int error) {
    // `error` is an errno value; 0 means that reading did not fail but brought no community.
    if (error != 0)
        std::fprintf(err_, Text("orvan-setup: cannot read the community from standard input: %s\n"),
                     std::strerror(error));
    else
        std::fputs(Text("orvan-setup: no community on standard input\n"), err_);
}

void SetupMessages::ChangeNeedsRoot() {
    std::fprintf(err_, Text("orvan-setup: changing a community needs root (%s is root's)\n"),
                 paths::kPrinterSettings);
}

void SetupMessages::CommunityQueueUnknown(const std::string& queue) {
    std::fprintf(err_, Text("%s: no such queue (--force keeps a community for it all the same)\n"),
                 queue.c_str());
}

void SetupMessages::CommunityChanged(const std::string& queue, bool cleared) {
    // Clearing names the default now in use, while setting does not repeat the new community.
    if (cleared)
        std::fprintf(out_, Text("%s: community cleared (the default \"%s\" is used)\n"),
                     queue.c_str(), kDefaultCommunity);
    else
        std::fprintf(out_, Text("%s: community set\n"), queue.c_str());
}

}  // namespace orvan::setup
