// The textfile-collector metrics: label escaping, families, unknown values left out.

#include <unistd.h>

#include "orvan_version.h"
#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

TEST(OrvanStatusText, PrometheusLabelEscapesTheExpositionFormat) {
    // A byte that is not valid UTF-8 becomes U+FFFD, here the lone 0x80.
    const TextCase cases[] = {
        {"Office_1", "Office_1"},         {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""}, {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\there"},  // only the three characters are escaped
        {"bad\x80", "bad\xEF\xBF\xBD"},
    };
    ExpectEach(cases, detail::PrometheusLabel);
}

// The lines of `metrics` that start with `prefix`, in their order.
std::string LinesStartingWith(const std::string& metrics, const std::string& prefix) {
    std::string out;
    std::size_t start = 0;
    while (start < metrics.size()) {
        const std::size_t end = metrics.find('\n', start);
        // Leaves the line break out; it is added again for the lines that are kept.
        const std::string line = metrics.substr(start, end - start);
        // True only for a match at the very start, so comment lines, which begin with "#", are
        // never picked up by a metric name.
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
        // Steps over the line break. For a text that ends in one, start finally equals the size
        // and the loop stops.
        start = end + 1;
    }
    return out;
}

// Health gauges always, an info series for what may change, one 0/1 series
// per state, and a reading's values only while a slot holds them.
TEST(OrvanStatusOutput, MetricsFamilies) {
    // Together with the unpolled queue below, this covers a printer with a level, one that was
    // polled but has none, and one never polled.
    StatusReading reading = Reading(
        {Polled("Office", 0, 0x08000001, 60), Polled("Silent", 255, 0x09000003, std::nullopt)});
    reading.queues[0].lastReading = 1766060400;
    reading.queues[0].connection = "10.0.0.5";
    // Marks this queue alone, so its own stale series is 1 while the overall orvan_status_stale
    // stays 0.
    reading.queues[1].stale = true;
    QueueStatus unpolled;
    unpolled.queue = "New";
    unpolled.model = "ORVAN LX 211w";
    reading.queues.push_back(unpolled);
    reading.readAt = 1766060420;
    const std::string metrics = orvan::status::RenderPrometheus(reading, {});
    // Pins the full list and its order. No critical threshold is set, so no such gauge may appear.
    // The low threshold of 10 % is written as the ratio 0.1, and the last reading is Office's, the
    // only one with a time. The version comes from the package constant, so a new release does not
    // break the test.
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_status_"),
              "orvan_status_print_system_up 1\n"
              "orvan_status_service_print_system_up 1\n"
              "orvan_status_store_present 1\n"
              "orvan_status_service_running 1\n"
              "orvan_status_stale 0\n"
              "orvan_status_read_timestamp_seconds 1766060420\n"
              "orvan_status_last_reading_timestamp_seconds 1766060400\n"
              "orvan_status_supported_queues 3\n"
              "orvan_status_low_threshold_ratio 0.1\n"
              "orvan_status_build_info{version=\"" +
                  std::string(orvan::kPackageVersion) + "\"} 1\n");
    // Even the unpolled queue has its info series; the facts are in the labels and the value is a
    // constant 1.
    EXPECT_EQ(
        LinesStartingWith(metrics, "orvan_printer_info"),
        "orvan_printer_info{queue=\"Office\",model=\"ORVAN LX 210SU\",connection=\"10.0.0.5\","
        "display_name=\"\"} 1\n"
        "orvan_printer_info{queue=\"Silent\",model=\"ORVAN LX 210SU\",connection=\"\","
        "display_name=\"\"} 1\n"
        "orvan_printer_info{queue=\"New\",model=\"ORVAN LX 211w\",connection=\"\","
        "display_name=\"\"} 1\n");
    // Exactly one of the eight states is 1. The zeros are written too, so a state that ends drops
    // to 0 instead of vanishing. Blanks in the state names become underscores.
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_printer_state{queue=\"Silent\""),
              "orvan_printer_state{queue=\"Silent\",state=\"ready\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"printing\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"busy\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"needs_attention\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"not_ready\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"unknown\"} 0\n"
              "orvan_printer_state{queue=\"Silent\",state=\"not_answering\"} 1\n"
              "orvan_printer_state{queue=\"Silent\",state=\"not_polled_yet\"} 0\n");
    // New is missing here and in the stale series below: without a reading it is neither up nor
    // down.
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_printer_up"),
              "orvan_printer_up{queue=\"Office\"} 1\n"
              "orvan_printer_up{queue=\"Silent\"} 0\n");
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_printer_stale"),
              "orvan_printer_stale{queue=\"Office\"} 0\n"
              "orvan_printer_stale{queue=\"Silent\"} 1\n");
    // Silent has no level and so no series; a 0 would read as an empty cartridge.
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_printer_toner_black_ratio"),
              "orvan_printer_toner_black_ratio{queue=\"Office\"} 0.6\n");
    // Silent was polled but has no reading time set, so it is left out rather than given a time of
    // 0.
    EXPECT_EQ(LinesStartingWith(metrics, "orvan_printer_last_reading_timestamp_seconds"),
              "orvan_printer_last_reading_timestamp_seconds{queue=\"Office\"} 1766060400\n");
    // The level is labelled by queue alone. With the model as a label, a changed model would start
    // a new series and split the history.
    EXPECT_EQ(metrics.find("model=\"ORVAN LX 210SU\"} 0.6"), std::string::npos) << metrics;

    // Nothing to read: the health gauges are there all the same.
    StatusReading noCups;
    orvan::view::Thresholds critical;
    // Expected as the ratio 0.03, in a gauge that exists only when this threshold is set.
    critical.criticalPercent = 3;
    const std::string down = orvan::status::RenderPrometheus(noCups, critical);
    // The line breaks on both sides make each entry match a whole line, so a value such as 0
    // cannot match the start of a longer one.
    for (const char* line :
         {"\norvan_status_print_system_up 0\n", "\norvan_status_store_present 0\n",
          "\norvan_status_service_running 0\n", "\norvan_status_supported_queues 0\n",
          "\norvan_status_critical_threshold_ratio 0.03\n",
          "\norvan_status_last_reading_timestamp_seconds 0\n"})
        EXPECT_NE(down.find(line), std::string::npos) << line << down;
    // Searches the whole text, so not even a header for a printer family may be written when there
    // are no printers.
    EXPECT_EQ(down.find("orvan_printer_"), std::string::npos) << down;
}

// promtool, Prometheus's own checker, takes the file of each kind of
// reading without a complaint (lint included); skipped where it is not
// installed.
TEST(OrvanStatusOutput, PromtoolAcceptsTheMetrics) {
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
    // The quotes in the name put the label escaping before a real parser.
    StatusReading printers = Reading({Polled("Office \"1\"", 0, 0x08000001, 60),
                                      Polled("Silent", 255, 0x09000003, std::nullopt)});
    printers.queues[0].lastReading = 1766060400;
    StatusReading noCups;
    // Covers printers with and without a level, an unreadable print system, and a readable one
    // without queues.
    for (const StatusReading& reading : {printers, noCups, Reading({})}) {
        harness::RunOptions options;
        options.stdinText = orvan::status::RenderPrometheus(reading, {});
        const auto checked =
            harness::RunProcess({"/usr/bin/promtool", "check", "metrics"}, options);
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err << options.stdinText;
        // Output is refused even with exit status 0, so a mere remark fails the test as well.
        EXPECT_EQ(checked.out + checked.err, "") << options.stdinText;
    }
}

}  // namespace
}  // namespace orvan_status_test
