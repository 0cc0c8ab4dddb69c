// The orvan backend and orvan-setup end to end: a private cupsd running the
// built backend from its backend folder, net-snmp's snmpd as the printer's
// status, tools/tcp-sink as its raw port, and a recording stand-in for
// CUPS's usb backend over a usblp sysfs fixture.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <pwd.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>

#include "backend/MarkerReport.h"
#include "backend/StatusRead.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/harness/tcpsink.h"
#include "tests/usb/usb_fixture.h"

namespace {

using namespace std::chrono_literals;
using harness::DeviceUriOf;
using harness::HasStateReason;
using harness::IppAttributes;
using harness::IppUriOf;
using harness::IppValue;
using harness::IppValues;
using harness::OrvanSetup;

// Wrapping must put "orvan:/" in front of a URI and change nothing else; the tests compare whole
// strings, including the %20 in the USB one.
constexpr char kSocketUri[] = "socket://127.0.0.1:9100";
constexpr char kUsbUri[] = "usb://ORVAN/LX%20210SU?serial=A1B2C3";
constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};

// Only byte 0 differs from zero. It is the byte that comes back as the black level: Record(42) is
// reported as 42, while values from 0x80 up lose their top bit on the way.
std::array<unsigned char, 108> Record(unsigned char tonerK) {
    std::array<unsigned char, 108> record{};
    record[0] = tonerK;
    return record;
}

std::string DeviceIdWithLevel(unsigned char tonerK) {
    const auto record = Record(tonerK);
    return harness::DeviceIdWithStatus(record.data());
}

// Bytes a printer would get: escapes, zero bytes and high bytes included.
std::string JobBytes(char mark) {
    std::string bytes = "\x1b%-12345X@PJL JOB\r\n";
    // 37 is odd, so 256 steps in a row pass through all 256 byte values, zero included. `mark`
    // shifts the sequence: 'a' (97) starts with 97, 134, 171. Jobs with different marks therefore
    // differ, and a mixed-up or repeated job can't pass for the right one.
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 37 + mark) & 0xff);
    // The length 4 is needed because the text starts with a zero byte, at which a plain C string
    // would end. The literal is split before "E" because E is a hex digit and would be read as
    // part of \x1b. A whole job is 19 + 3000 + 4 = 3023 bytes.
    bytes += std::string(
        "\0\xff\x1b"
        "E",
        4);
    return bytes;
}

// A file that can't be opened gives an empty string, not an error, so callers for whom that
// matters check for it. Reading to the end of the stream also suits /proc files, whose reported
// size is zero.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each run of tools/recording-backend installed as backend `scheme` in
// `backendDir`: its record lines, keyed by what precedes '=', and "data".
std::vector<std::map<std::string, std::string>> RecordedRuns(const std::string& backendDir,
                                                             const std::string& scheme) {
    std::vector<std::map<std::string, std::string>> runs;
    const std::string calls = backendDir + "/" + scheme + ".calls";
    // With an error code, a folder that doesn't exist gives an empty iteration instead of an
    // exception: a backend that never ran has no runs.
    std::error_code error;
    // Directory order is unspecified, so the position of a run says nothing about which job came
    // first.
    for (const auto& entry : std::filesystem::directory_iterator(calls, error)) {
        if (entry.path().extension() != ".txt") continue;
        std::map<std::string, std::string> run;
        std::istringstream lines(ReadFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) run[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // The division binds tighter than +=, so the suffix goes onto the joined path:
        // "calls/7.txt" leads to "calls/7.data".
        run["data"] = ReadFile(entry.path().parent_path() / entry.path().stem() += ".data");
        runs.push_back(run);
    }
    return runs;
}

// Waits (at most a minute) until `done` holds; false when it never did.
template <typename Predicate>
bool WaitFor(Predicate done) {
    // The steady clock keeps the limit independent of changes to the system time. `done` is asked
    // before the limit is looked at, so it runs at least once.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The bytes waiting in the send queues of this namespace's IPv4 TCP
// connections to `port` (/proc/net/tcp: "tx_queue:rx_queue" in hexadecimal).
unsigned long BytesQueuedToPort(unsigned port) {
    std::istringstream table(ReadFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column titles
    unsigned long queued = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || std::stoul(remote.substr(colon + 1), nullptr, 16) != port)
            continue;
        queued += std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    }
    return queued;
}

class Backend : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        harness::RemoveStore();  // what an earlier case's agents made
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
    }
    void TearDown() override {
        if (harness::InNamespace()) harness::RemoveStore();
    }

    // Prints `bytes` raw on `queue` and waits (at most a minute) until the
    // queue has no job left.
    void Print(const std::string& queue, const std::string& bytes) {
        // The counter gives each job its own file, "job-1", "job-2" and so on. The name travels
        // with the job, and a USB test looks for it in the backend's options.
        const std::string file = files_.Write("job-" + std::to_string(++jobs_), bytes);
        // "raw" keeps cupsd's filters out, so the bytes at the printer can be compared with the
        // bytes handed in.
        ASSERT_EQ(harness::RunChecked({"lp", "-d", queue, "-o", "raw", file}).exitCode, 0);
        WaitUntilDone(queue);
    }

    static void WaitUntilDone(const std::string& queue) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // lpstat -o lists unfinished jobs only, so empty output means done. A job kept by a
        // stopped queue stays listed until the time limit, which is why the tests that expect a
        // stop call lp themselves instead of Print.
        while (!harness::RunProcess({"lpstat", "-o", queue}).out.empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "jobs still queued on " << queue;
            std::this_thread::sleep_for(50ms);
        }
    }

    // Starts both sides of the printer: its status over SNMP and its raw port. Tests that need a
    // port that never reads start the two separately.
    void StartPrinter(unsigned char tonerK) {
        const auto record = Record(tonerK);
        ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size())}));
        ASSERT_TRUE(sink_.Start());
    }

    // Both OIDs get the same Device ID, so a reader of either sees the new level. This changes a
    // running snmpd_, which must have been started before.
    void SetPrinterLevel(unsigned char tonerK) {
        const std::string deviceId = DeviceIdWithLevel(tonerK);
        ASSERT_TRUE(snmpd_.SetText(harness::kMarkerlevelDeviceIdOid, deviceId));
        ASSERT_TRUE(snmpd_.SetText(harness::kStatusServiceDeviceIdOid, deviceId));
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
    harness::TcpSink sink_;
    harness::TempDir files_;
    int jobs_ = 0;
};

