// orvan-notify's decisions: which readings give which notification, and the
// texts, options and display-name cleaning behind them.
#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "orvan-notify/ConditionTracker.h"
#include "orvan-notify/Messages.h"
#include "orvan-notify/NotifyOptions.h"

namespace orvan::notify {
namespace {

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
PrinterReading Ready(std::string queue, int black) { return Polled(queue, 0, black); }
PrinterReading Silent(std::string queue) { return Polled(queue, 255, std::nullopt, false); }
PrinterReading NotPolled(std::string queue) {
    PrinterReading r;
    r.queue = queue;
    return r;
}

// "kind@queue" per event, in order: compact to compare.
std::string Describe(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        static const char* const kNames[] = {"low", "empty", "silent", "ready", "gone"};
        if (!text.empty()) text += ' ';
        text += kNames[static_cast<int>(e.kind)];
        text += '@' + e.queue;
    }
    return text;
}

struct Sequence {
    const char* what;
    TrackerSettings settings;
    std::vector<std::vector<PrinterReading>> readings;
    std::vector<std::string> expected;  // events of each reading
};

TEST(ConditionTracker, Sequences) {
    const TrackerSettings watch{};
    TrackerSettings quiet;
    quiet.startupReport = false;
    TrackerSettings once;
    once.silentReadings = 1;
    TrackerSettings low20;
    low20.lowPercent = 20;

    const std::vector<Sequence> cases = {
        {"fine printers give nothing", watch, {{Ready("a", 60)}, {Ready("a", 59)}}, {"", ""}},
        {"low at start is told once", watch,
         {{Ready("a", 8)}, {Ready("a", 8)}, {Ready("a", 7)}}, {"low@a", "", ""}},
        {"threshold is inclusive", watch, {{Ready("a", 11)}, {Ready("a", 10)}}, {"", "low@a"}},
        {"own threshold", low20, {{Ready("a", 21)}, {Ready("a", 20)}}, {"", "low@a"}},
        {"low then empty then replaced", watch,
         {{Ready("a", 9)}, {Ready("a", 0)}, {Ready("a", 0)}, {Ready("a", 100)}, {Ready("a", 100)}},
         {"low@a", "empty@a", "", "ready@a", ""}},
        {"empty at start is empty, not low", watch, {{Ready("a", 0)}}, {"empty@a"}},
        {"one silent reading is not told", watch,
         {{Ready("a", 50)}, {Silent("a")}, {Ready("a", 50)}, {Silent("a")}, {Ready("a", 50)}},
         {"", "", "", "", ""}},
        {"two silent readings are told once", watch,
         {{Ready("a", 50)}, {Silent("a")}, {Silent("a")}, {Silent("a")}, {Ready("a", 50)}},
         {"", "", "silent@a", "", "ready@a"}},
        {"a single reading tells silence at once", once, {{Silent("a")}}, {"silent@a"}},
        {"silence again after it cleared is told again", watch,
         {{Silent("a")}, {Silent("a")}, {Ready("a", 50)}, {Silent("a")}, {Silent("a")}},
         {"", "silent@a", "ready@a", "", "silent@a"}},
        {"unknown level keeps the toner condition", watch,
         {{Ready("a", 5)}, {Silent("a")}, {Ready("a", 5)}, {NotPolled("a")}, {Ready("a", 5)}},
         {"low@a", "", "", "", ""}},
        {"not polled yet changes nothing", watch,
         {{NotPolled("a")}, {NotPolled("a")}, {Ready("a", 5)}}, {"", "", "low@a"}},
        {"recovery waits until the printer is ready", watch,
         {{Ready("a", 5)}, {Polled("a", 3, 90, false)}, {Polled("a", 7, 90, true)}},
         {"low@a", "", "ready@a"}},
        {"another state with low toner is told", watch, {{Polled("a", 3, 4, false)}}, {"low@a"}},
        {"no ready again without an alert", watch,
         {{Ready("a", 50)}, {Polled("a", 3, 50, false)}, {Ready("a", 50)}}, {"", "", ""}},
        {"quiet start hides present conditions", quiet,
         {{Ready("a", 5), Silent("b"), Ready("c", 50)},
          {Ready("a", 5), Silent("b"), Ready("c", 4)},
          {Ready("a", 50), Ready("b", 50), Ready("c", 4)}},
         {"", "low@c", ""}},
        {"quiet start still tells what comes later", quiet,
         {{Ready("a", 5)}, {Ready("a", 50)}, {Ready("a", 5)}}, {"", "", "low@a"}},
        {"queues appear and vanish", watch,
         {{Ready("a", 5)}, {Ready("a", 5), Ready("b", 0)}, {Ready("b", 0)}, {Ready("a", 5)}},
         {"low@a", "empty@b", "gone@a", "low@a gone@b"}},
        {"a vanished queue starts afresh", watch,
         {{Silent("a")}, {}, {Silent("a")}, {Silent("a")}}, {"", "gone@a", "", "silent@a"}},
        {"a queue listed twice has one state", watch,
         {{Ready("a", 5), Ready("a", 5)}}, {"low@a"}},
    };
    for (const Sequence& c : cases) {
        ConditionTracker tracker(c.settings);
        ASSERT_EQ(c.readings.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            EXPECT_EQ(Describe(tracker.Update(c.readings[i])), c.expected[i])
                << c.what << ", reading " << i;
        }
    }
}

TEST(ConditionTracker, UndeliveredEventsComeBackWhileTheyHold) {
    ConditionTracker tracker({});
    auto events = tracker.Update({Ready("a", 5), Silent("b")});
    ASSERT_EQ(Describe(events), "low@a");
    tracker.Undelivered(events[0]);
    events = tracker.Update({Ready("a", 5), Silent("b")});
    ASSERT_EQ(Describe(events), "low@a silent@b");
    tracker.Undelivered(events[1]);
    EXPECT_EQ(Describe(tracker.Update({Ready("a", 5), Silent("b")})), "silent@b");
    events = tracker.Update({Ready("a", 50), Ready("b", 50)});
    ASSERT_EQ(Describe(events), "ready@a ready@b");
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
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].displayName, "Name of a");
    EXPECT_EQ(events[0].blackPercent, 7);
}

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
    };
    const Case cases[] = {
        {EventKind::kTonerLow, 8, "Office: toner low", "The black toner of Office is at 8 %.",
         Urgency::kNormal},
        {EventKind::kTonerEmpty, 0, "Office: toner empty",
         "The black toner of Office is at 0 %. Replace the toner cartridge to go on printing.",
         Urgency::kCritical},
        {EventKind::kNotAnswering, std::nullopt, "Office is not answering",
         "Office gives no status; its toner level is unknown. Check that the printer is "
         "switched on and connected.",
         Urgency::kNormal},
        {EventKind::kReadyAgain, 95, "Office is ready again",
         "The black toner of Office is at 95 %.", Urgency::kLow},
        {EventKind::kReadyAgain, std::nullopt, "Office is ready again", "Office is ready.",
         Urgency::kLow},
    };
    for (const Case& c : cases) {
        const Message m = MessageFor(Event{c.kind, "q", "Office", c.level});
        EXPECT_EQ(m.summary, c.summary);
        EXPECT_EQ(m.body, c.body);
        EXPECT_EQ(m.urgency, c.urgency) << c.summary;
        EXPECT_FALSE(m.icon.empty());
    }
}

