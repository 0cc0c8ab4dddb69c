// Putting one supported queue behind the orvan backend, and asking a
// wrapped queue to report its toner level to CUPS: the rules orvan-setup
// and the status service's wrapping policy share. Through libcups requests
// to the server the environment selects; run as root on the print server.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace orvan {

// How a wrap attempt ended.
enum class WrapOutcome {
    kWrapped,           // the device URI is now "orvan:/" + the real one, the PPD routes commands
    kAlreadyWrapped,    // it was wrapped; the PPD routes commands (made so when it did not)
    kUriUnreadable,     // the server could not be asked for the device URI (`detail`)
    kSchemeRefused,     // the orvan backend cannot run the URI's scheme
    kTooLong,           // the wrapped URI would be longer than cupsd shows
    kCredentials,       // printers.conf shows a user name or password in the URI
    kConfigUnreadable,  // printers.conf cannot be read safely (`detail`)
    kNotSavedYet,       // cupsd has not saved the queue's URI yet: try again later
    kUriRefused,        // CUPS refused the new device URI (`detail`)
    kPpdRefused,        // the PPD could not be made to route commands (`detail`)
};

struct WrapResult {
    WrapOutcome outcome = WrapOutcome::kUriUnreadable;
    std::string uri;     // the device URI as cupsd showed it before
    std::string detail;  // the server's or the file's reason, where the outcome has one
};

struct WrapOptions {
    // How long to wait for cupsd to save a queue changed just before
    // (cupsd.conf DirtyCleanInterval, 30 s unless set otherwise); zero:
    // not at all (kNotSavedYet at once).
    std::chrono::milliseconds saveWait{0};
    // How often printers.conf is read again while waiting.
    std::chrono::milliseconds savePoll{200};
    // Called once when the wait for the save begins.
    std::function<void()> waitingForSave;
};

// Wraps `queue`: reads its device URI, refuses one whose scheme the
// backend cannot run, one that would be too long, and one whose saved form
// holds credentials (CUPS would show them to every user behind "orvan:/");
// then sets the URI and, only after it, makes the PPD route command files
// to the backend (they must never reach a real backend).
WrapResult WrapQueue(const std::string& queue, const WrapOptions& options);

// True when `queue` has a job that is not completed (pending, held,
// processing or stopped), or when that cannot be learnt (`why` then says
// why): a queue is changed only when it has none.
bool HasUnfinishedJob(const std::string& queue, std::string* why);

// How a level report ended.
enum class ReportOutcome {
    kReported,      // the command job ran and was purged from the job history
    kNotWrapped,    // the queue is not behind the orvan backend: nothing sent
    kNoCommands,    // its PPD does not route ReportLevels to the backend: nothing sent
    kBusy,          // a job of its own is not completed: nothing sent
    kNotAccepting,  // the queue is stopped or rejects jobs: nothing sent
    kRefused,       // CUPS refused the command job (`detail`)
    kNoEnd,         // the job did not end in time; it was cancelled and purged
    kFailed,        // the server could not be asked (`detail`)
};

struct ReportResult {
    ReportOutcome outcome = ReportOutcome::kFailed;
    int jobId = 0;
    std::string detail;
};

// The command file that asks a wrapped queue's backend for the level.
inline constexpr char kReportLevelsFile[] = "#CUPS-COMMAND\nReportLevels\n";
inline constexpr char kReportLevelsJobName[] = "ReportLevels";

// Submits one ReportLevels command job (application/vnd.cups-command) to
// `queue` when it is wrapped, advertises the command, its PPD holds the
// lines that hand command files to the backend unchanged
// (RoutesCommandFiles), it accepts jobs, is not
// stopped and has no unfinished job; waits up to `wait` for it to end and
// purges it from the job history (Cancel-Job with purge-job), also when it
// did not end in time. Command jobs of ours that ended but stayed in the
// history (one in flight when cupsd stopped) are purged first. The backend
// answers it by reading the printer and telling CUPS the level; the
// printer is sent nothing. The job's state is asked every `poll`.
ReportResult ReportLevels(const std::string& queue, std::chrono::milliseconds wait,
                          std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// Cancels and purges every ReportLevels command job of ours on `queue`,
// whatever its state: before a queue is unwrapped, so that none can reach
// the real backend once command files no longer go to the orvan backend.
void PurgeLevelReports(const std::string& queue);

}  // namespace orvan