// One queue is taken through the threshold cases. Level 8 is under the default limit 10 and gives
// the low reason; 60 clears it; the limit 70 brings it back at the same 60; 0 gives the empty
// reason in place of the low one; 80 is above 70 and clears both.
TEST_F(Backend, NetworkQueueShowsTheTonerThroughCupsJobAfterJob) {
    StartPrinter(8);
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", kSocketUri));
    const auto wrapped = OrvanSetup({"wrap", "Orvan"});
    ASSERT_EQ(wrapped.exitCode, 0) << wrapped.err;
    EXPECT_EQ(wrapped.out, "Orvan: wrapped\n");
    EXPECT_EQ(DeviceUriOf("Orvan"), std::string("orvan:/") + kSocketUri);

    const std::string first = JobBytes('a');
    Print("Orvan", first);
    // The sink counts connections from its start, not since the last call, so each wait names the
    // total expected so far.
    const auto received = sink_.WaitForConnections(1, 30s);
    ASSERT_EQ(received.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps three thousand binary bytes out of a failure message; the
    // size is printed instead.
    EXPECT_TRUE(received[0] == first) << "the printer got " << received[0].size() << " bytes";
    auto attributes = IppAttributes("Orvan").out;
    EXPECT_EQ(IppValue(attributes, "marker-levels"), "8");
    EXPECT_EQ(IppValue(attributes, "marker-types"), "toner");
    EXPECT_EQ(IppValue(attributes, "marker-names"), "Black Toner");
    EXPECT_EQ(IppValue(attributes, "marker-low-levels"), "10");
    EXPECT_EQ(IppValue(attributes, "marker-high-levels"), "100");
    EXPECT_EQ(IppValue(attributes, "marker-colors"), "#000000");
    EXPECT_TRUE(HasStateReason(attributes, "toner-low-warning")) << attributes;
    EXPECT_FALSE(HasStateReason(attributes, "toner-empty-warning"));
    EXPECT_NE(harness::RunProcess({"lpstat", "-l", "-p", "Orvan"}).out.find("toner-low-warning"),
              std::string::npos);

    SetPrinterLevel(60);
    Print("Orvan", JobBytes('b'));
    attributes = IppAttributes("Orvan").out;
    EXPECT_EQ(IppValue(attributes, "marker-levels"), "60");
    EXPECT_FALSE(HasStateReason(attributes, "toner-low-warning")) << attributes;

    // The queue's own threshold, as a server-side default of the job option.
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-p", "Orvan", "-o", "orvan-low-level-default=70"})
                  .exitCode,
              0);
    // The level is still 60. Only a job submitted after the default was set carries the new limit,
    // so one must be printed before the attributes can change.
    Print("Orvan", JobBytes('c'));
    attributes = IppAttributes("Orvan").out;
    EXPECT_EQ(IppValue(attributes, "marker-low-levels"), "70");
    EXPECT_TRUE(HasStateReason(attributes, "toner-low-warning")) << attributes;

    SetPrinterLevel(0);
    Print("Orvan", JobBytes('d'));
    attributes = IppAttributes("Orvan").out;
    EXPECT_EQ(IppValue(attributes, "marker-levels"), "0");
    EXPECT_TRUE(HasStateReason(attributes, "toner-empty-warning")) << attributes;
    EXPECT_FALSE(HasStateReason(attributes, "toner-low-warning")) << attributes;

    SetPrinterLevel(80);
    // Six jobs, 'e' to 'j', after the four above make the ten connections expected next. They
    // repeat one level, so names or reasons that pile up from job to job would show.
    for (char mark = 'e'; mark <= 'j'; ++mark) Print("Orvan", JobBytes(mark));
    EXPECT_EQ(sink_.WaitForConnections(10, 30s).size(), 10u);
    const auto afterTenJobs = IppAttributes("Orvan");
    EXPECT_EQ(afterTenJobs.exitCode, 0) << afterTenJobs.out;
    EXPECT_EQ(IppValues(afterTenJobs.out, "marker-names").size(), 1u);
    EXPECT_FALSE(HasStateReason(afterTenJobs.out, "toner-low-warning"));
    EXPECT_FALSE(HasStateReason(afterTenJobs.out, "toner-empty-warning"));
}

// A queue without a PPD is where cupsd adds a printer-supply-description for
// every marker-names message it gets: names go to cupsd only once.
TEST_F(Backend, TenJobsLeaveOneSupplyDescription) {
    StartPrinter(50);
    // The empty last argument leaves the queue without a PPD. It is created on orvan:/ directly,
    // so orvan-setup has no part in this test.
    ASSERT_TRUE(cupsd_.AddQueue("Raw", std::string("orvan:/") + kSocketUri, ""));
    for (char mark = 'a'; mark < 'a' + 10; ++mark) Print("Raw", JobBytes(mark));
    EXPECT_EQ(sink_.WaitForConnections(10, 30s).size(), 10u);
    // (The standard test fails on a raw queue for its missing media-col-default.)
    const auto attributes = IppAttributes("Raw");
    EXPECT_EQ(attributes.out.find("Duplicate"), std::string::npos) << attributes.out;
    // Comparing the whole list catches both failures: no description at all, and a second one
    // added by a repeated message.
    EXPECT_EQ(IppValues(attributes.out, "printer-supply-description"),
              std::vector<std::string>{"Black Toner"});
    EXPECT_EQ(IppValue(attributes.out, "marker-levels"), "50");
}

TEST_F(Backend, SilentPrinterStillPrintsAndLeavesTheReasonsAlone) {
    StartPrinter(8);
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", kSocketUri));
    ASSERT_EQ(OrvanSetup({"wrap", "Orvan"}).exitCode, 0);
    Print("Orvan", JobBytes('a'));
    // Sets the starting point: unless the low reason is present here, its presence after the
    // silent job would prove nothing.
    ASSERT_TRUE(HasStateReason(IppAttributes("Orvan").out, "toner-low-warning"));

    snmpd_.Stop();
    const std::string job = JobBytes('s');
    Print("Orvan", job);
    // Two connections in total: the second is the job printed while no status could be read.
    const auto received = sink_.WaitForConnections(2, 30s);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1] == job);
    // Nothing is said for an unread level: the last one and its reason stay.
    const auto attributes = IppAttributes("Orvan").out;
    EXPECT_EQ(IppValue(attributes, "marker-levels"), "8");
    EXPECT_TRUE(HasStateReason(attributes, "toner-low-warning")) << attributes;
    // The private cupsd numbers its jobs from 1, so Orvan-2 is the silent job; it has to be listed
    // as completed, not merely gone from the queue.
    EXPECT_NE(harness::RunProcess({"lpstat", "-W", "completed", "-o", "Orvan"}).out.find("Orvan-2"),
              std::string::npos);
}

