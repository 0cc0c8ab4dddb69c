// orvan-status's outputs: table, JSON, textfile metrics, exit status.
#include "orvan-status/StatusReport.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "service/common/SupportedPrinters.h"
#include "service/common/Text.h"
#include "service/common/WriteAll.h"

namespace orvan::status {
namespace {

constexpr char kTextDomain[] = "orvan-status";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kUnknownLevel = "\xE2\x80\x93";  // en dash
constexpr int kBarCells = 10;

const char* Tr(const char* text) { return dgettext(kTextDomain, text); }

// Calls `emit` with each character of ValidUtf8(text) as a string_view.
template <typename EmitFn>
void ForEachCharacter(std::string_view text, EmitFn emit) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        emit(length == 0 ? kReplacement : text.substr(0, length));
        text.remove_prefix(length == 0 ? 1 : length);
    }
}

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

std::string PercentText(int percent, bool utf8) {
    return std::to_string(percent) + std::string(utf8 ? kNoBreakSpace : " ") + "%";
}

std::string Bar(int percent, bool utf8) {
    const int filled = std::clamp((percent + kBarCells / 2) / kBarCells, 0, kBarCells);
    std::string bar;
    for (int i = 0; i < kBarCells; ++i) {
        if (utf8) bar += i < filled ? "\xE2\x96\x88" : "\xE2\x96\x91";
        else bar += i < filled ? '#' : '.';
    }
    return bar;
}

std::string TonerText(const view::QueueStatus& queue, const TableStyle& style) {
    if (!queue.blackPercent || !style.terminal) return LevelText(queue, style.lowPercent, style.utf8);
    const bool low = queue.IsLow(style.lowPercent);
    std::string text;
    if (low) text += "\x1b[31m";
    text += Bar(*queue.blackPercent, style.utf8) + " " + LevelText(queue, style.lowPercent, style.utf8);
    if (low) text += "\x1b[0m";
    return text;
}

std::string StateCell(const view::QueueStatus& queue) {
    std::string text = StateText(queue);
    if (queue.stale) text = Format(Tr("%s (stale)"), text.c_str());
    return text;
}

std::string LocalTime(std::time_t when) {
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string ServiceLine(const view::StatusReading& reading, const TableStyle& style) {
    if (!reading.serviceRunning) {
        if (style.staleSince)
            return Format(Tr("Status service: not running since %s; the states below are stale"),
                          LocalTime(*style.staleSince).c_str());
        return Tr("Status service: not running; the states below are stale");
    }
    if (reading.refreshInterval < 1) return Tr("Status service: running, listing the queues again");
    return Format(Tr("Status service: running, refresh every %d s"), reading.refreshInterval);
}

std::string_view OtherReasonKey(view::OtherQueue::Reason reason) {
    using Reason = view::OtherQueue::Reason;
    switch (reason) {
        case Reason::kProductNotSupported: return "product not supported";
        case Reason::kNoProduct: return "no product";
        case Reason::kClass: return "class";
        case Reason::kBeyondLastSlot: return "beyond the last slot";
        case Reason::kNoPpd: break;
    }
    return "no ppd";
}

std::string SupportedList() {
    std::string list;
    for (std::string_view product : svc::kSupportedProducts) {
        if (!list.empty()) list += ", ";
        list += product;
    }
    return list;
}

// Appends the cells of one row, each padded to its column's width.
void AppendRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
               std::string* out) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        *out += cells[i];
        if (i + 1 == cells.size()) break;
        const std::size_t width = detail::DisplayWidth(cells[i]);
        out->append(widths[i] > width ? widths[i] - width : 0, ' ');
        *out += "  ";
    }
    *out += '\n';
}

std::string Number(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("NaN");
}

// One metric family with its HELP and TYPE lines.
struct Metric {
    const char* name;
    const char* help;
};

void AppendHeader(const Metric& metric, std::string* out) {
    *out += Format("# HELP %s %s\n# TYPE %s gauge\n", metric.name, metric.help, metric.name);
}

