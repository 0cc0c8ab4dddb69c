// orvan-status --check: the monitoring-plugin output with its performance data.
#include "orvan-status/StatusReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/Text.h"
#include "orvan-status/ReportDetail.h"
#include "service/view/ExitStatus.h"

namespace orvan::status {
namespace {

// The summary line's text is cut (at a name) beyond this.
constexpr std::size_t kMaxSummaryBytes = 512;
// One long-output line is cut beyond this.
constexpr std::size_t kMaxDetailLineBytes = 240;

// `text` cut to at most `bytes` bytes at a character's start, "..." after it.
std::string CutAtCharacter(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes - 3;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A name in the status text: printable, no "|" (it starts the performance data).
std::string CheckName(const std::string& queue) {
    std::string text = detail::Printable(queue);
    std::replace(text.begin(), text.end(), '|', '/');
    return text;
}

std::string CheckState(const view::QueueStatus& queue) {
    const int code = queue.statusCode.value_or(-1);
    switch (queue.state) {
        case view::QueueState::kNeedsAttention:
            return Format("needs attention (code %d)", code);
        case view::QueueState::kBusy:
            return Format("busy (code %d)", code);
        case view::QueueState::kNotReady:
            return Format("not ready (code %d)", code);
        case view::QueueState::kUnknownState:
            return Format("unknown (code %d)", code);
        default:
            break;
    }
    return std::string(view::StateKey(queue.state));
}

// One item of performance data, or "" when the level is unknown or stale:
// black toner in percent, the warning range "N+1:" (an alert below N+1,
// that is at or below the low threshold N for whole percents), the critical
// range likewise when there is one, 0 to 100.
std::string PerfItem(const view::QueueStatus& queue, const view::Thresholds& thresholds) {
    if (!queue.blackPercent || queue.stale) return "";
    const std::string critical =
        thresholds.criticalPercent ? std::to_string(*thresholds.criticalPercent + 1) + ":" : "";
    return CheckLabel(queue.queue) + "=" + std::to_string(*queue.blackPercent) + "%;" +
           std::to_string(thresholds.lowPercent + 1) + ":;" + critical + ";0;100";
}

// What one queue needs, for its long-output line and the summary; "" for a
// queue that needs nothing. A stale reading is not told per queue while the
// service says it cannot ask the print system: that is told once.
std::string Trouble(const view::StatusReading& reading, const view::QueueStatus& queue,
                    const view::Thresholds& thresholds) {
    if (!view::IsWorking(queue.state)) return CheckState(queue);
    if (queue.stale && !reading.servicePrintSystemError.empty()) return "";
    if (queue.stale) {
        if (queue.ageSeconds)
            return Format("stale, last reading %lld s ago",
                          static_cast<long long>(*queue.ageSeconds));
        return "stale";
    }
    if (!queue.blackPercent) return "";
    const int black = *queue.blackPercent;
    if (thresholds.criticalPercent && queue.IsLow(*thresholds.criticalPercent))
        return Format("toner %s %d %%", black <= 0 ? "empty" : "critical", black);
    if (queue.IsLow(thresholds.lowPercent))
        return Format("toner %s %d %%", black <= 0 ? "empty" : "low", black);
    return "";
}

// `items` joined by ", ", cut at an item so that it stays within `limit`
// bytes ("and N more" for what was left out).
std::string JoinedWithin(const std::vector<std::string>& items, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string next = (out.empty() ? "" : ", ") + items[i];
        const std::string more = Format(" and %zu more", items.size() - i);
        if (out.size() + next.size() + more.size() > limit) return out + more;
        out += next;
    }
    return out;
}

// What the queues of a reading need, cut to the summary's bound; "" when
// none needs anything.
std::string QueuesTrouble(const view::StatusReading& reading, const view::Thresholds& thresholds) {
    std::vector<std::string> troubles;
    for (const view::QueueStatus& queue : reading.queues) {
        const std::string trouble = Trouble(reading, queue, thresholds);
        if (!trouble.empty()) troubles.push_back(CheckName(queue.queue) + " " + trouble);
    }
    return JoinedWithin(troubles, kMaxSummaryBytes);
}

std::string SummaryText(const view::StatusReading& reading, const view::Thresholds& thresholds) {
    if (!reading.cupsRead) return detail::Printable(reading.cupsError);
    if (reading.queues.empty()) return "no supported ORVAN printer queue";
    if (!reading.storeExists) {
        return reading.storeError == ENOENT
                   ? "no status store: the status service has not run"
                   : Format("cannot read the status store: %s", std::strerror(reading.storeError));
    }
    if (reading.serviceNotResponding) {
        if (reading.serviceHeartbeat == 0)
            return "status service not responding (no run state), the states are stale";
        const long long silent = static_cast<long long>(reading.readAt - reading.serviceHeartbeat);
        return Format("status service not responding for %lld s, the states are stale",
                      std::max(silent, 0LL));
    }
    if (reading.stale()) return "status service not running, the states are stale";
    std::string trouble = QueuesTrouble(reading, thresholds);
    if (!reading.servicePrintSystemError.empty()) {
        const std::string once = "status service cannot ask the print system (" +
                                 detail::Printable(reading.servicePrintSystemError) +
                                 "), the states are not updated";
        return trouble.empty() ? once : once + "; " + trouble;
    }
    if (!trouble.empty()) return trouble;
    const std::size_t count = reading.queues.size();
    return Format("%zu printer%s ready or printing", count, count == 1 ? "" : "s");
}

// The long-output lines: one per queue that needs something, within `limit`.
std::string DetailLines(const view::StatusReading& reading, const view::Thresholds& thresholds,
                        std::size_t limit) {
    std::string out;
    std::size_t leftOut = 0;
    for (const view::QueueStatus& queue : reading.queues) {
        const std::string trouble = Trouble(reading, queue, thresholds);
        if (trouble.empty()) continue;
        std::string line = CheckName(queue.queue) + ": " + trouble;
        line = CutAtCharacter(line, kMaxDetailLineBytes);
        if (leftOut > 0 || out.size() + line.size() + 1 > limit) {
            ++leftOut;
            continue;
        }
        out += line + "\n";
    }
    if (leftOut > 0) out += Format("(%zu more not shown)\n", leftOut);
    return out;
}

}  // namespace

std::string CheckLabel(std::string_view queue) {
    std::string label = "'";
    while (!queue.empty()) {
        const std::size_t length = Utf8SequenceLength(queue);
        const char c = queue.front();
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = length > 1 || (length == 1 && byte >= 0x20 && byte != 0x7F &&
                                          c != '\'' && c != '=' && c != '|');
        const bool escapesAhead =
            c == '_' && queue.size() >= 3 && IsHexDigit(queue[1]) && IsHexDigit(queue[2]);
        if (plain && !escapesAhead) {
            label.append(queue.substr(0, length));
            queue.remove_prefix(length);
        } else {
            label += Format("_%02X", byte);
            queue.remove_prefix(1);
        }
    }
    return label + "_black'";
}

std::string RenderCheckFailure(std::string_view why) {
    return "ORVAN UNKNOWN - " + detail::Printable(why) + "\n";
}

std::string RenderCheck(const view::StatusReading& reading, const view::Thresholds& thresholds) {
    const view::ExitStatus status = view::ExitStatusFor(reading, thresholds);
    const std::string summary = std::string("ORVAN ") + std::string(view::ExitStatusWord(status)) +
                                " - " + SummaryText(reading, thresholds);
    const bool perQueue = reading.cupsRead && reading.storeExists && !reading.stale();
    std::string details =
        perQueue ? DetailLines(reading, thresholds, (kMaxCheckBytes - summary.size()) / 2) : "";

    // The performance data fills what is left of the bound, in queue order.
    std::string perf;
    std::size_t perfLeftOut = 0;
    const std::size_t room = kMaxCheckBytes - summary.size() - details.size() - 64;
    for (const view::QueueStatus& queue : reading.queues) {
        const std::string item = reading.stale() ? "" : PerfItem(queue, thresholds);
        if (item.empty()) continue;
        if (perfLeftOut > 0 || perf.size() + item.size() + 3 > room) {
            ++perfLeftOut;
            continue;
        }
        perf += (perf.empty() ? " | " : " ") + item;
    }
    if (perfLeftOut > 0)
        details += Format("(performance data of %zu more printers left out)\n", perfLeftOut);
    return summary + perf + "\n" + details;
}

std::vector<std::string> SelectQueues(const std::vector<std::string>& only,
                                      const std::vector<std::string>& excluded,
                                      view::StatusReading* reading) {
    const auto named = [](const std::vector<std::string>& names, const std::string& queue) {
        return std::find(names.begin(), names.end(), queue) != names.end();
    };
    std::vector<std::string> missing;
    for (const std::string& name : only) {
        const bool found = std::any_of(reading->queues.begin(), reading->queues.end(),
                                       [&](const view::QueueStatus& q) { return q.queue == name; });
        if (!found && !named(missing, name)) missing.push_back(name);
    }
    std::erase_if(reading->queues, [&](const view::QueueStatus& queue) {
        return (!only.empty() && !named(only, queue.queue)) || named(excluded, queue.queue);
    });
    return missing;
}

}  // namespace orvan::status