// Processes of this namespace running `program` (by its resolved path).
std::vector<std::string> RunningProcessesOf(const std::string& program) {
    std::vector<std::string> running;
    // The exe links in /proc hold resolved paths, so a program path with a symbolic link in it
    // would never compare equal. canonical throws when the program doesn't exist.
    const auto target = std::filesystem::canonical(program);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Reading the link fails for entries that aren't processes and for processes that have
        // just ended. Its own error code lets the loop skip those and keeps such failures apart
        // from the iterator's.
        std::error_code ignored;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && exe == target) running.push_back(entry.path().filename());
    }
    return running;
}

// cupsd signals a cancelled job's whole process group, so the real backend
// started by the wrapper ends with it.
TEST_F(Backend, CancellingAJobEndsTheRealBackendToo) {
    const auto record = Record(50);
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size())}));
    // With hold the sink accepts the connection but doesn't read, so the backend can't finish by
    // itself before the cancel arrives.
    ASSERT_TRUE(sink_.Start("127.0.0.1", 9100, /*hold=*/true));
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    // 16 MiB is far more than the socket buffers take, so the backend is still busy writing when
    // the job is cancelled.
    const std::string file = files_.Write("big", std::string(16 << 20, 'x'));
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "Orvan", "-o", "raw", file}).exitCode, 0);
    const std::string socketBackend = cupsd_.BackendDir() + "/socket";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // The cancel must hit a running backend. Sent earlier, it could end the job before the backend
    // starts, and the test would pass without having tested anything.
    while (RunningProcessesOf(socketBackend).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the socket backend never ran";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(harness::RunChecked({"cancel", "-a", "Orvan"}).exitCode, 0);
    WaitUntilDone("Orvan");
    // An empty queue says only that cupsd has dropped the job. The process may take longer to end,
    // so it gets a wait of its own.
    deadline = std::chrono::steady_clock::now() + 30s;
    while (!RunningProcessesOf(socketBackend).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the socket backend outlived its job";
        std::this_thread::sleep_for(50ms);
    }
}

// After a cupsd restart cupsd still holds marker-names but no supply
// description: the next job sends the names again, and only once.
TEST_F(Backend, SupplyDescriptionComesBackAfterACupsdRestart) {
    StartPrinter(50);
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    // Run after each stage: exactly one description, one unrepeated name and no duplicate
    // attribute. `when` tells in a failure which stage it was.
    auto oneDescription = [](const std::string& when) {
        const auto attributes = IppAttributes("Orvan");
        EXPECT_EQ(attributes.exitCode, 0) << when << "\n" << attributes.out;
        EXPECT_EQ(attributes.out.find("Duplicate"), std::string::npos) << when;
        EXPECT_EQ(IppValues(attributes.out, "printer-supply-description"),
                  std::vector<std::string>{"Black Toner"})
            << when;
        EXPECT_EQ(IppValue(attributes.out, "marker-names"), "Black Toner") << when;
    };
    for (char mark = 'a'; mark < 'a' + 10; ++mark) Print("Orvan", JobBytes(mark));
    oneDescription("after ten jobs");

    cupsd_.Stop();
    ASSERT_TRUE(cupsd_.Start());
    const auto restarted = IppAttributes("Orvan").out;
    // Shows that the restart really dropped the description. If it had survived, the checks below
    // would pass even if the names were not sent again.
    ASSERT_EQ(IppValues(restarted, "printer-supply-description").size(), 0u) << restarted;
    // A level not used before the restart, so the 40 at the end can only come from a read made
    // afterwards.
    SetPrinterLevel(40);
    Print("Orvan", JobBytes('r'));
    oneDescription("after the restart and a job");
    // The first job after the restart has to send the names and this one must not, as a repeat
    // would add a second description.
    Print("Orvan", JobBytes('s'));
    oneDescription("after the restart and two jobs");
    EXPECT_EQ(IppValue(IppAttributes("Orvan").out, "marker-levels"), "40");
}

// The uid, gid and groups each real backend gets from cupsd itself (a plain
// queue) and behind orvan:/ (a wrapped queue), with the cups packages' own
// mode of each backend file: the recording stand-in sits in its slot.
TEST_F(Backend, RealBackendsRunAsCupsdRunsThem) {
    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    // getpwnam returns static storage that a later lookup may overwrite, so the number is copied
    // out at once.
    const std::string lpUid = std::to_string(lp->pw_uid);
    struct Case {
        const char* scheme;
        const char* uri;
        unsigned mode;  // 0: the mode of the cups packages' own backend file
        std::string uid;
    };
    // The expected uid follows from the file mode: with no permission for group and others, or
    // read permission only, the backend runs as root; with execute permission for them it runs as
    // lp. The last two rows force the mode and so turn the result round for the same scheme.
    const Case cases[] = {
        {"usb", kUsbUri, 0, "0"},                             // 0744
        {"socket", kSocketUri, 0, lpUid},                     // 0755
        {"ipp", "ipp://127.0.0.1:6310/ipp/print", 0, lpUid},  // 0755
        {"lpd", "lpd://127.0.0.1:5515/queue", 0, "0"},        // Debian 12: 0744 (reserved ports)
        {"lpd", "lpd://127.0.0.1:5515/queue", 0755, lpUid},
        {"socket", kSocketUri, 0700, "0"},
    };
    for (const Case& c : cases) {
        struct stat real {};
        ASSERT_EQ(stat((std::string("/usr/lib/cups/backend/") + c.scheme).c_str(), &real), 0);
        // The mask drops the file type from st_mode: 0100744 becomes 0744. Taking the mode from
        // the installed file lets the test follow the distribution's own choice.
        const unsigned mode = c.mode != 0 ? c.mode : real.st_mode & 07777;
        // lpd and socket come up twice. Records left from the earlier case would make the count
        // below four instead of two.
        std::filesystem::remove_all(cupsd_.BackendDir() + "/" + c.scheme + ".calls");
        ASSERT_TRUE(
            cupsd_.InstallBackend(c.scheme, harness::BuildPath("tests/recording_backend"), mode));
        // The mode is written in decimal, 0755 as 493, and keeps the queue names of one scheme's
        // cases apart when their modes differ.
        const std::string plain = std::string("Plain_") + c.scheme + std::to_string(mode);
        const std::string wrapped = std::string("Wrapped_") + c.scheme + std::to_string(mode);
        ASSERT_TRUE(cupsd_.AddQueue(plain, c.uri));
        ASSERT_TRUE(cupsd_.AddQueue(wrapped, std::string("orvan:/") + c.uri));
        Print(plain, JobBytes('p'));
        Print(wrapped, JobBytes('w'));
        const auto runs = RecordedRuns(cupsd_.BackendDir(), c.scheme);
        ASSERT_EQ(runs.size(), 2u) << c.scheme;
        for (const auto& run : runs) {
            // Both ids are compared, since a changed effective uid alone would leave the real one
            // as it was.
            EXPECT_EQ(run.at("uid"), c.uid) << c.scheme << std::oct << mode;
            EXPECT_EQ(run.at("euid"), c.uid) << c.scheme << std::oct << mode;
        }
        // The expected group isn't written down here: the plain queue's run shows what cupsd
        // gives, and the wrapped run has to match it. The line after the loop then holds for both
        // runs, whichever came first.
        for (const char* key : {"gid", "groups"})
            EXPECT_EQ(runs[0].at(key), runs[1].at(key)) << c.scheme << " " << key;
        EXPECT_EQ(runs[0].at("groups"), runs[0].at("gid")) << c.scheme;
    }
}

