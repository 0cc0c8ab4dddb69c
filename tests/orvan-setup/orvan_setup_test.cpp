// orvan-setup against a private cupsd running the built orvan backend and
// the cups packages' own socket and ipp backends: no print system at all, a
// device URI with credentials, what unwrap takes away (seen with ipptool,
// also after a restart), and the per-printer SNMP community from the
// settings file through a job and through printerpoll to a printer
// (net-snmp's snmpd) that answers no other community.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ServerConfig.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/harness/tcpsink.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using harness::DeviceUriOf;
using harness::HasStateReason;
using harness::IppAttributes;
using harness::IppValue;
using harness::OrvanSetup;

constexpr char kSocketUri[] = "socket://127.0.0.1:9100";
constexpr char kCredentialUri[] = "ipp://user:password@127.0.0.1:631/printers/upstream";

class OrvanSetupTest : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
        std::filesystem::remove(orvan::paths::kPrinterSettings);
    }

    // Restarts the scheduler, which saves its queues to printers.conf as it
    // stops (a running one saves them up to half a minute after a change).
    void Restart() {
        cupsd_.Stop();
        ASSERT_TRUE(cupsd_.Start());
    }

    // The DeviceURI lines of the scheduler's printers.conf, by queue.
    std::map<std::string, std::string> SavedUris() {
        std::ifstream in(cupsd_.dir() + "/cups/etc/printers.conf", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return orvan::ParseDeviceUris(text.str());
    }

    void Print(const std::string& queue, const std::string& bytes) {
        const std::string file = files_.Write("job-" + std::to_string(++jobs_), bytes);
        ASSERT_EQ(harness::RunChecked({"lp", "-d", queue, "-o", "raw", file}).exitCode, 0);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!harness::RunProcess({"lpstat", "-o", queue}).out.empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "jobs left on " << queue;
            std::this_thread::sleep_for(50ms);
        }
    }

    // A printer at `percent` black toner on the raw port and SNMP, which
    // answers SNMPv1 for `community` only.
    void StartPrinter(unsigned char percent, const std::string& community = "public") {
        std::array<unsigned char, 108> record{};
        record[0] = percent;
        ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size()),
                                  "--v3-only", "yes", "--community", community}));
        ASSERT_TRUE(sink_.Start());
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
    harness::TcpSink sink_;
    harness::TempDir files_;
    int jobs_ = 0;
};

// With no print system every command that needs one says where it looked
// and why it failed, and exits 1.
TEST(OrvanSetupNoServer, NamesTheServerAndTheReason) {
    harness::TempDir dir;
    // A socket file nobody listens on: connecting is refused.
    const std::string deaf = dir.path() + "/deaf.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, deaf.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string server;
        std::string message;
    } servers[] = {
        {"/nonexistent/cups.sock",
         "cannot reach the print system at /nonexistent/cups.sock: No such file or directory\n"},
        {deaf, "cannot reach the print system at " + deaf + ": Connection refused\n"},
        {"127.0.0.1:1", "cannot reach the print system at 127.0.0.1:1: Connection refused\n"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"wrap"}, {"wrap", "Office"}, {"unwrap"}, {"unwrap", "Office"}};
    for (const auto& [server, message] : servers) {
        for (const auto& command : commands) {
            const auto result = OrvanSetup(command, {{"CUPS_SERVER", server}});
            EXPECT_EQ(result.exitCode, 1) << server << " " << command[0];
            EXPECT_EQ(result.err, message) << command[0];
            EXPECT_EQ(result.out, "") << command[0];
        }
    }
    close(fd);
}

