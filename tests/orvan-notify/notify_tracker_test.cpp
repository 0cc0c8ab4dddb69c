// orvan-notify's decisions: which readings give which notification, and the
// texts, options and display-name cleaning behind them.
#include <glib.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>

#include "orvan-notify/ConditionTracker.h"
#include "orvan-notify/Messages.h"
#include "orvan-notify/NotifyOptions.h"

// Feeds hand-made printer readings to ConditionTracker and compares the events that come out, then
// checks the wording of messages, the cleaning of display names and the parsing of options. Small
// builders fill the readings, Update turns each list of them into events, and Describe flattens
// those into one comparable string. A tracker remembers earlier readings and what Undelivered
// hands back, so the order of calls decides the result. The text tests share process-wide state:
// LANGUAGE, the locale, the bound catalog and gettext's counter declared here.
extern "C" int _nl_msg_cat_cntr;

namespace orvan::notify {
namespace {

// Base of the other polled builders. The display name is built to differ from the queue name, so a
// mix-up of the two shows in EventsCarryNameAndLevel. Readiness is passed separately from the
// status code: the cases use code 7 as ready and code 3 as not ready.
PrinterReading Polled(std::string queue, int statusCode, std::optional<int> black,
                      bool ready = true) {
    PrinterReading r;
    r.queue = queue;
    r.displayName = "Name of " + queue;
    r.polled = true;
    r.statusCode = statusCode;
    r.ready = ready;
    r.blackPercent = black;
    return r;
}
PrinterReading Ready(std::string queue, int black) {
    return Polled(queue, 0, black);
}
// Code 255 comes with no toner level at all, which is different from a level of 0: an absent level
// must neither raise nor clear a toner condition.
PrinterReading Silent(std::string queue) {
    return Polled(queue, 255, std::nullopt, false);
}
// Sets the attention flag by hand and keeps a toner level, so a case can have attention and low
// toner in the same reading.
PrinterReading Attention(std::string queue, int black) {
    PrinterReading r = Polled(queue, 1, black, false);
    r.attention = true;
    return r;
}
// Fills in only the queue and leaves the rest at its defaults: the queue is listed, but no status
// has been read for it yet.
PrinterReading NotPolled(std::string queue) {
    PrinterReading r;
    r.queue = queue;
    return r;
}

// "kind@queue" per event, in order: compact to compare.
std::string Describe(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        // Indexed by the numeric value of EventKind, so the names must stay in the enum's order. A
        // new kind needs an entry here, or the lookup runs past the end of the array.
        static const char* const kNames[] = {"low",       "empty", "silent",
                                             "attention", "ready", "gone"};
        if (!text.empty()) text += ' ';
        text += kNames[static_cast<int>(e.kind)];
        text += '@' + e.queue;
    }
    return text;
}

// One scenario for one tracker. readings[i] is the full list of printers given to the i-th Update,
// and expected[i] is what Describe must make of its events, with "" for none.
struct Sequence {
    const char* what;
    TrackerSettings settings;
    std::vector<std::vector<PrinterReading>> readings;
    std::vector<std::string> expected;  // events of each reading
};

TEST(ConditionTracker, Sequences) {
    // The default settings. The cases below rely on them: low toner starts at 10 percent
    // inclusive, and silence is told at the second reading in a row.
    const TrackerSettings watch{};
    TrackerSettings quiet;
    quiet.startupReport = false;
    TrackerSettings once;
    // With one reading enough, silence is told at once; a run that takes a single reading could
    // never reach a second.
    once.silentReadings = 1;
    TrackerSettings low20;
    low20.lowPercent = 20;

    // Some rows turn on one detail. In "unknown level keeps the toner condition" the silent
    // reading has no level; if that cleared the condition, the next 5 percent would give a second
    // low@a. In "quiet start hides present conditions" b is silent twice, yet stays untold because
    // its silence began at the start, and neither a nor b gets a ready event, as nothing was told
    // for them. When attention clears at 5 percent, low@a follows instead of ready@a. In "queues
    // appear and vanish" gone@b comes after low@a, though b was known first.
    const std::vector<Sequence> cases = {
        {"fine printers give nothing", watch, {{Ready("a", 60)}, {Ready("a", 59)}}, {"", ""}},
        {"low at start is told once",
         watch,
         {{Ready("a", 8)}, {Ready("a", 8)}, {Ready("a", 7)}},
         {"low@a", "", ""}},
        {"threshold is inclusive", watch, {{Ready("a", 11)}, {Ready("a", 10)}}, {"", "low@a"}},
        {"own threshold", low20, {{Ready("a", 21)}, {Ready("a", 20)}}, {"", "low@a"}},
        {"low then empty then replaced",
         watch,
         {{Ready("a", 9)}, {Ready("a", 0)}, {Ready("a", 0)}, {Ready("a", 100)}, {Ready("a", 100)}},
         {"low@a", "empty@a", "", "ready@a", ""}},
        {"empty at start is empty, not low", watch, {{Ready("a", 0)}}, {"empty@a"}},
        {"one silent reading is not told",
         watch,
         {{Ready("a", 50)}, {Silent("a")}, {Ready("a", 50)}, {Silent("a")}, {Ready("a", 50)}},
         {"", "", "", "", ""}},
        {"two silent readings are told once",
         watch,
         {{Ready("a", 50)}, {Silent("a")}, {Silent("a")}, {Silent("a")}, {Ready("a", 50)}},
         {"", "", "silent@a", "", "ready@a"}},
        {"a single reading tells silence at once", once, {{Silent("a")}}, {"silent@a"}},
        {"silence again after it cleared is told again",
         watch,
         {{Silent("a")}, {Silent("a")}, {Ready("a", 50)}, {Silent("a")}, {Silent("a")}},
         {"", "silent@a", "ready@a", "", "silent@a"}},
        {"unknown level keeps the toner condition",
         watch,
         {{Ready("a", 5)}, {Silent("a")}, {Ready("a", 5)}, {NotPolled("a")}, {Ready("a", 5)}},
         {"low@a", "", "", "", ""}},
        {"not polled yet changes nothing",
         watch,
         {{NotPolled("a")}, {NotPolled("a")}, {Ready("a", 5)}},
         {"", "", "low@a"}},
        {"recovery waits until the printer is ready",
         watch,
         {{Ready("a", 5)}, {Polled("a", 3, 90, false)}, {Polled("a", 7, 90, true)}},
         {"low@a", "", "ready@a"}},
        {"another state with low toner is told", watch, {{Polled("a", 3, 4, false)}}, {"low@a"}},
        {"no ready again without an alert",
         watch,
         {{Ready("a", 50)}, {Polled("a", 3, 50, false)}, {Ready("a", 50)}},
         {"", "", ""}},
        {"quiet start hides present conditions",
         quiet,
         {{Ready("a", 5), Silent("b"), Ready("c", 50)},
          {Ready("a", 5), Silent("b"), Ready("c", 4)},
          {Ready("a", 50), Ready("b", 50), Ready("c", 4)}},
         {"", "low@c", ""}},
        {"quiet start still tells what comes later",
         quiet,
         {{Ready("a", 5)}, {Ready("a", 50)}, {Ready("a", 5)}},
         {"", "", "low@a"}},
        {"queues appear and vanish",
         watch,
         {{Ready("a", 5)}, {Ready("a", 5), Ready("b", 0)}, {Ready("b", 0)}, {Ready("a", 5)}},
         {"low@a", "empty@b", "gone@a", "low@a gone@b"}},
        {"a vanished queue starts afresh",
         watch,
         {{Silent("a")}, {}, {Silent("a")}, {Silent("a")}},
         {"", "gone@a", "", "silent@a"}},
        {"needs attention is told once, then ready again",
         watch,
         {{Attention("a", 50)}, {Attention("a", 50)}, {Ready("a", 50)}, {Ready("a", 50)}},
         {"attention@a", "", "ready@a", ""}},
        {"needs attention again after it cleared is told again",
         watch,
         {{Attention("a", 50)}, {Ready("a", 50)}, {Attention("a", 50)}},
         {"attention@a", "ready@a", "attention@a"}},
        {"needs attention comes before low toner",
         watch,
         {{Attention("a", 5)}, {Ready("a", 5)}},
         {"attention@a", "low@a"}},
        {"needs attention present at a quiet start is not told",
         quiet,
         {{Attention("a", 50)}, {Attention("a", 50)}, {Ready("a", 50)}},
         {"", "", ""}},
        {"silence then attention",
         watch,
         {{Silent("a")}, {Silent("a")}, {Attention("a", 50)}},
         {"", "silent@a", "attention@a"}},
        {"a queue listed twice has one state", watch, {{Ready("a", 5), Ready("a", 5)}}, {"low@a"}},
    };
    for (const Sequence& c : cases) {
        // Each scenario gets its own tracker, because conditions remembered from one would hide or
        // add events in the next.
        ConditionTracker tracker(c.settings);
        // The lengths must agree before expected[i] is indexed below. ASSERT leaves the whole
        // test, so a malformed row also stops the rows after it.
        ASSERT_EQ(c.readings.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            EXPECT_EQ(Describe(tracker.Update(c.readings[i])), c.expected[i])
                << c.what << ", reading " << i;
        }
    }
}

// An event counts as told unless it is handed back. Only the events given to Undelivered may
// return, and only at the next Update; the others stay quiet.
TEST(ConditionTracker, UndeliveredEventsComeBackWhileTheyHold) {
    ConditionTracker tracker({});
    auto events = tracker.Update({Ready("a", 5), Silent("b")});
    ASSERT_EQ(Describe(events), "low@a");
    tracker.Undelivered(events[0]);
    events = tracker.Update({Ready("a", 5), Silent("b")});
    // Two causes meet here: low@a returns because it was handed back, while silent@b is new, this
    // being b's second silent reading.
    ASSERT_EQ(Describe(events), "low@a silent@b");
    tracker.Undelivered(events[1]);
    // Only silent@b was handed back, so low@a, delivered the second time, is not repeated.
    EXPECT_EQ(Describe(tracker.Update({Ready("a", 5), Silent("b")})), "silent@b");
    events = tracker.Update({Ready("a", 50), Ready("b", 50)});
    ASSERT_EQ(Describe(events), "ready@a ready@b");
    // Recovery can fail to be delivered as well. ready@a must come back although the printer has
    // been fine for two readings, and then stop once it is not handed back.
    tracker.Undelivered(events[0]);
    EXPECT_EQ(Describe(tracker.Update({Ready("a", 50), Ready("b", 50)})), "ready@a");
    EXPECT_EQ(Describe(tracker.Update({Ready("a", 50), Ready("b", 50)})), "");
}

TEST(ConditionTracker, UndeliveredAlertThatClearedLeavesNothingToRecover) {
    ConditionTracker tracker({});
    auto events = tracker.Update({Ready("a", 5)});
    tracker.Undelivered(events.at(0));
    // The user never saw "low": no "ready again" for it.
    EXPECT_EQ(Describe(tracker.Update({Ready("a", 80)})), "");
}

TEST(ConditionTracker, EventsCarryNameAndLevel) {
    ConditionTracker tracker({});
    const auto events = tracker.Update({Ready("a", 7)});
    // Stops here when the count is wrong, since events[0] would not exist in an empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].displayName, "Name of a");
    EXPECT_EQ(events[0].blackPercent, 7);
}

// Fixes the language before each text test, because the expected strings are English and the
// caller's environment could otherwise select a translation.
class NotifyTexts : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LANGUAGE", "", 1);
        std::setlocale(LC_ALL, "C.UTF-8");
        BindMessageCatalog();
    }
};

