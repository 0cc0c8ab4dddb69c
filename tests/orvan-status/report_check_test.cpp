// --check: the monitoring-plugin line, its exit status and its performance data.
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

// The Monitoring Plugins guidelines' grammar for one performance-data item:
// 'label'=value[UOM];[warn];[crit];[min];[max], warn and crit in the range
// format ([@][start|~][:[end]]), value a number or "U".
bool FollowsPerfdataGrammar(const std::string& item) {
    // Digits are required before the point and, when there is a point, after it, so "60", "-5" and
    // "0.6" pass while ".5", "5." and "+5" do not.
    static const std::string kNumber = R"(-?[0-9]+(?:\.[0-9]+)?)";
    // Every part of a range is optional. "11:" is a start with an open end, which alerts on values
    // below 11, and "~" stands for no lower limit. Only one "@" can lead, so "@@1" is refused.
    static const std::string kRange = "@?(?:~|" + kNumber + ")?(?::(?:" + kNumber + ")?)?";
    // The optional groups are nested, so trailing fields may be left off but a later one needs the
    // semicolons of those before it, and a fifth semicolon never matches. The unit belongs to the
    // number branch, so "U" takes none. A quoted label may hold blanks and a doubled quote, but no
    // "=". The pattern is static because building a std::regex is costly and this runs once for
    // each item.
    static const std::regex kItem("^(?:'(?:[^'=]|'')+'|[^' =]+)=(?:U|" + kNumber +
                                  "(?:s|%|B|KB|MB|TB|c)?)(?:;(?:" + kRange + ")?(?:;(?:" + kRange +
                                  ")?(?:;(?:" + kNumber + ")?(?:;(?:" + kNumber + ")?)?)?)?)?$");
    // The whole item has to match, so left-over text such as the second "%" of "'a'=60%%" fails
    // it.
    return std::regex_match(item, kItem);
}

// Splits "TEXT | ITEM ITEM ..." into the text and the items (a label may hold
// blanks inside its quotes).
std::pair<std::string, std::vector<std::string>> SplitCheckLine(const std::string& line) {
    const std::size_t bar = line.find(" | ");
    // A line without the separator is all text and has no items, as when no queue was read.
    if (bar == std::string::npos) return {line, {}};
    std::vector<std::string> items;
    std::string item;
    // A doubled quote inside a label flips this twice and leaves it as it was, so blanks after it
    // are still taken as part of the label. The quotes stay in the item, because the grammar check
    // needs them.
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
    // No blank follows the last item, so it is added here. If nothing follows the bar, this gives
    // one empty item, which the grammar then refuses.
    items.push_back(item);
    return {line.substr(0, bar), items};
}

