// The table for people: styles, the service line, stale states, other queues.

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

// The table is plain text off a terminal, bars and colour on one; a no-break
// space between number and "%"; ASCII only when the codeset is not UTF-8;
// one word per condition ("empty" at 0).
TEST(OrvanStatusOutput, TableStyles) {
    // Five queues, one for each kind of row: a plain level, a low one, an empty one, a queue
    // without a level, and one with code 1 that still has a level.
    StatusReading reading =
        Reading({Polled("Office", 0, 0x08000001, 60), Polled("Low", 0, 0x08000001, 8),
                 Polled("Empty", 0, 0x08000001, 0), Polled("Silent", 255, 0x09000003, std::nullopt),
                 Polled("Jam", 1, 0x01A00010, 50)});
    const std::string plain = orvan::status::RenderTable(reading, Style(false));
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    // These two bytes begin both the full and the shaded block used in the bar, so one search
    // rules out both.
    EXPECT_EQ(plain.find("\xE2\x96"), std::string::npos) << plain;  // no block characters
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "Status service: running, refresh every 30 s");
    // The newline in the search text matters: it proves that no word follows a level of 60, while
    // 8 and 0 get theirs.
    EXPECT_NE(plain.find("60\xC2\xA0%\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("8\xC2\xA0% low\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("0\xC2\xA0% empty\n"), std::string::npos) << plain;
    // An empty queue must not be called low as well. The pattern would also match a "low" after
    // the 60 or the 50.
    EXPECT_EQ(plain.find("0\xC2\xA0% low"), std::string::npos) << plain;
    // The padding comes from the widest state in the table: "needs attention (code 1)" takes 24
    // columns plus a gap of 2, so "not answering" (13) is followed by 13 spaces. A missing level
    // is shown as an en dash.
    EXPECT_NE(plain.find("not answering             \xE2\x80\x93\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("needs attention (code 1)  50"), std::string::npos) << plain;
    const std::string terminal = orvan::status::RenderTable(reading, Style(true));
    // The bar has ten cells, so 60 gives six full and four shaded ones, followed by the same text
    // as in the plain table.
    EXPECT_NE(
        terminal.find("\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"
                      "\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91 60\xC2\xA0%"),
        std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("\x1b[31m"), std::string::npos) << terminal;

    // Not UTF-8 (LANG=C): nothing above 0x7F but what CUPS named.
    for (const bool terminalStyle : {false, true}) {
        const std::string ascii = orvan::status::RenderTable(reading, Style(terminalStyle, false));
        // The cast is needed where char is signed: a byte such as 0xE2 would be negative there and
        // pass as less than 0x80.
        for (char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << ascii;
        EXPECT_NE(ascii.find("8 % low"), std::string::npos) << ascii;
        EXPECT_NE(ascii.find("not answering             -\n"), std::string::npos) << ascii;
        // Only the terminal style draws a bar. In ASCII it keeps its ten cells, with "#" for full
        // and "." for the rest.
        if (terminalStyle) {
            EXPECT_NE(ascii.find("######.... 60 %"), std::string::npos) << ascii;
        }
    }
}

// The header says whether the states are current, the interval only when
// it is one, and every polled state of a stopped service is marked stale.
TEST(OrvanStatusOutput, HeaderAndStaleStates) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60)});
    // Only the name is set, so this queue keeps the default of not having been polled, which the
    // checks below depend on.
    QueueStatus unpolled;
    unpolled.queue = "New";
    reading.queues.push_back(unpolled);
    const auto header = [](const StatusReading& r, orvan::status::TableStyle style = Style(false)) {
        const std::string table = orvan::status::RenderTable(r, style);
        return table.substr(0, table.find('\n'));
    };
    // Zero and negative values are not intervals, so the header must say something else rather
    // than "refresh every 0 s".
    for (const int interval : {0, -5}) {
        reading.refreshInterval = interval;
        EXPECT_EQ(header(reading), "Status service: running, listing the queues again");
    }
    reading.refreshInterval = 30;
    reading.serviceRunning = false;
    // A queue that was never polled has no old state to mark, so its stale flag stays false. The
    // table and JSON checks below rely on this difference.
    for (QueueStatus& queue : reading.queues) queue.stale = queue.polled;
    EXPECT_EQ(header(reading), "Status service: not running; the states below are stale");
    orvan::status::TableStyle since = Style(false);
    // Time zero counts as a known time here and is printed as a date, unlike a heartbeat of 0
    // further down.
    since.staleSince = std::time_t{0};
    // The header shows local time, so the zone is fixed to make the expected text the same on
    // every machine. The setting stays for the process, and the 01:41:00 below needs it too.
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(header(reading, since),
              "Status service: not running since 1970-01-01 00:00:00; the states below are stale");
    const std::string table = orvan::status::RenderTable(reading, Style(false));
    // "not polled yet" makes the column 14 wide: "ready (stale)" is 13, so one space of padding
    // and the gap of two give three.
    EXPECT_NE(table.find("ready (stale)   60"), std::string::npos) << table;
    EXPECT_NE(table.find("not polled yet "), std::string::npos) << table;
    EXPECT_EQ(table.find("not polled yet (stale)"), std::string::npos) << table;
    const std::string json = orvan::status::RenderJson(reading, {});
    EXPECT_NE(
        json.find(",\"service_running\":false,\"service_not_responding\":false,\"stale\":true,"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"polled\":true,\"stale\":true,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"polled\":false,\"stale\":false,"), std::string::npos) << json;

    // The lock held but the run state old: not responding, since the last
    // time it was written.
    reading.serviceNotResponding = true;
    // 6060 seconds after the epoch is 01:41:00 in UTC. serviceRunning is still false, so this also
    // shows that "not responding" wins over "not running".
    reading.serviceHeartbeat = 3600 + 41 * 60;
    EXPECT_EQ(header(reading),
              "Status service: not responding since 01:41:00; the states below are stale");
    // A heartbeat of 0 means that no time is known, so the "since" part is left out.
    reading.serviceHeartbeat = 0;
    EXPECT_EQ(header(reading), "Status service: not responding; the states below are stale");
}

