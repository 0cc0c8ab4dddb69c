// orvan-status and the status view without servers: text escaping for each
// output, the state and exit-status rules, the metrics text, the atomic file
// write, and the service-lock probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "service/view/QueueStatus.h"
#include "orvan-status/StatusReport.h"
#include "tests/harness/harness.h"

namespace {

using orvan::status::ExitStatusFor;
using orvan::view::QueueState;
using orvan::view::QueueStatus;
using orvan::view::StatusReading;
namespace detail = orvan::status::detail;

struct TextCase {
    std::string input;
    std::string expected;
};

template <std::size_t N, typename Fn>
void ExpectEach(const TextCase (&cases)[N], Fn convert) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(convert(c.input), c.expected);
    }
}

TEST(OrvanStatusText, JsonStringEscapesEveryByte) {
    const TextCase cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000a\\u0009\\u001f\\u007f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8", "\"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                     // not a lead byte
        {"\xC3", "\"\xEF\xBF\xBD\""},                           // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // cut before its end
    };
    ExpectEach(cases, detail::JsonString);
}

TEST(OrvanStatusText, PrometheusLabelEscapesTheExpositionFormat) {
    const TextCase cases[] = {
        {"Office_1", "Office_1"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\there"},  // only the three characters are escaped
        {"bad\x80", "bad\xEF\xBF\xBD"},
    };
    ExpectEach(cases, detail::PrometheusLabel);
}

TEST(OrvanStatusText, PrintableShowsControlCharactersAsQuestionMarks) {
    const TextCase cases[] = {
        {"Queue", "Queue"},
        {"\x1b[2Jwipe", "?[2Jwipe"},
        {"C1\xC2\x9B" "31m", "C1?31m"},
        {"del\x7f", "del?"},
        {"B\xC3\xBCro", "B\xC3\xBCro"},
        {"\xFE", "\xEF\xBF\xBD"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(detail::Printable(c.input), c.expected);
        EXPECT_EQ(detail::DisplayWidth(detail::Printable(c.input)),
                  detail::DisplayWidth(c.expected));
    }
    EXPECT_EQ(detail::DisplayWidth("B\xC3\xBCro"), 4u);
    EXPECT_EQ(detail::DisplayWidth("\x1b[31m60 %\x1b[0m"), 4u);  // colours take no columns
}

TEST(OrvanStatusView, ModelAndConnection) {
    EXPECT_EQ(orvan::view::ModelFromProduct("(ORVAN LX 210SU)"), "ORVAN LX 210SU");
    EXPECT_EQ(orvan::view::ModelFromProduct("ORVAN LX 210"), "ORVAN LX 210");
    EXPECT_EQ(orvan::view::ModelFromProduct("()"), "");
    EXPECT_EQ(orvan::view::ModelFromProduct("("), "(");
    const TextCase uris[] = {
        {"usb://ORVAN/LX%20210SU?serial=1", "usb"},
        {"USB://ORVAN/LX", "usb"},
        {"orvan:/usb://ORVAN/LX", "usb"},
        {"socket://192.0.2.7:9100", "192.0.2.7"},
        {"orvan:/socket://192.0.2.7:9100", "192.0.2.7"},
        {"ipp://[fd00::7]:631/ipp/print", "fd00::7"},
        {"dnssd://ORVAN%20LX%20210SUw._pdl-datastream._tcp.local./?uuid=1",
         "ORVAN LX 210SUw._pdl-datastream._tcp.local."},
        {"file:///dev/null", ""},
        {"", ""},
        {"orvan:/", ""},
    };
    ExpectEach(uris, orvan::view::ConnectionFromUri);
}

// Every row of the store's code table (status code byte -> monitor status,
// as shmquery maps it) gives its family, state and words.
struct StateCase {
    int statusCode;
    std::int32_t monitorStatus;
    QueueState state;
    const char* family;
    const char* words;
};
const StateCase kStateCases[] = {
    {0, 0x08000001, QueueState::kReady, "0x08", "ready"},
    {1, 0x01A00010, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 1)"},
    {2, 0x01A0000D, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 2)"},
    {3, 0x01A0000E, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 3)"},
    {4, 0x01A0000C, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 4)"},
    {7, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {96, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {108, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {97, 0x06000002, QueueState::kNotReady, "0x06", "not ready (code 97)"},
    {127, 0x03000001, QueueState::kBusy, "0x03", "busy (code 127)"},
    {197, 0x03000001, QueueState::kBusy, "0x03", "busy (code 197)"},
    {129, 0x05000001, QueueState::kNotReady, "0x05", "not ready (code 129)"},
    {130, 0x01A0000F, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 130)"},
    {131, 0x01A00006, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 131)"},
    {188, 0x01000001, QueueState::kNotReady, "0x01", "not ready (code 188)"},
    {192, 0x01000001, QueueState::kNotReady, "0x01", "not ready (code 192)"},
    {193, 0x02000001, QueueState::kNotReady, "0x02", "not ready (code 193)"},
    {194, 0x01A00005, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 194)"},
    {195, 0x04000001, QueueState::kNotReady, "0x04", "not ready (code 195)"},
    {207, 0x01A00004, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 207)"},
    {205, 0x02000001, QueueState::kNotReady, "0x02", "not ready (code 205)"},  // condition bits set
    {205, 0x09000003, QueueState::kUnknownState, "0x09", "unknown (code 205)"},
    {255, 0x09000003, QueueState::kNoStatus, "0x09", "not answering"},
};

TEST(OrvanStatusView, StateComesFromTheRecord) {
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.statusCode);
        EXPECT_EQ(orvan::view::StateFor(c.statusCode, c.monitorStatus), c.state);
        EXPECT_EQ(orvan::view::FamilyOf(c.monitorStatus), c.family);
        QueueStatus queue;
        queue.statusCode = c.statusCode;
        queue.state = c.state;
        EXPECT_EQ(orvan::status::StateText(queue), c.words);
    }
    EXPECT_EQ(orvan::status::StateText(QueueStatus{}), "not polled yet");
}

TEST(OrvanStatusView, UnreachableSaysWhereAndWhy) {
    EXPECT_EQ(orvan::view::UnreachableText("/run/cups/cups.sock", ENOENT),
              "cannot reach the print system at /run/cups/cups.sock: No such file or directory");
    EXPECT_EQ(orvan::view::UnreachableText("localhost:631", ECONNREFUSED),
              "cannot reach the print system at localhost:631: Connection refused");
}

QueueStatus Polled(const char* name, int statusCode, std::int32_t monitor, std::optional<int> black) {
    QueueStatus queue;
    queue.queue = name;
    queue.model = "ORVAN LX 210SU";
    queue.polled = true;
    queue.statusCode = statusCode;
    queue.monitorStatus = monitor;
    queue.state = orvan::view::StateFor(statusCode, monitor);
    queue.blackPercent = black;
    return queue;
}

StatusReading Reading(std::vector<QueueStatus> queues) {
    StatusReading reading;
    reading.cupsRead = true;
    reading.storeExists = true;
    reading.serviceRunning = true;
    reading.refreshInterval = 30;
    reading.queues = std::move(queues);
    return reading;
}

TEST(OrvanStatusExit, WorstPrinterDecides) {
    const QueueStatus ready = Polled("Ready", 0, 0x08000001, 60);
    const QueueStatus printing = Polled("Printing", 7, 0x01A00001, 40);
    const QueueStatus low = Polled("Low", 0, 0x08000001, 8);
    const QueueStatus atThreshold = Polled("AtTen", 0, 0x08000001, 10);
    const QueueStatus silent = Polled("Silent", 255, 0x09000003, std::nullopt);
    const QueueStatus jam = Polled("Jam", 1, 0x01A00010, 70);
    QueueStatus unpolled;
    unpolled.queue = "New";
    struct Case {
        const char* what;
        StatusReading reading;
        int lowPercent;
        int expected;
    };
    StatusReading noCups;
    StatusReading noStore = Reading({ready});
    noStore.storeExists = false;
    StatusReading noQueueNoStore = Reading({});
    noQueueNoStore.storeExists = false;
    StatusReading stale = Reading({ready, printing});
    stale.serviceRunning = false;
    StatusReading staleNoQueue = Reading({});
    staleNoQueue.serviceRunning = false;
    const QueueStatus busy = Polled("Busy", 197, 0x03000001, 50);
    const QueueStatus empty = Polled("Empty", 0, 0x08000001, 0);
    const QueueStatus notReady = Polled("Warming", 97, 0x06000002, 50);
    const QueueStatus unknown = Polled("Odd", 205, 0x09000003, 50);
    const Case cases[] = {
        {"all fine", Reading({ready, printing}), 10, 0},
        {"one low", Reading({ready, low}), 10, 1},
        {"at the threshold is low", Reading({atThreshold}), 10, 1},
        {"threshold lowered", Reading({ready, low}), 5, 0},
        {"threshold raised", Reading({ready, printing}), 60, 1},
        {"no status beats low", Reading({low, silent}), 10, 2},
        {"needs attention", Reading({jam}), 10, 2},
        {"not ready", Reading({notReady}), 10, 2},
        {"unknown code", Reading({unknown}), 10, 2},
        {"busy works", Reading({ready, busy}), 10, 0},
        {"empty is low", Reading({empty}), 10, 1},
        {"empty with a threshold of 0", Reading({empty}), 0, 1},
        {"stale: the service is not running", stale, 10, 3},
        {"stale beats not answering", [&] { auto r = Reading({silent}); r.serviceRunning = false; return r; }(), 10, 3},
        {"nothing to be stale", staleNoQueue, 10, 0},
        {"not polled yet", Reading({ready, unpolled}), 10, 2},
        {"no queue", Reading({}), 10, 0},
        {"no queue, no store", noQueueNoStore, 10, 0},
        {"no print system", noCups, 10, 3},
        {"no store", noStore, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExitStatusFor(c.reading, c.lowPercent), c.expected);
    }
}

TEST(OrvanStatusOutput, MetricsOmitUnknownValues) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60),
                                     Polled("Silent", 255, 0x09000003, std::nullopt)});
    QueueStatus unpolled;
    unpolled.queue = "New";
    unpolled.model = "ORVAN LX 211w";
    reading.queues.push_back(unpolled);
    reading.serviceRunning = true;
    EXPECT_EQ(orvan::status::RenderPrometheus(reading),
              "# HELP orvan_status_service_running Whether the ORVAN status service is running (1) or not (0).\n"
              "# TYPE orvan_status_service_running gauge\n"
              "orvan_status_service_running 1\n"
              "# HELP orvan_status_stale Whether the printers' states are stale (1: the status service is not running) or current (0).\n"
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
              "# HELP orvan_printer_monitor_status Monitor status code of the printer's last polled record.\n"
              "# TYPE orvan_printer_monitor_status gauge\n"
              "orvan_printer_monitor_status{queue=\"Office\",model=\"ORVAN LX 210SU\"} 134217729\n"
              "orvan_printer_monitor_status{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 150994947\n"
              "# HELP orvan_printer_state 1 for the printer's state in words and its monitor-status family.\n"
              "# TYPE orvan_printer_state gauge\n"
              "orvan_printer_state{queue=\"Office\",model=\"ORVAN LX 210SU\",state=\"ready\",family=\"0x08\"} 1\n"
              "orvan_printer_state{queue=\"Silent\",model=\"ORVAN LX 210SU\",state=\"not answering\",family=\"0x09\"} 1\n"
              "orvan_printer_state{queue=\"New\",model=\"ORVAN LX 211w\",state=\"not polled yet\",family=\"\"} 1\n");
    reading.serviceRunning = false;
    const std::string stale = orvan::status::RenderPrometheus(reading);
    EXPECT_NE(stale.find("\norvan_status_service_running 0\n"), std::string::npos) << stale;
    EXPECT_NE(stale.find("\norvan_status_stale 1\n"), std::string::npos) << stale;
}