// One printer in each state, and the print system's and store's failures:
// the whole line, its exit status, and the grammar of every item.
TEST(OrvanStatusCheck, LineAndPerfdataForEveryState) {
    // With the low limit of 10 the warning range is "11:", so 10 % still alerts and 11 % does not.
    // The critical field is empty: toner alone is at worst a warning. 0 and 100 are the scale's
    // ends.
    const std::string perf60 = "'Office_black'=60%;11:;;0;100";
    const std::string perfU = "'Office_black'=U;11:;;0;100";
    // Gives whatever queue it is handed the name "Office", which is why the cases can pass an
    // empty name and share the two strings above.
    auto one = [](QueueStatus queue) {
        queue.queue = "Office";
        return Reading({queue});
    };
    QueueStatus unpolled;
    // The printer itself is ready with 60 % toner. Only the stopped service turns the result into
    // UNKNOWN, while the last known toner value is still reported.
    StatusReading stale = one(Polled("", 0, 0x08000001, 60));
    stale.serviceRunning = false;
    StatusReading noStore = one(unpolled);
    noStore.storeExists = false;
    noStore.storeError = ENOENT;
    // No queue is set here, so the expected line ends after the error text, with neither a bar nor
    // performance data.
    StatusReading noCups;
    noCups.cupsError =
        "cannot reach the print system at /run/cups/cups.sock: No such file or directory";
    // The text is ordered by severity, the performance data by the reading: Silent comes last here
    // and first in the text. Its CRITICAL also decides the exit status over the two toner
    // warnings.
    StatusReading mixed =
        Reading({Polled("Office", 0, 0x08000001, 60), Polled("Low", 0, 0x08000001, 8),
                 Polled("Dry", 0, 0x08000001, 0), Polled("Silent", 255, 0x09000003, std::nullopt)});
    // The quote, "=", "|" and the control byte each become "_" in the label, while the blank
    // stays. The two underscores before "black" are the replaced 0x01 and the suffix's own.
    StatusReading hostile = Reading({Polled("It's=a|b \x01", 0, 0x08000001, 60)});
    struct Case {
        const char* what;
        StatusReading reading;
        int exit;
        std::string line;
    };
    // The expected lines leave out the final newline, which the loop adds. Toner at 8 % reads
    // "low" and at 0 "empty", both with exit status 1.
    const Case cases[] = {
        {"ready", one(Polled("", 0, 0x08000001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"printing", one(Polled("", 7, 0x01A00001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"busy", one(Polled("", 197, 0x03000001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing | " + perf60},
        {"low", one(Polled("", 0, 0x08000001, 8)), 1,
         "ORVAN WARNING - toner low: Office 8 % | 'Office_black'=8%;11:;;0;100"},
        {"empty", one(Polled("", 0, 0x08000001, 0)), 1,
         "ORVAN WARNING - toner empty: Office | 'Office_black'=0%;11:;;0;100"},
        {"needs attention", one(Polled("", 1, 0x01A00010, 60)), 2,
         "ORVAN CRITICAL - Office needs attention (code 1) | " + perf60},
        {"not ready", one(Polled("", 97, 0x06000002, 60)), 2,
         "ORVAN CRITICAL - Office not ready (code 97) | " + perf60},
        {"unknown", one(Polled("", 205, 0x09000003, 60)), 2,
         "ORVAN CRITICAL - Office unknown (code 205) | " + perf60},
        {"not answering", one(Polled("", 255, 0x09000003, std::nullopt)), 2,
         "ORVAN CRITICAL - Office not answering | " + perfU},
        {"not polled yet", one(unpolled), 2, "ORVAN CRITICAL - Office not polled yet | " + perfU},
        {"stale", stale, 3,
         "ORVAN UNKNOWN - status service not running, the states are stale | " + perf60},
        {"no store", noStore, 3,
         "ORVAN UNKNOWN - no status store: the status service has not run | " + perfU},
        {"no print system", noCups, 3, "ORVAN UNKNOWN - " + noCups.cupsError},
        {"no queue", Reading({}), 0, "ORVAN OK - no supported ORVAN printer queue"},
        {"mixed", mixed, 2,
         "ORVAN CRITICAL - Silent not answering; toner empty: Dry; toner low: Low 8 % | " + perf60 +
             " 'Low_black'=8%;11:;;0;100 'Dry_black'=0%;11:;;0;100 'Silent_black'=U;11:;;0;100"},
        {"hostile name", hostile, 0,
         "ORVAN OK - 1 printer ready or printing | 'It_s_a_b __black'=60%;11:;;0;100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 10 must be the same here and in the ExitStatusFor call below. The line and
        // the exit status come from separate calls, and a monitoring system reads both, so they
        // have to agree.
        const std::string line = orvan::status::RenderCheck(c.reading, 10);
        EXPECT_EQ(line, c.line + "\n");
        EXPECT_EQ(orvan::view::ExitStatusFor(c.reading, 10), c.exit);
        // Indexed by the exit status, so the order is fixed by the plugin convention: 0 OK, 1
        // WARNING, 2 CRITICAL, 3 UNKNOWN. The rfind from position 0 tests for a prefix only.
        const char* const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
        EXPECT_EQ(line.rfind(std::string("ORVAN ") + words[c.exit] + " - ", 0), 0u);
        // The newline is cut off first, or it would end up in the last item and break its grammar.
        const auto [text, items] = SplitCheckLine(line.substr(0, line.size() - 1));
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        // One item per queue, including those whose toner is unknown: they report "U" and are not
        // dropped.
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
    // "Office 1" holds a blank, so its label can be read only if the quotes work. Silent stands
    // between two known values to show that parsing goes on after the item that is skipped.
    StatusReading reading =
        Reading({Polled("Office 1", 0, 0x08000001, 60),
                 Polled("Silent", 255, 0x09000003, std::nullopt), Polled("Low", 0, 0x08000001, 8)});
    const std::string line = orvan::status::RenderCheck(reading, 10);
    harness::RunOptions options;
    // Only the performance data goes to the parser: the 3 skips the separator's blank, bar and
    // blank.
    options.stdinText = line.substr(line.find(" | ") + 3);
    // The script prints one line per parsed item: label, value, unit, warning range, minimum and
    // maximum. A "-" in the fourth place would mean that the warning range was not understood.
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

}  // namespace
}  // namespace orvan_status_test