// The family's samples, one per queue for which `value` gives a text; the
// HELP and TYPE lines only when there is a sample.
template <typename ValueFn>
void AppendFamily(const Metric& metric, const std::vector<view::QueueStatus>& queues, ValueFn value,
                  std::string* out) {
    bool first = true;
    for (const view::QueueStatus& queue : queues) {
        const std::optional<std::string> text = value(queue);
        if (!text) continue;
        if (first) AppendHeader(metric, out);
        first = false;
        *out += Format("%s{queue=\"%s\",model=\"%s\"} %s\n", metric.name,
                       detail::PrometheusLabel(queue.queue).c_str(),
                       detail::PrometheusLabel(queue.model).c_str(), text->c_str());
    }
}

template <typename T>
std::optional<std::string> OptionalText(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::string Temporary(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot name: the collector reads only "*.prom" files.
    return folder + "." + name + ".XXXXXX";
}

}  // namespace

bool IsWorking(view::QueueState state) {
    return state == view::QueueState::kReady || state == view::QueueState::kPrinting ||
           state == view::QueueState::kBusy;
}

ExitStatus ExitStatusFor(const view::StatusReading& reading, int lowPercent) {
    if (!reading.cupsRead) return kExitUnreadable;
    if (reading.queues.empty()) return kExitOk;
    if (!reading.storeExists || reading.stale()) return kExitUnreadable;
    ExitStatus worst = kExitOk;
    for (const view::QueueStatus& queue : reading.queues) {
        if (!IsWorking(queue.state)) return kExitNotOk;
        if (queue.IsLow(lowPercent)) worst = kExitLow;
    }
    return worst;
}

std::string StateText(const view::QueueStatus& queue) {
    const int code = queue.statusCode.value_or(-1);
    switch (queue.state) {
        case view::QueueState::kReady: return Tr("ready");
        case view::QueueState::kPrinting: return Tr("printing");
        case view::QueueState::kNeedsAttention: return Format(Tr("needs attention (code %d)"), code);
        case view::QueueState::kBusy: return Format(Tr("busy (code %d)"), code);
        case view::QueueState::kNotReady: return Format(Tr("not ready (code %d)"), code);
        case view::QueueState::kUnknownState: return Format(Tr("unknown (code %d)"), code);
        case view::QueueState::kNoStatus: return Tr("not answering");
        case view::QueueState::kNotPolledYet: break;
    }
    return Tr("not polled yet");
}

std::string LevelText(const view::QueueStatus& queue, int lowPercent, bool utf8) {
    if (!queue.blackPercent) return std::string(utf8 ? kUnknownLevel : "-");
    std::string text = PercentText(*queue.blackPercent, utf8);
    if (*queue.blackPercent <= 0) text += std::string(" ") + Tr("empty");
    else if (queue.IsLow(lowPercent)) text += std::string(" ") + Tr("low");
    return text;
}

std::string OtherReasonText(const view::OtherQueue& other) {
    using Reason = view::OtherQueue::Reason;
    switch (other.reason) {
        case Reason::kProductNotSupported:
            return Format(Tr("PPD Product is \"%s\"; supported: %s"),
                          detail::Printable(other.product.value_or("")).c_str(), SupportedList().c_str());
        case Reason::kNoProduct:
            return Format(Tr("its PPD has no Product; supported: %s"), SupportedList().c_str());
        case Reason::kClass: return Tr("a class of printers, not a printer");
        case Reason::kBeyondLastSlot:
            return Tr("supported, but the status store has room for 255 queues only");
        case Reason::kNoPpd: break;
    }
    return Tr("no PPD could be read for it");
}

std::string PrintSystemErrorText(const view::StatusReading& reading) {
    if (reading.cupsErrno != 0)
        return Format(Tr("cannot reach the print system at %s: %s"),
                      detail::Printable(reading.cupsServer).c_str(), std::strerror(reading.cupsErrno));
    return Format(Tr("the print system did not list its queues: %s"),
                  detail::Printable(reading.cupsError).c_str());
}

