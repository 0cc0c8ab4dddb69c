// orvan-status's outputs of one status reading: the table for people, the
// JSON object for scripts, the textfile-collector metrics for fleets, and
// the monitoring-plugin line (the exit status is service/view/ExitStatus.h).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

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

// The one-line monitoring-plugin output (Monitoring Plugins development
// guidelines): "ORVAN OK - 3 printers ready or printing | 'Office_black'=60%;11:;;0;100 ..."
// with a line end; the status word matches view::ExitStatusFor. Untranslated ASCII
// apart from queue names; labels quoted, "'", "=" and "|" replaced; "U" for
// an unknown level.
std::string RenderCheck(const view::StatusReading& reading, int lowPercent);

// The table with its service line above it (localised), or the one-line
// message when there is no supported queue or CUPS could not be read (the
// reason), then the other queues of the reading and why they do not count.
// Every text from CUPS is made printable (no control characters, valid
// UTF-8). Polled states of a stopped service are marked stale.
std::string RenderTable(const view::StatusReading& reading, const TableStyle& style);

// One JSON object on one line (plus a line end); keys are stable and
// untranslated: "stale" (reading and printer), "family" (the monitor
// status's family, null when not polled), "other_queues" when listed,
// "print_system_error" when CUPS could not be read. Every text is valid UTF-8 JSON: control
// characters as \u00XX, invalid UTF-8 bytes replaced by U+FFFD.
std::string RenderJson(const view::StatusReading& reading, int lowPercent);

// The node_exporter textfile-collector format (HELP and TYPE lines, no
// timestamps, black toner as a ratio 0-1).
std::string RenderPrometheus(const view::StatusReading& reading);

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

}  // namespace detail
}  // namespace orvan::status