TEST_F(NotifyTexts, EachEventHasItsTextUrgencyAndLevel) {
    struct Case {
        EventKind kind;
        std::optional<int> level;
        const char* summary;
        const char* body;
        Urgency urgency;
        bool persistent;
    };
    const Case cases[] = {
        {EventKind::kTonerLow, 8, "Office: toner low", "Black toner at 8\xC2\xA0%.",
         Urgency::kNormal, false},
        {EventKind::kTonerEmpty, 0, "Office: toner empty",
         "Replace the toner cartridge to continue printing.", Urgency::kCritical, true},
        {EventKind::kNotAnswering, std::nullopt, "Office is not answering",
         "No status, so the toner level is unknown. Check that the printer is switched on and "
         "connected.",
         Urgency::kNormal, true},
        {EventKind::kNeedsAttention, 50, "Office needs attention",
         "The printer reports status code 4. Check the printer.", Urgency::kNormal, true},
        {EventKind::kReadyAgain, 95, "Office is ready again", "Black toner at 95\xC2\xA0%.",
         Urgency::kLow, false},
        {EventKind::kReadyAgain, std::nullopt, "Office is ready again", "", Urgency::kLow, false},
    };
    for (const Case& c : cases) {
        const Message m = MessageFor(Event{c.kind, "q", "Office", c.level, 4});
        EXPECT_EQ(m.summary, c.summary);
        EXPECT_EQ(m.body, c.body);
        EXPECT_EQ(m.urgency, c.urgency) << c.summary;
        EXPECT_EQ(m.persistent, c.persistent) << c.summary;
        EXPECT_EQ(m.body.find("Office"), std::string::npos) << m.body;  // the summary has the name
        EXPECT_FALSE(m.icon.empty());
    }
    const Message stopped = ServiceMessage(false, "14:05");
    EXPECT_EQ(stopped.summary, "ORVAN status service stopped");
    EXPECT_EQ(stopped.body, "Printer states have not been updated since 14:05.");
    EXPECT_TRUE(stopped.persistent);
    EXPECT_EQ(ServiceMessage(false, "").body, "Printer states are no longer updated.");
    const Message back = ServiceMessage(true, "");
    EXPECT_EQ(back.summary, "ORVAN status service is running again");
    EXPECT_FALSE(back.persistent);
}