// A backend file cupsd would not run (world-writable here) is not run
// behind orvan:/ either, and the queue says why.
TEST_F(Backend, ABackendCupsdWouldRefuseIsRefused) {
    ASSERT_TRUE(
        cupsd_.InstallBackend("socket", harness::BuildPath("tests/recording_backend"), 0757));
    // The plain queue goes first and shows cupsd's own refusal; the wrapped queue has to give the
    // same wording for the same file.
    for (const std::string queue : {"Plain", "Wrapped"}) {
        ASSERT_TRUE(cupsd_.AddQueue(
            queue, (queue == "Wrapped" ? "orvan:/" : "") + std::string(kSocketUri)));
        const std::string file = files_.Write("job-" + queue, JobBytes('x'));
        // Print can't be used, because the refused job stays in the queue and its wait would run
        // out.
        ASSERT_EQ(harness::RunChecked({"lp", "-d", queue, "-o", "raw", file}).exitCode, 0);
        std::string message;
        EXPECT_TRUE(WaitFor([&] {
            message = IppValue(IppAttributes(queue).out, "printer-state-message");
            // The number is the full st_mode in octal, the regular-file type 0100000 plus the
            // permissions 0757. `message` lives outside the lambda so that the last text seen
            // appears in a failure.
            return message.find("has insecure permissions (0100757/uid=0/") != std::string::npos;
        })) << queue
            << ": " << message;
        EXPECT_NE(message.find(cupsd_.BackendDir() + "/socket"), std::string::npos) << message;
        // The job is kept, not printed and not lost.
        EXPECT_NE(harness::RunProcess({"lpstat", "-o", queue}).out.find(queue + "-"),
                  std::string::npos);
    }
    EXPECT_EQ(RecordedRuns(cupsd_.BackendDir(), "socket").size(), 0u);
}

// The desktop dialogs' "Refresh": a ReportLevels command file to a wrapped
// queue reads the printer and reports, and sends the printer nothing; the
// queue's other jobs print as before. For each filter style of a PPD (and a
// PostScript PPD without filter lines); unwrap gives the PPD back byte for
// byte, also after a cupsd restart.
TEST_F(Backend, ReportLevelsRefreshesTheLevelWithoutPrinting) {
    StartPrinter(60);
    const std::string ppdFolder = cupsd_.dir() + "/cups/etc/ppd/";
    struct Case {
        const char* queue;
        const char* filterLines;
        const char* format;  // of the normal jobs
    };
    const Case cases[] = {
        {"New", "*cupsFilter2: \"text/plain text/plain 0 -\"\n", "text/plain"},
        {"Old", "*cupsFilter: \"text/plain 0 -\"\n", "text/plain"},
        {"PostScript", "", "application/postscript"},
    };
    const std::string commands = files_.Write("refresh", "#CUPS-COMMAND\nReportLevels\n");
    // Shared by all cases and lowered by 7 in each round: 53, 46, 39, 32, 25, 18. No value
    // returns, so an old marker-levels can't pass for a fresh read.
    int level = 60;
    // Counts the connections of normal jobs only. A refresh must leave it equal to what the sink
    // has received.
    std::size_t connections = 0;
    for (const Case& c : cases) {
        const std::string ppd = files_.path() + "/" + c.queue + ".ppd";
        ASSERT_EQ(
            harness::RunChecked({harness::SourcePath("tools/make-ppd"), "(ORVAN LX 210SU)", ppd})
                .exitCode,
            0);
        std::ofstream(ppd, std::ios::app) << c.filterLines;
        ASSERT_EQ(harness::RunChecked({"lpadmin", "-p", c.queue, "-E", "-v", kSocketUri, "-P", ppd})
                      .exitCode,
                  0);
        // Read from cupsd's folder and not from the file given to lpadmin, since the installed
        // copy is the one unwrap has to restore.
        const std::string original = ReadFile(ppdFolder + c.queue + ".ppd");
        ASSERT_FALSE(original.empty());
        const std::string text = std::string(c.format) == "text/plain"
                                     ? std::string("plain text, kept as it is\n")
                                     : std::string(
                                           "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n"
                                           "%%Page: 1 1\nshowpage\n%%EOF\n");
        const std::string job = files_.Write(std::string("job-") + c.queue, text);
        // Prints through the queue's filters, with no "raw", and returns what reached the printer.
        // A missing or surplus connection gives "(nothing)", which then fails the comparison with
        // the unwrapped job.
        auto printJob = [&] {
            EXPECT_EQ(harness::RunChecked({"lp", "-d", c.queue, "-o",
                                           std::string("document-format=") + c.format, job})
                          .exitCode,
                      0);
            WaitUntilDone(c.queue);
            const auto received = sink_.WaitForConnections(++connections, 30s);
            return received.size() == connections ? received.back() : std::string("(nothing)");
        };
        // Taken before wrapping, as the measure for the same job while wrapped and after
        // unwrapping.
        const std::string unwrappedBytes = printJob();

        ASSERT_EQ(OrvanSetup({"wrap", c.queue}).exitCode, 0) << c.queue;
        EXPECT_NE(IppValue(IppAttributes(c.queue).out, "printer-commands").find("ReportLevels"),
                  std::string::npos)
            << c.queue;
        for (int round = 0; round < 2; ++round) {
            level -= 7;
            SetPrinterLevel(static_cast<unsigned char>(level));
            ASSERT_EQ(
                harness::RunChecked({"lp", "-d", c.queue, "-o",
                                     "document-format=application/vnd.cups-command", commands})
                    .exitCode,
                0);
            WaitUntilDone(c.queue);
            EXPECT_EQ(IppValue(IppAttributes(c.queue).out, "marker-levels"), std::to_string(level))
                << c.queue << " round " << round;
            // No wait is needed: the command job has already left the queue, so anything it sent
            // would have opened its connection by now.
            EXPECT_EQ(sink_.Received().size(), connections)
                << c.queue << ": the printer was sent something";
            // The restart falls between the rounds, so the second refresh and the unwrap work with
            // a queue that cupsd has loaded again from its files.
            if (round == 0) {
                cupsd_.Stop();
                ASSERT_TRUE(cupsd_.Start());
            }
        }
        EXPECT_EQ(printJob(), unwrappedBytes) << c.queue;
        EXPECT_EQ(
            harness::RunChecked({"lpstat", "-W", "completed", "-o", c.queue}).out.find("stopped"),
            std::string::npos);

        ASSERT_EQ(OrvanSetup({"unwrap", c.queue}).exitCode, 0) << c.queue;
        // The wrapped PPD must be undone exactly; EXPECT_TRUE keeps two whole PPDs out of a
        // failure message.
        EXPECT_TRUE(ReadFile(ppdFolder + c.queue + ".ppd") == original) << c.queue;
        EXPECT_EQ(printJob(), unwrappedBytes) << c.queue;
    }
}

