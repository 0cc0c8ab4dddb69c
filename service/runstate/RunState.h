// The status service's run state: what the daemon listed, when each queue's
// agent last published a reading, and whether the print system could be
// asked. The daemon (root) writes it in its own runtime folder, replacing
// the file whole; every user may read it. Unlike the shared store, no other
// user can write it, so the programs that show the status take from it
// which slot holds which queue and how old each reading is.
//
// The file is text, one record per line, fields separated by tabs:
//
//   orvan-monwickd-state 1
//   pid 812
//   started 1766060000
//   heartbeat 1766060420
//   interval 30
//   print-system ok
//   print-system unreachable 1766060400 cannot reach the print system at ...
//   store ok
//   store problem the status segment 0x520281f9 belongs to uid 1000 ...
//   queue SLOT PUBLISHED ATTEMPTED OUTCOME WRAPPED NAME PRODUCT CONNECTION
//
// Times are seconds since the epoch (0: never). Texts are cut to their
// store field's size and have control characters replaced by "?".
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::runstate {

inline constexpr char kMagic[] = "orvan-monwickd-state";
inline constexpr int kFormatVersion = 1;
// Longest file a reader takes: 255 queues with texts at their limits.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// The daemon rewrites the file at least this often, so that a daemon that
// is stopped or hung shows by the file's age.
inline constexpr int kHeartbeatSeconds = 10;
// A heartbeat older than this means the daemon no longer works.
inline constexpr int kHeartbeatStaleSeconds = 3 * kHeartbeatSeconds;
// A reading is stale when older than this many poll intervals (and at
// least kMinStaleSeconds).
inline constexpr int kStaleIntervals = 3;
inline constexpr int kMinStaleSeconds = 60;

// How the last agent run of a queue ended.
enum class Outcome {
    kNeverPolled,             // listed, no agent has ended yet
    kPublished,               // the slot holds this poll's reading (printer read or not)
    kMarkedUnreadable,        // the agent set only the slot's status code to 255
    kPrintSystemUnreachable,  // the agent could not ask CUPS; the slot was left as it was
    kTimedOut,                // the agent overran its deadline and was killed
    kNotStarted,              // the agent program could not be started
    kUnchanged,               // the agent ended without writing (e.g. no usable address)
    kPrinterInUse,            // the printer is held by another program (CUPS printing to
                              // it over USB): the slot's reading was kept, still current
};

// The word for an outcome in the file ("never", "published", "marked",
// "no-print-system", "timed-out", "not-started", "unchanged", "in-use").
std::string_view OutcomeWord(Outcome outcome);
std::optional<Outcome> OutcomeFromWord(std::string_view word);

struct QueueRecord {
    int slot = 0;               // store slot (0-254): the queue's position in the list
    std::time_t published = 0;  // end of the last poll that left a reading in the slot
    std::time_t attempted = 0;  // end of the last agent run, whatever its outcome
    Outcome outcome = Outcome::kNeverPolled;
    bool wrapped = false;    // the queue's device URI is behind the orvan backend
    std::string name;        // CUPS queue name
    std::string product;     // PPD "Product"
    std::string connection;  // "usb", the printer's host, or ""
};

struct ServiceState {
    pid_t pid = 0;
    std::time_t started = 0;
    std::time_t heartbeat = 0;  // when the daemon last wrote the file
    int intervalSeconds = 0;    // the poll interval in force
    bool printSystemReachable = true;
    std::time_t printSystemDownSince = 0;  // when !printSystemReachable
    std::string printSystemError;          // why, when !printSystemReachable
    std::string storeProblem;              // "" when the store is sound
    std::vector<QueueRecord> queues;       // in slot order

    // The record of `queue`, or null.
    const QueueRecord* Find(std::string_view queue) const;
};

// What an agent tells the daemon that started it, on its private answer
// pipe (common/ChildProcess.h): one line, the outcome word and, for a
// reading it left in the slot, the record's status code and black toner
// byte ("published 3 188\n", "marked 255 0\n", "no-print-system\n").
struct AgentReport {
    Outcome outcome = Outcome::kUnchanged;
    int statusCode = 0;  // for kPublished and kMarkedUnreadable: the record's byte 9
    int tonerByte = 0;   // for kPublished and kMarkedUnreadable: the record's byte 0
};
std::string EncodeAgentReport(const AgentReport& report);
// The report in `text`; nothing for anything but one such line.
std::optional<AgentReport> DecodeAgentReport(std::string_view text);

// The file's text for `state` (fields sanitised and bounded as above).
std::string Encode(const ServiceState& state);

// Parses a file's text; nothing, with `why` set, for anything but a whole,
// well-formed file of this format version (unknown record kinds are skipped
// so that later versions may add some).
std::optional<ServiceState> Decode(std::string_view text, std::string* why);

// Replaces `path` with Encode(state) atomically (a new file made
// exclusively in the same folder, mode 0644, then renamed over it). False
// with `why` set on failure; `path` is then unchanged.
bool Write(const std::string& path, const ServiceState& state, std::string* why);

// Reads and decodes `path` when it is a regular file (not a symbolic link)
// owned by the owner of its folder, which only that owner may write:
// whatever else is there was not written by the service. Nothing, with
// `why` set, otherwise (errno-style reasons for a missing file: ENOENT).
std::optional<ServiceState> Read(const std::string& path, std::string* why);

// The daemon wrote the file recently enough to be taken as working at `now`.
bool HeartbeatFresh(const ServiceState& state, std::time_t now);

// Seconds after which a reading counts as stale under this state's interval.
int StaleAfterSeconds(const ServiceState& state);

// Age of a reading published at `published` (0: no reading) at `now`, never
// negative (a clock set back counts as age 0); nothing when never published.
std::optional<std::time_t> ReadingAge(std::time_t published, std::time_t now);

}  // namespace orvan::runstate
