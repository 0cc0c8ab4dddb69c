// The status service's run state file.
#include "service/runstate/RunState.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/WriteAll.h"
#include "service/store/StatusStore.h"

namespace orvan::runstate {
namespace {

// Turns the service's state into lines of tab-separated fields and back, and one poll's report
// into a line of blank-separated words and back. Write encodes the state into a temporary file and
// renames it into place; Read checks the file and its folder, then Decode passes each line after
// the first to ParseLine. Both formats share the outcome words of this table, so changing a word
// makes existing files and reports that hold it unreadable. The last functions judge how old a
// heartbeat or a reading is.
constexpr std::array<std::pair<Outcome, std::string_view>, 8> kOutcomeWords = {{
    {Outcome::kNeverPolled, "never"},
    {Outcome::kPublished, "published"},
    {Outcome::kMarkedUnreadable, "marked"},
    {Outcome::kPrintSystemUnreachable, "no-print-system"},
    {Outcome::kTimedOut, "timed-out"},
    {Outcome::kNotStarted, "not-started"},
    {Outcome::kUnchanged, "unchanged"},
    {Outcome::kPrinterInUse, "in-use"},
}};

// Texts longer than a store field are cut to it; an error text to a line.
constexpr std::size_t kMaxTextBytes = store::kNameSize - 1;

// A text fit for one field: bounded, without tabs, line ends or other
// control characters.
std::string FieldSafe(std::string_view text) {
    // Cut by bytes, the same limit the parser enforces, so an encoded text is never refused for
    // its length.
    std::string safe(text.substr(0, kMaxTextBytes));
    for (char& c : safe) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and every
        // UTF-8 letter would turn into "?". A tab left in would add a field and a line end would
        // start a new record: "a<tab>b" becomes "a?b".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return safe;
}

// Keeps empty fields and returns at least one, so ParseLine may read f[0] even for an empty line.
// The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* out, Number low, Number high) {
    Number value{};
    // from_chars skips no blanks and reports overflow; comparing `end` also refuses trailing text
    // such as "12x". `out` is written only on success.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    *out = value;
    return true;
}

bool ParseTime(std::string_view text, std::time_t* out) {
    long long value = 0;
    // 0 is allowed because it stands for "not yet", as ReadingAge treats it. The upper bound is 2
    // to the power of 40 seconds.
    if (!ParseNumber<long long>(text, &value, 0, 1LL << 40)) return false;
    *out = static_cast<std::time_t>(value);
    return true;
}

bool ParseQueue(const std::vector<std::string_view>& f, QueueRecord* queue) {
    // The word "queue" and eight values. Encode writes the same order, so a new field must be
    // added in both places.
    if (f.size() != 9) return false;
    const auto outcome = OutcomeFromWord(f[4]);
    // A failure here may leave some members of `queue` already set; ParseLine therefore fills a
    // local record and appends it only when the whole line is good.
    if (!ParseNumber(f[1], &queue->slot, 0, store::kSlotCount - 1) ||
        !ParseTime(f[2], &queue->published) || !ParseTime(f[3], &queue->attempted) || !outcome ||
        (f[5] != "0" && f[5] != "1") || f[6].empty() || f[6].size() > kMaxTextBytes ||
        f[7].size() > kMaxTextBytes || f[8].size() > kMaxTextBytes)
        return false;
    queue->outcome = *outcome;
    queue->wrapped = f[5] == "1";
    queue->name = f[6];
    queue->product = f[7];
    queue->connection = f[8];
    return true;
}

// One line's record into `state`; false when it is malformed.
bool ParseLine(std::string_view line, ServiceState* state) {
    const std::vector<std::string_view> f = SplitTabs(line);
    const std::string_view kind = f[0];
    if (kind == "pid") return f.size() == 2 && ParseNumber<pid_t>(f[1], &state->pid, 1, 1 << 30);
    if (kind == "started") return f.size() == 2 && ParseTime(f[1], &state->started);
    if (kind == "heartbeat") return f.size() == 2 && ParseTime(f[1], &state->heartbeat);
    // The lower bound of 1 lets Decode take an interval of 0 as a missing line.
    if (kind == "interval")
        return f.size() == 2 && ParseNumber(f[1], &state->intervalSeconds, 1, 86400);
    if (kind == "print-system") {
        if (f.size() == 2 && f[1] == "ok") {
            state->printSystemReachable = true;
            return true;
        }
        if (f.size() != 4 || f[1] != "unreachable" || f[3].size() > kMaxTextBytes) return false;
        state->printSystemReachable = false;
        state->printSystemError = f[3];
        return ParseTime(f[2], &state->printSystemDownSince);
    }
    if (kind == "store") {
        if (f.size() == 2 && f[1] == "ok") return true;
        if (f.size() != 3 || f[1] != "problem" || f[2].empty() || f[2].size() > kMaxTextBytes)
            return false;
        state->storeProblem = f[2];
        return true;
    }
    if (kind == "queue") {
        // A file with more queues than the store has slots is refused as malformed, not cut short.
        if (state->queues.size() >= static_cast<std::size_t>(store::kSlotCount)) return false;
        QueueRecord queue;
        if (!ParseQueue(f, &queue)) return false;
        state->queues.push_back(std::move(queue));
        return true;
    }
    // A new record kind can thus be added without changing kFormatVersion, while an extra field on
    // a known kind makes its line malformed.
    return true;  // a record kind of a later version
}

std::string TimeText(std::time_t t) {
    return std::to_string(static_cast<long long>(t));
}

}  // namespace