// PostScript through the queue's filters to a printer that accepts and
// never reads: the socket backend reads its standard input and ignores
// SIGTERM while it writes. Cancelled, no process of the job may remain once
// cupsd's kill delay has passed.
TEST_F(Backend, ACancelledFilteredJobLeavesNoBackendBehind) {
    cupsd_.Stop();
    ASSERT_TRUE(cupsd_.Start({"JobKillDelay 2"}));
    const auto record = Record(50);
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size())}));
    ASSERT_TRUE(sink_.Start("127.0.0.1", 9100, /*hold=*/true));
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    std::string postscript = "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n";
    while (postscript.size() < (16u << 20))
        postscript += "newpath 10 10 moveto 20 20 lineto stroke\n";
    postscript += "showpage\n%%EOF\n";
    const std::string file = files_.Write("big.ps", postscript);
    const std::string socketBackend = cupsd_.BackendDir() + "/socket";
    const std::string wrapper = cupsd_.BackendDir() + "/orvan";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(harness::RunChecked({"lp", "-d", "Orvan", file}).exitCode, 0);
        ASSERT_TRUE(WaitFor([&] { return !RunningProcessesOf(socketBackend).empty(); }))
            << "the socket backend never ran";
        // Writing, and blocked on the printer: the job's bytes fill the
        // connection's send queue, which the holding sink never drains.
        ASSERT_TRUE(WaitFor([] { return BytesQueuedToPort(9100) > 0; }))
            << "the socket backend never wrote to the printer";
        ASSERT_EQ(harness::RunChecked({"cancel", "-a", "Orvan"}).exitCode, 0);
        WaitUntilDone("Orvan");
        // cupsd's timer fires some seconds after JobKillDelay (7 s here); a
        // loaded machine may make it later still, so the wait is bounded only
        // against a hang.
        WaitFor([&] {
            return RunningProcessesOf(socketBackend).empty() && RunningProcessesOf(wrapper).empty();
        });
        EXPECT_EQ(RunningProcessesOf(socketBackend), std::vector<std::string>{}) << round;
        EXPECT_EQ(RunningProcessesOf(wrapper), std::vector<std::string>{}) << round;
    }
}

// The network status read gives up root for cupsd's user.
TEST(BackendStatusRead, NetworkReadRunsAsTheAccountGiven) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    // Nothing answers on 127.0.0.1: the read waits for its time-outs.
    orvan::backend::PendingRead read =
        orvan::backend::StartStatusRead("socket://127.0.0.1:9100", "public",
                                        orvan::backend::RunAccount{lp->pw_uid, lp->pw_gid}, 5s);
    ASSERT_GT(read.pid, 0);
    const std::string uid = std::to_string(lp->pw_uid), gid = std::to_string(lp->pw_gid);
    const std::string statusPath = "/proc/" + std::to_string(read.pid) + "/status";
    // The child gives up root as its first step; the read then waits for
    // its time-outs.
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(statusPath).find("\nUid:\t" + uid + "\t") != std::string::npos;
    })) << "the read never gave up root";
    const std::string status = ReadFile(statusPath);
    EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n"),
              std::string::npos);
    EXPECT_NE(status.find("\nGroups:\t" + gid + " \n"), std::string::npos) << status;
    EXPECT_FALSE(orvan::backend::WaitForRead(&read, std::chrono::steady_clock::now()));
    EXPECT_EQ(orvan::backend::FinishRead(&read), orvan::backend::kUnknownLevel);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
}

// The descriptors a process holds, by number, and what each is.
std::map<int, std::string> OpenDescriptors(pid_t pid) {
    std::map<int, std::string> open;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        open[std::stoi(entry.path().filename())] =
            std::filesystem::read_symlink(entry.path(), ignored).string();
    }
    return open;
}