// Every catalog keeps a no-break space between a number and "%", and each
// condition has one word across the tools (the table's "low" and "empty").
TEST_F(NotifyTexts, TranslationsKeepTheNumberWithItsPercentSign) {
    struct Case {
        const char* locale;
        const char* low;
        const char* body;
    };
    // The catalogs as built; LANGUAGE chooses among them under any locale
    // that is not "C".
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Replaces the binding made in SetUp with the catalogs of the build tree, which is why the end
    // of the test binds again.
    bindtextdomain(kTextDomain, ORVAN_BUILD_LOCALE_DIR);
    // The bytes C2 A0 are the no-break space in UTF-8. The French row has a second one, before the
    // colon of the summary.
    const Case cases[] = {
        {"de", "Office: Toner knapp", "Schwarzer Toner bei 8\xC2\xA0%."},
        {"fr", "Office\xC2\xA0: toner bas", "Toner noir \xC3\xA0 8\xC2\xA0%."},
        {"es", "Office: t\xC3\xB3ner bajo", "T\xC3\xB3ner negro al 8\xC2\xA0%."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // LANGUAGE has to change before the counter is raised and the message built; otherwise a
        // row could still get the text cached for the row before it.
        setenv("LANGUAGE", c.locale, 1);
        ++_nl_msg_cat_cntr;  // gettext's documented way to make it look at LANGUAGE again
        const Message m = MessageFor(Event{EventKind::kTonerLow, "q", "Office", 8, 0});
        EXPECT_EQ(m.summary, c.low);
        EXPECT_EQ(m.body, c.body);
    }
    // Undoes the changes for whatever runs next in this process. The checks in the loop are
    // EXPECTs, so a wrong translation does not skip these lines.
    setenv("LANGUAGE", "", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    BindMessageCatalog();
}

TEST_F(NotifyTexts, BodyIsEscapedSummaryIsPlain) {
    // The name holds all three of "<", ">" and "&", and the summary must return it unchanged.
    const Message m = MessageFor(Event{EventKind::kTonerLow, "q", "<b>R&D</b>", 3, 0});
    EXPECT_EQ(m.summary, "<b>R&D</b>: toner low");
    EXPECT_EQ(m.body, "Black toner at 3\xC2\xA0%.");
    // What a catalog puts into a body is escaped: the attention body carries
    // a number only, the markup characters of a translation are escaped.
    EXPECT_EQ(MessageFor(Event{EventKind::kNeedsAttention, "q", "<b>", 3, 2}).body.find('<'),
              std::string::npos);
}

// Each invalid byte becomes its own U+FFFD, and each control character becomes one space: the
// escape byte before "[31m" turns into a space while the printable rest stays. A name of 500
// letters is cut to kMaxDisplayName.
TEST(CleanDisplayName, HostileBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Office", "Office"},
        {"Büro 2", "Büro 2"},
        {std::string("a\xff\xfe"
                     "b",
                     4),
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},  // U+FFFD each
        {"line\nbreak\ttab\x1b[31m", "line break tab [31m"},
        {std::string(500, 'x'), std::string(kMaxDisplayName, 'x')},
        {std::string(200, '\xC3'), ""},  // placeholder, checked below by length
    };
    // Stops before the last row, whose input is 200 lead bytes without their continuation bytes;
    // that one is checked by its properties instead of an exact text.
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        EXPECT_EQ(CleanDisplayName(cases[i].in), cases[i].out) << i;
    }
    // Truncated multi-byte input stays valid UTF-8 and within the bound.
    const std::string cut = CleanDisplayName(cases[std::size(cases) - 1].in);
    EXPECT_TRUE(g_utf8_validate(cut.c_str(), static_cast<gssize>(cut.size()), nullptr));
    // The bound counts characters, not bytes. U+FFFD takes three bytes, so cut.size() may be
    // larger than kMaxDisplayName.
    EXPECT_LE(g_utf8_strlen(cut.c_str(), -1), static_cast<glong>(kMaxDisplayName));
}