// A print system without queues answers: that is no error.
TEST_F(OrvanSetupTest, EmptyPrintSystemIsNoError) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {{{"list"}, "No supported queues.\n"},
                 {{"wrap"}, "No supported queues.\n"},
                 {{"unwrap"}, "No wrapped queues.\n"}};
    for (const auto& c : cases) {
        const auto result = OrvanSetup(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args[0];
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

// cupsd never shows a URI's user name and password over IPP, but shows a
// wrapped URI whole: wrapping would lose them (older versions did) or show
// them to every user. Such a queue is refused; unwrapping a wrapped one
// gives back its URI byte for byte, credentials included.
TEST_F(OrvanSetupTest, CredentialsAreNeverLostNorShown) {
    ASSERT_TRUE(cupsd_.AddQueue("Cred", kCredentialUri));
    ASSERT_TRUE(cupsd_.AddQueue("Plain", kSocketUri));

    Restart();
    const auto before = SavedUris();
    ASSERT_EQ(before.at("Cred"), kCredentialUri);
    const auto wrap = OrvanSetup({"wrap"});
    EXPECT_EQ(wrap.exitCode, 1);
    EXPECT_EQ(wrap.out, "Plain: wrapped\n");
    EXPECT_EQ(wrap.err,
              "Cred: its device URI holds a user name or password, which the print system would "
              "show to every user once wrapped; not wrapped\n");
    Restart();
    EXPECT_EQ(SavedUris().at("Cred"), kCredentialUri);
    EXPECT_EQ(SavedUris().at("Plain"), std::string("orvan:/") + kSocketUri);

    // A queue wrapped with its credentials (by hand, or by an older version).
    ASSERT_EQ(harness::RunChecked(
                  {"lpadmin", "-p", "Cred", "-v", std::string("orvan:/") + kCredentialUri})
                  .exitCode,
              0);
    const auto unwrap = OrvanSetup({"unwrap", "Cred", "Plain"});
    EXPECT_EQ(unwrap.exitCode, 0) << unwrap.err;
    EXPECT_EQ(unwrap.out, "Cred: unwrapped\nPlain: unwrapped\n");
    Restart();
    EXPECT_EQ(SavedUris(), before);
}

// unwrap takes away the toner reasons the backend set, for good (cupsd
// keeps reasons across restarts); the marker values stay (see the man page).
TEST_F(OrvanSetupTest, UnwrapClearsTheBackendsReasonsAlsoAfterARestart) {
    StartPrinter(5);
    ASSERT_TRUE(cupsd_.AddQueue("Net", kSocketUri));
    ASSERT_EQ(OrvanSetup({"wrap", "Net"}).exitCode, 0);
    Print("Net", "low toner job");
    const std::string wrapped = IppAttributes("Net").out;
    ASSERT_TRUE(HasStateReason(wrapped, "toner-low-warning")) << wrapped;
    EXPECT_EQ(IppValue(wrapped, "marker-levels"), "5");

    const auto unwrap = OrvanSetup({"unwrap", "Net"});
    EXPECT_EQ(unwrap.exitCode, 0) << unwrap.err;
    for (int round = 0; round < 2; ++round) {
        const std::string unwrapped = IppAttributes("Net").out;
        EXPECT_FALSE(HasStateReason(unwrapped, "toner-low-warning")) << round << unwrapped;
        EXPECT_FALSE(HasStateReason(unwrapped, "toner-empty-warning")) << round;
        EXPECT_EQ(IppValue(unwrapped, "printer-state-reasons"), "none") << round;
        EXPECT_EQ(IppValue(unwrapped, "marker-levels"), "5") << round << ": what cupsd keeps";
        if (round == 0) Restart();
    }
    EXPECT_EQ(DeviceUriOf("Net"), kSocketUri);
}

// Without names, unwrap takes back every wrapped queue, also one whose PPD
// no longer names a supported model: after removal of the backend nothing
// may be left behind it.
TEST_F(OrvanSetupTest, UnwrapWithoutNamesTakesBackEveryWrappedQueue) {
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    ASSERT_TRUE(cupsd_.AddQueue("Acme", "orvan:/socket://127.0.0.1:9101", "(ACME Laser 1)"));
    ASSERT_TRUE(cupsd_.AddQueue("Plain", "socket://127.0.0.1:9102"));
    const auto unwrap = OrvanSetup({"unwrap"});
    EXPECT_EQ(unwrap.exitCode, 0) << unwrap.err;
    EXPECT_EQ(unwrap.out, "Acme: unwrapped\nOrvan: unwrapped\n");
    EXPECT_EQ(DeviceUriOf("Orvan"), kSocketUri);
    EXPECT_EQ(DeviceUriOf("Acme"), "socket://127.0.0.1:9101");
    EXPECT_EQ(DeviceUriOf("Plain"), "socket://127.0.0.1:9102");
    EXPECT_EQ(OrvanSetup({"unwrap"}).out, "No wrapped queues.\n");
}

TEST_F(OrvanSetupTest, CommunityIsSetShownAndCleared) {
    const std::string path = orvan::paths::kPrinterSettings;
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_TRUE(cupsd_.AddQueue("Lab", kSocketUri));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    } steps[] = {
        {{"community", "Office"}, 0, "Office: public (not set: the default)\n", ""},
        {{"community", "Office", "n0t public"}, 0, "Office: community set\n", ""},
        {{"community", "Lab", "lab"}, 0, "Lab: community set\n", ""},
        {{"community", "Office"}, 0, "Office: n0t public\n", ""},
        {{"community", "--list"}, 0, "Lab\tlab\nOffice\tn0t public\n", ""},
        {{"community", "Office", std::string(256, 'c')},
         1,
         "",
         "orvan-setup: a community may be at most 255 bytes long; this one has 256\n"},
        {{"community", "Office", "bad\tbyte"},
         1,
         "",
         "orvan-setup: this community cannot be kept: the community holds a control byte\n"},
        {{"community", "Lab", "--clear"},
         0,
         "Lab: community cleared (the default \"public\" is used)\n",
         ""},
        {{"community", "--list"}, 0, "Office\tn0t public\n", ""},
        {{"community"}, 2, "", "orvan-setup: unknown command or arguments: community\n"},
    };
    for (const auto& step : steps) {
        const auto result = OrvanSetup(step.args);
        EXPECT_EQ(result.exitCode, step.exitCode) << testing::PrintToString(step.args);
        EXPECT_EQ(result.out, step.out) << testing::PrintToString(step.args);
        EXPECT_EQ(result.err.substr(0, step.err.size()), step.err);
    }
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);

    // A file someone else could have written is not used, nor replaced.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const auto unsafe = OrvanSetup({"community", "Office", "x"});
    EXPECT_EQ(unsafe.exitCode, 1);
    EXPECT_NE(unsafe.err.find("not a regular file owned by root"), std::string::npos) << unsafe.err;
}

