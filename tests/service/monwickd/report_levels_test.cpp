// monwickd keeps CUPS's picture of its queues true, against a private cupsd
// running the built orvan backend, net-snmp's snmpd playing the printer, a
// raw-port sink that must never receive a byte, and the real monwickd with
// its real agents and queue keeper: queues are wrapped by policy (one there
// before the start and one added later) and show their level in ipptool
// without any job; a level changed at the printer reaches CUPS; a queue an
// administrator took back stays so across relists and restarts; a queue with
// a job in progress is left as it is until the job ends; no command job is
// left in the job history.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/harness/tcpsink.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using harness::DeviceUriOf;
using harness::IppAttributes;
using harness::IppValue;
using harness::OrvanSetup;

constexpr char kSocketUri[] = "socket://127.0.0.1:9100";
constexpr char kWrappedSocketUri[] = "orvan:/socket://127.0.0.1:9100";

using harness::ReadFile;
using harness::WaitUntil;

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What a daemon run leaves behind: the store, its run state file and locks.
void RemoveStoreAndFiles() {
    for (const key_t key : {orvan::store::kStatusSegmentKey, orvan::store::kListSegmentKey}) {
        const int handle = shmget(key, 0, 0);
        if (handle != -1) shmctl(handle, IPC_RMID, nullptr);
    }
    std::error_code ignored;
    for (const char* path : {orvan::paths::kRunState, orvan::paths::kInstanceLock,
                             "/tmp/QzMonwick.lock", orvan::paths::kLeftAloneQueues})
        std::filesystem::remove(path, ignored);
}

// The real monwickd in the background, its standard error in a file.
class Daemon {
public:
    explicit Daemon(std::string errPath) : errPath_(std::move(errPath)) {}
    ~Daemon() { Stop(); }

    bool Start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::string program = harness::BuildPath("service/monwickd/monwickd");
        char* argv[] = {program.data(), nullptr};
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return error == 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void Reload() const { kill(pid_, SIGHUP); }
    std::string Journal() const { return ReadFile(errPath_); }

private:
    std::string errPath_;
    pid_t pid_ = -1;
};

class ReportLevels : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        RemoveStoreAndFiles();
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
        ASSERT_TRUE(sink_.Start());
        ASSERT_NO_FATAL_FAILURE(StartPrinter(60));
        environment_["ORVAN_POLL_INTERVAL"] = "1";
        environment_["ORVAN_REPORT_SPACING"] = "10";
        // As the installed settings file says.
        environment_["ORVAN_WRAP_QUEUES"] = "yes";
        environment_["ORVAN_REPORT_LEVELS"] = "yes";
        for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
    }
    void TearDown() override {
        daemon_.Stop();
        // The sanitizer builds (tsan: the upkeep's thread) report in the journal.
        EXPECT_EQ(daemon_.Journal().find("Sanitizer"), std::string::npos) << daemon_.Journal();
        for (const auto& [name, value] : environment_) unsetenv(name.c_str());
        RemoveStoreAndFiles();
    }

    void StartPrinter(int percent) {
        std::array<unsigned char, 108> record{};
        record[0] = static_cast<unsigned char>(percent);
        ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size())}));
    }
    // The printer's toner changes to `percent` (both Device ID objects).
    void SetPrinterLevel(int percent) {
        std::array<unsigned char, 108> record{};
        record[0] = static_cast<unsigned char>(percent);
        const std::string id = harness::DeviceIdWithStatus(record.data());
        ASSERT_TRUE(snmpd_.SetText(harness::kMarkerlevelDeviceIdOid, id));
        ASSERT_TRUE(snmpd_.SetText(harness::kStatusServiceDeviceIdOid, id));
    }

    static std::string Level(const std::string& queue) {
        return IppValue(IppAttributes(queue).out, "marker-levels");
    }
    static bool WaitForLevel(const std::string& queue, const std::string& level,
                             std::chrono::milliseconds limit = 60s) {
        return WaitUntil([&] { return Level(queue) == level; }, limit);
    }
    static bool WaitForUri(const std::string& queue, const std::string& uri,
                           std::chrono::milliseconds limit = 60s) {
        return WaitUntil([&] { return DeviceUriOf(queue) == uri; }, limit);
    }
    bool WaitForJournal(const std::string& line, std::size_t count = 1,
                        std::chrono::milliseconds limit = 60s) const {
        return WaitUntil([&] { return CountOf(daemon_.Journal(), line) >= count; }, limit);
    }

    // Every job the scheduler still lists, finished ones included.
    static std::string JobHistory() {
        return harness::RunProcess({"lpstat", "-W", "all", "-o"}).out;
    }
    // Nothing the service did reached the printer, nor stays in a job list.
    void ExpectNoTrace() {
        EXPECT_EQ(JobHistory(), "");
        for (const std::string& bytes : sink_.Received()) EXPECT_EQ(bytes, "");
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
    harness::TcpSink sink_;
    harness::TempDir files_;
    std::map<std::string, std::string> environment_;
    Daemon daemon_{files_.path() + "/monwickd.err"};
};