// The status-read child reads the printer in the wrapper's own code, with
// the job's standard input, the descriptors cupsd passes (backchannel, side
// channel) and the job's environment (AUTH_* among them) out of its reach.
TEST(BackendStatusRead, TheReadCarriesNothingOfTheJob) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    harness::SnmpFaultPeer silent;  // answers nothing: the read stays until its deadline
    ASSERT_TRUE(silent.Start("127.0.0.1", "wait:0"));
    int job[2], backchannel[2];
    ASSERT_EQ(pipe(job), 0);
    ASSERT_EQ(pipe(backchannel), 0);
    const int savedStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(job[0], STDIN_FILENO), STDIN_FILENO);
    setenv("AUTH_PASSWORD", "job-secret", 1);
    // A variable the process started with, changed since: its first string
    // stays in the block the process started with, unreferenced.
    const std::string started = ReadFile("/proc/self/environ");
    const std::string first = started.substr(0, started.find('\0'));
    ASSERT_NE(first.find('='), std::string::npos) << "no environment to start with";
    const std::string name = first.substr(0, first.find('='));
    setenv(name.c_str(), "changed", 1);

    orvan::backend::PendingRead read =
        orvan::backend::StartStatusRead("socket://127.0.0.1:9100", "public",
                                        orvan::backend::RunAccount{lp->pw_uid, lp->pw_gid}, 20s);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    unsetenv("AUTH_PASSWORD");
    setenv(name.c_str(), first.substr(name.size() + 1).c_str(), 1);
    ASSERT_GT(read.pid, 0);
    // The child sheds the job's state before it changes account.
    const std::string status = "/proc/" + std::to_string(read.pid) + "/status";
    const std::string uid = std::to_string(lp->pw_uid);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(status).find("\nUid:\t" + uid + "\t") != std::string::npos; }));
    const auto open = OpenDescriptors(read.pid);
    EXPECT_EQ(open.count(0) ? open.at(0) : "", "/dev/null");
    const auto mine = OpenDescriptors(getpid());
    for (const int fd : {job[0], job[1], backchannel[0], backchannel[1]}) {
        for (const auto& [number, what] : open)
            EXPECT_NE(what, mine.at(fd))
                << "descriptor " << fd << " reached the read as " << number;
    }
    const std::string environment = ReadFile("/proc/" + std::to_string(read.pid) + "/environ");
    EXPECT_EQ(environment.find('='), std::string::npos)
        << "the job's environment is still readable in the child: "
        << testing::PrintToString(environment.substr(0, 200));

    EXPECT_EQ(orvan::backend::FinishRead(&read), orvan::backend::kUnknownLevel);
    for (const int fd : {job[0], job[1], backchannel[0], backchannel[1]}) close(fd);
}

// The backend's read runs beside the job and can wait: a printer that
// answers late (Wi-Fi power saving) is read, where markerlevel's own read
// (50 ms, shown in tests/snmp) gives up; by the read itself, and by a job.
TEST(BackendStatusRead, ASlowPrinterIsRead) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    const struct {
        const char* script;
        int level;
    } cases[] = {{"reply", 21}, {"wait:300,reply", 37}, {"wait:800,reply", 52}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        harness::SnmpFaultPeer late;
        ASSERT_TRUE(late.Start("127.0.0.1", c.script,
                               DeviceIdWithLevel(static_cast<unsigned char>(c.level))));
        EXPECT_EQ(orvan::backend::ReadBlackLevelBounded(kSocketUri, "public"), c.level);
    }
}

TEST_F(Backend, ASlowPrinterIsReadBesideTheJob) {
    ASSERT_TRUE(sink_.Start());
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    const struct {
        const char* script;
        unsigned char level;
    } cases[] = {{"wait:300,reply", 37}, {"wait:800,reply", 52}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        harness::SnmpFaultPeer late;
        ASSERT_TRUE(late.Start("127.0.0.1", c.script, DeviceIdWithLevel(c.level)));
        Print("Orvan", "a job for a slow printer");
        EXPECT_EQ(IppValue(IppAttributes("Orvan").out, "marker-levels"), std::to_string(c.level));
    }
}

// The low-level threshold is the queue's: what the administrator set with
// lpadmin counts, a job's own orvan-low-level (any user's) changes nothing.
TEST_F(Backend, TheLowLevelComesFromTheQueueNeverFromTheJob) {
    StartPrinter(15);
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    const struct {
        std::vector<std::string> jobOptions;
        const char* queueDefault;  // nullptr: none set
        const char* lowLevels;
        bool low;
    } cases[] = {
        {{}, nullptr, "10", false},
        {{"-o", "orvan-low-level=100"}, nullptr, "10", false},
        {{}, "20", "20", true},
        {{"-o", "orvan-low-level=0"}, "20", "20", true},
        {{"-o", "orvan-low-level=100"}, "5", "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.jobOptions) + " " +
                     (c.queueDefault ? c.queueDefault : "-"));
        if (c.queueDefault)
            harness::RunChecked({"lpadmin", "-p", "Orvan", "-o",
                                 std::string("orvan-low-level-default=") + c.queueDefault});
        std::vector<std::string> lp = {"lp", "-d", "Orvan", "-o", "raw"};
        lp.insert(lp.end(), c.jobOptions.begin(), c.jobOptions.end());
        lp.push_back(files_.Write("job-" + std::to_string(++jobs_), "job"));
        ASSERT_EQ(harness::RunChecked(lp).exitCode, 0);
        WaitUntilDone("Orvan");
        const std::string attributes = IppAttributes("Orvan").out;
        EXPECT_EQ(IppValue(attributes, "marker-low-levels"), c.lowLevels);
        EXPECT_EQ(HasStateReason(attributes, "toner-low-warning"), c.low) << attributes;
    }
}

// The pid of the process whose parent is `parent` and whose program is
// `program`, or 0.
pid_t ChildRunning(const std::string& program, pid_t parent) {
    for (const std::string& pid : RunningProcessesOf(program)) {
        std::istringstream stat(ReadFile("/proc/" + pid + "/stat"));
        std::string number, name, state;
        pid_t ppid = 0;
        // The name field holds no blank here: the programs are ours.
        stat >> number >> name >> state >> ppid;
        if (ppid == parent) return std::stoi(pid);
    }
    return 0;
}

// An OOM kill or a crash of the wrapper mid-job: the real backend (here the
// socket backend, blocked on a printer that never reads) dies with it
// instead of keeping the job's data out of cancel's reach.
TEST_F(Backend, AWrapperKilledMidJobTakesTheRealBackendWithIt) {
    const auto record = Record(50);
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record.data(), record.size())}));
    ASSERT_TRUE(sink_.Start("127.0.0.1", 9100, /*hold=*/true));
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", std::string("orvan:/") + kSocketUri));
    const std::string file = files_.Write("big", std::string(16 << 20, 'x'));
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "Orvan", "-o", "raw", file}).exitCode, 0);
    const std::string socketBackend = cupsd_.BackendDir() + "/socket";
    const std::string wrapper = cupsd_.BackendDir() + "/orvan";
    pid_t wrapperPid = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& pid : RunningProcessesOf(wrapper)) {
            if (ChildRunning(socketBackend, std::stoi(pid)) > 0) {
                wrapperPid = std::stoi(pid);
                return true;
            }
        }
        return false;
    })) << "the socket backend never ran behind the wrapper";
    ASSERT_EQ(kill(wrapperPid, SIGKILL), 0);
    EXPECT_TRUE(WaitFor([&] { return RunningProcessesOf(socketBackend).empty(); }))
        << "the socket backend outlived the wrapper";
    EXPECT_TRUE(WaitFor([&] { return RunningProcessesOf(wrapper).empty(); }))
        << "a child of the wrapper outlived it";
    harness::RunProcess({"cancel", "-a", "Orvan"});
    WaitUntilDone("Orvan");
}