// orvan-setup run with `args`, `input` on its standard input.
harness::ProcessResult OrvanSetupWithInput(const std::vector<std::string>& args,
                                           const std::string& input) {
    std::vector<std::string> argv = {harness::BuildPath("orvan-setup/orvan-setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::RunOptions options;
    options.stdinText = input;
    return harness::RunProcess(argv, options);
}

std::string ShownCommunity(const std::string& queue) {
    return OrvanSetup({"community", queue}).out;
}

// Given as "-", the community comes from one line of standard input and
// never shows in the process list; what cannot be sent is refused, saying
// why, and leaves the kept one alone.
TEST_F(OrvanSetupTest, CommunityFromStandardInput) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    const struct {
        std::string input;
        int exitCode;
        std::string err;
        std::string shown;
    } cases[] = {
        {"s3cret from input\n", 0, "", "Office: s3cret from input\n"},
        {"crlf-line\r\nsecond line ignored\n", 0, "", "Office: crlf-line\n"},
        {"no-line-end", 0, "", "Office: no-line-end\n"},
        {"", 1, "orvan-setup: no community on standard input\n", "Office: no-line-end\n"},
        {"\nlater\n", 1, "orvan-setup: no community on standard input\n", "Office: no-line-end\n"},
        {std::string(300, 'c') + "\n", 1,
         "orvan-setup: a community may be at most 255 bytes long; this one has 300\n",
         "Office: no-line-end\n"},
        {"caf\xc3\xa9\n", 1,
         "orvan-setup: this community cannot be kept: the community holds a byte that is not "
         "printable ASCII\n",
         "Office: no-line-end\n"},
    };
    for (const auto& c : cases) {
        const auto result = OrvanSetupWithInput({"community", "Office", "-"}, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.input;
        EXPECT_EQ(result.err, c.err) << c.input;
        EXPECT_EQ(ShownCommunity("Office"), c.shown) << c.input;
    }
}

// A community for a queue CUPS does not know is a typing error unless the
// administrator insists; clearing one always works.
TEST_F(OrvanSetupTest, CommunityForNoSuchQueueIsRefusedUnlessForced) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    } steps[] = {
        {{"community", "NoSuchQueue", "s3cret"},
         1,
         "",
         "NoSuchQueue: no such queue (--force keeps a community for it all the same)\n"},
        {{"community", "NoSuchQueue"}, 0, "NoSuchQueue: public (not set: the default)\n", ""},
        {{"community", "NoSuchQueue", "s3cret", "--force"}, 0, "NoSuchQueue: community set\n", ""},
        {{"community", "--force", "Later", "l8r"}, 0, "Later: community set\n", ""},
        {{"community", "Office", "office"}, 0, "Office: community set\n", ""},
        {{"community", "--list"}, 0, "Later\tl8r\nNoSuchQueue\ts3cret\nOffice\toffice\n", ""},
        {{"community", "NoSuchQueue", "--clear"},
         0,
         "NoSuchQueue: community cleared (the default \"public\" is used)\n",
         ""},
        {{"community", "Office", "--force"},
         2,
         "",
         "orvan-setup: unknown command or arguments: community\n"},
    };
    for (const auto& step : steps) {
        const auto result = OrvanSetup(step.args);
        EXPECT_EQ(result.exitCode, step.exitCode) << testing::PrintToString(step.args);
        EXPECT_EQ(result.out, step.out) << testing::PrintToString(step.args);
        EXPECT_EQ(result.err.substr(0, step.err.size()), step.err)
            << testing::PrintToString(step.args);
    }
    // Without a print system to ask, nothing is set unless forced.
    cupsd_.Stop();
    const auto unreachable = OrvanSetup({"community", "Office", "other"});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_EQ(unreachable.err.rfind("cannot reach the print system at ", 0), 0u) << unreachable.err;
    EXPECT_EQ(ShownCommunity("Office"), "Office: office\n");
}