// Installed onto a print server with a queue, the service wraps it and CUPS
// holds its level at once; a queue added afterwards likewise. Neither needs
// a job or orvan-setup, each is wrapped with one journal line, the printer
// receives nothing and the job history stays empty.
TEST_F(ReportLevels, QueuesBeforeAndAfterTheStartShowTheirLevelWithoutAJob) {
    ASSERT_TRUE(cupsd_.AddQueue("Before", kSocketUri));
    ASSERT_TRUE(daemon_.Start());
    ASSERT_TRUE(WaitForUri("Before", kWrappedSocketUri)) << daemon_.Journal();
    ASSERT_TRUE(WaitForLevel("Before", "60")) << daemon_.Journal();

    ASSERT_TRUE(cupsd_.AddQueue("After", kSocketUri, "(ORVAN LX 211w)"));
    ASSERT_TRUE(WaitForUri("After", kWrappedSocketUri)) << daemon_.Journal();
    ASSERT_TRUE(WaitForLevel("After", "60")) << daemon_.Journal();

    const std::string journal = daemon_.Journal();
    EXPECT_EQ(CountOf(journal, "Before: wrapped"), 1u) << journal;
    EXPECT_EQ(CountOf(journal, "After: wrapped"), 1u) << journal;
    EXPECT_TRUE(WaitUntil([] { return JobHistory().empty(); }, 30s)) << JobHistory();
    ExpectNoTrace();
    // One level report each: the job ids went to nothing else.
    ASSERT_TRUE(cupsd_.AddQueue("Probe", kSocketUri, "(Other Laser 5)"));
    const std::string probe = files_.Write("probe", "x");
    const auto queued = harness::RunChecked({"lp", "-d", "Probe", "-H", "hold", probe});
    EXPECT_NE(queued.out.find("Probe-3"), std::string::npos) << queued.out << daemon_.Journal();
    harness::RunChecked({"cancel", "-a", "-x", "Probe"});
}

// A level changed at the printer reaches CUPS without a job: within its
// class after the report spacing, a change of class (low, empty) at once.
TEST_F(ReportLevels, LevelChangedAtThePrinterReachesCups) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_TRUE(daemon_.Start());
    ASSERT_TRUE(WaitForLevel("Office", "60")) << daemon_.Journal();
    const struct {
        int percent;
        const char* reason;  // the toner reason CUPS then shows, or ""
    } steps[] = {{55, ""}, {8, "toner-low-warning"}, {0, "toner-empty-warning"}, {70, ""}};
    for (const auto& step : steps) {
        ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(step.percent));
        ASSERT_TRUE(WaitForLevel("Office", std::to_string(step.percent))) << step.percent << "\n"
                                                                          << daemon_.Journal();
        const std::string attributes = IppAttributes("Office").out;
        for (const char* reason : {"toner-low-warning", "toner-empty-warning"})
            EXPECT_EQ(harness::HasStateReason(attributes, reason),
                      std::string(reason) == step.reason)
                << step.percent << " " << reason;
    }
    EXPECT_TRUE(WaitUntil([] { return JobHistory().empty(); }, 30s)) << JobHistory();
    ExpectNoTrace();
}

