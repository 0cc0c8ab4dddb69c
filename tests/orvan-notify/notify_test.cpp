// orvan-notify against a real desktop notification service (python-dbusmock's
// notification daemon on a private session bus), a real cupsd, and the status
// store filled by the real printerpoll polling snmpd-played printers or by
// hand. The reading loop is driven one reading at a time through Watcher, so
// no case depends on timing.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "orvan-notify/DesktopNotifier.h"
#include "orvan-notify/Watcher.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"
#include "tests/harness/servicemarker.h"
#include "tests/harness/sessionbus.h"
#include "tests/harness/snmpd.h"

namespace {

using harness::NotifyCall;
using orvan::notify::DesktopNotifier;
using orvan::notify::TrackerSettings;
using orvan::notify::Watcher;

constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};
constexpr int kLow = 0;
constexpr int kNormal = 1;
constexpr int kCritical = 2;
constexpr int kServerDefault = -1;  // expire_timeout values
constexpr int kNever = 0;
constexpr unsigned char kCodeReady = 0;
constexpr unsigned char kCodeSilent = 255;

// Publishes a status into slot n by hand, as printerpoll would.
void Publish(int n, const std::string& queue, int black, unsigned char statusCode = kCodeReady) {
    orvan::store::StatusSlot slot{};
    orvan::store::StoreText(slot.name, queue);
    const auto record = harness::StatusRecord(static_cast<unsigned char>(black), statusCode);
    std::memcpy(&slot.status, record.data(), record.size());
    slot.settings.scheme = orvan::store::kSchemeNetwork;
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), n, {0, sizeof slot},
                                           &slot, kTestMessages),
              orvan::store::AccessResult::kDone);
}

std::string Summaries(const std::vector<NotifyCall>& calls) {
    std::string text;
    for (const NotifyCall& call : calls) text += call.summary + "|";
    return text;
}

// Runs what is pending in the default main context (the bus's signals to
// libnotify), as the program's main loop would: an undelivered signal keeps
// its connection, and with it a bus that is gone, for the next notifier.
void DispatchPending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class NotifyTest : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        harness::RemoveStore();
        ASSERT_TRUE(cupsd_.Start());
        cupsSetServer(nullptr);  // in-process readings ask this case's cupsd
        setenv("LANGUAGE", "", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        ASSERT_TRUE(service_.held());  // the status service runs: the states are current
    }
    void TearDown() override {
        if (harness::InNamespace()) harness::RemoveStore();
    }

    // A supported queue with a display name (queues are enumerated by name).
    void AddQueue(const std::string& queue, const std::string& host = "127.0.0.1") {
        ASSERT_TRUE(cupsd_.AddQueue(queue, "socket://" + host + ":9100"));
        ASSERT_TRUE(cupsd_.SetInfo(queue, queue + " printer"));
    }

    // Supported queues in slot order, each published by hand at its level.
    void AddPolled(const std::vector<std::pair<std::string, int>>& printers) {
        for (std::size_t slot = 0; slot < printers.size(); ++slot) {
            AddQueue(printers[slot].first);
            Publish(static_cast<int>(slot), printers[slot].first, printers[slot].second);
        }
    }

    harness::ProcessResult RunNotify(std::vector<std::string> args,
                                     std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), harness::BuildPath("orvan-notify/orvan-notify"));
        harness::RunOptions options;
        options.env = std::move(env);
        return harness::RunProcess(args, options);
    }

    // A watcher as the program builds it, reading the real store and CUPS.
    struct Session {
        explicit Session(TrackerSettings settings = {})
            : notifier("orvan-notify"), watcher(settings, notifier, [] {
                  // libcups reads its settings (this case's cupsd) once per
                  // thread: each reading gets a new one.
                  orvan::view::StatusReading reading;
                  std::thread([&reading] { reading = orvan::view::ReadStatus(); }).join();
                  return reading;
              }) {}
        // Takes `times` readings, each followed by what the program's main
        // loop does between them: what the bus delivered is dispatched.
        void Read(int times = 1) {
            for (int i = 0; i < times; ++i) {
                watcher.ReadOnce();
                DispatchPending();
            }
        }
        ~Session() { DispatchPending(); }
        DesktopNotifier notifier;
        Watcher watcher;
    };

    harness::PrivateCupsd cupsd_;
    harness::PrivateSessionBus bus_;
    harness::ServiceMarker service_;
};