// Twenty administrators' runs at once: each change is kept (each run reads,
// changes and replaces the file under its lock).
TEST_F(OrvanSetupTest, ConcurrentCommunityChangesLoseNothing) {
    constexpr int kRuns = 20;
    std::vector<harness::ProcessResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([i, &results] {
            const std::string queue = "Q" + std::to_string(i);
            results[static_cast<std::size_t>(i)] =
                OrvanSetup({"community", queue, "c" + std::to_string(i), "--force"});
        });
    }
    for (std::thread& run : runs) run.join();
    std::set<std::string> expected;
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)].exitCode, 0)
            << results[static_cast<std::size_t>(i)].err;
        expected.insert("Q" + std::to_string(i) + "\tc" + std::to_string(i));
    }
    std::istringstream listed(OrvanSetup({"community", "--list"}).out);
    std::set<std::string> kept;
    for (std::string line; std::getline(listed, line);) kept.insert(line);
    EXPECT_EQ(kept, expected);
}

// A local user who runs it is told it needs root, not which file it failed
// to make; the file stays as it was.
TEST_F(OrvanSetupTest, ChangingACommunityNeedsRoot) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_EQ(OrvanSetup({"community", "Office", "kept"}).exitCode, 0);
    for (const std::string& change : {"other"s, "--clear"s}) {
        const auto result = harness::RunProcess(
            {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             harness::BuildPath("orvan-setup/orvan-setup"), "community", "Office", change});
        EXPECT_EQ(result.exitCode, 1) << change;
        EXPECT_EQ(result.err, std::string("orvan-setup: changing a community needs root (") +
                                  orvan::paths::kPrinterSettings + " is root's)\n")
            << change;
    }
    EXPECT_EQ(ShownCommunity("Office"), "Office: kept\n");
}

// A settings file every user can read is still used, with a warning, and
// orvan-setup's next change leaves it root:lp 0640.
TEST_F(OrvanSetupTest, AWorldReadableSettingsFileIsWarnedOfAndMended) {
    const std::string path = orvan::paths::kPrinterSettings;
    ASSERT_TRUE(cupsd_.AddQueue("Office", kSocketUri));
    ASSERT_EQ(OrvanSetup({"community", "Office", "kept"}).exitCode, 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::string warning = "orvan-setup: warning: " + path +
                                " is readable by every user, and so are its communities (chmod "
                                "o-r " +
                                path + ")\n";
    const auto shown = OrvanSetup({"community", "Office"});
    EXPECT_EQ(shown.out, "Office: kept\n");
    EXPECT_EQ(shown.err, warning);
    const auto changed = OrvanSetup({"community", "Office", "new"});
    EXPECT_EQ(changed.exitCode, 0);
    EXPECT_EQ(changed.err, warning);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(OrvanSetup({"community", "Office"}).err, "");
}

// The community kept for a queue reaches the printer: a job through the
// backend and printerpoll both read a printer that answers that community
// only.
TEST_F(OrvanSetupTest, CommunityReachesThePrinterThroughJobAndPoll) {
    StartPrinter(42, "n0t-public");
    // No SNMPv3 fallback: only the community can make a read succeed.
    std::filesystem::remove(orvan::paths::kSnmpV3Settings);
    ASSERT_TRUE(cupsd_.AddQueue("Net", kSocketUri));
    ASSERT_EQ(OrvanSetup({"wrap", "Net"}).exitCode, 0);
    Print("Net", "with public");
    EXPECT_NE(IppValue(IppAttributes("Net").out, "marker-levels"), "42");

    ASSERT_EQ(OrvanSetup({"community", "Net", "n0t-public"}).exitCode, 0);
    Print("Net", "with the kept community");
    EXPECT_EQ(IppValue(IppAttributes("Net").out, "marker-levels"), "42");

    // printerpoll reads the kept community itself, by the queue's name.
    harness::RunOptions options;
    options.timeout = 40s;
    ASSERT_EQ(harness::RunProcess({orvan::paths::kPrinterpoll, "Net", "0"}, options).exitCode, 0);
    orvan::store::StatusSlot slot{};
    ASSERT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), 0, {0, sizeof slot},
                                          &slot, {"test shmget", "test shmat", "test shmdt"}),
              orvan::store::AccessResult::kDone);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&slot.status)[0], 42);
}

}  // namespace
