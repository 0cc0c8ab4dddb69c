// --check: the monitoring-plugin line, its exit status and its performance data.
#include <unistd.h>

#include <regex>
#include <set>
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
    // Digits are needed on both sides of the point and there is no exponent: "60" and "-1.5"
    // match, ".5" and "1e3" do not.
    static const std::string kNumber = R"(-?[0-9]+(?:\.[0-9]+)?)";
    // Each part of a range is optional, so "11:" passes as a start with an open end. At most one
    // "@" is taken, which is why "@@1" is refused.
    static const std::string kRange = "@?(?:~|" + kNumber + ")?(?::(?:" + kNumber + ")?)?";
    // The optional groups are nested, so a field can follow only if the semicolon before it is
    // there, and a fifth semicolon has nowhere to go. The unit belongs to the number alone; "U"
    // takes none. In "'Office_black'=60%;11:;;0;100" the value is 60%, warn is 11:, crit is empty,
    // min is 0 and max is 100.
    static const std::regex kItem("^(?:'(?:[^'=]|'')+'|[^' =]+)=(?:U|" + kNumber +
                                  "(?:s|%|B|KB|MB|TB|c)?)(?:;(?:" + kRange + ")?(?:;(?:" + kRange +
                                  ")?(?:;(?:" + kNumber + ")?(?:;(?:" + kNumber + ")?)?)?)?)?$");
    // The whole string has to match, so text left over after a valid item fails it: in "60%%" the
    // second "%" is too much.
    return std::regex_match(item, kItem);
}

