// The orvan backend's job flow.
#include "backend/Wrapper.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backend/CommandFile.h"
#include "backend/CupsQuery.h"
#include "backend/MarkerReport.h"
#include "backend/Privilege.h"
#include "backend/RealBackend.h"
#include "backend/StatusRead.h"
#include "common/BackendUri.h"
#include "common/Text.h"
#include "common/WrappedUri.h"
#include "orvan_backend_paths.h"

namespace orvan::backend {
namespace {

constexpr int kBackendOk = 0;      // CUPS_BACKEND_OK
constexpr int kBackendFailed = 1;  // CUPS_BACKEND_FAILED
constexpr int kBackendHold = 3;    // CUPS_BACKEND_HOLD
constexpr int kFileArgument = 6;

// What the printer's status may still cost a job once the real backend has
// ended: a silent printer adds no more than this (and the child's end); a
// slow one (answering within kNetworkAnswerWait) is still read.
constexpr std::chrono::milliseconds kAfterJobReadLimit{2000};

// The reports of one job: the level's marker attributes (names while cupsd
// lacks their supply description) and the reasons we own.
class Reporter {
public:
    Reporter(const char* queue, int lowLevel) : queue_(queue), lowLevel_(lowLevel) {
        community_ = QueueCommunity(queue_ != nullptr ? queue_ : "");
    }

    const std::string& community() const { return community_; }

    // Reports `level`; an unread (negative) level is not reported at all.
    void Report(int level) {
        if (level < 0) return;
        if (!namesAsked_) {
            bool answered = false;
            sendNames_ = !CupsHoldsSupplyDescription(queue_, &answered) && answered;
            namesAsked_ = true;
        }
        WriteMessage(STDERR_FILENO, MarkerAttributes(level, lowLevel_, sendNames_));
        sendNames_ = false;
        for (const std::string& message : ReasonMessages(level, lowLevel_))
            WriteMessage(STDERR_FILENO, message);
    }

private:
    const char* queue_;
    int lowLevel_;
    bool namesAsked_ = false;
    bool sendNames_ = false;
    std::string community_;
};

std::string BackendDirectory() {
    const char* serverBin = std::getenv("CUPS_SERVERBIN");
    if (serverBin == nullptr || serverBin[0] == '\0') return kDefaultBackendDir;
    return std::string(serverBin) + "/backend";
}

int Refuse(const std::string& why, int exitStatus = kBackendFailed) {
    WriteMessage(STDERR_FILENO, "ERROR: orvan: " + why + "\n");
    return exitStatus;
}

// A descriptor that becomes readable when `pid` ends; -1 where the kernel
// offers none (the caller then learns of the end later).
int EndDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The accounts of one job: the real backend's (empty: the wrapper's own) and
// the network status read's (empty: the wrapper's own).
struct JobAccounts {
    std::optional<RunAccount> backend;
    std::optional<RunAccount> networkRead;
};

// As cupsd would run `program`: refused (message sent, exit status
// returned), or the accounts to use. Only a wrapper run as root changes
// account, as only cupsd run as root does.
std::optional<int> ChooseAccounts(const std::string& program, bool usb, JobAccounts* accounts) {
    if (geteuid() != 0) return std::nullopt;
    const BackendCheck check = CheckBackendFile(program);
    if (check.verdict == BackendVerdict::kRefused)
        return Refuse(check.refusal + " The job is held, as cupsd holds one it will not run.",
                      kBackendHold);
    const bool unprivileged = check.verdict == BackendVerdict::kUnprivileged;
    if (!unprivileged && usb) return std::nullopt;
    RunAccount account;
    std::string reason;
    if (!CupsdAccount(std::getenv("CUPS_SERVERROOT"), &account, &reason)) return Refuse(reason);
    if (unprivileged) accounts->backend = account;
    if (!usb) accounts->networkRead = account;
    return std::nullopt;
}

// Answers a command file: ReportLevels reads and reports; the printer is
// never sent anything.
int AnswerCommands(const std::vector<std::string>& commands, Reporter* reporter,
                   const std::string& realUri, const JobAccounts& accounts) {
    bool reported = false;
    for (const std::string& command : commands) {
        if (command == kReportLevelsCommand && !reported) {
            reporter->Report(ReadBlackLevelBounded(realUri, reporter->community(),
                                                   kStatusReadDeadline, accounts.networkRead));
            reported = true;
        } else if (command != kReportLevelsCommand) {
            WriteMessage(STDERR_FILENO, "DEBUG: orvan: command not supported: " + command + "\n");
        }
    }
    return kBackendOk;
}

}  // namespace

int RunWrappedJob(int argc, char* argv[]) {
    const char* fromEnvironment = std::getenv("DEVICE_URI");
    const std::string deviceUri = fromEnvironment != nullptr ? fromEnvironment : argv[0];
    if (!IsWrappedUri(deviceUri)) return Refuse("the device URI does not start with \"orvan:/\"");
    const std::string realUri(RealDeviceUri(deviceUri));
    std::string reason;
    const auto program = RealBackendPath(BackendDirectory(), realUri, &reason);
    if (!program) return Refuse(reason);
    const bool usb = EqualsIgnoringCase(UriScheme(realUri), "usb");
    JobAccounts accounts;
    if (const auto refused = ChooseAccounts(*program, usb, &accounts)) return *refused;

    // argv[0] is the URI as cupsd shows it (credentials removed): unwrap it too.
    std::vector<std::string> args(argv, argv + argc);
    args[0] = UriForRealBackend(RealDeviceUri(args[0]));

    CatchCancel();
    // The threshold is the queue's: a job's own option (any user's) counts for nothing.
    Reporter reporter(std::getenv("PRINTER"),
                      QueueLowLevel(std::getenv("PRINTER"), std::getenv("PPD")));
    if (const auto commands =
            JobCommands(std::getenv("CONTENT_TYPE"), std::getenv("FINAL_CONTENT_TYPE"),
                        argc > kFileArgument ? argv[kFileArgument] : nullptr))
        return AnswerCommands(*commands, &reporter, realUri, accounts);

    // A USB printer is read before the usb backend takes the device; a
    // network printer while the job runs.
    PendingRead before;
    if (usb)
        reporter.Report(ReadBlackLevelBounded(realUri, reporter.community()));
    else
        before = StartStatusRead(realUri, reporter.community(), accounts.networkRead,
                                 kStatusReadDeadline);
    const pid_t backend =
        StartRealBackend(*program, args, UriForRealBackend(realUri), accounts.backend);
    if (backend < 0) {
        FinishRead(&before);
        EndLike(BackendEnd{kBackendFailed, CancelRequested() ? SIGTERM : 0});
    }
    const int backendEnd = EndDescriptor(backend);
    if (WaitForRead(&before, before.deadline, backendEnd)) reporter.Report(FinishRead(&before));
    const BackendEnd end = WaitForRealBackend(backend);
    if (backendEnd >= 0) close(backendEnd);
    if (CancelRequested()) {
        FinishRead(&before);
        EndLike(end);
    }
    const auto limit = std::chrono::steady_clock::now() + kAfterJobReadLimit;
    if (before.pid > 0) {
        // Still reading from the job's start: that read gets what is left.
        WaitForRead(&before, limit);
        reporter.Report(FinishRead(&before));
    } else {
        reporter.Report(ReadBlackLevelBounded(realUri, reporter.community(), kAfterJobReadLimit,
                                              accounts.networkRead));
    }
    EndLike(end);
}

}  // namespace orvan::backend