std::string OthersBlock(const view::StatusReading& reading) {
    if (reading.others.empty()) return "";
    std::string out = std::string(Tr("Other queues of the print system (not counted):")) + "\n";
    std::vector<std::vector<std::string>> rows;
    for (const view::OtherQueue& other : reading.others)
        rows.push_back({detail::Printable(other.queue), OtherReasonText(other)});
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, detail::DisplayWidth(row[0]));
    for (const auto& row : rows) {
        out += "  ";
        AppendRow(row, {width, 0}, &out);
    }
    return out;
}

std::string RenderTable(const view::StatusReading& reading, const TableStyle& style) {
    if (!reading.cupsRead) return PrintSystemErrorText(reading) + "\n";
    if (reading.queues.empty())
        return std::string(Tr("No supported ORVAN printer queue.")) + "\n" + OthersBlock(reading);
    std::string out = ServiceLine(reading, style) + "\n";
    if (!reading.storeExists) {
        out += reading.storeError == ENOENT
                   ? Tr("No status store: the status service has not run since the machine started.")
                   : Format(Tr("Cannot read the status store: %s"), std::strerror(reading.storeError));
        out += "\n";
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back({Tr("QUEUE"), Tr("MODEL"), Tr("CONNECTION"), Tr("STATE"), Tr("BLACK")});
    for (const view::QueueStatus& queue : reading.queues) {
        rows.push_back({detail::Printable(queue.queue), detail::Printable(queue.model),
                        detail::Printable(queue.connection.empty() ? "-" : queue.connection),
                        StateCell(queue), TonerText(queue, style)});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], detail::DisplayWidth(row[i]));
    for (const auto& row : rows) AppendRow(row, widths, &out);
    return out + OthersBlock(reading);
}

std::string RenderJson(const view::StatusReading& reading, int lowPercent) {
    using detail::JsonString;
    auto optional = [](const auto& value) {
        return value ? std::to_string(*value) : std::string("null");
    };
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string out = "{\"service_running\":" + boolean(reading.serviceRunning) +
                      ",\"stale\":" + boolean(reading.stale()) +
                      ",\"refresh_interval\":" + std::to_string(reading.refreshInterval) +
                      ",\"print_system_read\":" + boolean(reading.cupsRead) +
                      ",\"store_present\":" + boolean(reading.storeExists) +
                      ",\"low_percent\":" + std::to_string(lowPercent) + ",\"printers\":[";
    for (std::size_t i = 0; i < reading.queues.size(); ++i) {
        const view::QueueStatus& queue = reading.queues[i];
        if (i != 0) out += ',';
        out += "{\"queue\":" + JsonString(queue.queue) +
               ",\"display_name\":" + JsonString(queue.displayName) +
               ",\"model\":" + JsonString(queue.model) + ",\"slot\":" + std::to_string(queue.slot) +
               ",\"connection\":" + JsonString(queue.connection) +
               ",\"default\":" + boolean(queue.isDefault) +
               ",\"state\":" + JsonString(view::StateKey(queue.state)) +
               ",\"family\":" + (queue.monitorStatus ? JsonString(view::FamilyOf(*queue.monitorStatus))
                                                    : std::string("null")) +
               ",\"status_code\":" + optional(queue.statusCode) +
               ",\"monitor_status\":" + optional(queue.monitorStatus) +
               ",\"black_percent\":" + optional(queue.blackPercent) +
               ",\"low\":" + boolean(queue.IsLow(lowPercent)) +
               ",\"polled\":" + boolean(queue.polled) +
               ",\"stale\":" + boolean(queue.stale) + "}";
    }
    out += "]";
    if (!reading.others.empty()) {
        out += ",\"other_queues\":[";
        for (std::size_t i = 0; i < reading.others.size(); ++i) {
            const view::OtherQueue& other = reading.others[i];
            if (i != 0) out += ',';
            out += "{\"queue\":" + JsonString(other.queue) + ",\"product\":" +
                   (other.product ? JsonString(*other.product) : std::string("null")) +
                   ",\"reason\":" + JsonString(OtherReasonKey(other.reason)) + "}";
        }
        out += "]";
    }
    if (!reading.cupsRead) out += ",\"print_system_error\":" + JsonString(reading.cupsError);
    out += "}\n";
    return out;
}