// Splits "TEXT | ITEM ITEM ..." into the text and the items (a label may hold
// blanks inside its quotes).
std::pair<std::string, std::vector<std::string>> SplitCheckLine(const std::string& line) {
    // The first separator decides, so everything after it counts as performance data.
    const std::size_t bar = line.find(" | ");
    // Without a bar the item list is empty, and a caller's loop over the items then checks
    // nothing.
    if (bar == std::string::npos) return {line, {}};
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : line.substr(bar + 3)) {
        // A quote doubled inside a label flips this twice and leaves the state as it was, so
        // blanks after it still belong to the label.
        if (c == '\'') quoted = !quoted;
        if (c == ' ' && !quoted) {
            // Two blanks in a row push an empty item, which the grammar then refuses, so stray
            // blanks do not go unnoticed.
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // No blank follows the last item, so it is still pending when the loop ends.
    items.push_back(item);
    return {line.substr(0, bar), items};
}

// One printer in each state, and the print system's and store's failures:
// the whole output, its exit status, and the grammar of every item.
TEST(OrvanStatusCheck, OutputAndPerfdataForEveryState) {
    // "11:" alerts below 11, which for whole percents is the low threshold of 10 or less. The
    // critical field stays empty because no critical threshold is set.
    const std::string perf60 = " | 'Office_black'=60%;11:;;0;100";
    // Overwrites the queue name, which is why the calls below can pass "" to Polled. The queue is
    // taken by value, so the caller's object keeps its own name.
    auto one = [](QueueStatus queue) {
        queue.queue = "Office";
        return Reading({queue});
    };
    // Left at its defaults on purpose: a queue without any reading has to come out as "not polled
    // yet".
    QueueStatus unpolled;
    // With the service stopped, one line about the service replaces the printer's own text, and
    // the stored level of 60 is not given as performance data.
    StatusReading stale = one(Polled("", 0, 0x08000001, 60));
    stale.serviceRunning = false;
    stale.queues[0].stale = true;
    // Copied after the stale fields are set, so it differs from that case only in what follows.
    // The expected "60 s" is readAt minus serviceHeartbeat, 1000 - 940.
    StatusReading hung = stale;
    hung.serviceNotResponding = true;
    hung.readAt = 1000;
    hung.serviceHeartbeat = 940;
    // Here only the queue is stale, not the service, so the message names the printer and its age.
    // The old level is again kept out of the performance data.
    StatusReading oldReading = one(Polled("", 0, 0x08000001, 60));
    oldReading.queues[0].stale = true;
    oldReading.queues[0].ageSeconds = 400;
    // Staleness turns a ready printer into UNKNOWN, but it must not soften a silent one: this case
    // still expects exit status 2.
    StatusReading oldSilent = one(Polled("", 255, 0x09000003, std::nullopt));
    oldSilent.queues[0].stale = true;
    // The queue is stale too, but its age of 300 s must not show up: the service's error explains
    // it and is reported once instead of per printer.
    StatusReading serviceWithoutCups = one(Polled("", 0, 0x08000001, 60));
    serviceWithoutCups.servicePrintSystemError =
        "cannot reach the print system at /run/cups/cups.sock";
    serviceWithoutCups.queues[0].stale = true;
    serviceWithoutCups.queues[0].ageSeconds = 300;
    // A queue is present here, so the missing store leaves its state undetermined and the result
    // is UNKNOWN.
    StatusReading noStore = one(unpolled);
    noStore.storeExists = false;
    noStore.storeError = ENOENT;
    // Built without the Reading helper, so nothing but the error is set; its text is expected in
    // the output word for word.
    StatusReading noCups;
    noCups.cupsError =
        "cannot reach the print system at /run/cups/cups.sock: No such file or directory";
    // The worst state sets the verdict. Office is fine and appears only in the performance data;
    // Silent has no level and appears only in the texts.
    StatusReading mixed =
        Reading({Polled("Office", 0, 0x08000001, 60), Polled("Low", 0, 0x08000001, 8),
                 Polled("Dry", 0, 0x08000001, 0), Polled("Silent", 255, 0x09000003, std::nullopt)});
    // Quote, equals sign, bar and control byte each become "_" and two hex digits, as in "_27" for
    // the quote. The blank stays, since the label is quoted.
    StatusReading hostile = Reading({Polled("It's=a|b \x01", 0, 0x08000001, 60)});
    struct Case {
        const char* what;
        StatusReading reading;
        // Also the index into the status words below, so it has to stay within 0 to 3.
        int exit;
        std::string output;
    };
    // The first line holds the summary and the performance data. Each printer in trouble then gets
    // a line of its own, so the healthy cases end after the first line.
    const Case cases[] = {
        {"ready", one(Polled("", 0, 0x08000001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing" + perf60 + "\n"},
        {"printing", one(Polled("", 7, 0x01A00001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing" + perf60 + "\n"},
        {"busy", one(Polled("", 197, 0x03000001, 60)), 0,
         "ORVAN OK - 1 printer ready or printing" + perf60 + "\n"},
        {"low", one(Polled("", 0, 0x08000001, 8)), 1,
         "ORVAN WARNING - Office toner low 8 % | 'Office_black'=8%;11:;;0;100\n"
         "Office: toner low 8 %\n"},
        {"empty", one(Polled("", 0, 0x08000001, 0)), 1,
         "ORVAN WARNING - Office toner empty 0 % | 'Office_black'=0%;11:;;0;100\n"
         "Office: toner empty 0 %\n"},
        {"needs attention", one(Polled("", 1, 0x01A00010, 60)), 2,
         "ORVAN CRITICAL - Office needs attention (code 1)" + perf60 +
             "\nOffice: needs attention (code 1)\n"},
        {"not ready", one(Polled("", 97, 0x06000002, 60)), 2,
         "ORVAN CRITICAL - Office not ready (code 97)" + perf60 +
             "\nOffice: not ready (code 97)\n"},
        {"unknown", one(Polled("", 205, 0x09000003, 60)), 2,
         "ORVAN CRITICAL - Office unknown (code 205)" + perf60 + "\nOffice: unknown (code 205)\n"},
        {"not answering", one(Polled("", 255, 0x09000003, std::nullopt)), 2,
         "ORVAN CRITICAL - Office not answering\nOffice: not answering\n"},
        {"not polled yet", one(unpolled), 2,
         "ORVAN CRITICAL - Office not polled yet\nOffice: not polled yet\n"},
        {"one stale reading", oldReading, 3,
         "ORVAN UNKNOWN - Office stale, last reading 400 s ago\n"
         "Office: stale, last reading 400 s ago\n"},
        {"a stale silence stays critical", oldSilent, 2,
         "ORVAN CRITICAL - Office not answering\nOffice: not answering\n"},
        {"service stopped", stale, 3,
         "ORVAN UNKNOWN - status service not running, the states are stale\n"},
        {"service hung", hung, 3,
         "ORVAN UNKNOWN - status service not responding for 60 s, the states are stale\n"},
        {"the service cannot ask CUPS: said once", serviceWithoutCups, 3,
         "ORVAN UNKNOWN - status service cannot ask the print system (cannot reach the print "
         "system at /run/cups/cups.sock), the states are not updated\n"},
        {"no store", noStore, 3,
         "ORVAN UNKNOWN - no status store: the status service has not run\n"},
        {"no print system", noCups, 3, "ORVAN UNKNOWN - " + noCups.cupsError + "\n"},
        {"no queue", Reading({}), 0, "ORVAN OK - no supported ORVAN printer queue\n"},
        {"mixed", mixed, 2,
         "ORVAN CRITICAL - Low toner low 8 %, Dry toner empty 0 %, Silent not answering" + perf60 +
             " 'Low_black'=8%;11:;;0;100 'Dry_black'=0%;11:;;0;100\n"
             "Low: toner low 8 %\nDry: toner empty 0 %\nSilent: not answering\n"},
        {"hostile name", hostile, 0,
         "ORVAN OK - 1 printer ready or printing | 'It_27s_3Da_7Cb _01_black'=60%;11:;;0;100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = orvan::status::RenderCheck(c.reading, {});
        EXPECT_EQ(output, c.output);
        // The 10 has to agree with the default low threshold that RenderCheck gets through {}, or
        // text and exit status would be judged by different limits.
        EXPECT_EQ(orvan::view::ExitStatusFor(c.reading, 10), c.exit);
        // Ordered by exit status: 0 is OK, 3 is UNKNOWN.
        const char* const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that ties the printed word to the exit status.
        EXPECT_EQ(output.rfind(std::string("ORVAN ") + words[c.exit] + " - ", 0), 0u);
        const auto [text, items] = SplitCheckLine(output.substr(0, output.find('\n')));
        // A bar in the text would make a consumer start reading performance data too early.
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        for (const std::string& item : items) {
            EXPECT_TRUE(FollowsPerfdataGrammar(item)) << item;
            // The grammar allows "U", so this needs its own check: a printer without a level gets
            // no item at all.
            EXPECT_EQ(item.find("=U"), std::string::npos) << item;
        }
    }
    // The grammar check itself refuses what the guidelines forbid.
    for (const char* bad : {"'a'=60%%", "a b=1", "'a'=60;;;;;", "'a'=x", "'a=b'=1", "'a'=1;@@1"})
        EXPECT_FALSE(FollowsPerfdataGrammar(bad)) << bad;
}

// What an administrator can shape: a critical threshold, a silent printer
// as a warning only.
TEST(OrvanStatusCheck, ThresholdsShapeTheVerdict) {
    // 4 % is under both the default low threshold of 10 and the critical threshold of 5, so only
    // the thresholds passed in decide the verdict.
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 4)});
    StatusReading silent = Reading({Polled("Office", 255, 0x09000003, std::nullopt)});
    orvan::view::Thresholds critical5;
    // Shows up in the item as "6:", an alert below 6, by the same step that turns the low
    // threshold of 10 into "11:".
    critical5.criticalPercent = 5;
    orvan::view::Thresholds silenceWarns;
    silenceWarns.notAnsweringIsWarning = true;
    const struct {
        const char* what;
        // A reference, so the readings above must outlive the table.
        const StatusReading& reading;
        orvan::view::Thresholds thresholds;
        std::string first;
    } cases[] = {
        {"low without a critical threshold",
         reading,
         {},
         "ORVAN WARNING - Office toner low 4 % | 'Office_black'=4%;11:;;0;100"},
        {"at the critical threshold", reading, critical5,
         "ORVAN CRITICAL - Office toner critical 4 % | 'Office_black'=4%;11:;6:;0;100"},
        {"not answering as a warning", silent, silenceWarns,
         "ORVAN WARNING - Office not answering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = orvan::status::RenderCheck(c.reading, c.thresholds);
        EXPECT_EQ(output.substr(0, output.find('\n')), c.first);
    }
}

// Every two queue names give two labels, including names made of the
// characters a label cannot hold and of what they are written as.
TEST(OrvanStatusCheck, LabelsOfDifferentNamesDiffer) {
    // An underscore is kept unless two hex digits follow, when it becomes "_5F". So "A=1|x" gives
    // "A_3D1_7Cx", while a queue really called "A_3D1_7Cx" gives "A_5F3D1_5F7Cx". Valid UTF-8
    // passes unchanged; a stray byte such as 0xFF is written in hex.
    const TextCase cases[] = {
        {"Office", "'Office_black'"},           {"A_Full", "'A_Full_black'"},
        {"A=1|x", "'A_3D1_7Cx_black'"},         {"A_1_x", "'A_1_x_black'"},
        {"A_3D1_7Cx", "'A_5F3D1_5F7Cx_black'"}, {"It's", "'It_27s_black'"},
        {"B\xC3\xBCro", "'B\xC3\xBCro_black'"}, {"bad\xFF", "'bad_FF_black'"},
        {"tab\there", "'tab_09here_black'"},
    };
    ExpectEach(cases, orvan::status::CheckLabel);
    std::set<std::string> labels;
    for (const TextCase& c : cases) labels.insert(orvan::status::CheckLabel(c.input));
    // The set drops duplicates, so its size equals the number of cases only if no two labels are
    // the same.
    EXPECT_EQ(labels.size(), std::size(cases));
}

// 255 queues with long names, every one in trouble: the output stays within
// its bound, says how much it left out, and cuts no item.
TEST(OrvanStatusCheck, OutputIsBounded) {
    std::vector<QueueStatus> queues;
    for (int i = 0; i < 255; ++i) {
        const std::string name = "Office_printer_on_the_second_floor_" + std::to_string(i);
        // Even numbers get 5 %, which is low, and odd ones 60 %. That makes 128 printers to report
        // in the texts, while all 255 have a level. At about 60 bytes an item, the performance
        // data alone would take some 15 kB.
        queues.push_back(Polled(name.c_str(), 0, 0x08000001, i % 2 == 0 ? 5 : 60));
    }
    const std::string output = orvan::status::RenderCheck(Reading(queues), {});
    EXPECT_LE(output.size(), orvan::status::kMaxCheckBytes);
    EXPECT_EQ(output.back(), '\n');
    // This phrase sits directly before the bar, so it shows that the summary on the first line was
    // shortened; the next two checks look for the other notices.
    EXPECT_NE(output.find(" more | "), std::string::npos) << output;
    EXPECT_NE(output.find(" more not shown)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("more printers left out)\n"), std::string::npos) << output;
    const auto [text, items] = SplitCheckLine(output.substr(0, output.find('\n')));
    EXPECT_LE(text.size(), 600u);
    // Without this the loop below would pass on an empty list. An item cut in the middle would
    // fail the grammar there.
    EXPECT_FALSE(items.empty());
    for (const std::string& item : items) EXPECT_TRUE(FollowsPerfdataGrammar(item)) << item;
}

// An empty list of wanted names means every queue. The reading's order is kept, so asking for C
// and A gives "A C", and an exclusion beats a wish for the same queue. Only wanted names are
// reported as missing; an excluded name that does not exist is ignored.
TEST(OrvanStatusCheck, QueueSelection) {
    const auto names = [](const StatusReading& reading) {
        std::string text;
        for (const QueueStatus& queue : reading.queues) text += queue.queue + " ";
        return text;
    };
    const struct {
        std::vector<std::string> only, excluded;
        std::string kept;
        std::vector<std::string> missing;
    } cases[] = {
        {{}, {}, "A B C ", {}},        {{"B"}, {}, "B ", {}},
        {{"C", "A"}, {}, "A C ", {}},  {{}, {"B"}, "A C ", {}},
        {{"A", "B"}, {"B"}, "A ", {}}, {{"A", "Gone"}, {}, "A ", {"Gone"}},
        {{}, {"Gone"}, "A B C ", {}},
    };
    for (const auto& c : cases) {
        // Built anew for each case because SelectQueues removes queues from the reading it is
        // given.
        StatusReading reading =
            Reading({Polled("A", 0, 0x08000001, 60), Polled("B", 0, 0x08000001, 60),
                     Polled("C", 0, 0x08000001, 60)});
        EXPECT_EQ(orvan::status::SelectQueues(c.only, c.excluded, &reading), c.missing);
        EXPECT_EQ(names(reading), c.kept);
    }
}

// A real consumer: the Monitoring::Plugin Perl module's performance-data
// parser (Debian's libmonitoring-plugin-perl), on the line of a mixed
// reading; skipped where the module is not installed.
TEST(OrvanStatusCheck, MonitoringPluginModuleParsesThePerfdata) {
    if (access("/usr/share/perl5/Monitoring/Plugin/Performance.pm", R_OK) != 0)
        GTEST_SKIP() << "libmonitoring-plugin-perl is not installed";
    // The blank in "Office 1" makes the module depend on the quotes around the label.
    StatusReading reading =
        Reading({Polled("Office 1", 0, 0x08000001, 60),
                 Polled("Silent", 255, 0x09000003, std::nullopt), Polled("Low", 0, 0x08000001, 8)});
    const std::string output = orvan::status::RenderCheck(reading, {});
    // The detail line for Low comes after the first line break and is no performance data, so it
    // is cut off.
    const std::string line = output.substr(0, output.find('\n'));
    harness::RunOptions options;
    options.stdinText = line.substr(line.find(" | ") + 3);
    // Undefining $/ makes Perl read the whole input at once. Each parsed item is printed as label,
    // value, unit, warning range, minimum and maximum, with "-" for a warning range that is not
    // set.
    const auto parsed = harness::RunProcess(
        {"/usr/bin/perl", "-MMonitoring::Plugin::Performance", "-e",
         "local $/; my $text = <STDIN>; chomp $text;"
         "my @p = Monitoring::Plugin::Performance->parse_perfstring($text);"
         "for (@p) { printf \"%s|%s|%s|%s|%s|%s\\n\", $_->label, $_->value, $_->uom,"
         " $_->threshold->warning->is_set ? $_->threshold->warning : '-',"
         " defined $_->min ? $_->min : '', defined $_->max ? $_->max : '' }"},
        options);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    // It reads every item whole (an unknown level has none).
    EXPECT_EQ(parsed.out,
              "Office 1_black|60|%|11:|0|100\n"
              "Low_black|8|%|11:|0|100\n");
}

}  // namespace
}  // namespace orvan_status_test