// Without the policy, a queue wrapped by hand whose PPD lacks the lines
// that hand command files to the backend gets no command job (CUPS's own
// route for a PostScript PPD would print it); the journal says so once.
TEST_F(ReportLevels, QueueThatCannotTakeTheCommandIsNamedOnce) {
    setenv("ORVAN_WRAP_QUEUES", "no", 1);
    ASSERT_TRUE(cupsd_.AddQueue("Hand", kWrappedSocketUri));
    ASSERT_TRUE(cupsd_.AddQueue("Set", kSocketUri));
    const auto wrap = OrvanSetup({"wrap", "Set"});
    ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
    ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(40));
    ASSERT_TRUE(daemon_.Start());
    ASSERT_TRUE(WaitForJournal("Hand: CUPS cannot be told its level: its PPD does not route"))
        << daemon_.Journal();
    // Set, wrapped with orvan-setup, reports; Hand and Set were both
    // looked at by then (in name order), and nothing reached the printer.
    ASSERT_TRUE(WaitForLevel("Set", "40")) << daemon_.Journal();
    ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(8));
    ASSERT_TRUE(WaitForLevel("Set", "8")) << daemon_.Journal();
    EXPECT_EQ(CountOf(daemon_.Journal(), "Hand: CUPS cannot be told"), 1u) << daemon_.Journal();
    EXPECT_EQ(DeviceUriOf("Hand"), kWrappedSocketUri) << "no policy: not touched";
    EXPECT_TRUE(WaitUntil([] { return JobHistory().empty(); }, 30s)) << JobHistory();
    ExpectNoTrace();
}

// What CUPS holds is brought up to date when the service starts and when
// CUPS starts anew, also when the level changed while either was down.
TEST_F(ReportLevels, RestartsBringCupsUpToDate) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    const auto wrap = OrvanSetup({"wrap", "Office"});
    ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
    ASSERT_EQ(Level("Office"), "60") << "orvan-setup wrap reports the level itself";

    // Changed while the service was stopped: its start reports the queue.
    ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(50));
    ASSERT_TRUE(daemon_.Start());
    ASSERT_TRUE(WaitForLevel("Office", "50")) << daemon_.Journal();

    // Changed while CUPS was stopped: the service reads the printer on, and
    // tells CUPS once it is back.
    cupsd_.Stop();
    ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(35));
    const std::string shmquery = harness::BuildPath("service/shmquery/shmquery");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return harness::RunProcess({shmquery, "0", "tonerlevelK"}).out == "35";
        },
        60s))
        << daemon_.Journal();
    ASSERT_TRUE(cupsd_.Start());
    ASSERT_TRUE(WaitForLevel("Office", "35")) << daemon_.Journal();
    EXPECT_TRUE(WaitUntil([] { return JobHistory().empty(); }, 30s)) << JobHistory();
    ExpectNoTrace();
}

// `orvan-setup unwrap QUEUE` takes the queue out of the policy: it stays
// unwrapped across relists, a restart of the service and of CUPS, until
// `orvan-setup wrap QUEUE`, which also reports the level at once.
TEST_F(ReportLevels, QueueUnwrappedByHandStaysUnwrapped) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_TRUE(cupsd_.AddQueue("Lab", kSocketUri));
    ASSERT_TRUE(daemon_.Start());
    ASSERT_TRUE(WaitForUri("Office", kWrappedSocketUri)) << daemon_.Journal();
    ASSERT_TRUE(WaitForUri("Lab", kWrappedSocketUri)) << daemon_.Journal();

    const auto unwrap = OrvanSetup({"unwrap", "Office"});
    ASSERT_EQ(unwrap.exitCode, 0) << unwrap.err;
    ASSERT_EQ(DeviceUriOf("Office"), kSocketUri);
    ASSERT_TRUE(WaitForJournal("Office: left alone")) << daemon_.Journal();
    // Each step, then a level change that Lab, which the service keeps
    // wrapped, shows when the service has got past it. The service says
    // "left alone" once per run.
    const struct {
        const char* what;
        std::function<void()> step;
        std::size_t leftAloneLines;
        int percent;
    } steps[] = {
        {"a relist", [&] { daemon_.Reload(); }, 1, 50},
        {"a restart of the service",
         [&] {
             daemon_.Stop();
             ASSERT_TRUE(daemon_.Start());
         },
         2, 40},
        {"a restart of CUPS",
         [&] {
             cupsd_.Stop();
             ASSERT_TRUE(cupsd_.Start());
         },
         2, 30},
    };
    for (const auto& step : steps) {
        ASSERT_NO_FATAL_FAILURE(step.step());
        ASSERT_TRUE(WaitForJournal("Office: left alone", step.leftAloneLines)) << step.what;
        ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(step.percent));
        ASSERT_TRUE(WaitForLevel("Lab", std::to_string(step.percent))) << step.what;
        ASSERT_NO_FATAL_FAILURE(daemon_.Reload());
        EXPECT_EQ(DeviceUriOf("Office"), kSocketUri) << step.what << "\n" << daemon_.Journal();
    }
    EXPECT_EQ(CountOf(daemon_.Journal(), "Office: left alone"), 2u) << daemon_.Journal();
    ASSERT_NO_FATAL_FAILURE(SetPrinterLevel(45));
    const auto wrap = OrvanSetup({"wrap", "Office"});
    ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
    EXPECT_EQ(wrap.out, "Office: wrapped\n");
    EXPECT_EQ(DeviceUriOf("Office"), kWrappedSocketUri);
    EXPECT_EQ(Level("Office"), "45") << "orvan-setup wrap reports the level itself";
    EXPECT_EQ(ReadFile(orvan::paths::kLeftAloneQueues).find("Office"), std::string::npos);
    EXPECT_TRUE(WaitUntil([] { return JobHistory().empty(); }, 30s)) << JobHistory();
    ExpectNoTrace();
}