orvan::status::TableStyle Style(bool terminal, bool utf8 = true) {
    orvan::status::TableStyle style;
    style.terminal = terminal;
    style.utf8 = utf8;
    return style;
}

// The table is plain text off a terminal, bars and colour on one; a no-break
// space between number and "%"; ASCII only when the codeset is not UTF-8;
// one word per condition ("empty" at 0).
TEST(OrvanStatusOutput, TableStyles) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60),
                                     Polled("Low", 0, 0x08000001, 8),
                                     Polled("Empty", 0, 0x08000001, 0),
                                     Polled("Silent", 255, 0x09000003, std::nullopt),
                                     Polled("Jam", 1, 0x01A00010, 50)});
    const std::string plain = orvan::status::RenderTable(reading, Style(false));
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\xE2\x96"), std::string::npos) << plain;  // no block characters
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "Status service: running, refresh every 30 s");
    EXPECT_NE(plain.find("60\xC2\xA0%\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("8\xC2\xA0% low\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("0\xC2\xA0% empty\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("0\xC2\xA0% low"), std::string::npos) << plain;
    EXPECT_NE(plain.find("not answering             \xE2\x80\x93\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("needs attention (code 1)  50"), std::string::npos) << plain;
    const std::string terminal = orvan::status::RenderTable(reading, Style(true));
    EXPECT_NE(terminal.find("\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"
                            "\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91 60\xC2\xA0%"),
              std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("\x1b[31m"), std::string::npos) << terminal;

    // Not UTF-8 (LANG=C): nothing above 0x7F but what CUPS named.
    for (const bool terminalStyle : {false, true}) {
        const std::string ascii = orvan::status::RenderTable(reading, Style(terminalStyle, false));
        for (unsigned char c : ascii) EXPECT_LT(c, 0x80) << ascii;
        EXPECT_NE(ascii.find("8 % low"), std::string::npos) << ascii;
        EXPECT_NE(ascii.find("not answering             -\n"), std::string::npos) << ascii;
        if (terminalStyle) {
            EXPECT_NE(ascii.find("######.... 60 %"), std::string::npos) << ascii;
        }
    }
}

// The header says whether the states are current, the interval only when
// it is one, and every polled state of a stopped service is marked stale.
TEST(OrvanStatusOutput, HeaderAndStaleStates) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60)});
    QueueStatus unpolled;
    unpolled.queue = "New";
    reading.queues.push_back(unpolled);
    const auto header = [](const StatusReading& r, orvan::status::TableStyle style = Style(false)) {
        const std::string table = orvan::status::RenderTable(r, style);
        return table.substr(0, table.find('\n'));
    };
    for (const int interval : {0, -5}) {
        reading.refreshInterval = interval;
        EXPECT_EQ(header(reading), "Status service: running, listing the queues again");
    }
    reading.refreshInterval = 30;
    reading.serviceRunning = false;
    for (QueueStatus& queue : reading.queues) queue.stale = queue.polled;
    EXPECT_EQ(header(reading), "Status service: not running; the states below are stale");
    orvan::status::TableStyle since = Style(false);
    since.staleSince = std::time_t{0};
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(header(reading, since),
              "Status service: not running since 1970-01-01 00:00:00; the states below are stale");
    const std::string table = orvan::status::RenderTable(reading, Style(false));
    EXPECT_NE(table.find("ready (stale)   60"), std::string::npos) << table;
    EXPECT_NE(table.find("not polled yet "), std::string::npos) << table;
    EXPECT_EQ(table.find("not polled yet (stale)"), std::string::npos) << table;
    const std::string json = orvan::status::RenderJson(reading, 10);
    EXPECT_EQ(json.rfind("{\"service_running\":false,\"stale\":true,", 0), 0u) << json;
    EXPECT_NE(json.find("\"polled\":true,\"stale\":true}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"polled\":false,\"stale\":false}"), std::string::npos) << json;
}

