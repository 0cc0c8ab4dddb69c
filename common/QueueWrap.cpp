// Wrapping a queue and asking it for a level report.
#include "common/QueueWrap.h"
#include "common/CupsRequest.h"

#include <cups/cups.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/PpdCommands.h"
#include "common/QueueSetup.h"
#include "common/ServerConfig.h"
#include "common/WrappedUri.h"

namespace orvan {
namespace {

// Waits up to `options.saveWait` for printers.conf to hold `uri` for `queue`.
ConfiguredUri AwaitSavedUri(const std::string& queue, const std::string& uri,
                            const WrapOptions& options, std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + options.saveWait;
    bool said = false;
    for (;;) {
        const ConfiguredUri found = CheckConfiguredUri(queue, uri, why);
        if (found != ConfiguredUri::kNotSavedYet || std::chrono::steady_clock::now() >= deadline)
            return found;
        if (!said && options.waitingForSave) options.waitingForSave();
        said = true;
        std::this_thread::sleep_for(options.savePoll);
    }
}

// What the server says of a queue before a command job is sent to it.
struct QueueFacts {
    bool known = false;
    std::string deviceUri;
    bool acceptsJobs = false;
    bool stopped = true;
    bool advertisesReport = false;
};

std::optional<QueueFacts> AskQueueFacts(const std::string& queue, std::string* why) {
    static const char* const kAttributes[] = {"device-uri", "printer-is-accepting-jobs",
                                              "printer-state", "printer-commands"};
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (answer == nullptr || !CupsRequestSucceeded()) {
        *why = cupsLastErrorString();
        ippDelete(answer);
        return std::nullopt;
    }
    QueueFacts facts;
    facts.known = true;
    if (ipp_attribute_t* uri = ippFindAttribute(answer, "device-uri", IPP_TAG_URI)) {
        const char* text = ippGetString(uri, 0, nullptr);
        if (text != nullptr && strnlen(text, kMaxShownUriBytes + 1) <= kMaxShownUriBytes)
            facts.deviceUri = text;
    }
    if (ipp_attribute_t* accepting =
            ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        facts.acceptsJobs = ippGetBoolean(accepting, 0) != 0;
    if (ipp_attribute_t* state = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM))
        facts.stopped = ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* commands = ippFindAttribute(answer, "printer-commands", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(commands); ++i) {
            const char* command = ippGetString(commands, i, nullptr);
            if (command != nullptr && std::strcmp(command, kReportLevelsJobName) == 0)
                facts.advertisesReport = true;
        }
    }
    ippDelete(answer);
    return facts;
}

// Submits the command file; the job id, or 0 with the server's reason.
int SubmitReportJob(const std::string& queue, std::string* why) {
    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), kReportLevelsJobName, 0, nullptr);
    if (job <= 0) {
        *why = cupsLastErrorString();
        return 0;
    }
    const std::size_t size = std::strlen(kReportLevelsFile);
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, kReportLevelsJobName,
                          "application/vnd.cups-command", 1) != HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, kReportLevelsFile, size) != HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) > IPP_STATUS_OK_CONFLICTING) {
        *why = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 1);
        return -job;
    }
    return job;
}

// The job's state, or nothing when the server cannot say.
std::optional<int> JobState(int job) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::optional<int> state;
    if (answer != nullptr && CupsRequestSucceeded()) {
        if (ipp_attribute_t* found = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM))
            state = ippGetInteger(found, 0);
    }
    ippDelete(answer);
    return state;
}

bool AwaitJobEnd(int job, std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto state = JobState(job);
        if (state && *state >= IPP_JSTATE_CANCELED) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

// Purges the command jobs of ours on `queue` among `whichJobs`
// ("completed", "all").
void PurgeReports(const std::string& queue, const char* whichJobs) {
    static const char* const kAttributes[] = {"job-id", "job-name", "job-originating-user-name",
                                              "job-state"};
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, whichJobs);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (answer == nullptr || !CupsRequestSucceeded()) {
        ippDelete(answer);
        return;
    }
    std::vector<int> ours;
    int id = 0;
    bool named = false, byUs = false;
    const auto endJob = [&] {
        if (id > 0 && named && byUs) ours.push_back(id);
        id = 0;
        named = byUs = false;
    };
    const std::string user = cupsUser();
    for (ipp_attribute_t* attribute = ippFirstAttribute(answer); attribute != nullptr;
         attribute = ippNextAttribute(answer)) {
        const char* name = ippGetName(attribute);
        if (name == nullptr) {
            endJob();
            continue;
        }
        const char* text = ippGetString(attribute, 0, nullptr);
        if (std::strcmp(name, "job-id") == 0 && ippGetValueTag(attribute) == IPP_TAG_INTEGER)
            id = ippGetInteger(attribute, 0);
        else if (std::strcmp(name, "job-name") == 0)
            named = text != nullptr && std::strcmp(text, kReportLevelsJobName) == 0;
        else if (std::strcmp(name, "job-originating-user-name") == 0)
            byUs = text != nullptr && user == text;
    }
    endJob();
    ippDelete(answer);
    for (const int job : ours) cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 1);
}

}  // namespace