std::string_view OutcomeWord(Outcome outcome) {
    for (const auto& [value, word] : kOutcomeWords)
        if (value == outcome) return word;
    return "never";
}

std::optional<Outcome> OutcomeFromWord(std::string_view word) {
    for (const auto& [value, candidate] : kOutcomeWords)
        if (candidate == word) return value;
    return std::nullopt;
}

std::string EncodeAgentReport(const AgentReport& report) {
    std::string text(OutcomeWord(report.outcome));
    // Only these two outcomes carry a reading: "published 7 80", but just "unchanged".
    // DecodeAgentReport demands the same number of words.
    if (report.outcome == Outcome::kPublished || report.outcome == Outcome::kMarkedUnreadable)
        text += " " + std::to_string(report.statusCode) + " " + std::to_string(report.tonerByte);
    return text + "\n";
}

std::optional<AgentReport> DecodeAgentReport(std::string_view text) {
    // The line end proves that the report arrived whole; a helper that ended halfway through its
    // line gives none.
    if (text.empty() || text.size() > 64 || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string_view> words;
    // "published 7 80" has 14 bytes: the words start at 0, 10 and 12, and the next start, 15, ends
    // the loop. With "<=" an empty text still gives one empty word, so words[0] exists; a doubled
    // blank gives an empty word and is refused by the count or the number check.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    AgentReport report;
    const auto outcome = OutcomeFromWord(words[0]);
    if (!outcome) return std::nullopt;
    report.outcome = *outcome;
    const bool withReading =
        report.outcome == Outcome::kPublished || report.outcome == Outcome::kMarkedUnreadable;
    if (words.size() != (withReading ? 3u : 1u)) return std::nullopt;
    if (withReading && (!ParseNumber(words[1], &report.statusCode, 0, 255) ||
                        !ParseNumber(words[2], &report.tonerByte, 0, 255)))
        return std::nullopt;
    return report;
}

// The pointer leads into `queues`, so it is valid only until that list changes.
const QueueRecord* ServiceState::Find(std::string_view queue) const {
    for (const QueueRecord& record : queues)
        if (record.name == queue) return &record;
    return nullptr;
}

// Numbers are written unchecked, so the caller must keep them within ParseLine's ranges: a
// heartbeat or interval of 0, or a queue without a name, gives a text that Decode refuses.
std::string Encode(const ServiceState& state) {
    std::string text = std::string(kMagic) + "\t" + std::to_string(kFormatVersion) + "\n";
    text += "pid\t" + std::to_string(state.pid) + "\n";
    text += "started\t" + TimeText(state.started) + "\n";
    text += "heartbeat\t" + TimeText(state.heartbeat) + "\n";
    text += "interval\t" + std::to_string(state.intervalSeconds) + "\n";
    if (state.printSystemReachable)
        text += "print-system\tok\n";
    else
        text += "print-system\tunreachable\t" + TimeText(state.printSystemDownSince) + "\t" +
                FieldSafe(state.printSystemError) + "\n";
    if (state.storeProblem.empty())
        text += "store\tok\n";
    else
        text += "store\tproblem\t" + FieldSafe(state.storeProblem) + "\n";
    // Queues beyond the slot count are left out, since one too many would make Decode refuse the
    // whole file.
    const std::size_t count = std::min<std::size_t>(state.queues.size(), store::kSlotCount);
    for (std::size_t i = 0; i < count; ++i) {
        const QueueRecord& q = state.queues[i];
        text += "queue\t" + std::to_string(q.slot) + "\t" + TimeText(q.published) + "\t" +
                TimeText(q.attempted) + "\t" + std::string(OutcomeWord(q.outcome)) + "\t" +
                (q.wrapped ? "1" : "0") + "\t" + FieldSafe(q.name) + "\t" + FieldSafe(q.product) +
                "\t" + FieldSafe(q.connection) + "\n";
    }
    return text;
}

std::optional<ServiceState> Decode(std::string_view text, std::string* why) {
    if (text.size() > kMaxFileBytes) {
        *why = "too long";
        return std::nullopt;
    }
    ServiceState state;
    bool first = true;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        // Every line, the last one too, must end in a line end, so a shortened file is not taken
        // for a complete one.
        if (end == std::string_view::npos) {
            *why = "the last line is cut off";
            return std::nullopt;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            // The version must match exactly, and no other line is parsed before this one has
            // passed.
            if (line != std::string(kMagic) + "\t" + std::to_string(kFormatVersion)) {
                *why = "not a run state file of this version";
                return std::nullopt;
            }
            first = false;
        } else if (!ParseLine(line, &state)) {
            *why = "line " + std::to_string(lineNumber) + " is malformed";
            return std::nullopt;
        }
    }
    // `first` is still true for an empty text. Only the heartbeat and the interval are required; a
    // missing pid or started line is accepted.
    if (first || state.heartbeat == 0 || state.intervalSeconds == 0) {
        *why = "incomplete";
        return std::nullopt;
    }
    return state;
}

