// orvan-status's metrics in the textfile-collector format.
#include "orvan-status/StatusReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "orvan-status/ReportDetail.h"
#include "orvan_version.h"

namespace orvan::status {
namespace {

// Turns one status reading into metrics text. RenderPrometheus writes the gauges about the service
// itself first, then the info and state families, then one family per value read from a printer. A
// family's samples stay together under its HELP and TYPE lines, as the exposition format wants, so
// the loops over the queues run inside a family and not around them. Values travel as finished
// text, and an empty optional means that a queue has no sample. The helpers append to the caller's
// string, so the order of the calls is the order of the output.
std::string Number(double value) {
    // Large enough for the shortest round-trip form of a double, which takes 24 characters at
    // most.
    std::array<char, 32> buffer{};
    // to_chars ignores the locale, so the decimal mark stays a point where printf could write a
    // comma: 7 / 100.0 comes out as 0.07. It writes no terminating NUL, which is why the string
    // below is built from the range up to `end`.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("NaN");
}

// One metric family with its HELP and TYPE lines.
struct Metric {
    const char* name;
    const char* help;
};

// The type is fixed to gauge for each family that goes through here; a counter would need its type
// as a further field of Metric.
void AppendHeader(const Metric& metric, std::string* out) {
    *out += Format("# HELP %s %s\n# TYPE %s gauge\n", metric.name, metric.help, metric.name);
}

// A family of one sample without labels.
void AppendSingle(const Metric& metric, const std::string& value, std::string* out) {
    AppendHeader(metric, out);
    *out += std::string(metric.name) + " " + value + "\n";
}

// The name is escaped here, so callers can put the result between braces as it stands and add more
// labels after a comma.
std::string QueueLabel(const view::QueueStatus& queue) {
    return "queue=\"" + detail::PrometheusLabel(queue.queue) + "\"";
}

// The family's samples, one per queue for which `value` gives a text; the
// HELP and TYPE lines only when there is a sample.
template <typename ValueFn>
void AppendFamily(const Metric& metric, const std::vector<view::QueueStatus>& queues, ValueFn value,
                  std::string* out) {
    // Goes false with the first sample, not with the first queue: when the first queue gives no
    // text and the second gives 0.6, the header still comes out, just before the second queue's
    // line.
    bool first = true;
    for (const view::QueueStatus& queue : queues) {
        const std::optional<std::string> text = value(queue);
        if (!text) continue;
        if (first) AppendHeader(metric, out);
        first = false;
        *out += Format("%s{%s} %s\n", metric.name, QueueLabel(queue).c_str(), text->c_str());
    }
}

// Passes a missing value on as a missing text, so that AppendFamily skips the queue instead of
// writing a 0 that would look like a real code.
template <typename T>
std::optional<std::string> OptionalText(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// A state as a label value: its key in snake case ("not_answering").
std::string StateLabel(view::QueueState state) {
    std::string label(view::StateKey(state));
    std::replace(label.begin(), label.end(), ' ', '_');
    return label;
}

// AppendInfoAndStates writes one sample per entry, in this order. A new state has to be added here
// too, or a queue in that state would show 0 in all of its samples.
constexpr view::QueueState kStates[] = {
    view::QueueState::kReady,    view::QueueState::kPrinting,
    view::QueueState::kBusy,     view::QueueState::kNeedsAttention,
    view::QueueState::kNotReady, view::QueueState::kUnknownState,
    view::QueueState::kNoStatus, view::QueueState::kNotPolledYet,
};

// These gauges do not depend on there being a queue: with an empty list the newest reading and the
// queue count are simply 0. Only the critical threshold can be absent.
void AppendHealth(const view::StatusReading& reading, const view::Thresholds& thresholds,
                  std::string* out) {
    static constexpr Metric kPrintSystem{
        "orvan_status_print_system_up",
        "Whether the print system answered this reading's queue listing (1) or not (0)."};
    static constexpr Metric kServicePrintSystem{
        "orvan_status_service_print_system_up",
        "Whether the status service can ask the print system (1) or not (0), by its run state."};
    static constexpr Metric kStore{"orvan_status_store_present",
                                   "Whether the status store could be read (1) or not (0)."};
    static constexpr Metric kService{
        "orvan_status_service_running",
        "Whether the ORVAN status service is running and keeps its run state fresh (1) or not "
        "(0)."};
    static constexpr Metric kStale{"orvan_status_stale",
                                   "Whether the printers' states are stale (1: the status service "
                                   "is not running) or current (0)."};
    static constexpr Metric kReadAt{"orvan_status_read_timestamp_seconds",
                                    "When this reading was taken, in seconds since the epoch."};
    static constexpr Metric kLast{"orvan_status_last_reading_timestamp_seconds",
                                  "When the newest printer reading was published, in seconds "
                                  "since the epoch (0: none is known)."};
    static constexpr Metric kQueues{"orvan_status_supported_queues",
                                    "Number of supported ORVAN queues shown."};
    static constexpr Metric kLow{"orvan_status_low_threshold_ratio",
                                 "Black toner at or below this ratio counts as low."};
    static constexpr Metric kCritical{"orvan_status_critical_threshold_ratio",
                                      "Black toner at or below this ratio counts as critical."};
    static constexpr Metric kBuild{"orvan_status_build_info",
                                   "The orvan-status that wrote these metrics, always 1."};
    AppendSingle(kPrintSystem, Flag(reading.cupsRead), out);
    // There is no flag for this one: an empty error text is what counts as 1.
    AppendSingle(kServicePrintSystem, Flag(reading.servicePrintSystemError.empty()), out);
    AppendSingle(kStore, Flag(reading.storeExists), out);
    AppendSingle(kService, Flag(reading.serviceRunning), out);
    AppendSingle(kStale, Flag(reading.stale()), out);
    AppendSingle(kReadAt, std::to_string(static_cast<long long>(reading.readAt)), out);
    // 0 is also the value the help text gives for "none is known". A queue without a reading
    // contributes 0 and so cannot change the maximum: readings at 100, none and 250 give 250.
    std::time_t newest = 0;
    for (const view::QueueStatus& queue : reading.queues)
        newest = std::max(newest, queue.lastReading.value_or(0));
    AppendSingle(kLast, std::to_string(static_cast<long long>(newest)), out);
    AppendSingle(kQueues, std::to_string(reading.queues.size()), out);
    // Dividing by 100.0 keeps the fraction: 15 becomes 0.15, where a division of integers would
    // give 0.
    AppendSingle(kLow, Number(thresholds.lowPercent / 100.0), out);
    // Without a critical limit the family is left out, since a 0 would read as a limit set at 0.
    if (thresholds.criticalPercent)
        AppendSingle(kCritical, Number(*thresholds.criticalPercent / 100.0), out);
    // Written by hand because AppendSingle has no place for a label.
    AppendHeader(kBuild, out);
    *out += Format("%s{version=\"%s\"} 1\n", kBuild.name, kPackageVersion);
}

void AppendInfoAndStates(const std::vector<view::QueueStatus>& queues, std::string* out) {
    static constexpr Metric kInfo{"orvan_printer_info",
                                  "The printer's model, connection and name, always 1."};
    static constexpr Metric kState{"orvan_printer_state",
                                   "1 for the printer's state, 0 for each other state."};
    // Unlike AppendFamily, this function writes its headers before the loops, so an empty list
    // would otherwise leave two headers without samples.
    if (queues.empty()) return;
    AppendHeader(kInfo, out);
    // The descriptive texts sit in this one series. The readings carry only the queue label, so a
    // changed model or display name does not start new series for them.
    for (const view::QueueStatus& queue : queues) {
        *out += Format("%s{%s,model=\"%s\",connection=\"%s\",display_name=\"%s\"} 1\n", kInfo.name,
                       QueueLabel(queue).c_str(), detail::PrometheusLabel(queue.model).c_str(),
                       detail::PrometheusLabel(queue.connection).c_str(),
                       detail::PrometheusLabel(queue.displayName).c_str());
    }
    AppendHeader(kState, out);
    // A second pass over the queues, because state samples must not be mixed in among the info
    // samples.
    for (const view::QueueStatus& queue : queues) {
        // A queue in kBusy gets 1 on its third line and 0 on the others. Writing the zeros too
        // lets the series of a state that has ended drop to 0 instead of vanishing.
        for (const view::QueueState state : kStates) {
            *out += Format("%s{%s,state=\"%s\"} %s\n", kState.name, QueueLabel(queue).c_str(),
                           StateLabel(state).c_str(), Flag(queue.state == state).c_str());
        }
    }
}

}  // namespace

// Each per-printer family pairs a Metric with a lambda that picks one value out of a queue. Adding
// a metric takes one such pair; the loop, the header and the skipping are AppendFamily's work.
std::string RenderPrometheus(const view::StatusReading& reading,
                             const view::Thresholds& thresholds) {
    static constexpr Metric kUp{"orvan_printer_up",
                                "Whether the printer's last poll read its status (1) or the "
                                "printer did not answer (0); absent until it is polled."};
    static constexpr Metric kStale{"orvan_printer_stale",
                                   "Whether the printer's reading is too old to be current (1) or "
                                   "not (0)."};
    static constexpr Metric kToner{"orvan_printer_toner_black_ratio",
                                   "Black toner left, 0 to 1, as last polled."};
    static constexpr Metric kCode{"orvan_printer_status_code",
                                  "Status code byte of the printer's last polled record."};
    static constexpr Metric kMonitor{"orvan_printer_monitor_status",
                                     "Monitor status code of the printer's last polled record."};
    static constexpr Metric kLast{"orvan_printer_last_reading_timestamp_seconds",
                                  "When the printer's reading was published, in seconds since "
                                  "the epoch."};
    std::string out;
    AppendHealth(reading, thresholds, &out);
    const auto& queues = reading.queues;
    AppendInfoAndStates(queues, &out);
    AppendFamily(
        kUp, queues,
        [](const view::QueueStatus& queue) -> std::optional<std::string> {
            // Without this test a queue in kNotPolledYet would be reported as up, since that state
            // differs from kNoStatus too.
            if (!queue.polled) return std::nullopt;
            return Flag(queue.state != view::QueueState::kNoStatus);
        },
        &out);
    AppendFamily(
        kStale, queues,
        [](const view::QueueStatus& queue) -> std::optional<std::string> {
            // A queue that was not polled gets no sample, as a 0 would call its reading current.
            if (!queue.polled) return std::nullopt;
            return Flag(queue.stale);
        },
        &out);
    AppendFamily(
        kToner, queues,
        [](const view::QueueStatus& queue) -> std::optional<std::string> {
            // An unknown level is left out, because 0 would look like an empty cartridge.
            if (!queue.blackPercent) return std::nullopt;
            return Number(*queue.blackPercent / 100.0);
        },
        &out);
    AppendFamily(
        kCode, queues,
        [](const view::QueueStatus& queue) { return OptionalText(queue.statusCode); }, &out);
    AppendFamily(
        kMonitor, queues,
        [](const view::QueueStatus& queue) { return OptionalText(queue.monitorStatus); }, &out);
    AppendFamily(
        kLast, queues,
        [](const view::QueueStatus& queue) -> std::optional<std::string> {
            if (!queue.lastReading) return std::nullopt;
            return std::to_string(static_cast<long long>(*queue.lastReading));
        },
        &out);
    return out;
}

namespace detail {

// The escapes are added in a single pass over the input, so a backslash put in front of a quote is
// not itself escaped again: a"b becomes a\"b, and a\b becomes a\\b.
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
