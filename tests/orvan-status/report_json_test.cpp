// The JSON object: every byte escaped, keys and values of each field.

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

TEST(OrvanStatusText, JsonStringEscapesEveryByte) {
    const TextCase cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000a\\u0009\\u001f\\u007f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8",
         "\"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                            // not a lead byte
        {"\xC3", "\"\xEF\xBF\xBD\""},                                  // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut before its end
    };
    ExpectEach(cases, detail::JsonString);
}

// The whole object for a reading of each kind: keys in their stable order,
// null for what is not known, texts escaped, the print system's error only
// when it could not be read.
TEST(OrvanStatusJson, EveryFieldOfEachReading) {
    // The second queue needs attention, which makes the whole verdict CRITICAL, and the quotes in
    // its name have to come out escaped.
    StatusReading printers =
        Reading({Polled("Office", 0, 0x08000001, 60), Polled("Low \"1\"", 1, 0x01A00010, 8)});
    printers.readAt = 1766060420;
    printers.pollInterval = 30;
    printers.staleAfterSeconds = 90;
    printers.queues[0].displayName = "Office\tfloor 2";
    printers.queues[0].connection = "socket";
    printers.queues[0].isDefault = true;
    printers.queues[0].slot = 3;
    printers.queues[0].lastReading = 1766060400;
    // Set by hand to match readAt minus lastReading, 1766060420 - 1766060400; the renderer is only
    // expected to print it.
    printers.queues[0].ageSeconds = 20;
    // Slot 0 is a real slot and must print as 0, while the queue without a slot prints null. This
    // queue's reading time and age stay unset and print null as well.
    printers.queues[1].slot = 0;
    // With no reading, the family, codes and level are all null, but "low" is still false: an
    // unknown level does not count as low.
    QueueStatus unpolled;
    unpolled.queue = "New";
    unpolled.model = "ORVAN LX 211w";
    printers.queues.push_back(unpolled);
    // The error alone leads to UNKNOWN and exit status 3. It also adds the "print_system_error"
    // key at the end, which the other two objects do not have.
    StatusReading unreachable;
    unreachable.cupsError = "Unauthorized\x01";
    // With no queue to judge, neither the stopped service nor the missing store spoils the
    // verdict: it stays OK with exit status 0.
    StatusReading noStore = Reading({});
    noStore.serviceRunning = false;
    noStore.storeExists = false;
    // Both limits are echoed in the object; without a critical one, "critical_percent" is null.
    orvan::view::Thresholds low25;
    low25.lowPercent = 25;
    low25.criticalPercent = 5;
    const struct {
        const char* what;
        StatusReading reading;
        orvan::view::Thresholds thresholds;
        std::string json;
    } cases[] = {
        {"printers",
         printers,
         {},
         R"({"schema_version":2,"read_at":1766060420,"verdict":"CRITICAL","exit_status":2,)"
         R"("service_running":true,"service_not_responding":false,"stale":false,)"
         R"("refresh_interval":30,"poll_interval":30,"stale_after_seconds":90,)"
         R"("print_system_read":true,"printers_from_service":false,"service_print_system_error":null,"store_present":true,"low_percent":10,"critical_percent":null,)"
         R"("printers":[)"
         R"({"queue":"Office","display_name":"Office\u0009floor 2","model":"ORVAN LX 210SU","slot":3,)"
         R"("connection":"socket","default":true,"state":"ready","family":"0x0800","status_code":0,)"
         R"("monitor_status":134217729,"black_percent":60,"low":false,"polled":true,"stale":false,)"
         R"("last_reading":1766060400,"age_seconds":20},)"
         R"({"queue":"Low \"1\"","display_name":"","model":"ORVAN LX 210SU","slot":0,"connection":"",)"
         R"("default":false,"state":"needs attention","family":"0x01A0","status_code":1,)"
         R"("monitor_status":27262992,"black_percent":8,"low":true,"polled":true,"stale":false,)"
         R"("last_reading":null,"age_seconds":null},)"
         R"({"queue":"New","display_name":"","model":"ORVAN LX 211w","slot":null,"connection":"",)"
         R"("default":false,"state":"not polled yet","family":null,"status_code":null,)"
         R"("monitor_status":null,"black_percent":null,"low":false,"polled":false,"stale":false,)"
         R"("last_reading":null,"age_seconds":null}]})"
         "\n"},
        {"print system unreadable",
         unreachable,
         {},
         R"({"schema_version":2,"read_at":0,"verdict":"UNKNOWN","exit_status":3,)"
         R"("service_running":false,"service_not_responding":false,"stale":false,)"
         R"("refresh_interval":0,"poll_interval":0,"stale_after_seconds":0,)"
         R"("print_system_read":false,"printers_from_service":false,"service_print_system_error":null,"store_present":false,"low_percent":10,"critical_percent":null,)"
         R"("printers":[],"print_system_error":"Unauthorized\u0001"})"
         "\n"},
        {"no store, no queue", noStore, low25,
         R"({"schema_version":2,"read_at":0,"verdict":"OK","exit_status":0,)"
         R"("service_running":false,"service_not_responding":false,"stale":false,)"
         R"("refresh_interval":30,"poll_interval":0,"stale_after_seconds":0,)"
         R"("print_system_read":true,"printers_from_service":false,"service_print_system_error":null,"store_present":false,"low_percent":25,"critical_percent":5,)"
         R"("printers":[]})"
         "\n"},
    };
    // Compares the full text, so a reordered key or a changed blank fails as surely as a wrong
    // value.
    for (const auto& c : cases)
        EXPECT_EQ(orvan::status::RenderJson(c.reading, c.thresholds), c.json) << c.what;
}

}  // namespace
}  // namespace orvan_status_test
