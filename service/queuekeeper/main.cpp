// queuekeeper: monwickd's hand on the CUPS queues, in a process of its own so
// that the daemon never loads libcups. Run as root by the daemon:
//
//   queuekeeper wrap QUEUE     puts QUEUE behind the orvan backend under the
//                              service's wrapping policy (orvan-setup wrap's
//                              rules), unless an administrator left it alone
//                              or it has a job that is not completed
//   queuekeeper report QUEUE   one ReportLevels command job, so that CUPS
//                              learns the level without a print job; purged
//                              from the job history when it ends
//
// Answers one line (common/QueueKeeperAnswer.h) on the answer pipe the daemon
// gives it, else on standard output. Exit status 0 when it could answer, 2
// for bad usage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ChildProcess.h"
#include "common/LeftAlone.h"
#include "common/PrinterSettings.h"
#include "common/ProgramInfo.h"
#include "common/QueueKeeperAnswer.h"
#include "common/QueueWrap.h"
#include "common/WriteAll.h"
#include "orvan_paths.h"

namespace {

using orvan::ReportOutcome;
using orvan::WrapOutcome;

constexpr char kUsage[] =
    "usage: queuekeeper wrap QUEUE\n"
    "       queuekeeper report QUEUE\n"
    "monwickd's changes to CUPS queues: wrap puts a supported queue behind the orvan\n"
    "backend unless it was left alone (orvan-setup unwrap QUEUE) or has a job in progress;\n"
    "report makes a wrapped queue tell CUPS its toner level with one command job, which is\n"
    "purged from the job history when it ends. Answers one line for monwickd.\n";

// How long a report's command job may take: the backend's read of the
// printer and cupsd's start of the job.
constexpr auto kReportWait = std::chrono::seconds(30);

std::string Line(const char* word, const std::string& reason = "") {
    std::string line = word;
    if (!reason.empty()) line += " " + reason.substr(0, orvan::kMaxKeeperAnswerBytes / 2);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return line + "\n";
}

std::string WrapAnswer(const std::string& queue) {
    std::string why;
    const auto leftAlone = orvan::ReadLeftAloneFile(orvan::paths::kLeftAloneQueues, &why);
    if (!leftAlone) return Line(orvan::kKeeperFailed, why);
    if (leftAlone->count(queue) != 0) return Line(orvan::kKeeperLeftAlone);
    if (orvan::HasUnfinishedJob(queue, &why))
        return why.empty() ? Line(orvan::kKeeperBusy) : Line(orvan::kKeeperFailed, why);
    const auto result = orvan::WrapQueue(queue, {});
    switch (result.outcome) {
        case WrapOutcome::kWrapped:
            return Line(orvan::kKeeperWrapped, result.uri);
        case WrapOutcome::kAlreadyWrapped:
            return Line(orvan::kKeeperAlreadyWrapped);
        case WrapOutcome::kNotSavedYet:
            return Line(orvan::kKeeperNotSavedYet);
        case WrapOutcome::kSchemeRefused:
            return Line(orvan::kKeeperRefused,
                        "the orvan backend cannot run its device URI's scheme");
        case WrapOutcome::kTooLong:
            return Line(orvan::kKeeperRefused, "its device URI is too long to be wrapped");
        case WrapOutcome::kCredentials:
            return Line(orvan::kKeeperRefused,
                        "its device URI holds a user name or password, which CUPS would show "
                        "to every user once wrapped");
        case WrapOutcome::kUriUnreadable:
            return Line(orvan::kKeeperFailed, "cannot read the device URI: " + result.detail);
        case WrapOutcome::kConfigUnreadable:
            return Line(orvan::kKeeperFailed,
                        "cannot read the print system's configuration: " + result.detail);
        case WrapOutcome::kUriRefused:
            return Line(orvan::kKeeperFailed, "CUPS refused the new device URI: " + result.detail);
        case WrapOutcome::kPpdRefused:
            return Line(orvan::kKeeperFailed,
                        "cannot change its PPD for printer commands: " + result.detail);
    }
    return Line(orvan::kKeeperFailed, "no outcome");
}

std::string ReportAnswer(const std::string& queue) {
    const auto result = orvan::ReportLevels(queue, kReportWait);
    switch (result.outcome) {
        case ReportOutcome::kReported:
            return Line(orvan::kKeeperReported);
        case ReportOutcome::kNotWrapped:
            return Line(orvan::kKeeperNotWrapped);
        case ReportOutcome::kNoCommands:
            return Line(orvan::kKeeperNoCommands);
        case ReportOutcome::kBusy:
            return Line(orvan::kKeeperBusy);
        case ReportOutcome::kNotAccepting:
            return Line(orvan::kKeeperNotAccepting);
        case ReportOutcome::kRefused:
            return Line(orvan::kKeeperRefused, "CUPS refused the command job: " + result.detail);
        case ReportOutcome::kNoEnd:
            return Line(orvan::kKeeperFailed,
                        "the command job did not end in time and was cancelled");
        case ReportOutcome::kFailed:
            return Line(orvan::kKeeperFailed, result.detail);
    }
    return Line(orvan::kKeeperFailed, "no outcome");
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "queuekeeper", kUsage))
        return *status;
    if (argc != 3 || orvan::QueueNameProblem(argv[2])) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::string queue = argv[2];
    std::string answer;
    if (command == "wrap") {
        answer = WrapAnswer(queue);
    } else if (command == "report") {
        answer = ReportAnswer(queue);
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int fd = orvan::TakeAnswerDescriptor();
    return orvan::WriteAll(fd >= 0 ? fd : STDOUT_FILENO, answer) ? 0 : 1;
}
