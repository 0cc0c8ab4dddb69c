// orvan-status's JSON object for scripts.
#include "orvan-status/StatusReport.h"

#include <string>

#include "orvan-status/ReportDetail.h"

namespace orvan::status {
namespace {

// The returned strings are what a script reads under "reason", so changing one changes the output
// format even though the code still compiles.
std::string_view OtherReasonKey(view::OtherQueue::Reason reason) {
    using Reason = view::OtherQueue::Reason;
    // There is no default label, so a compiler with switch warnings points out an enumerator that
    // has no case. kNoPpd leaves through the break and shares the final return with any value
    // outside the enumeration.
    switch (reason) {
        case Reason::kProductNotSupported:
            return "product not supported";
        case Reason::kNoProduct:
            return "no product";
        case Reason::kClass:
            return "class";
        case Reason::kBeyondLastSlot:
            return "beyond the last slot";
        case Reason::kNoPpd:
            break;
    }
    return "no ppd";
}

}  // namespace

// Builds the object by appending to one string that ends in a newline. Text from the reading goes
// through JsonString, which adds the quotes itself. Two keys are conditional: "other_queues" and
// "print_system_error" are left out when they do not apply, so a reader must not expect them.
std::string RenderJson(const view::StatusReading& reading, const view::Thresholds& thresholds) {
    using detail::JsonString;
    // Tests whether a value is present, not whether it is nonzero: a black level of 0 gives 0, and
    // only a missing one gives null.
    auto optional = [](const auto& value) {
        return value ? std::to_string(*value) : std::string("null");
    };
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    // RenderCheck calls the same function, so both outputs give the same verdict for the same
    // reading and thresholds.
    const view::ExitStatus status = view::ExitStatusFor(reading, thresholds);
    std::string out =
        "{\"schema_version\":" + std::to_string(kJsonSchemaVersion) +
        ",\"read_at\":" + std::to_string(static_cast<long long>(reading.readAt)) +
        ",\"verdict\":" + JsonString(view::ExitStatusWord(status)) +
        ",\"exit_status\":" + std::to_string(static_cast<int>(status)) +
        ",\"service_running\":" + boolean(reading.serviceRunning) +
        ",\"service_not_responding\":" + boolean(reading.serviceNotResponding) +
        ",\"stale\":" + boolean(reading.stale()) +
        ",\"refresh_interval\":" + std::to_string(reading.refreshInterval) +
        ",\"poll_interval\":" + std::to_string(reading.pollInterval) +
        ",\"stale_after_seconds\":" + std::to_string(reading.staleAfterSeconds) +
        ",\"print_system_read\":" + boolean(reading.cupsRead) +
        ",\"printers_from_service\":" + boolean(reading.queuesFromService) +
        ",\"service_print_system_error\":" +
        (reading.servicePrintSystemError.empty() ? std::string("null")
                                                 : JsonString(reading.servicePrintSystemError)) +
        ",\"store_present\":" + boolean(reading.storeExists) +
        ",\"low_percent\":" + std::to_string(thresholds.lowPercent) +
        ",\"critical_percent\":" + optional(thresholds.criticalPercent) + ",\"printers\":[";
    for (std::size_t i = 0; i < reading.queues.size(); ++i) {
        const view::QueueStatus& queue = reading.queues[i];
        if (i != 0) out += ',';
        // "family" is derived from the monitor status, so it is null whenever "monitor_status" is.
        // A stale queue keeps its last "black_percent" here, whereas PerfItem drops it, so a
        // reader has to look at "stale" too.
        out += "{\"queue\":" + JsonString(queue.queue) +
               ",\"display_name\":" + JsonString(queue.displayName) +
               ",\"model\":" + JsonString(queue.model) + ",\"slot\":" + optional(queue.slot) +
               ",\"connection\":" + JsonString(queue.connection) +
               ",\"default\":" + boolean(queue.isDefault) +
               ",\"state\":" + JsonString(view::StateKey(queue.state)) + ",\"family\":" +
               (queue.monitorStatus ? JsonString(view::FamilyOf(*queue.monitorStatus))
                                    : std::string("null")) +
               ",\"status_code\":" + optional(queue.statusCode) +
               ",\"monitor_status\":" + optional(queue.monitorStatus) +
               ",\"black_percent\":" + optional(queue.blackPercent) +
               ",\"low\":" + boolean(queue.IsLow(thresholds.lowPercent)) +
               ",\"polled\":" + boolean(queue.polled) + ",\"stale\":" + boolean(queue.stale) +
               ",\"last_reading\":" + optional(queue.lastReading) +
               ",\"age_seconds\":" + optional(queue.ageSeconds) + "}";
    }
    out += "]";
    // Unlike "printers", which stays as an empty array, this key is absent when there is nothing
    // to list.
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

namespace detail {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    // ForEachCharacter replaces each invalid byte with U+FFFD, so the result is valid UTF-8 and
    // `character` is never empty, which makes reading character[0] sound.
    ForEachCharacter(text, [&](std::string_view character) {
        const unsigned char first = static_cast<unsigned char>(character[0]);
        // Multibyte characters are copied whole; the last branch would append only their first
        // byte.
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

}  // namespace detail
}  // namespace orvan::status
