// The backend's device listing against real peers: printers played by
// net-snmp's snmpd on peer network namespaces (an ORVAN printer, one that
// answers only SNMPv3, one with another maker's identifier), an ORVAN
// service announced by avahi-daemon on a peer, a private cupsd running the
// built backend for `lpinfo -v`, and a queue made from a listed URI.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/avahi.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr char kOrvanId[] = "1.3.6.1.4.1.40713.886.300.369.8531";
constexpr char kOtherMakersId[] = "1.3.6.1.4.1.8072.3.2.10";
constexpr char kSysLocationOid[] = "1.3.6.1.2.1.1.6.0";

// A printer on its own link: peer namespace n behind veth pair vl<n>/vp<n>,
// 169.254.2<n>.0/24 and fd00::2<n>:0/64, snmpd on every address.
struct PeerPrinter {
    harness::PeerHost host;
    harness::PrivateSnmpd agent;
    std::string v4, localIf;

    // The pair goes with its namespace, which the kernel ends in its own
    // time: deleting this end frees the names for the next case at once.
    ~PeerPrinter() {
        agent.Stop();
        host.Stop();
        if (!localIf.empty()) harness::RunProcess({"ip", "link", "del", localIf});
    }

    bool Start(int n, const std::vector<std::string>& options) {
        const std::string k = std::to_string(20 + n);
        v4 = "169.254." + k + ".2";
        localIf = "vl" + std::to_string(n);
        if (!host.Start({"--local-if", "vl" + std::to_string(n), "--peer-if",
                         "vp" + std::to_string(n), "--local-v4", "169.254." + k + ".1/24",
                         "--peer-v4", v4 + "/24", "--local-v6", "fd00::" + k + ":1/64", "--peer-v6",
                         "fd00::" + k + ":2/64"}))
            return false;
        agent.SetCommandPrefix({harness::SourcePath("tools/netns-pair"), "exec", host.dir()});
        std::vector<std::string> all = {"--listen", "udp:0.0.0.0:161,udp6:[::]:161"};
        all.insert(all.end(), options.begin(), options.end());
        return agent.Start(all);
    }
};

// The device-list lines of a listing whose URI is behind orvan:/.
std::vector<std::string> OrvanLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, 7, "orvan:/") == 0)
            lines.push_back(line);
    }
    return lines;
}

// The URI (second word) of each line.
std::vector<std::string> UrisOf(const std::vector<std::string>& lines) {
    std::vector<std::string> uris;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string deviceClass, uri;
        words >> deviceClass >> uri;
        uris.push_back(uri);
    }
    return uris;
}

class DeviceListing : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        // The SNMPv3-only printer first: the library asks the links in turn.
        ASSERT_TRUE(v3Only_.Start(1, {"--v3-only", "yes", "--sysname", "Upstairs LX"}));
        ASSERT_TRUE(printer_.Start(2, {"--sysobjectid", kOrvanId, "--sysname", "Office LX",
                                       "--text", std::string(kSysLocationOid) + "=Room 12"}));
        // Another maker's identifier, even with an ORVAN Device ID.
        ASSERT_TRUE(other_.Start(3, {"--sysobjectid", kOtherMakersId}));
    }

    // Runs the built backend as cupsd's device scan does, with snmp.conf
    // `snmpConf` (none when empty) in the server root it is given.
    harness::ProcessResult List(const std::string& snmpConf,
                                std::map<std::string, std::string> env = {}) {
        if (!snmpConf.empty()) serverRoot_.Write("snmp.conf", snmpConf);
        env["CUPS_SERVERROOT"] = serverRoot_.path();
        harness::RunOptions options;
        options.env = std::move(env);
        return harness::RunProcess({harness::BuildPath("backend/orvan")}, options);
    }

    std::string PrinterLine() const {
        return "network orvan:/socket://" + printer_.v4 +
               ":9100 \"ORVAN LX 210SU\" \"Office LX\" \"MFG:ORVAN;MDL:LX 210SU;CMD:PCL;\" "
               "\"Room 12\"";
    }
    std::string V3OnlyUri() const { return "orvan:/socket://" + v3Only_.v4 + ":9100"; }

    PeerPrinter v3Only_, printer_, other_;
    harness::TempDir serverRoot_;
};