// Queues that do not count, each with its reason.
TEST(OrvanStatusOutput, OtherQueuesAndWhy) {
    using Reason = orvan::view::OtherQueue::Reason;
    StatusReading reading = Reading({});
    reading.others = {{"Laser", "(Other Laser 5)", Reason::kProductNotSupported},
                      {"NoProduct", std::nullopt, Reason::kNoProduct},
                      {"Raw", std::nullopt, Reason::kNoPpd},
                      {"All", std::nullopt, Reason::kClass},
                      {"Q255", "(ORVAN LX 210)", Reason::kBeyondLastSlot}};
    const std::string supported =
        "(ORVAN LX 210SU), (ORVAN LX 210SUw), (ORVAN LX 210), (ORVAN LX 210w), "
        "(ORVAN LX 211SUw), (ORVAN LX 211w)";
    EXPECT_EQ(orvan::status::RenderTable(reading, Style(false)),
              "No supported ORVAN printer queue.\n"
              "Other queues of the print system (not counted):\n"
              "  Laser      PPD Product is \"(Other Laser 5)\"; supported: " + supported + "\n"
              "  NoProduct  its PPD has no Product; supported: " + supported + "\n"
              "  Raw        no PPD could be read for it\n"
              "  All        a class of printers, not a printer\n"
              "  Q255       supported, but the status store has room for 255 queues only\n");
    const std::string json = orvan::status::RenderJson(reading, 10);
    EXPECT_NE(json.find(",\"other_queues\":[{\"queue\":\"Laser\",\"product\":\"(Other Laser 5)\","
                        "\"reason\":\"product not supported\"},{\"queue\":\"NoProduct\",\"product\":null,"
                        "\"reason\":\"no product\"},{\"queue\":\"Raw\",\"product\":null,\"reason\":\"no ppd\"},"
                        "{\"queue\":\"All\",\"product\":null,\"reason\":\"class\"},{\"queue\":\"Q255\","
                        "\"product\":\"(ORVAN LX 210)\",\"reason\":\"beyond the last slot\"}]}\n"),
              std::string::npos)
        << json;
}