// The real agent polls three printers played by snmpd (60 %, 8 %, 0 %) and
// one that never answers; a single reading tells each condition once, with
// the display name, the level and the urgency, and exits with orvan-status's
// status for the worst printer.
TEST_F(NotifyTest, OnceTellsEveryConditionOfPolledPrinters) {
    ASSERT_TRUE(bus_.Start());
    const struct {
        const char* queue;
        const char* host;
        int black;  // -1: no agent there
    } printers[] = {
        {"A_Fine", "127.0.0.2", 60},
        {"B_Low", "127.0.0.3", 8},
        {"C_Empty", "127.0.0.4", 0},
        {"D_Silent", "127.0.0.5", -1},
    };
    std::vector<std::unique_ptr<harness::PrivateSnmpd>> agents;
    for (int slot = 0; slot < 4; ++slot) {
        const auto& p = printers[slot];
        AddQueue(p.queue, p.host);
        if (p.black < 0) continue;
        agents.push_back(std::make_unique<harness::PrivateSnmpd>());
        const std::string status =
            harness::StatusRecordHex(static_cast<unsigned char>(p.black), kCodeReady);
        ASSERT_TRUE(agents.back()->Start(
            {"--status", status, "--listen", std::string("udp:") + p.host + ":161"}));
    }
    for (int slot = 0; slot < 4; ++slot) {
        harness::RunOptions options;
        options.timeout = std::chrono::seconds(60);
        harness::RunChecked(
            {orvan::paths::kPrinterpoll, printers[slot].queue, std::to_string(slot)}, options);
    }

    const auto result = RunNotify({"--once"});
    EXPECT_EQ(result.exitCode, 2) << result.err;  // a printer without status
    EXPECT_EQ(result.err, "");
    const auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 3u) << Summaries(calls);
    EXPECT_EQ(calls[0].summary, "B_Low printer: toner low");
    EXPECT_EQ(calls[0].body,
              "Black toner at 8\xC2\xA0%.");  // no-break space, name only in the summary
    EXPECT_EQ(calls[0].urgency, kNormal);
    EXPECT_EQ(calls[0].timeout, kServerDefault);
    EXPECT_EQ(calls[1].summary, "C_Empty printer: toner empty");
    EXPECT_EQ(calls[1].body, "Replace the toner cartridge to continue printing.");
    EXPECT_EQ(calls[1].urgency, kCritical);
    EXPECT_EQ(calls[1].timeout, kNever);
    EXPECT_EQ(calls[2].summary, "D_Silent printer is not answering");
    EXPECT_EQ(calls[2].urgency, kNormal);
    EXPECT_EQ(calls[2].timeout, kNever);
    for (const NotifyCall& call : calls) {
        EXPECT_EQ(call.app, "orvan-notify");
        EXPECT_EQ(call.desktopEntry, "orvan-notify");
        EXPECT_EQ(call.body.find('_'), std::string::npos) << call.body;  // no queue name repeated
        EXPECT_EQ(call.replacesId, 0u);
    }

    // Worse toner only: exit status 1; a threshold below every level: 2 still
    // for the silent printer, so remove it.
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "D_Silent"}).exitCode, 0);
    EXPECT_EQ(RunNotify({"--once"}).exitCode, 1);
    EXPECT_EQ(RunNotify({"--once", "--no-startup-report"}).exitCode, 1);
    EXPECT_EQ(bus_.Notifications().size(), 3u + 2u);  // --once tells what it sees
}