std::string RenderPrometheus(const view::StatusReading& reading) {
    static constexpr Metric kService{"orvan_status_service_running",
                                     "Whether the ORVAN status service is running (1) or not (0)."};
    static constexpr Metric kUp{"orvan_printer_up",
                                "Whether the printer's last poll read its status (1) or not (0)."};
    static constexpr Metric kToner{"orvan_printer_toner_black_ratio",
                                   "Black toner left, 0 to 1, as last polled."};
    static constexpr Metric kCode{"orvan_printer_status_code",
                                  "Status code byte of the printer's last polled record."};
    static constexpr Metric kMonitor{"orvan_printer_monitor_status",
                                     "Monitor status code of the printer's last polled record."};
    static constexpr Metric kStale{"orvan_status_stale",
                                   "Whether the printers' states are stale (1: the status service "
                                   "is not running) or current (0)."};
    static constexpr Metric kState{"orvan_printer_state",
                                   "1 for the printer's state in words and its monitor-status family."};
    std::string out;
    AppendHeader(kService, &out);
    out += Format("%s %d\n", kService.name, reading.serviceRunning ? 1 : 0);
    AppendHeader(kStale, &out);
    out += Format("%s %d\n", kStale.name, reading.stale() ? 1 : 0);
    const auto& queues = reading.queues;
    AppendFamily(kUp, queues, [](const view::QueueStatus& queue) {
        return std::optional<std::string>(queue.blackPercent ? "1" : "0");
    }, &out);
    AppendFamily(kToner, queues, [](const view::QueueStatus& queue) -> std::optional<std::string> {
        if (!queue.blackPercent) return std::nullopt;
        return Number(*queue.blackPercent / 100.0);
    }, &out);
    AppendFamily(kCode, queues, [](const view::QueueStatus& queue) {
        return OptionalText(queue.statusCode);
    }, &out);
    AppendFamily(kMonitor, queues, [](const view::QueueStatus& queue) {
        return OptionalText(queue.monitorStatus);
    }, &out);
    if (!queues.empty()) AppendHeader(kState, &out);
    for (const view::QueueStatus& queue : queues) {
        const std::string family = queue.monitorStatus ? view::FamilyOf(*queue.monitorStatus) : "";
        out += Format("%s{queue=\"%s\",model=\"%s\",state=\"%s\",family=\"%s\"} 1\n", kState.name,
                      detail::PrometheusLabel(queue.queue).c_str(),
                      detail::PrometheusLabel(queue.model).c_str(),
                      std::string(view::StateKey(queue.state)).c_str(), family.c_str());
    }
    return out;
}