WrapResult WrapQueue(const std::string& queue, const WrapOptions& options) {
    WrapResult result;
    const auto uri = QueueDeviceUri(queue, &result.detail);
    if (!uri) return result;
    result.uri = *uri;
    result.detail.clear();
    bool refused = false;
    const auto changed = ChangedUri(*uri, UriChange::kWrap, &refused);
    if (refused) {
        result.outcome = WrapOutcome::kSchemeRefused;
        return result;
    }
    if (!changed) {
        result.outcome = RouteCommandFiles(queue, true, &result.detail)
                             ? WrapOutcome::kAlreadyWrapped
                             : WrapOutcome::kPpdRefused;
        return result;
    }
    if (changed->size() > kMaxShownUriBytes) {
        // cupsd would show it cut short, and unwrap could not restore it.
        result.outcome = WrapOutcome::kTooLong;
        return result;
    }
    switch (AwaitSavedUri(queue, *uri, options, &result.detail)) {
        case ConfiguredUri::kSame:
            break;
        case ConfiguredUri::kCredentials:
            result.outcome = WrapOutcome::kCredentials;
            return result;
        case ConfiguredUri::kUnreadable:
            result.outcome = WrapOutcome::kConfigUnreadable;
            return result;
        case ConfiguredUri::kNotSavedYet:
            result.outcome = WrapOutcome::kNotSavedYet;
            return result;
    }
    if (!SetQueueDeviceUri(queue, *changed, &result.detail)) {
        result.outcome = WrapOutcome::kUriRefused;
        return result;
    }
    // Only now: command files must never reach the real backend.
    result.outcome = RouteCommandFiles(queue, true, &result.detail) ? WrapOutcome::kWrapped
                                                                    : WrapOutcome::kPpdRefused;
    return result;
}

bool HasUnfinishedJob(const std::string& queue, std::string* why) {
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (answer == nullptr ||
        (!CupsRequestSucceeded() && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)) {
        *why = cupsLastErrorString();
        ippDelete(answer);
        return true;
    }
    const bool any = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER) != nullptr;
    ippDelete(answer);
    return any;
}

void PurgeLevelReports(const std::string& queue) {
    PurgeReports(queue, "all");
}

ReportResult ReportLevels(const std::string& queue, std::chrono::milliseconds wait,
                          std::chrono::milliseconds poll) {
    ReportResult result;
    const auto facts = AskQueueFacts(queue, &result.detail);
    if (!facts) return result;
    if (!IsWrappedUri(facts->deviceUri)) {
        result.outcome = ReportOutcome::kNotWrapped;
        return result;
    }
    // Both the command and our route for it: a command file must never be
    // turned into a print job for the real backend.
    const auto routed = facts->advertisesReport ? RoutesCommandFiles(queue, &result.detail)
                                                : std::optional<bool>(false);
    if (!routed) return result;
    if (!*routed) {
        result.outcome = ReportOutcome::kNoCommands;
        return result;
    }
    if (!facts->acceptsJobs || facts->stopped) {
        result.outcome = ReportOutcome::kNotAccepting;
        return result;
    }
    if (HasUnfinishedJob(queue, &result.detail)) {
        result.outcome = result.detail.empty() ? ReportOutcome::kBusy : ReportOutcome::kFailed;
        return result;
    }
    // Ended ones a stop of cupsd left in the history (one in flight then is
    // kept there).
    PurgeReports(queue, "completed");
    const int job = SubmitReportJob(queue, &result.detail);
    if (job <= 0) {
        result.outcome = ReportOutcome::kRefused;
        result.jobId = -job;
        return result;
    }
    result.jobId = job;
    const bool ended = AwaitJobEnd(job, wait, poll);
    // Purged whether it ended or not: no command job stays in any list.
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 1);
    result.outcome = ended ? ReportOutcome::kReported : ReportOutcome::kNoEnd;
    return result;
}

}  // namespace orvan