class UsbBackend : public Backend {
protected:
    void SetUp() override {
        Backend::SetUp();
        if (IsSkipped()) return;
        // Only this namespace sees the fixture; the host's USB devices stay hidden.
        ASSERT_EQ(mount("usb-fixture", "/sys", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        mounted_.push_back("/sys");
        for (const char* dir : {"/dev/bus/usb", "/dev/usb"}) {
            struct stat info;
            if (stat(dir, &info) == 0) {
                ASSERT_EQ(mount("no-usb", dir, "tmpfs", 0, "mode=0755"), 0);
                mounted_.push_back(dir);
            }
        }
        std::string error;
        ASSERT_TRUE(usbfixture::BuildUsblpTree(
            "/sys", {{"lp0", "1-2", DeviceIdWithLevel(0xB2) + "\n", "A1B2C3", 0}}, &error))
            << error;
        ASSERT_TRUE(cupsd_.InstallBackend("usb", harness::BuildPath("tests/recording_backend")));
        ASSERT_TRUE(cupsd_.AddQueue("OrvanUsb", kUsbUri));
        ASSERT_EQ(OrvanSetup({"wrap", "OrvanUsb"}).exitCode, 0);
    }

    // The fixture goes with the case: the next one (in the same namespace)
    // sees the machine's /sys and USB devices again.
    void TearDown() override {
        for (auto dir = mounted_.rbegin(); dir != mounted_.rend(); ++dir)
            umount2(dir->c_str(), MNT_DETACH);
        mounted_.clear();
        Backend::TearDown();
    }

    // Each run of the stand-in.
    std::vector<std::map<std::string, std::string>> UsbRuns() const {
        return RecordedRuns(cupsd_.BackendDir(), "usb");
    }

    std::vector<std::string> mounted_;
};

TEST_F(UsbBackend, RunsTheUsbBackendAsRootWithTheRealUriAndTheJobUntouched) {
    const std::string job = JobBytes('u');
    Print("OrvanUsb", job);
    const auto runs = UsbRuns();
    ASSERT_EQ(runs.size(), 1u);
    const auto& run = runs[0];
    EXPECT_EQ(run.at("argv[0]"), kUsbUri);
    EXPECT_EQ(run.at("DEVICE_URI"), kUsbUri);
    EXPECT_EQ(run.at("argv[1]"), "2");  // job 1: the level report of orvan-setup wrap
    EXPECT_EQ(run.at("argv[4]"), "1");
    EXPECT_NE(run.at("argv[5]").find("document-name-supplied=job-1"), std::string::npos);
    EXPECT_EQ(run.at("uid"), "0");
    EXPECT_TRUE(run.at("data") == job);
    const auto attributes = IppAttributes("OrvanUsb").out;
    EXPECT_EQ(IppValue(attributes, "marker-levels"), "50");
    EXPECT_FALSE(HasStateReason(attributes, "toner-low-warning"));
}

TEST_F(UsbBackend, TheRealBackendsExitStatusIsTheJobs) {
    // 4 is CUPS_BACKEND_STOP: cupsd stops the queue.
    std::ofstream(cupsd_.BackendDir() + "/usb.exit") << 4;
    const std::string file = files_.Write("job", JobBytes('x'));
    // Print would wait in vain, as the job stays listed once the queue has stopped.
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "OrvanUsb", "-o", "raw", file}).exitCode, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (harness::RunProcess({"lpstat", "-p", "OrvanUsb"}).out.find("disabled") ==
           std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the queue was not stopped";
        std::this_thread::sleep_for(50ms);
    }
    // One run only: a stopped queue must not try the job again.
    EXPECT_EQ(UsbRuns().size(), 1u);
}