TEST_F(DeviceListing, EachOrvanPrinterOnceAndNoOther) {
    const harness::ProcessResult listed = List("");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> lines = OrvanLines(listed.out);
    // Found over IPv4 and IPv6, over SNMPv1 and SNMPv3: offered once, by IPv4.
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), PrinterLine()), lines.end()) << listed.out;
    const std::vector<std::string> uris = UrisOf(lines);
    EXPECT_NE(std::find(uris.begin(), uris.end(), V3OnlyUri()), uris.end()) << listed.out;
    EXPECT_EQ(listed.out.find(other_.v4), std::string::npos) << listed.out;
    // Nothing but device lines on standard output.
    EXPECT_EQ(OrvanLines(listed.out).size(),
              static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')));
}

TEST_F(DeviceListing, SnmpConfIsHonoured) {
    // Without SNMPv3 settings only the SNMPv1 printer can be found: the
    // community and the addresses decide.
    const std::map<std::string, std::string> noV3 = {{"ORVAN_SNMPV3_CONF", "/nonexistent"}};
    struct Case {
        std::string conf;
        bool listed;
    } const cases[] = {
        {"Address @LOCAL\nCommunity public\n", true},
        {"Address " + printer_.v4 + "\n", true},
        {"# only the others\nAddress " + other_.v4 + "\nAddress " + v3Only_.v4 + "\n", false},
        {"Address @LOCAL\nCommunity not-this-one\n", false},
        {"Address @LOCAL\nCommunity not-this-one\nCommunity public\n", true},
    };
    for (const Case& c : cases) {
        const harness::ProcessResult listed = List(c.conf, noV3);
        EXPECT_EQ(listed.exitCode, 0) << c.conf;
        const std::vector<std::string> lines = OrvanLines(listed.out);
        EXPECT_EQ(lines,
                  c.listed ? std::vector<std::string>{PrinterLine()} : std::vector<std::string>{})
            << c.conf;
    }
}

TEST_F(DeviceListing, HelpersRunAsCupsdsUserAndEndWithTheListing) {
    serverRoot_.Write("snmp.conf", "Address @LOCAL\n");
    setenv("CUPS_SERVERROOT", serverRoot_.path().c_str(), 1);
    const std::string program = harness::BuildPath("backend/orvan");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("CUPS_SERVERROOT");
    // Its helpers exist once it has forked them: wait for one, bounded.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto children = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
        std::string text;
        std::getline(in, text);
        return text;
    };
    while (children().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(children().empty());
    std::istringstream helperPids(children());
    std::vector<std::string> helpers;
    for (std::string helper; helperPids >> helper;) helpers.push_back(helper);
    // Each becomes cupsd's user (lp here) before it sends anything; one that
    // ends (a helper with nothing to do ends at once) before it is seen
    // changed cannot be looked at.
    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    const std::string lpIds = std::to_string(lp->pw_uid);
    const std::string expected = "Uid:\t" + lpIds + "\t" + lpIds + "\t" + lpIds + "\t" + lpIds;
    int lookedAt = 0;
    for (const std::string& helper : helpers) {
        std::string uidLine;
        for (;;) {
            std::ifstream status("/proc/" + helper + "/status");
            if (!status) {
                uidLine.clear();  // ended before it could be looked at again
                break;
            }
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("Uid:")) uidLine = line;
            if (uidLine == expected || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        if (uidLine.empty()) continue;
        ++lookedAt;
        EXPECT_EQ(uidLine, expected) << "helper " << helper;
    }
    EXPECT_GT(lookedAt, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every helper it had is gone with it (reaped by the backend itself).
    for (const std::string& helper : helpers)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + helper)) << "helper " << helper;
}