// The age of each reading, in the unit that keeps it short; the column only
// when some age is known.
TEST(OrvanStatusOutput, AgeColumn) {
    // The values sit on both sides of each change of unit. A unit is used from two whole ones on,
    // so "1 min" does not occur, and fractions are dropped: 7199 s is 119 min, 172799 s is 47 h.
    const struct {
        std::optional<std::time_t> age;
        const char* text;
    } cases[] = {
        {std::nullopt, "\xE2\x80\x93"},
        {0, "0 s"},
        {119, "119 s"},
        {120, "2 min"},
        {7199, "119 min"},
        {7200, "2 h"},
        {172799, "47 h"},
        {172800, "2 d"},
    };
    for (const auto& c : cases) {
        QueueStatus queue = Polled("Office", 0, 0x08000001, 60);
        queue.ageSeconds = c.age;
        EXPECT_EQ(orvan::status::AgeText(queue, true), c.text);
    }
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60)});
    std::string table = orvan::status::RenderTable(reading, Style(false));
    EXPECT_EQ(table.find("AGE"), std::string::npos) << table;
    reading.queues[0].ageSeconds = 12;
    table = orvan::status::RenderTable(reading, Style(false));
    EXPECT_NE(table.find("STATE  BLACK  AGE\n"), std::string::npos) << table;
    // The no-break space is two bytes but one column. The level is therefore 4 columns wide under
    // the 5 of BLACK, and one space of padding plus the gap gives three.
    EXPECT_NE(table.find("ready  60\xC2\xA0%   12 s\n"), std::string::npos) << table;
}