TEST_F(NotifyTest, OnceExitStatusesAndTranslation) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 90}});
    EXPECT_EQ(RunNotify({"--once"}).exitCode, 0);
    EXPECT_TRUE(bus_.Notifications().empty());

    Publish(0, "Office", 5);
    const auto german = RunNotify({"--once"}, {{"LANGUAGE", "de"}, {"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(german.exitCode, 1) << german.err;
    const auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Office printer: Toner knapp");
    EXPECT_EQ(calls[0].body, "Schwarzer Toner bei 5\xC2\xA0%.");

    // No print system: status 3 and the true reason.
    const std::string socket = cupsd_.dir() + "/nothing.sock";
    const auto noCups = RunNotify({"--once"}, {{"CUPS_SERVER", socket}});
    EXPECT_EQ(noCups.exitCode, 3);
    EXPECT_EQ(noCups.err, "orvan-notify: cannot reach the print system at " + socket +
                              ": No such file or directory\n");
    const auto usage = RunNotify({"--interval", "0"});
    EXPECT_EQ(usage.exitCode, 3);
    EXPECT_NE(usage.err.find("--interval"), std::string::npos);
    EXPECT_EQ(bus_.Notifications().size(), 1u);
}

// The name is in the summary only, plain text by the protocol (not escaped);
// the body does not repeat it.
TEST_F(NotifyTest, DisplayNameMarkupIsEscapedInBody) {
    ASSERT_TRUE(bus_.Start());
    ASSERT_TRUE(cupsd_.AddQueue("Lab", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.SetInfo("Lab", "R&D <b>Lab</b>"));
    Publish(0, "Lab", 3);
    EXPECT_EQ(RunNotify({"--once"}).exitCode, 1);
    const auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "R&D <b>Lab</b>: toner low");
    EXPECT_EQ(calls[0].body, "Black toner at 3\xC2\xA0%.");
}

// A printer reporting a code of the error family: "needs attention" is told
// once, stays on screen, and is followed by "ready again" when it clears.
TEST_F(NotifyTest, NeedsAttentionIsToldLikeSilence) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 50}});
    Session session;
    session.Read();
    Publish(0, "Office", 50, 1);  // code 1: 0x01A00010
    session.Read(3);
    auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u) << Summaries(calls);
    EXPECT_EQ(calls[0].summary, "Office printer needs attention");
    EXPECT_EQ(calls[0].body, "The printer reports status code 1. Check the printer.");
    EXPECT_EQ(calls[0].urgency, kNormal);
    EXPECT_EQ(calls[0].timeout, kNever);
    EXPECT_EQ(calls[0].desktopEntry, "orvan-notify");
    Publish(0, "Office", 50, 197);  // busy: working, no alert
    session.Read();
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 2u) << Summaries(calls);
    EXPECT_EQ(calls[1].summary, "Office printer is ready again");
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    Publish(0, "Office", 50, 97);  // not ready: told in orvan-status, not alerted
    session.Read(2);
    EXPECT_EQ(bus_.Notifications().size(), 2u) << Summaries(bus_.Notifications());
}

// The status service stops: told once (the states no longer change), with
// the time it was seen stopping; once more when it runs again, replacing it.
// --once with the service stopped: status 3 and the same notification.
TEST_F(NotifyTest, ServiceStoppedAndBack) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 50}});
    Session session;
    session.Read();
    EXPECT_TRUE(bus_.Notifications().empty());
    service_.Release();
    session.Read(3);
    auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u) << Summaries(calls);
    EXPECT_EQ(calls[0].summary, "ORVAN status service stopped");
    EXPECT_EQ(calls[0].body.rfind("Printer states have not been updated since ", 0), 0u)
        << calls[0].body;
    EXPECT_EQ(calls[0].timeout, kNever);
    EXPECT_EQ(calls[0].desktopEntry, "orvan-notify");
    ASSERT_TRUE(service_.Hold());
    session.Read(2);
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 2u) << Summaries(calls);
    EXPECT_EQ(calls[1].summary, "ORVAN status service is running again");
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    EXPECT_EQ(calls[1].timeout, kServerDefault);

    service_.Release();
    const auto once = RunNotify({"--once"});
    EXPECT_EQ(once.exitCode, 3);
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 3u) << Summaries(calls);
    EXPECT_EQ(calls[2].summary, "ORVAN status service stopped");
    EXPECT_EQ(calls[2].body, "Printer states are no longer updated.");  // since when is not known
    // Quiet start: not told at login, told when it runs again.
    TrackerSettings quiet;
    quiet.startupReport = false;
    Session late(quiet);
    late.Read();
    EXPECT_EQ(bus_.Notifications().size(), 3u);
}