// The Monitoring Plugins guidelines' grammar for one performance-data item:
// 'label'=value[UOM];[warn];[crit];[min];[max], warn and crit in the range
// format ([@][start|~][:[end]]), value a number or "U".
bool FollowsPerfdataGrammar(const std::string& item) {
    static const std::string kNumber = R"(-?[0-9]+(?:\.[0-9]+)?)";
    static const std::string kRange = "@?(?:~|" + kNumber + ")?(?::(?:" + kNumber + ")?)?";
    static const std::regex kItem("^(?:'(?:[^'=]|'')+'|[^' =]+)=(?:U|" + kNumber +
                                  "(?:s|%|B|KB|MB|TB|c)?)(?:;(?:" + kRange + ")?(?:;(?:" + kRange +
                                  ")?(?:;(?:" + kNumber + ")?(?:;(?:" + kNumber + ")?)?)?)?)?$");
    return std::regex_match(item, kItem);
}

// Splits "TEXT | ITEM ITEM ..." into the text and the items (a label may hold
// blanks inside its quotes).
std::pair<std::string, std::vector<std::string>> SplitCheckLine(const std::string& line) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string::npos) return {line, {}};
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : line.substr(bar + 3)) {
        if (c == '\'') quoted = !quoted;
        if (c == ' ' && !quoted) {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(item);
    return {line.substr(0, bar), items};
}

// One printer in each state, and the print system's and store's failures:
// the whole line, its exit status, and the grammar of every item.
TEST(OrvanStatusCheck, LineAndPerfdataForEveryState) {
    const std::string perf60 = "'Office_black'=60%;11:;;0;100";
    const std::string perfU = "'Office_black'=U;11:;;0;100";
    auto one = [](QueueStatus queue) {
        queue.queue = "Office";
        return Reading({queue});
    };
    QueueStatus unpolled;
    StatusReading stale = one(Polled("", 0, 0x08000001, 60));
    stale.serviceRunning = false;
    StatusReading noStore = one(unpolled);
    noStore.storeExists = false;
    noStore.storeError = ENOENT;
    StatusReading noCups;
    noCups.cupsError = "cannot reach the print system at /run/cups/cups.sock: No such file or directory";
    StatusReading mixed = Reading({Polled("Office", 0, 0x08000001, 60), Polled("Low", 0, 0x08000001, 8),
                                   Polled("Dry", 0, 0x08000001, 0), Polled("Silent", 255, 0x09000003, std::nullopt)});
    StatusReading hostile = Reading({Polled("It's=a|b \x01", 0, 0x08000001, 60)});
    struct Case {
        const char* what;
        StatusReading reading;
        int exit;
        std::string line;
    };
    const Case cases[] = {
        {"ready", one(Polled("", 0, 0x08000001, 60)), 0, "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"printing", one(Polled("", 7, 0x01A00001, 60)), 0, "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"busy", one(Polled("", 197, 0x03000001, 60)), 0, "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"low", one(Polled("", 0, 0x08000001, 8)), 1, "ORVAN WARNING - toner low: Office 8 % | 'Office_black'=8%;11:;;0;100"},
        {"empty", one(Polled("", 0, 0x08000001, 0)), 1, "ORVAN WARNING - toner empty: Office | 'Office_black'=0%;11:;;0;100"},
        {"needs attention", one(Polled("", 1, 0x01A00010, 60)), 2, "ORVAN CRITICAL - Office needs attention (code 1) | " + perf60},
        {"not ready", one(Polled("", 97, 0x06000002, 60)), 2, "ORVAN CRITICAL - Office not ready (code 97) | " + perf60},
        {"unknown", one(Polled("", 205, 0x09000003, 60)), 2, "ORVAN CRITICAL - Office unknown (code 205) | " + perf60},
        {"not answering", one(Polled("", 255, 0x09000003, std::nullopt)), 2, "ORVAN CRITICAL - Office not answering | " + perfU},
        {"not polled yet", one(unpolled), 2, "ORVAN CRITICAL - Office not polled yet | " + perfU},
        {"stale", stale, 3, "ORVAN UNKNOWN - status service not running, the states are stale | " + perf60},
        {"no store", noStore, 3, "ORVAN UNKNOWN - no status store: the status service has not run | " + perfU},
        {"no print system", noCups, 3, "ORVAN UNKNOWN - " + noCups.cupsError},
        {"no queue", Reading({}), 0, "ORVAN OK - no supported ORVAN printer queue"},
        {"mixed", mixed, 2, "ORVAN CRITICAL - Silent not answering; toner empty: Dry; toner low: Low 8 % | " + perf60 +
                               " 'Low_black'=8%;11:;;0;100 'Dry_black'=0%;11:;;0;100 'Silent_black'=U;11:;;0;100"},
        {"hostile name", hostile, 0, "ORVAN OK - 1 printer ready or printing | 'It_s_a_b __black'=60%;11:;;0;100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = orvan::status::RenderCheck(c.reading, 10);
        EXPECT_EQ(line, c.line + "\n");
        EXPECT_EQ(ExitStatusFor(c.reading, 10), c.exit);
        const char* const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
        EXPECT_EQ(line.rfind(std::string("ORVAN ") + words[c.exit] + " - ", 0), 0u);
        const auto [text, items] = SplitCheckLine(line.substr(0, line.size() - 1));
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        EXPECT_EQ(items.size(), c.reading.queues.size());
        for (const std::string& item : items) EXPECT_TRUE(FollowsPerfdataGrammar(item)) << item;
    }
    // The grammar check itself refuses what the guidelines forbid.
    for (const char* bad : {"'a'=60%%", "a b=1", "'a'=60;;;;;", "'a'=x", "'a=b'=1", "'a'=1;@@1"})
        EXPECT_FALSE(FollowsPerfdataGrammar(bad)) << bad;
}

// A real consumer: the Monitoring::Plugin Perl module's performance-data
// parser (Debian's libmonitoring-plugin-perl), on the line of a mixed
// reading; skipped where the module is not installed.
TEST(OrvanStatusCheck, MonitoringPluginModuleParsesThePerfdata) {
    if (access("/usr/share/perl5/Monitoring/Plugin/Performance.pm", R_OK) != 0)
        GTEST_SKIP() << "libmonitoring-plugin-perl is not installed";
    StatusReading reading = Reading({Polled("Office 1", 0, 0x08000001, 60),
                                     Polled("Silent", 255, 0x09000003, std::nullopt),
                                     Polled("Low", 0, 0x08000001, 8)});
    const std::string line = orvan::status::RenderCheck(reading, 10);
    harness::RunOptions options;
    options.stdinText = line.substr(line.find(" | ") + 3);
    const auto parsed = harness::RunProcess(
        {"/usr/bin/perl", "-MMonitoring::Plugin::Performance", "-e",
         "local $/; my $text = <STDIN>; chomp $text;"
         "my @p = Monitoring::Plugin::Performance->parse_perfstring($text);"
         "for (@p) { printf \"%s|%s|%s|%s|%s|%s\\n\", $_->label, $_->value, $_->uom,"
         " $_->threshold->warning->is_set ? $_->threshold->warning : '-',"
         " defined $_->min ? $_->min : '', defined $_->max ? $_->max : '' }"},
        options);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    // Its parser takes no "U" (the guidelines' unknown value) and skips that
    // item; it reads every other one whole.
    EXPECT_EQ(parsed.out,
              "Office 1_black|60|%|11:|0|100\n"
              "Low_black|8|%|11:|0|100\n");
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OrvanStatusFiles : public testing::Test {
protected:
    harness::TempDir dir_;
};

TEST_F(OrvanStatusFiles, AtomicWriteReplacesWithMode0644) {
    const std::string path = dir_.path() + "/orvan.prom";
    const mode_t oldMask = umask(077);
    std::string error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "first\n", &error)) << error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "second\n", &error)) << error;
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"orvan.prom"});  // no temporary left
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 7u);
    std::fclose(file);
    EXPECT_STREQ(text, "second\n");
}