// On a terminal the rows fit its width: long names shortened with an
// ellipsis, then MODEL, CONNECTION and AGE left out in that order; QUEUE,
// STATE and BLACK stay. Off a terminal (no width) nothing changes.
TEST(OrvanStatusOutput, TableFitsTheTerminalWidth) {
    const std::string longName(48, 'Q');
    StatusReading reading = Reading({Polled(longName.c_str(), 0, 0x08000001, 60),
                                     Polled("Office", 255, 0x09000003, std::nullopt)});
    reading.queues[0].connection = "printer-on-the-second-floor.example.org";
    reading.queues[0].ageSeconds = 5;
    reading.queues[1].connection = "usb";
    // Measures the widest line in columns, not bytes, since an ellipsis takes three bytes. It
    // relies on every line, the last one too, ending in a newline.
    const auto widest = [](const std::string& table) {
        std::size_t most = 0, start = 0;
        while (start < table.size()) {
            const std::size_t end = table.find('\n', start);
            most = std::max(most, detail::DisplayWidth(table.substr(start, end - start)));
            start = end + 1;
        }
        return most;
    };
    // The column headings are the second line, after the service line.
    const auto heading = [](const std::string& table) {
        const std::size_t start = table.find('\n') + 1;
        return table.substr(start, table.find('\n', start) - start);
    };
    const std::string piped = orvan::status::RenderTable(reading, Style(false));
    EXPECT_NE(piped.find(longName + "  ORVAN LX 210SU"), std::string::npos) << piped;
    // Unshortened, the row takes 132 columns (48, 14, 39, 13, 5 and 3, with five gaps of 2). With
    // the name and connection cut to 24 each it takes 93, without MODEL 77, without CONNECTION 51,
    // without AGE 46. At 40 the queue name shrinks further, to 17, which gives 39.
    const struct {
        int columns;
        const char* heading;
    } cases[] = {
        {200,
         "QUEUE                                             MODEL           CONNECTION"
         "                               STATE          BLACK  AGE"},
        {100,
         "QUEUE                     MODEL           CONNECTION                STATE"
         "          BLACK  AGE"},
        {80, "QUEUE                     CONNECTION                STATE          BLACK  AGE"},
        {60, "QUEUE                     STATE          BLACK  AGE"},
        {50, "QUEUE                     STATE          BLACK"},
        {40, "QUEUE              STATE          BLACK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        orvan::status::TableStyle style = Style(false);
        style.columns = c.columns;
        const std::string table = orvan::status::RenderTable(reading, style);
        EXPECT_EQ(heading(table), c.heading) << table;
        // The service line is left out of the measurement because it is not fitted: it has 43
        // columns, more than the narrowest case. The comparison is strict, so a row leaves at
        // least one column free.
        EXPECT_LT(widest(table.substr(table.find('\n') + 1)), static_cast<std::size_t>(c.columns))
            << table;
        // Fifteen letters before the ellipsis match both widths of the name: 23 letters at a width
        // of 24, and 16 at a width of 17.
        if (c.columns < 200) {
            EXPECT_NE(table.find(std::string(15, 'Q') + "\xE2\x80\xA6"), std::string::npos)
                << table;
        }
    }
    // An ASCII terminal shortens with three dots.
    orvan::status::TableStyle ascii = Style(false, false);
    ascii.columns = 80;
    const std::string table = orvan::status::RenderTable(reading, ascii);
    // The name column is 24 wide here too, but the dots take three of it, which leaves 21 letters
    // instead of 23.
    EXPECT_NE(table.find(std::string(21, 'Q') + "..."), std::string::npos) << table;
}

// With --all on a terminal, the reasons are wrapped under themselves and
// long names shortened, so that no line is wider than the terminal.
TEST(OrvanStatusOutput, OtherQueuesFitTheTerminalWidth) {
    using Reason = orvan::view::OtherQueue::Reason;
    StatusReading reading = Reading({});
    const std::string longName(40, 'L');
    reading.others = {{longName, "(Other Laser 5)", Reason::kProductNotSupported},
                      {"Raw", std::nullopt, Reason::kNoPpd}};
    orvan::status::TableStyle style = Style(false);
    style.columns = 80;
    const std::string table = orvan::status::RenderTable(reading, style);
    std::size_t start = 0;
    int lines = 0;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        const std::string line = table.substr(start, end - start);
        EXPECT_LT(detail::DisplayWidth(line), 80u) << line;
        start = end + 1;
        ++lines;
    }
    // Without wrapping there would be four lines: two of introduction and one for each queue.
    EXPECT_GT(lines, 4) << table;  // the long reason took more than one line
    EXPECT_NE(table.find(std::string(23, 'L') + "\xE2\x80\xA6  PPD Product is"), std::string::npos)
        << table;
    // Continued lines start under the reason: an indent of 2, a name column of 24 and a gap of 2
    // make 28 spaces.
    EXPECT_NE(table.find("\n" + std::string(28, ' ') + "(ORVAN"), std::string::npos) << table;
    // Piped: one line per queue, as before.
    const std::string piped = orvan::status::RenderTable(reading, Style(false));
    EXPECT_NE(piped.find("  " + longName +
                         "  PPD Product is \"(Other Laser 5)\"; supported: "
                         "(ORVAN LX 210SU), (ORVAN LX 210SUw), (ORVAN LX 210),"),
              std::string::npos)
        << piped;
}