// A Bonjour queue whose name does not resolve: the real agent marks the
// slot the service's run state gives the queue without naming it;
// orvan-notify tells that the printer is not answering.
TEST_F(NotifyTest, UnresolvableBonjourPrinterIsNotAnswering) {
    ASSERT_TRUE(bus_.Start());
    ASSERT_TRUE(
        cupsd_.AddQueue("Gone", "dnssd://Gone%20Printer._pdl-datastream._tcp.local./?uuid=1"));
    harness::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    harness::RunProcess({orvan::paths::kPrinterpoll, "Gone", "0"}, options);
    ASSERT_TRUE(service_.WriteRunState({harness::ServiceMarker::Record("Gone", 0)}));
    const auto result = RunNotify({"--once"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(Summaries(bus_.Notifications()), "Gone is not answering|");
}

// Watching: one notification when a condition starts, none on steady
// readings, a deeper condition replaces it, recovery replaces it with "ready
// again" at low urgency.
TEST_F(NotifyTest, WatchTellsOncePerConditionAndReplacesOnRecovery) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 50}, {"Other", 70}});
    Session session;
    session.Read();
    EXPECT_TRUE(bus_.Notifications().empty());

    Publish(0, "Office", 9);
    session.Read(3);
    auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u) << Summaries(calls);
    EXPECT_EQ(calls[0].summary, "Office printer: toner low");
    const unsigned officeId = calls[0].id;

    Publish(0, "Office", 0);
    session.Read(2);
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 2u) << Summaries(calls);
    EXPECT_EQ(calls[1].summary, "Office printer: toner empty");
    EXPECT_EQ(calls[1].urgency, kCritical);
    EXPECT_EQ(calls[1].replacesId, officeId);

    Publish(0, "Office", 100);
    session.Read(2);
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 3u) << Summaries(calls);
    EXPECT_EQ(calls[2].summary, "Office printer is ready again");
    EXPECT_EQ(calls[2].body, "Black toner at 100\xC2\xA0%.");
    EXPECT_EQ(calls[2].urgency, kLow);
    EXPECT_EQ(calls[2].timeout, kServerDefault);
    EXPECT_EQ(calls[2].replacesId, officeId);
}

// Random status writes into the store (which every local user can write),
// between every two readings, for three printers: each printer shows at
// most one alert of each kind in the repeat window and the recoveries from
// them, not a notification per write.
TEST_F(NotifyTest, RandomStatusWritesCannotFloodTheDesktop) {
    ASSERT_TRUE(bus_.Start());
    const std::vector<std::string> queues = {"Hall", "Lab", "Office"};  // in slot order
    AddPolled({{"Hall", 50}, {"Lab", 50}, {"Office", 50}});
    Session session;
    session.Read();
    const struct {
        int black;
        unsigned char code;
    } writes[] = {{50, kCodeReady}, {5, kCodeReady}, {0, kCodeReady}, {50, 1}, {50, kCodeSilent}};
    std::mt19937 random(30);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(writes) - 1);
    for (int round = 0; round < 60; ++round) {
        for (std::size_t slot = 0; slot < queues.size(); ++slot) {
            const auto& write = writes[pick(random)];
            Publish(static_cast<int>(slot), queues[slot], write.black, write.code);
        }
        session.Read();
    }
    const auto calls = bus_.Notifications();
    for (const std::string& queue : queues) {
        int alerts = 0, recoveries = 0, critical = 0;
        for (const NotifyCall& call : calls) {
            if (call.summary.rfind(queue + " printer", 0) != 0) continue;
            if (call.summary.find("ready again") != std::string::npos)
                ++recoveries;
            else
                ++alerts;
            if (call.urgency == kCritical) ++critical;
        }
        EXPECT_GE(alerts, 1) << queue << ": " << Summaries(calls);
        EXPECT_LE(alerts, 4) << queue << ": " << Summaries(calls);  // one per kind
        EXPECT_LE(recoveries, alerts) << queue;
        EXPECT_LE(critical, 1) << queue;
    }
}

// One reading without status does not alert; two in a row do, once.
TEST_F(NotifyTest, WatchNeedsTwoSilentReadings) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 50}});
    Session session;
    session.Read();
    Publish(0, "Office", 50, kCodeSilent);
    session.Read();
    Publish(0, "Office", 50);
    session.Read();
    Publish(0, "Office", 50, kCodeSilent);
    session.Read();
    EXPECT_TRUE(bus_.Notifications().empty()) << Summaries(bus_.Notifications());

    session.Read(2);
    auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u) << Summaries(calls);
    EXPECT_EQ(calls[0].summary, "Office printer is not answering");

    Publish(0, "Office", 50);
    session.Read();
    calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 2u) << Summaries(calls);
    EXPECT_EQ(calls[1].summary, "Office printer is ready again");
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
}