// Unwrapping first takes away a level report still queued (it would reach
// the real backend once command files no longer go to the orvan backend);
// other jobs stay.
TEST_F(ReportLevels, UnwrapTakesAwayAQueuedLevelReport) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_EQ(OrvanSetup({"wrap", "Office"}).exitCode, 0);
    const std::string command = files_.Write("command", "#CUPS-COMMAND\nReportLevels\n");
    const std::string page = files_.Write("page", "a page");
    harness::RunChecked({"lp", "-d", "Office", "-H", "hold", "-t", "ReportLevels", "-o",
                         "document-format=application/vnd.cups-command", command});
    harness::RunChecked({"lp", "-d", "Office", "-H", "hold", "-t", "Letter", "-o", "raw", page});
    ASSERT_EQ(CountOf(harness::RunProcess({"lpstat", "-o", "Office"}).out, "Office-"), 2u);

    const auto unwrap = OrvanSetup({"unwrap", "Office"});
    ASSERT_EQ(unwrap.exitCode, 0) << unwrap.err;
    const std::string left = JobHistory();
    EXPECT_EQ(CountOf(left, "Office-"), 1u) << left;
    harness::RunChecked({"cancel", "-a", "-x", "Office"});
    ExpectNoTrace();
}

// A queue with a job in progress is not wrapped while the job runs; the
// service wraps it once the job is gone.
TEST_F(ReportLevels, QueueWithAJobInProgressIsLeftAsItIs) {
    harness::TcpSink holding;
    ASSERT_TRUE(holding.Start("127.0.0.1", 9101, true));
    const std::string busyUri = "socket://127.0.0.1:9101/?snmp=false";
    ASSERT_TRUE(cupsd_.AddQueue("Alpha", busyUri));
    ASSERT_TRUE(cupsd_.AddQueue("Beta", kSocketUri));
    const std::string job = files_.Write("job", std::string(1 << 20, 'x'));
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "Alpha", "-o", "raw", job}).exitCode, 0);
    ASSERT_TRUE(WaitUntil(
        [] { return IppValue(IppAttributes("Alpha").out, "printer-state") == "processing"; }, 30s));

    ASSERT_TRUE(daemon_.Start());
    // The keeper looks at the queues in name order: Alpha came first.
    ASSERT_TRUE(WaitForJournal("Beta: wrapped")) << daemon_.Journal();
    ASSERT_NO_FATAL_FAILURE(daemon_.Reload());
    ASSERT_TRUE(WaitForLevel("Beta", "60"));
    EXPECT_EQ(DeviceUriOf("Alpha"), busyUri) << daemon_.Journal();
    EXPECT_EQ(CountOf(daemon_.Journal(), "Alpha: wrapped"), 0u);

    harness::RunChecked({"cancel", "-a", "-x", "Alpha"});
    ASSERT_TRUE(WaitForUri("Alpha", "orvan:/" + busyUri, 90s)) << daemon_.Journal();
}

}  // namespace
