// orvan-status's metrics in the textfile-collector format.
#include "orvan-status/StatusReport.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "orvan-status/ReportDetail.h"

namespace orvan::status {
namespace {

// to_chars writes the shortest digits that read back as the same double and ignores the locale, so
// 0.07 keeps its point even where main's setlocale selects a decimal comma. printf would follow
// the locale and break the format. "NaN" is a value the format accepts, should the buffer not do.
std::string Number(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("NaN");
}

// One metric family with its HELP and TYPE lines.
struct Metric {
    // Both members point at string literals, which last for the whole run, so a Metric owns
    // nothing and can be constexpr.
    const char* name;
    const char* help;
};

// Must run once for a family, before its first sample. The help text goes in unescaped, so it may
// hold no backslash or line feed.
void AppendHeader(const Metric& metric, std::string* out) {
    *out += Format("# HELP %s %s\n# TYPE %s gauge\n", metric.name, metric.help, metric.name);
}

// The family's samples, one per queue for which `value` gives a text; the
// HELP and TYPE lines only when there is a sample.
template <typename ValueFn>
void AppendFamily(const Metric& metric, const std::vector<view::QueueStatus>& queues, ValueFn value,
                  std::string* out) {
    // Stays true until a queue yields a text, so the header is written just before the first
    // sample, and a family without samples leaves no trace.
    bool first = true;
    for (const view::QueueStatus& queue : queues) {
        // `value` returns the finished sample text, or nullopt to leave this queue out of the
        // family.
        const std::optional<std::string> text = value(queue);
        if (!text) continue;
        if (first) AppendHeader(metric, out);
        first = false;
        *out += Format("%s{queue=\"%s\",model=\"%s\"} %s\n", metric.name,
                       detail::PrometheusLabel(queue.queue).c_str(),
                       detail::PrometheusLabel(queue.model).c_str(), text->c_str());
    }
}

// Serves the integer optionals of a queue. A fraction belongs in Number instead, because to_string
// fixes it at six decimals and follows the locale.
template <typename T>
std::optional<std::string> OptionalText(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

}  // namespace

// The two service metrics come first and are written even with no queues, so a collector still
// sees whether the service runs. The families follow one after another, as the format wants a
// family's samples kept together; that is why the queues are walked once per family.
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
    static constexpr Metric kState{
        "orvan_printer_state", "1 for the printer's state in words and its monitor-status family."};
    std::string out;
    AppendHeader(kService, &out);
    out += Format("%s %d\n", kService.name, reading.serviceRunning ? 1 : 0);
    AppendHeader(kStale, &out);
    out += Format("%s %d\n", kStale.name, reading.stale() ? 1 : 0);
    const auto& queues = reading.queues;
    // The callback has a text for every queue, so an unanswered printer shows as 0 rather than
    // vanishing. A known black level is what counts as up here.
    AppendFamily(
        kUp, queues,
        [](const view::QueueStatus& queue) {
            return std::optional<std::string>(queue.blackPercent ? "1" : "0");
        },
        &out);
    // An unknown level gives no sample; writing 0 would look like an empty cartridge.
    AppendFamily(
        kToner, queues,
        [](const view::QueueStatus& queue) -> std::optional<std::string> {
            if (!queue.blackPercent) return std::nullopt;
            // The divisor is a double on purpose: 7 becomes 0.07, where integer division would
            // give 0.
            return Number(*queue.blackPercent / 100.0);
        },
        &out);
    AppendFamily(
        kCode, queues,
        [](const view::QueueStatus& queue) { return OptionalText(queue.statusCode); }, &out);
    AppendFamily(
        kMonitor, queues,
        [](const view::QueueStatus& queue) { return OptionalText(queue.monitorStatus); }, &out);
    // This family carries two labels more than AppendFamily writes, so it has its own loop and
    // repeats the rule that a header needs a sample.
    if (!queues.empty()) AppendHeader(kState, &out);
    // The information sits in the labels and the value stays 1. A printer that changes state
    // therefore starts a new time series, and the old one stops.
    for (const view::QueueStatus& queue : queues) {
        // Without a monitor status the label is empty, which Prometheus treats like a label that
        // is not there.
        const std::string family = queue.monitorStatus ? view::FamilyOf(*queue.monitorStatus) : "";
        out += Format("%s{queue=\"%s\",model=\"%s\",state=\"%s\",family=\"%s\"} 1\n", kState.name,
                      detail::PrometheusLabel(queue.queue).c_str(),
                      detail::PrometheusLabel(queue.model).c_str(),
                      std::string(view::StateKey(queue.state)).c_str(), family.c_str());
    }
    return out;
}

namespace detail {

// Handles each input character once, so backslashes added here are not escaped again, as they
// could be with one replacement pass after another. The characters a\" become a\\\". Other control
// characters pass through unchanged.
std::string PrometheusLabel(std::string_view text) {
    std::string out;
    ForEachCharacter(text, [&](std::string_view character) {
        if (character == "\\")
            out += "\\\\";
        else if (character == "\"")
            out += "\\\"";
        else if (character == "\n")
            out += "\\n";
        else
            out += character;
    });
    return out;
}

}  // namespace detail
}  // namespace orvan::status