// Covers both spellings, "--low 25" and "--low=0", and the edges: 0 and 100 are valid levels and
// 101 is not, while intervals of 0 and 86401 are refused. Trailing letters, an empty or missing
// value, a value given to a plain flag, unknown options and stray words must fail too.
TEST(NotifyOptions, Parsing) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        int interval;
        int low;
        bool once;
        bool startup;
    } cases[] = {
        {{}, true, 10, 10, false, true},
        {{"--interval", "3", "--low", "25"}, true, 3, 25, false, true},
        {{"--interval=60", "--low=0", "--once", "--no-startup-report"}, true, 60, 0, true, false},
        {{"--low", "100"}, true, 10, 100, false, true},
        {{"--interval", "0"}, false, 0, 0, false, false},
        {{"--interval", "86401"}, false, 0, 0, false, false},
        {{"--interval", "5s"}, false, 0, 0, false, false},
        {{"--interval", "-5"}, false, 0, 0, false, false},
        {{"--interval="}, false, 0, 0, false, false},
        {{"--low", "101"}, false, 0, 0, false, false},
        {{"--low"}, false, 0, 0, false, false},
        {{"--once=yes"}, false, 0, 0, false, false},
        {{"--verbose"}, false, 0, 0, false, false},
        {{"extra"}, false, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        // Fresh options for each row, so values that the arguments leave out show the defaults: 10
        // seconds, 10 percent, watching, with the startup report.
        NotifyOptions options;
        std::string error;
        const bool ok = ParseNotifyOptions(c.args, &options, &error);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.ok) << what;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << what;
            // A refused row ends here: it must give an error text, and its remaining numbers are
            // not compared.
            continue;
        }
        EXPECT_EQ(options.intervalSeconds, c.interval) << what;
        EXPECT_EQ(options.lowPercent, c.low) << what;
        EXPECT_EQ(options.once, c.once) << what;
        EXPECT_EQ(options.startupReport, c.startup) << what;
    }
    NotifyOptions options;
    std::string error;
    // Asking for help is a successful parse that sets a flag, not an error.
    ASSERT_TRUE(ParseNotifyOptions({"--help"}, &options, &error));
    EXPECT_TRUE(options.help);
    EXPECT_NE(NotifyUsage().find("--no-startup-report"), std::string::npos);
}

}  // namespace
}  // namespace orvan::notify
