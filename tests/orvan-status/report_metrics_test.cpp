// The textfile-collector metrics: label escaping, families, unknown values left out.

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

// Unlike JsonString, PrometheusLabel adds no surrounding quotes. Backslash, double quote and
// newline get a backslash, a tab stays as it is, and a byte that is not valid UTF-8, such as a
// lone 0x80, becomes U+FFFD.
TEST(OrvanStatusText, PrometheusLabelEscapesTheExpositionFormat) {
    const TextCase cases[] = {
        {"Office_1", "Office_1"},         {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""}, {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\there"},  // only the three characters are escaped
        {"bad\x80", "bad\xEF\xBF\xBD"},
    };
    ExpectEach(cases, detail::PrometheusLabel);
}

// The three queues know less and less: Office has everything, Silent was polled but has no toner
// value, and New was never polled. So the toner metric has one sample, the two code metrics have
// two, and the up and state metrics have three.
TEST(OrvanStatusOutput, MetricsOmitUnknownValues) {
    // Silent has a record, so its codes are exported: 255, and 0x09000003 as 150994947. Its "up"
    // is still 0, because the printer did not answer.
    StatusReading reading = Reading(
        {Polled("Office", 0, 0x08000001, 60), Polled("Silent", 255, 0x09000003, std::nullopt)});
    QueueStatus unpolled;
    unpolled.queue = "New";
    unpolled.model = "ORVAN LX 211w";
    reading.queues.push_back(unpolled);
    reading.serviceRunning = true;
    // The toner is a ratio, so 60 % is written as 0.6. The whole text is compared, which also
    // fixes the order of the metrics and keeps the samples of each one together under its HELP and
    // TYPE lines, as the format requires. New has no family but keeps the label with an empty
    // value, so that the samples of this metric all carry the same label names.
    EXPECT_EQ(
        orvan::status::RenderPrometheus(reading),
        "# HELP orvan_status_service_running Whether the ORVAN status service is running (1) or "
        "not (0).\n"
        "# TYPE orvan_status_service_running gauge\n"
        "orvan_status_service_running 1\n"
        "# HELP orvan_status_stale Whether the printers' states are stale (1: the status service "
        "is not running) or current (0).\n"
        "# TYPE orvan_status_stale gauge\n"
        "orvan_status_stale 0\n"
        "# HELP orvan_printer_up Whether the printer's last poll read its status (1) or not (0).\n"
        "# TYPE orvan_printer_up gauge\n"
        "orvan_printer_up{queue=\"Office\",model=\"ORVAN LX 210SU\"} 1\n"
        "orvan_printer_up{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 0\n"
        "orvan_printer_up{queue=\"New\",model=\"ORVAN LX 211w\"} 0\n"
        "# HELP orvan_printer_toner_black_ratio Black toner left, 0 to 1, as last polled.\n"
        "# TYPE orvan_printer_toner_black_ratio gauge\n"
        "orvan_printer_toner_black_ratio{queue=\"Office\",model=\"ORVAN LX 210SU\"} 0.6\n"
        "# HELP orvan_printer_status_code Status code byte of the printer's last polled record.\n"
        "# TYPE orvan_printer_status_code gauge\n"
        "orvan_printer_status_code{queue=\"Office\",model=\"ORVAN LX 210SU\"} 0\n"
        "orvan_printer_status_code{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 255\n"
        "# HELP orvan_printer_monitor_status Monitor status code of the printer's last polled "
        "record.\n"
        "# TYPE orvan_printer_monitor_status gauge\n"
        "orvan_printer_monitor_status{queue=\"Office\",model=\"ORVAN LX 210SU\"} 134217729\n"
        "orvan_printer_monitor_status{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 150994947\n"
        "# HELP orvan_printer_state 1 for the printer's state in words and its monitor-status "
        "family.\n"
        "# TYPE orvan_printer_state gauge\n"
        "orvan_printer_state{queue=\"Office\",model=\"ORVAN LX "
        "210SU\",state=\"ready\",family=\"0x08\"} 1\n"
        "orvan_printer_state{queue=\"Silent\",model=\"ORVAN LX 210SU\",state=\"not "
        "answering\",family=\"0x09\"} 1\n"
        "orvan_printer_state{queue=\"New\",model=\"ORVAN LX 211w\",state=\"not polled "
        "yet\",family=\"\"} 1\n");
    // Only this flag changes. The queues' own stale marks are left alone, so the stale metric
    // follows from the stopped service.
    reading.serviceRunning = false;
    const std::string stale = orvan::status::RenderPrometheus(reading);
    // The newlines on both sides tie the match to a whole sample line, so the HELP and TYPE lines,
    // which hold the same name, cannot satisfy it.
    EXPECT_NE(stale.find("\norvan_status_service_running 0\n"), std::string::npos) << stale;
    EXPECT_NE(stale.find("\norvan_status_stale 1\n"), std::string::npos) << stale;
}

}  // namespace
}  // namespace orvan_status_test
