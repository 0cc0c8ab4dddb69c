// orvan-status --check: the monitoring-plugin line with its performance data.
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
        case view::QueueState::kNeedsAttention:
            return Format("needs attention (code %d)", code);
        case view::QueueState::kNotReady:
            return Format("not ready (code %d)", code);
        case view::QueueState::kUnknownState:
            return Format("unknown (code %d)", code);
        case view::QueueState::kNoStatus:
            return "not answering";
        case view::QueueState::kNotPolledYet:
            return "not polled yet";
        default:
            break;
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
    const view::ExitStatus status = view::ExitStatusFor(reading, lowPercent);
    std::string text;
    if (!reading.cupsRead) {
        text = detail::Printable(reading.cupsError);
    } else if (reading.queues.empty()) {
        text = "no supported ORVAN printer queue";
    } else if (!reading.storeExists) {
        text = reading.storeError == ENOENT
                   ? "no status store: the status service has not run"
                   : Format("cannot read the status store: %s", std::strerror(reading.storeError));
    } else if (reading.stale()) {
        text = "status service not running, the states are stale";
    } else {
        std::vector<std::string> problems, low, empty;
        for (const view::QueueStatus& queue : reading.queues) {
            const std::string name = CheckName(queue.queue);
            if (!view::IsWorking(queue.state))
                problems.push_back(name + " " + CheckState(queue));
            else if (queue.blackPercent && *queue.blackPercent <= 0)
                empty.push_back(name);
            else if (queue.IsLow(lowPercent))
                low.push_back(name + " " + std::to_string(*queue.blackPercent) + " %");
        }
        std::vector<std::string> parts;
        if (!problems.empty()) parts.push_back(Joined(problems));
        if (!empty.empty()) parts.push_back("toner empty: " + Joined(empty));
        if (!low.empty()) parts.push_back("toner low: " + Joined(low));
        const std::size_t count = reading.queues.size();
        for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
        if (text.empty())
            text = Format("%zu printer%s ready or printing", count, count == 1 ? "" : "s");
    }
    std::string line = std::string("ORVAN ") + kWords[status] + " - " + text;
    const std::string perf = PerfData(reading, lowPercent);
    if (!perf.empty()) line += " | " + perf;
    return line + "\n";
}
}  // namespace orvan::status