bool Write(const std::string& path, const ServiceState& state, std::string* why) {
    // The temporary file lies in the same folder because rename replaces a file in one step only
    // within one file system. Readers see either the old state or the whole new one.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) {
        *why = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = Encode(state);
    // mkostemp creates the file readable by its owner alone; fchmod opens it to all readers,
    // unaffected by the umask, and keeps it unwritable for others, as Read demands.
    const bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, text);
    // Saved at once, because close may overwrite errno before the message is made.
    const int error = errno;
    // close comes first so that the descriptor is closed on every path; rename is reached only
    // when writing and closing both succeeded.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        *why = std::string("cannot write ") + path + ": " + std::strerror(written ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<ServiceState> Read(const std::string& path, std::string* why) {
    // dirname may change the text it is given, so it works on a copy.
    std::string folder = path;
    const std::string dir = dirname(folder.data());
    struct stat dirInfo {};
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps open
    // from hanging on a FIFO that has no writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        *why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    // fstat looks at the opened descriptor, so the answer holds for the very file read below even
    // if the path is replaced meanwhile. The file must belong to its folder's owner, and neither
    // may be writable by group or others.
    bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   stat(dir.c_str(), &dirInfo) == 0 && S_ISDIR(dirInfo.st_mode) &&
                   info.st_uid == dirInfo.st_uid && (dirInfo.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                   (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (trusted) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
                // Only the end of the file (n is 0) counts as success; a read error and a text
                // above kMaxFileBytes both end here with false.
                trusted = n == 0;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (!trusted) {
        *why = "not the service's own file, unreadable or too long";
        return std::nullopt;
    }
    return Decode(text, why);
}

bool HeartbeatFresh(const ServiceState& state, std::time_t now) {
    // A heartbeat later than `now`, after the clock was set back, gives a negative difference and
    // counts as fresh.
    return now - state.heartbeat <= kHeartbeatStaleSeconds;
}

int StaleAfterSeconds(const ServiceState& state) {
    // The limit grows with the poll interval, but kMinStaleSeconds keeps short intervals from
    // making a reading stale too soon.
    return std::max(kStaleIntervals * state.intervalSeconds, kMinStaleSeconds);
}

std::optional<std::time_t> ReadingAge(std::time_t published, std::time_t now) {
    if (published == 0) return std::nullopt;
    // Published at 100 and asked at 160 gives 60; asked at 90, after the clock went back, it gives
    // 0 instead of a negative age.
    return now > published ? now - published : 0;
}

}  // namespace orvan::runstate