// Conditions present at start: told once by default, not at all with
// --no-startup-report (but what starts later is told).
TEST_F(NotifyTest, StartupReport) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 4}, {"Other", 80}});
    {
        Session session;
        session.Read(2);
        EXPECT_EQ(Summaries(bus_.Notifications()), "Office printer: toner low|");
    }
    TrackerSettings quiet;
    quiet.startupReport = false;
    Session session(quiet);
    session.Read();
    EXPECT_EQ(bus_.Notifications().size(), 1u);
    Publish(1, "Other", 2);
    session.Read();
    EXPECT_EQ(Summaries(bus_.Notifications()),
              "Office printer: toner low|Other printer: toner low|");
}

// A queue deleted from CUPS between readings: its notification is closed,
// and the queue that moves into its place is not mistaken for it (its slot
// still names the deleted queue until the service polls again).
TEST_F(NotifyTest, QueueRemovedBetweenReadings) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"A_Gone", 5}, {"B_Stays", 80}});
    Session session;
    session.Read();
    auto calls = bus_.Notifications();
    ASSERT_EQ(calls.size(), 1u);

    ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "A_Gone"}).exitCode, 0);
    session.Read(2);
    EXPECT_EQ(bus_.Notifications().size(), 1u) << Summaries(bus_.Notifications());
    EXPECT_EQ(bus_.Closed(), std::vector<unsigned>{calls[0].id});

    // The service catches up: B_Stays now in slot 0, fine.
    Publish(0, "B_Stays", 80);
    session.Read();
    EXPECT_EQ(bus_.Notifications().size(), 1u);
}

// No notification service on the bus: one line on standard error per
// reading, nothing lost: the conditions are told once the service is there.
TEST_F(NotifyTest, NoServiceOnTheBus) {
    ASSERT_TRUE(bus_.Start(/*withService=*/false));
    AddPolled({{"Office", 5}, {"Other", 0}});

    const auto once = RunNotify({"--once"});
    EXPECT_EQ(once.exitCode, 1);
    EXPECT_EQ(std::count(once.err.begin(), once.err.end(), '\n'), 1) << once.err;
    EXPECT_NE(once.err.find("cannot reach the desktop notification service"), std::string::npos)
        << once.err;

    const auto noBus = RunNotify(
        {"--once"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + cupsd_.dir() + "/no-bus"}});
    EXPECT_EQ(noBus.exitCode, 1);
    EXPECT_EQ(std::count(noBus.err.begin(), noBus.err.end(), '\n'), 1) << noBus.err;

    Session session;
    session.Read(2);
    ASSERT_TRUE(bus_.StartService());
    session.Read(2);
    EXPECT_EQ(Summaries(bus_.Notifications()),
              "Office printer: toner low|Other printer: toner empty|");
}

// The program itself watching: it tells the condition, then ends cleanly on
// SIGTERM. Waits for the notification, bounded, without asserting on time.
TEST_F(NotifyTest, ProgramWatchesUntilTerminated) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 6}});
    const std::string program = harness::BuildPath("orvan-notify/orvan-notify");
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--interval"),
                    const_cast<char*>("1"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 1000 && bus_.Notifications().empty(); ++i) usleep(10000);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Summaries(bus_.Notifications()), "Office printer: toner low|");
}

}  // namespace

namespace {

// Autostart entry and user unit may both start it: a second watcher in the
// same session (same runtime folder) leaves at once, without notifying.
TEST_F(NotifyTest, SecondWatcherInSessionLeaves) {
    ASSERT_TRUE(bus_.Start());
    AddPolled({{"Office", 6}});
    harness::TempDir runtime;
    const std::string lockPath = runtime.path() + "/orvan-notify.lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto second = RunNotify({}, {{"XDG_RUNTIME_DIR", runtime.path()}});
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    EXPECT_TRUE(bus_.Notifications().empty());
    close(fd);
}

}  // namespace