TEST_F(DeviceListing, SetupFindWithoutAPrintSystemSaysSo) {
    const std::string socket = serverRoot_.path() + "/no-cupsd.sock";
    const harness::ProcessResult found =
        harness::OrvanSetup({"find"}, {{"CUPS_SERVER", socket}, {"LANG", "C"}});
    EXPECT_EQ(found.exitCode, 1);
    EXPECT_EQ(found.err,
              "cannot reach the print system at " + socket + ": No such file or directory\n");
    EXPECT_EQ(found.out, "");
}

// lpinfo through a private cupsd, with Avahi announcing an ORVAN service.
class DeviceListingInCups : public DeviceListing {
protected:
    void SetUp() override {
        DeviceListing::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(localAvahi_.Start(printer_.host.localInterface()));
        ASSERT_TRUE(peerAvahi_.Start(printer_.host.peerInterface(), &printer_.host));
        // The helpers run as cupsd's user: it must reach the private bus.
        chmod(localAvahi_.dir().c_str(), 0755);
        chmod((localAvahi_.dir() + "/avahi").c_str(), 0755);
        ASSERT_TRUE(
            peerAvahi_.Publish({"-s", "ORVAN Office", "_pdl-datastream._tcp", "9100",
                                "ty=ORVAN LX 210SU", "product=(ORVAN LX 210SU)", "note=Room 12"}));
        ASSERT_TRUE(peerAvahi_.Publish({"-s", "Other Laser", "_pdl-datastream._tcp", "9100",
                                        "ty=Other Laser 5", "product=(Other Laser 5)"}));
        // cupsd gives its backends no bus address: they use the system
        // bus's own path, here (a private mount) the local Avahi's bus.
        ASSERT_EQ(mount("orvan-test-dbus", "/run/dbus", "tmpfs", 0, "mode=0755"), 0);
        busMounted_ = true;
        ASSERT_EQ(
            symlink((localAvahi_.dir() + "/avahi/bus.sock").c_str(), "/run/dbus/system_bus_socket"),
            0);
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
    }

    void TearDown() override {
        if (busMounted_) umount2("/run/dbus", MNT_DETACH);
    }

    harness::PrivateAvahi localAvahi_, peerAvahi_;
    harness::PrivateCupsd cupsd_;
    bool busMounted_ = false;
};

TEST_F(DeviceListingInCups, LpinfoListsEachKindOnce) {
    harness::RunOptions options;
    options.timeout = 60s;
    const harness::ProcessResult listed =
        harness::RunProcess({"lpinfo", "--timeout", "10", "-v"}, options);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> uris = UrisOf(OrvanLines(listed.out));
    const std::string bonjourUri = "dnssd://ORVAN%20Office._pdl-datastream._tcp.local/";
    std::map<std::string, int> counts;
    for (const std::string& uri : uris) ++counts[uri];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"orvan:/socket://" + printer_.v4 + ":9100", 1},
                                                  {V3OnlyUri(), 1},
                                                  {"orvan:/" + bonjourUri, 1}}))
        << listed.out;
    // The same Bonjour URI as CUPS's own dnssd backend gives.
    EXPECT_NE(listed.out.find("network " + bonjourUri + "\n"), std::string::npos)
        << listed.out
        << harness::RunProcess({"grep", "-ai", "dnssd\\|avahi\\|orvan\\|dbus",
                                cupsd_.dir() + "/cups/log/error_log"})
               .out;
}