TEST_F(OrvanStatusFiles, AtomicWriteFailuresSayWhy) {
    std::string error;
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/missing/x.prom", "x", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A folder in the way of the rename: the temporary file is removed.
    ASSERT_EQ(mkdir((dir_.path() + "/taken").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/taken/sub").c_str(), 0755), 0);
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/taken", "x", &error));
    EXPECT_NE(error.find(dir_.path() + "/taken"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// A child holds the lock the way the service does; a pipe tells it when to go.
TEST_F(OrvanStatusFiles, LockProbeSeesOnlyAnotherProcessesLock) {
    const std::string lock = dir_.Write("QzMonwick.lock", "");
    EXPECT_FALSE(orvan::view::IsLockHeld(dir_.path() + "/absent"));
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // a file left by a dead service

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int fd = open(lock.c_str(), O_WRONLY);
        struct flock hold {};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        hold.l_len = 1;
        const char ok = fd != -1 && fcntl(fd, F_SETLK, &hold) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char wait;
        (void)!read(release[0], &wait, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));
    const std::string link = dir_.path() + "/link.lock";
    ASSERT_EQ(symlink(lock.c_str(), link.c_str()), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(link));  // a planted link is not followed
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));   // probing took and dropped nothing
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // the lock died with its holder
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    const std::string fifo = dir_.path() + "/fifo.lock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(fifo));  // returns at once, no reader wait
}

// The cache of PPD products: kept across runs, valid only for the same
// configuration time and a PPD file not newer than the fetch; garbage and
// folders of another user are ignored.
TEST_F(OrvanStatusFiles, ProductCacheKeepsOnlyWhatStillHolds) {
    using orvan::view::CachedProduct;
    using orvan::view::ProductCache;
    const std::string path = dir_.path() + "/cache/orvan-status/ppd-products";
    {
        ProductCache cache(path);
        EXPECT_FALSE(cache.Valid("Office", 1000, ""));
        cache.Put("Office", CachedProduct{1000, 2000, true, "(ORVAN LX 210SU)"});
        cache.Put("Raw", CachedProduct{1001, 2000, false, std::nullopt});
        cache.Put("Bare", CachedProduct{1002, 2000, true, std::nullopt});
        cache.Put("Unknown", CachedProduct{0, 2000, true, "(ORVAN LX 210)"});  // no time: not kept
        cache.Save();
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    {
        std::ofstream(path, std::ios::app) << "garbage\n1 2 3 4\n5 6 0 1 NoPpdButProduct (X)\n"
                                           << std::string(5000, 'y') << "\n";
    }
    ProductCache cache(path);
    const auto office = cache.Valid("Office", 1000, "");
    ASSERT_TRUE(office);
    EXPECT_EQ(office->product, "(ORVAN LX 210SU)");
    EXPECT_TRUE(office->havePpd);
    const auto raw = cache.Valid("Raw", 1001, "");
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->havePpd);
    const auto bare = cache.Valid("Bare", 1002, "");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->havePpd);
    EXPECT_FALSE(bare->product);
    EXPECT_FALSE(cache.Valid("Office", 1001, ""));  // configuration changed
    EXPECT_FALSE(cache.Valid("Office", 0, ""));     // time not known
    EXPECT_FALSE(cache.Valid("Unknown", 0, ""));
    EXPECT_FALSE(cache.Valid("NoPpdButProduct", 5, ""));
    const std::string ppd = dir_.Write("Office.ppd", "*PPD-Adobe: \"4.3\"\n");
    EXPECT_FALSE(cache.Valid("Office", 1000, ppd));  // the file is newer than the fetch
    timespec times[2] = {{1500, 0}, {1500, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ppd.c_str(), times, 0), 0);
    EXPECT_TRUE(cache.Valid("Office", 1000, ppd));

    // A folder of another user is neither read nor written.
    const std::string foreign = dir_.path() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((foreign + "/orvan-status").c_str(), 0777), 0);
    ASSERT_EQ(chown((foreign + "/orvan-status").c_str(), 65534, 65534), 0);
    const std::string planted = foreign + "/orvan-status/ppd-products";
    {
        std::ofstream(planted) << "orvan-status ppd-products 1\n1000 2000 1 1 Office (ORVAN LX 210)\n";
    }
    ProductCache refused(planted);
    EXPECT_FALSE(refused.Valid("Office", 1000, ""));
    refused.Put("Office", CachedProduct{1000, 2000, true, "(ORVAN LX 210SU)"});
    refused.Save();
    EXPECT_EQ(ReadAll(planted), "orvan-status ppd-products 1\n1000 2000 1 1 Office (ORVAN LX 210)\n");
}

}  // namespace