// cupsd's device scan where no ORVAN printer is to be found (this
// namespace has none): an empty list, no message.
TEST_F(Backend, WithoutArgumentsPrintsNothing) {
    const auto result = harness::RunProcess({harness::BuildPath("backend/orvan")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(Backend, SetupWrapsSupportedQueuesOnlyAndUnwrapsByteForByte) {
    const std::map<std::string, std::string> queues = {
        {"Net", "socket://127.0.0.1:9100/?waitof=false"},
        {"Usb", "usb://ORVAN/LX%20210SU?serial=A1B2C3&interface=0"},
    };
    for (const auto& [queue, uri] : queues) ASSERT_TRUE(cupsd_.AddQueue(queue, uri));
    // Has the same URI as the supported queues can have, but another model, so the refusal can't
    // be due to the URI.
    ASSERT_TRUE(cupsd_.AddQueue("Acme", kSocketUri, "(ACME Laser 1)"));
    std::map<std::string, std::string> original;
    // Reads back the URI as cupsd stores it, so the later comparisons are with the queue's real
    // starting state.
    for (const auto& [queue, uri] : queues) original[queue] = DeviceUriOf(queue);

    auto list = OrvanSetup({"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("Net: not wrapped (" + original["Net"] + ")\n"), std::string::npos);
    EXPECT_EQ(list.out.find("Acme"), std::string::npos);

    // The second round repeats the command on wrapped queues: it must succeed, say so, and not put
    // a second "orvan:/" in front.
    for (int round = 0; round < 2; ++round) {
        const auto wrap = OrvanSetup({"wrap"});
        EXPECT_EQ(wrap.exitCode, 0) << wrap.err;
        EXPECT_NE(wrap.out.find(round == 0 ? "Usb: wrapped\n" : "Usb: already wrapped\n"),
                  std::string::npos)
            << wrap.out;
        for (const auto& [queue, uri] : original) EXPECT_EQ(DeviceUriOf(queue), "orvan:/" + uri);
    }
    EXPECT_EQ(DeviceUriOf("Acme"), kSocketUri);
    list = OrvanSetup({"list"});
    EXPECT_NE(list.out.find("Usb: wrapped (" + original["Usb"] + ")\n"), std::string::npos);

    // Net is wrapped by now, so the "already" message is due. gettext looks at LANGUAGE before
    // LC_ALL, so the run sets both and doesn't depend on the caller's environment.
    const auto german = OrvanSetup({"wrap", "Net"}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", ""}});
    EXPECT_EQ(german.out, "Net: bereits umhüllt\n");

    // Lines come in the order of the arguments. Unwrapping a queue that isn't wrapped is no error
    // and leaves its URI as it is.
    for (int round = 0; round < 2; ++round) {
        const auto unwrap = OrvanSetup({"unwrap", "Net", "Usb"});
        EXPECT_EQ(unwrap.exitCode, 0) << unwrap.err;
        EXPECT_EQ(unwrap.out, round == 0 ? "Net: unwrapped\nUsb: unwrapped\n"
                                         : "Net: not wrapped\nUsb: not wrapped\n");
        for (const auto& [queue, uri] : original) EXPECT_EQ(DeviceUriOf(queue), uri);
    }
}

TEST_F(Backend, SetupRefusesUnknownAndUnsupportedQueues) {
    ASSERT_TRUE(cupsd_.AddQueue("Acme", kSocketUri, "(ACME Laser 1)"));
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", kSocketUri));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // Exit status 1 stands for a queue that can't be handled, 2 for a wrong command line. In the
    // third row the missing queue comes first, yet Orvan must still be wrapped; the URI check
    // after the loop shows it.
    const Case cases[] = {
        {{"wrap", "Acme"}, 1, "Acme: not a supported ORVAN queue\n"},
        {{"unwrap", "Missing"}, 1, "Missing: no such queue\n"},
        {{"wrap", "Missing", "Orvan"}, 1, "Missing: no such queue\n"},
        {{"frobnicate"}, 2, "orvan-setup: unknown command or arguments: frobnicate\n"},
        {{"list", "Orvan"}, 2, "orvan-setup: unknown command or arguments: list\n"},
        {{}, 2, "Usage: orvan-setup wrap"},
    };
    for (const Case& c : cases) {
        const auto result = OrvanSetup(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << testing::PrintToString(c.args);
        // rfind from position 0 is a prefix test, so usage text may follow the expected message.
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    }
    EXPECT_EQ(DeviceUriOf("Acme"), kSocketUri);
    EXPECT_EQ(DeviceUriOf("Orvan"), std::string("orvan:/") + kSocketUri);
    const auto help = OrvanSetup({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: orvan-setup wrap [QUEUE...]\n", 0), 0u);
}

TEST_F(Backend, MarkerlevelAndPrinterpollReadAWrappedQueueLikeItsRealOne) {
    StartPrinter(42);
    ASSERT_TRUE(cupsd_.AddQueue("Orvan", kSocketUri));
    // Collects what both programs make of the queue: markerlevel's exit status and report, and the
    // slot filled by printerpoll. The result is one tuple, so the plain and the wrapped queue can
    // be compared as a whole.
    auto observe = [] {
        orvan::store::StatusSlot slot{};
        harness::RunOptions options;
        options.timeout = 40s;
        const auto markerlevel =
            harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), "Orvan"});
        // The argument "3" selects the same slot index that is read back below.
        const auto poll = harness::RunProcess({orvan::paths::kPrinterpoll, "Orvan", "3"}, options);
        EXPECT_EQ(poll.exitCode, 0);
        EXPECT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), 3, {0, sizeof slot},
                                              &slot, kTestMessages),
                  orvan::store::AccessResult::kDone);
        // The status goes in as raw bytes, zero bytes included, so a difference anywhere in the
        // record counts. The unary plus passes a promoted copy of the scheme field.
        return std::make_tuple(
            markerlevel.exitCode, markerlevel.out,
            std::string(reinterpret_cast<const char*>(&slot.status), sizeof slot.status),
            +slot.settings.scheme);
    };
    const auto unwrapped = observe();
    EXPECT_EQ(std::get<0>(unwrapped), 0);
    EXPECT_NE(std::get<1>(unwrapped).find("<integer>42</integer>"), std::string::npos);
    EXPECT_EQ(std::get<2>(unwrapped)[0], 42);
    ASSERT_EQ(OrvanSetup({"wrap", "Orvan"}).exitCode, 0);
    // Empties the slot between the two observations. Otherwise a poll that wrote nothing for the
    // wrapped queue would leave the first result in place and compare equal.
    orvan::store::StatusSlot cleared{};
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 3, {0, sizeof cleared},
                                           &cleared, kTestMessages),
              orvan::store::AccessResult::kDone);
    EXPECT_EQ(observe(), unwrapped);
}

// The community the backend reads with: the administrator's settings file
// only, never the store (which every local user can write).
TEST(BackendCommunity, ComesFromTheSettingsFileNeverFromTheStore) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    harness::RemoveStore();  // what a printerpoll run of another case left
    const std::string path = orvan::paths::kPrinterSettings;
    std::filesystem::remove(path);
    EXPECT_EQ(orvan::backend::QueueCommunity("Orvan"), "public");
    EXPECT_LT(shmget(orvan::store::kStatusSegmentKey, 0, 0), 0) << "the store was created";

    // A slot naming the queue with another community counts for nothing.
    orvan::store::StatusSlot slot{};
    orvan::store::StoreText(slot.name, "Orvan");
    orvan::store::StoreText(slot.settings.community, "planted");
    slot.settingsInitialised = 1;
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 7, {0, sizeof slot},
                                           &slot, kTestMessages),
              orvan::store::AccessResult::kDone);
    EXPECT_EQ(orvan::backend::QueueCommunity("Orvan"), "public");

    const std::string longest(orvan::store::kCommunitySize - 1, 'c');
    std::ofstream(path) << "# comment\nOrvan sekret\nOrv x\nLong " << longest << "\n";
    chmod(path.c_str(), 0640);
    struct Case {
        const char* queue;
        std::string expected;
    };
    for (const Case& c : {Case{"Orvan", "sekret"}, Case{"Other", "public"}, Case{"Orv", "x"},
                          Case{"Long", longest}, Case{"Orva", "public"}})
        EXPECT_EQ(orvan::backend::QueueCommunity(c.queue), c.expected) << c.queue;
    // A file others could have written is not used.
    chmod(path.c_str(), 0666);
    EXPECT_EQ(orvan::backend::QueueCommunity("Orvan"), "public");
    std::filesystem::remove(path);
    harness::RemoveStore();
}

}  // namespace