// The mark counts towards the limit, so "Office1" in 6 columns keeps five letters with an ellipsis
// but three with dots. A text that fits exactly is left alone. The limit is in characters, not
// bytes, so a two-byte letter is never split.
TEST(OrvanStatusText, EllipsizedKeepsWholeCharacters) {
    EXPECT_EQ(detail::Ellipsized("Office", 6, true), "Office");
    EXPECT_EQ(detail::Ellipsized("Office1", 6, true), "Offic\xE2\x80\xA6");
    EXPECT_EQ(detail::Ellipsized("Office1", 6, false), "Off...");
    EXPECT_EQ(detail::Ellipsized("B\xC3\xBC\xC3\xBC\xC3\xBCro", 4, true),
              "B\xC3\xBC\xC3\xBC\xE2\x80\xA6");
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
    // The whole output is compared, which also fixes the order of the rows and shows that no
    // service line appears when no queue counts. Reasons line up after the longest name,
    // "NoProduct".
    EXPECT_EQ(orvan::status::RenderTable(reading, Style(false)),
              "No supported ORVAN printer queue.\n"
              "Other queues of the print system (not counted):\n"
              "  Laser      PPD Product is \"(Other Laser 5)\"; supported: " +
                  supported +
                  "\n"
                  "  NoProduct  its PPD has no Product; supported: " +
                  supported +
                  "\n"
                  "  Raw        no PPD could be read for it\n"
                  "  All        a class of printers, not a printer\n"
                  "  Q255       supported, but the status store has room for 255 queues only\n");
    // JSON gives short fixed reasons instead of the sentences, and null for an absent product. The
    // closing brackets in the search text require this list to come last.
    const std::string json = orvan::status::RenderJson(reading, {});
    EXPECT_NE(
        json.find(
            ",\"other_queues\":[{\"queue\":\"Laser\",\"product\":\"(Other Laser 5)\","
            "\"reason\":\"product not supported\"},{\"queue\":\"NoProduct\",\"product\":null,"
            "\"reason\":\"no product\"},{\"queue\":\"Raw\",\"product\":null,\"reason\":\"no ppd\"},"
            "{\"queue\":\"All\",\"product\":null,\"reason\":\"class\"},{\"queue\":\"Q255\","
            "\"product\":\"(ORVAN LX 210)\",\"reason\":\"beyond the last slot\"}]}\n"),
        std::string::npos)
        << json;
}

}  // namespace
}  // namespace orvan_status_test
