// orvan-status's outputs of one status reading: the table for people, the
// JSON object for scripts, the textfile-collector metrics for fleets, and
// the monitoring-plugin line (the exit status is service/view/ExitStatus.h).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"

namespace orvan::status {

struct TableStyle {
    bool terminal = false;  // bars, colour; otherwise plain text
    int lowPercent = view::kDefaultLowPercent;
    // The locale's codeset is UTF-8: bars of block characters, a no-break
    // space before "%"; otherwise ASCII only.
    bool utf8 = true;
    // Since when the service is known to be stopped (seen by a watching
    // run); nullopt when that cannot be known.
    std::optional<std::time_t> staleSince;
    // The terminal's width: the table is fitted to it (0: no limit, as off
    // a terminal).
    int columns = 0;
};

// The state in words as the table and the notifications show it
// (translated): "ready", "printing", "needs attention (code 1)",
// "busy (code 197)", "not ready (code 97)", "unknown (code 205)",
// "not answering", "not polled yet".
std::string StateText(const view::QueueStatus& queue);

// The black toner as shown: "60 %", "8 % low", "0 % empty" (with a no-break
// space when `utf8`), "–" (or "-") when unknown.
std::string LevelText(const view::QueueStatus& queue, int lowPercent, bool utf8);

// Why the print system could not be read (translated): "cannot reach the
// print system at /run/cups/cups.sock: No such file or directory", or the
// server's own refusal.
std::string PrintSystemErrorText(const view::StatusReading& reading);

// Why an unsupported queue does not count (translated), e.g.
// "PPD Product is \"(Other)\"; supported: (ORVAN LX 210SU), ...".
std::string OtherReasonText(const view::OtherQueue& other);

// The monitoring-plugin output (Monitoring Plugins development guidelines):
// a summary line "ORVAN OK - 3 printers ready or printing | 'Office_black'=60%;11:;;0;100 ..."
// then one long-output line per printer that needs something, at most
// kMaxCheckBytes in all (what does not fit is counted, never cut mid-item).
// The status word matches view::ExitStatusFor. Untranslated ASCII apart
// from queue names. Performance data only for levels that are known and
// current (never "U", nothing for a stale reading); labels are CheckLabel's.
inline constexpr std::size_t kMaxCheckBytes = 4096;
std::string RenderCheck(const view::StatusReading& reading, const view::Thresholds& thresholds);

// The line for a failure that leaves nothing to check (a usage error, a
// queue that was asked for but does not exist): "ORVAN UNKNOWN - WHY\n".
std::string RenderCheckFailure(std::string_view why);

// The performance-data label of a queue's black toner, quoted: the name
// with "'", "=", "|", control characters and bytes that are not UTF-8
// written as "_XX" (two upper-case hex digits), and a "_" that such a pair
// follows written as "_5F", so that two queue names never share a label;
// then "_black".
std::string CheckLabel(std::string_view queue);

// Keeps in `reading` the queues named in `only` (all when empty) that are
// not named in `excluded`. Returns the names in `only` that name no queue
// of the reading.
std::vector<std::string> SelectQueues(const std::vector<std::string>& only,
                                      const std::vector<std::string>& excluded,
                                      view::StatusReading* reading);

// How old a reading is, shortly: "12 s", "4 min", "3 h", "2 d"; "–" (or
// "-") when not known.
std::string AgeText(const view::QueueStatus& queue, bool utf8);

// The table with its service line above it (localised), or the one-line
// message when there is no supported queue or CUPS could not be read (the
// reason; the table of the queues the service last listed when there are
// any), then the other queues of the reading and why they do not count.
// Every text from CUPS is made printable (no control characters, valid
// UTF-8). Stale states are marked; the AGE column is there when some age is
// known. With `style.columns` the rows fit that width: long names are
// shortened with an ellipsis, then MODEL, CONNECTION and AGE are left out,
// then QUEUE is shortened further.
std::string RenderTable(const view::StatusReading& reading, const TableStyle& style);

// One JSON object on one line (plus a line end); keys are stable and
// untranslated, "schema_version" kJsonSchemaVersion first: "verdict" and
// "exit_status" (view::ExitStatusFor), "read_at" (seconds since the epoch),
// "stale" (reading and printer), "age_seconds" and "last_reading" (null when
// not known), "family" (view::FamilyOf, null when not polled),
// "other_queues" when listed, "print_system_error" when CUPS could not be
// read. Every text is valid UTF-8 JSON: control characters as \u00XX,
// invalid UTF-8 bytes replaced by U+FFFD.
inline constexpr int kJsonSchemaVersion = 2;
std::string RenderJson(const view::StatusReading& reading, const view::Thresholds& thresholds);

// The node_exporter textfile-collector format (HELP and TYPE lines, no
// timestamps, black toner as a ratio 0-1): health gauges that are always
// there, an info series per printer for its model and connection, its
// state as one 0/1 series per state, its readings while a slot holds them.
std::string RenderPrometheus(const view::StatusReading& reading,
                             const view::Thresholds& thresholds);

// Writes `content` to `path` atomically: a temporary file in the same
// folder, fsync, mode 0644, rename over `path`. False with `error` set to
// the reason on failure (the temporary file is removed).
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error);

namespace detail {

// `text` as valid UTF-8: each byte that does not start a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// `text` for a terminal: valid UTF-8 with C0 and C1 control characters and
// DEL shown as '?'.
std::string Printable(std::string_view text);

// A JSON string literal (quotes included) of ValidUtf8(text).
std::string JsonString(std::string_view text);

// A label value of the exposition format (without quotes): ValidUtf8(text)
// with backslash, double quote and line feed escaped.
std::string PrometheusLabel(std::string_view text);

// The number of terminal columns `text` (valid UTF-8) takes, one per
// character.
std::size_t DisplayWidth(std::string_view text);

// `text` (valid UTF-8, no escape sequences) in at most `columns` columns:
// unchanged when it fits, else cut at a character and ended with an
// ellipsis ("…", or "..." when not `utf8`).
std::string Ellipsized(std::string_view text, std::size_t columns, bool utf8);

}  // namespace detail
}  // namespace orvan::status