namespace {

// A performance-data label: quoted, with "'", "=", "|" and control
// characters replaced by "_" (the guidelines allow "'" doubled, but common
// parsers such as Monitoring::Plugin's take no quote inside a label).
std::string CheckLabel(const std::string& queue) {
    std::string label = "'";
    for (char c : detail::Printable(queue + "_black")) {
        const bool replaced = c == '\'' || c == '=' || c == '?' || c == '|';
        label += replaced ? '_' : c;
    }
    return label + "'";
}

// A name in the status text: no "|" (it starts the performance data).
std::string CheckName(const std::string& queue) {
    std::string text = detail::Printable(queue);
    std::replace(text.begin(), text.end(), '|', '/');
    return text;
}

// The performance data of every queue: black toner in percent, "U" when
// unknown; the warning range "N+1:" (an alert below N+1, that is at or below
// the low threshold N for whole percents), no critical range, 0 to 100.
std::string PerfData(const view::StatusReading& reading, int lowPercent) {
    std::string out;
    for (const view::QueueStatus& queue : reading.queues) {
        out += out.empty() ? "" : " ";
        out += CheckLabel(queue.queue) + "=" +
               (queue.blackPercent ? std::to_string(*queue.blackPercent) + "%" : std::string("U")) +
               ";" + std::to_string(lowPercent + 1) + ":;;0;100";
    }
    return out;
}

std::string CheckState(const view::QueueStatus& queue) {
    const int code = queue.statusCode.value_or(-1);
    switch (queue.state) {
        case view::QueueState::kNeedsAttention: return Format("needs attention (code %d)", code);
        case view::QueueState::kNotReady: return Format("not ready (code %d)", code);
        case view::QueueState::kUnknownState: return Format("unknown (code %d)", code);
        case view::QueueState::kNoStatus: return "not answering";
        case view::QueueState::kNotPolledYet: return "not polled yet";
        default: break;
    }
    return std::string(view::StateKey(queue.state));
}

// "A, B and C" style list without translation: "A, B, C".
std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

std::string RenderCheck(const view::StatusReading& reading, int lowPercent) {
    static constexpr const char* kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    const ExitStatus status = ExitStatusFor(reading, lowPercent);
    std::string text;
    if (!reading.cupsRead) {
        text = detail::Printable(reading.cupsError);
    } else if (reading.queues.empty()) {
        text = "no supported ORVAN printer queue";
    } else if (!reading.storeExists) {
        text = reading.storeError == ENOENT ? "no status store: the status service has not run"
                                            : Format("cannot read the status store: %s",
                                                     std::strerror(reading.storeError));
    } else if (reading.stale()) {
        text = "status service not running, the states are stale";
    } else {
        std::vector<std::string> problems, low, empty;
        for (const view::QueueStatus& queue : reading.queues) {
            const std::string name = CheckName(queue.queue);
            if (!IsWorking(queue.state)) problems.push_back(name + " " + CheckState(queue));
            else if (queue.blackPercent && *queue.blackPercent <= 0) empty.push_back(name);
            else if (queue.IsLow(lowPercent)) low.push_back(name + " " + std::to_string(*queue.blackPercent) + " %");
        }
        std::vector<std::string> parts;
        if (!problems.empty()) parts.push_back(Joined(problems));
        if (!empty.empty()) parts.push_back("toner empty: " + Joined(empty));
        if (!low.empty()) parts.push_back("toner low: " + Joined(low));
        const std::size_t count = reading.queues.size();
        for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
        if (text.empty()) text = Format("%zu printer%s ready or printing", count, count == 1 ? "" : "s");
    }
    std::string line = std::string("ORVAN ") + kWords[status] + " - " + text;
    const std::string perf = PerfData(reading, lowPercent);
    if (!perf.empty()) line += " | " + perf;
    return line + "\n";
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    std::string temporary = Temporary(path);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) {
        *error = Format(Tr("cannot create a temporary file beside %s: %s"), path.c_str(),
                        std::strerror(errno));
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *error = Format(Tr("cannot write %s: %s"), path.c_str(), std::strerror(savedErrno));
    }
    return ok;
}

namespace detail {

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCharacter(text, [&](std::string_view character) { out += character; });
    return out;
}

std::string Printable(std::string_view text) {
    // '?' keeps the table's columns and shows that something was there.
    return ShowableText(text, '?');
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    ForEachCharacter(text, [&](std::string_view character) {
        const unsigned char first = static_cast<unsigned char>(character[0]);
        if (character.size() > 1) {
            out += character;
        } else if (first == '"' || first == '\\') {
            out += '\\';
            out += static_cast<char>(first);
        } else if (first < 0x20 || first == 0x7F) {
            out += Format("\\u%04x", first);
        } else {
            out += static_cast<char>(first);
        }
    });
    out += '"';
    return out;
}

std::string PrometheusLabel(std::string_view text) {
    std::string out;
    ForEachCharacter(text, [&](std::string_view character) {
        if (character == "\\") out += "\\\\";
        else if (character == "\"") out += "\\\"";
        else if (character == "\n") out += "\\n";
        else out += character;
    });
    return out;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    bool inEscape = false;  // our own colour sequences take no columns
    for (unsigned char c : text) {
        if (inEscape) {
            inEscape = c != 'm';
        } else if (c == 0x1B) {
            inEscape = true;
        } else if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

}  // namespace detail
}  // namespace orvan::status