TEST_F(DeviceListingInCups, QueueFromAListedUriPrintsAndReportsItsLevel) {
    const std::string uri = "orvan:/socket://" + printer_.v4 + ":9100";
    ASSERT_NE(UrisOf(OrvanLines(List("").out)), std::vector<std::string>{});
    harness::TempDir sink;
    chmod(sink.path().c_str(), 0777);
    const int sinkPid = harness::StartUntilReady(
        {harness::SourcePath("tools/netns-pair"), "exec", printer_.host.dir(), "/usr/bin/python3",
         harness::SourcePath("tools/tcp-sink"), "--bind", printer_.v4, "--port", "9100", "--dir",
         sink.path()});
    ASSERT_GT(sinkPid, 0);
    const std::string ppd = sink.path() + "/queue.ppd";
    ASSERT_EQ(harness::RunChecked({harness::SourcePath("tools/make-ppd"), "(ORVAN LX 210SU)", ppd})
                  .exitCode,
              0);
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-p", "Found", "-E", "-v", uri, "-P", ppd}).exitCode,
              0);
    const std::string job = sink.path() + "/job";
    std::ofstream(job) << "a page\f";
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "Found", "-o", "raw", job}).exitCode, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(sink.path() + "/conn-1") ||
           !harness::RunProcess({"lpstat", "-o", "Found"}).out.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job did not arrive";
        std::this_thread::sleep_for(50ms);
    }
    harness::StopChild(sinkPid);
    std::ifstream received(sink.path() + "/conn-1");
    std::stringstream bytes;
    bytes << received.rdbuf();
    EXPECT_EQ(bytes.str(), "a page\f");
    // snmpd-up's printer: 80 % black toner.
    EXPECT_EQ(harness::IppValue(harness::IppAttributes("Found").out, "marker-levels"), "80");
}

// orvan-setup find: what cupsd lists through the backend and which queue
// serves each; orvan-setup add: a wrapped queue in one step, refusing a PPD
// of another model as orvan-status --all explains it.
TEST_F(DeviceListingInCups, SetupFindsThePrintersAndAddsAQueue) {
    const std::string uri = "orvan:/socket://" + printer_.v4 + ":9100";
    const std::string ppd = serverRoot_.path() + "/lx210su.ppd";
    const std::string otherPpd = serverRoot_.path() + "/other.ppd";
    ASSERT_EQ(harness::RunChecked({harness::SourcePath("tools/make-ppd"), "(ORVAN LX 210SU)", ppd})
                  .exitCode,
              0);
    ASSERT_EQ(
        harness::RunChecked({harness::SourcePath("tools/make-ppd"), "(Other Laser 5)", otherPpd})
            .exitCode,
        0);
    // A queue that reaches the printer without the backend.
    ASSERT_EQ(harness::RunChecked(
                  {"lpadmin", "-p", "Plain", "-E", "-v", "socket://" + printer_.v4, "-P", ppd})
                  .exitCode,
              0);

    harness::ProcessResult found = harness::OrvanSetup({"find"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find(uri + "\n    ORVAN LX 210SU, \"Office LX\", Room 12\n    served by "
                                   "queue Plain (not wrapped: orvan-setup wrap Plain)\n"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find(V3OnlyUri() + "\n    ORVAN LX 210SU, \"Upstairs LX\"\n    no queue "
                                           "serves it yet\n"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("orvan:/dnssd://ORVAN%20Office._pdl-datastream._tcp.local/\n"),
              std::string::npos)
        << found.out;

    const harness::ProcessResult refused =
        harness::OrvanSetup({"add", "Upstairs", V3OnlyUri(), otherPpd});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("PPD Product is \"(Other Laser 5)\"; supported: (ORVAN LX 210SU), "
                               "(ORVAN LX 210SUw), (ORVAN LX 210), (ORVAN LX 210w), (ORVAN LX "
                               "211SUw), (ORVAN LX 211w)\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(harness::DeviceUriOf("Upstairs").find("orvan:/"), std::string::npos);

    // The real URI is wrapped on the way in.
    const harness::ProcessResult added =
        harness::OrvanSetup({"add", "Upstairs", "socket://" + v3Only_.v4 + ":9100", ppd});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "Upstairs: added, wrapped (" + V3OnlyUri() + ")\n");
    EXPECT_EQ(harness::DeviceUriOf("Upstairs"), V3OnlyUri());
    EXPECT_EQ(harness::OrvanSetup({"add", "Upstairs", V3OnlyUri(), ppd}).exitCode, 1);

    found = harness::OrvanSetup({"find"});
    EXPECT_NE(found.out.find(V3OnlyUri() + "\n    ORVAN LX 210SU, \"Upstairs LX\"\n    served by "
                                           "queue Upstairs\n"),
              std::string::npos)
        << found.out;
}

}  // namespace