TEST_F(NotifyTexts, BodyIsEscapedSummaryIsPlain) {
    const Message m = MessageFor(Event{EventKind::kTonerLow, "q", "<b>R&D</b>", 3});
    EXPECT_EQ(m.summary, "<b>R&D</b>: toner low");
    EXPECT_EQ(m.body, "The black toner of &lt;b&gt;R&amp;D&lt;/b&gt; is at 3 %.");
}

TEST(CleanDisplayName, HostileBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Office", "Office"},
        {"Büro 2", "Büro 2"},
        {std::string("a\xff\xfe" "b", 4), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},  // U+FFFD each
        {"line\nbreak\ttab\x1b[31m", "line break tab [31m"},
        {std::string(500, 'x'), std::string(kMaxDisplayName, 'x')},
        {std::string(200, '\xC3'), ""},  // placeholder, checked below by length
    };
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        EXPECT_EQ(CleanDisplayName(cases[i].in), cases[i].out) << i;
    }
    // Truncated multi-byte input stays valid UTF-8 and within the bound.
    const std::string cut = CleanDisplayName(cases[std::size(cases) - 1].in);
    EXPECT_TRUE(g_utf8_validate(cut.c_str(), static_cast<gssize>(cut.size()), nullptr));
    EXPECT_LE(g_utf8_strlen(cut.c_str(), -1), static_cast<glong>(kMaxDisplayName));
}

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
        NotifyOptions options;
        std::string error;
        const bool ok = ParseNotifyOptions(c.args, &options, &error);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.ok) << what;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << what;
            continue;
        }
        EXPECT_EQ(options.intervalSeconds, c.interval) << what;
        EXPECT_EQ(options.lowPercent, c.low) << what;
        EXPECT_EQ(options.once, c.once) << what;
        EXPECT_EQ(options.startupReport, c.startup) << what;
    }
    NotifyOptions options;
    std::string error;
    ASSERT_TRUE(ParseNotifyOptions({"--help"}, &options, &error));
    EXPECT_TRUE(options.help);
    EXPECT_NE(NotifyUsage().find("--no-startup-report"), std::string::npos);
}

}  // namespace
}  // namespace orvan::notify
