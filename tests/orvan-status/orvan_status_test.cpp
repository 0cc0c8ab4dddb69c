// orvan-status end to end: a real cupsd with supported and unsupported
// queues, printers played by net-snmp's snmpd and polled into the store by
// the real printerpoll, hostile store contents written by hand, the real
// monwickd holding its lock, and node_exporter parsing the metrics file.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DestinationOrder.h"
#include "common/SupportedPrinters.h"
#include "orvan_paths.h"
#include "service/runstate/RunState.h"
#include "service/store/StatusStore.h"
#include "service/view/QueueStatus.h"
#include "tests/harness/harness.h"
#include "tests/harness/servicemarker.h"
#include "tests/harness/snmpd.h"

extern char** environ;

namespace {

using orvan::store::SegmentId;
using orvan::store::StatusSlot;

constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};
constexpr char kModel[] = "ORVAN LX 210SU";

std::string Program() {
    return harness::BuildPath("orvan-status/orvan-status");
}

bool SegmentExists(key_t key) {
    return shmget(key, 0, 0) != -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One printer object of the JSON output, in its key order, for a reading
// whose time is not known (no run state record): `slot` "null" or a number,
// `family` the JSON value ("null" or a quoted text).
std::string PrinterJson(const std::string& queue, const std::string& displayName,
                        const std::string& slot, const std::string& connection, bool isDefault,
                        const std::string& state, const std::string& family,
                        const std::string& code, const std::string& monitor,
                        const std::string& black, bool low, bool polled, bool stale = false) {
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    return "{\"queue\":\"" + queue + "\",\"display_name\":\"" + displayName + "\",\"model\":\"" +
           kModel + "\",\"slot\":" + slot + ",\"connection\":\"" + connection +
           "\",\"default\":" + boolean(isDefault) + ",\"state\":\"" + state +
           "\",\"family\":" + family + ",\"status_code\":" + code +
           ",\"monitor_status\":" + monitor + ",\"black_percent\":" + black +
           ",\"low\":" + boolean(low) + ",\"polled\":" + boolean(polled) +
           ",\"stale\":" + boolean(stale) + ",\"last_reading\":null,\"age_seconds\":null}";
}

// `json` with its reading time written as 0, to be compared whole.
std::string WithoutReadingTime(std::string json) {
    const std::string key = "\"read_at\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return json;
    const std::size_t start = at + key.size();
    const std::size_t end = json.find(',', start);
    return json.replace(start, end - start, "0");
}

// The whole JSON object of a reading around the printers' objects (its
// reading time 0), the service running with ServiceMarker's run state or
// not running at all.
std::string ReadingJson(bool running, int interval, bool store, int exitStatus,
                        const std::vector<std::string>& printers) {
    static const char* const kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    std::string out =
        "{\"schema_version\":2,\"read_at\":0,\"verdict\":\"" + std::string(kWords[exitStatus]) +
        "\",\"exit_status\":" + std::to_string(exitStatus) +
        ",\"service_running\":" + (running ? "true" : "false") +
        ",\"service_not_responding\":false" +
        ",\"stale\":" + (running || printers.empty() ? "false" : "true") +
        ",\"refresh_interval\":" + std::to_string(interval) +
        ",\"poll_interval\":" + (running ? "30" : "0") +
        ",\"stale_after_seconds\":" + (running ? "90" : "0") +
        ",\"print_system_read\":true,\"printers_from_service\":false,"
        "\"service_print_system_error\":null,\"store_present\":" +
        (store ? "true" : "false") + ",\"low_percent\":10,\"critical_percent\":null,\"printers\":[";
    for (std::size_t i = 0; i < printers.size(); ++i) out += (i == 0 ? "" : ",") + printers[i];
    return out + "]}\n";
}

using harness::ServiceMarker;

// A program running beside the test, its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) Stop(SIGKILL);
        if (out_ != -1) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads its output until it holds `count` copies of `marker` (or ends).
    std::string ReadUntil(const std::string& marker, int count) {
        for (;;) {
            int seen = 0;
            for (std::size_t at = text_.find(marker); at != std::string::npos;
                 at = text_.find(marker, at + 1))
                ++seen;
            if (seen >= count) return text_;
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return text_;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Sends `signal` and returns the exit status (-1 if killed by a signal).
    int Stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// A plain HTTP GET of `path` on 127.0.0.1:`port`; "" when nothing answers.
std::string HttpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return reply;
}

class OrvanStatus : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        setenv("LC_ALL", "C.UTF-8", 1);  // for the programs started as Child
        setenv("LANGUAGE", "", 1);
        harness::RemoveStore();
        ASSERT_TRUE(cupsd_.Start());
        cupsSetServer(nullptr);  // libcups reads this case's CUPS_SERVER afresh
    }
    // What a case made in the namespace it may share with the next: the
    // store's segments and the run state.
    void TearDown() override {
        if (!harness::InNamespace()) return;
        harness::RemoveStore();
        unlink(orvan::paths::kRunState);
    }

    static harness::ProcessResult Run(std::vector<std::string> args,
                                      std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), Program());
        harness::RunOptions options;
        env.emplace("LC_ALL", "C.UTF-8");
        env.emplace("LANGUAGE", "");
        options.env = std::move(env);
        return harness::RunProcess(args, options);
    }

    // The real agent polls `queue` into `slot`.
    static void Poll(const std::string& queue, int slot) {
        harness::RunOptions options;
        options.timeout = std::chrono::seconds(60);
        harness::RunProcess({orvan::paths::kPrinterpoll, queue, std::to_string(slot)}, options);
    }

    bool AddQueue(const std::string& name, const std::string& uri,
                  const std::string& product = "(ORVAN LX 210SU)") {
        return cupsd_.AddQueue(name, uri, product);
    }

    // Writes slot n of the status segment (created as the service would).
    template <typename Edit>
    static void EditSlot(int n, Edit edit) {
        orvan::store::Attachment attachment(orvan::store::SystemVSegments(), SegmentId::kStatus,
                                            kTestMessages);
        ASSERT_TRUE(attachment.attached());
        edit(*attachment.slot(n));
    }
    static void SetRefreshInterval(int seconds) {
        orvan::store::Attachment attachment(orvan::store::SystemVSegments(), SegmentId::kList,
                                            kTestMessages);
        ASSERT_TRUE(attachment.attached());
        attachment.entry(0)->refreshInterval = seconds;
    }
    static std::vector<std::byte> SegmentBytes(SegmentId id) {
        orvan::store::Attachment attachment(orvan::store::SystemVSegments(), id, kTestMessages);
        if (!attachment.attached()) return {};
        const void* base = id == SegmentId::kStatus ? static_cast<void*>(attachment.slot(0))
                                                    : static_cast<void*>(attachment.entry(0));
        const auto* first = static_cast<const std::byte*>(base);
        return {first, first + orvan::store::SegmentSize(id)};
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
};

// Three printers: 60 % and 8 % over SNMP, one that never answers; an
// unsupported queue, an instance and the default queue beside them.
TEST_F(OrvanStatus, PolledPrintersGiveStatesLevelsAndExitStatus) {
    harness::PrivateSnmpd full, low;
    ASSERT_TRUE(full.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(low.Start(
        {"--status", harness::StatusRecordHex(0x80 | 8, 0), "--listen", "udp:127.0.0.2:161"}));
    ASSERT_TRUE(AddQueue("A_Full", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(AddQueue("B_Low", "socket://127.0.0.2:9100"));
    ASSERT_TRUE(AddQueue("D_Other", "socket://127.0.0.1:9100", "(ORVAN LX 210SU) "));
    ASSERT_TRUE(cupsd_.AddInstance("A_Full", "duplex"));
    ASSERT_TRUE(cupsd_.SetDefault("B_Low"));
    ASSERT_TRUE(cupsd_.SetInfo("B_Low", "B\xC3\xBCro 2"));

    // Nothing polled yet and no store: every queue "not polled yet", status
    // 3, and the reading creates no segment.
    auto result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 3);
    const std::string unpolledA =
        PrinterJson("A_Full", "A_Full", "null", "127.0.0.1", false, "not polled yet", "null",
                    "null", "null", "null", false, false);
    const std::string unpolledB =
        PrinterJson("B_Low", "B\xC3\xBCro 2", "null", "127.0.0.2", true, "not polled yet", "null",
                    "null", "null", "null", false, false);
    EXPECT_EQ(WithoutReadingTime(result.out),
              ReadingJson(false, 0, false, 3, {unpolledA, unpolledB}));
    result = Run({});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.out.find("the status service has not run"), std::string::npos) << result.out;
    EXPECT_FALSE(SegmentExists(orvan::store::kStatusSegmentKey));
    EXPECT_FALSE(SegmentExists(orvan::store::kListSegmentKey));

    Poll("A_Full", 0);
    Poll("B_Low", 1);
    const std::string fullA = PrinterJson("A_Full", "A_Full", "0", "127.0.0.1", false, "ready",
                                          "\"0x0800\"", "0", "134217729", "60", false, true);
    const std::string lowB = PrinterJson("B_Low", "B\xC3\xBCro 2", "1", "127.0.0.2", true, "ready",
                                         "\"0x0800\"", "0", "134217729", "8", true, true);
    // The service is not running: the polled states are stale, status 3.
    result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(WithoutReadingTime(result.out),
              ReadingJson(false, 0, true, 3,
                          {PrinterJson("A_Full", "A_Full", "0", "127.0.0.1", false, "ready",
                                       "\"0x0800\"", "0", "134217729", "60", false, true, true),
                           PrinterJson("B_Low", "B\xC3\xBCro 2", "1", "127.0.0.2", true, "ready",
                                       "\"0x0800\"", "0", "134217729", "8", true, true, true)}));
    result = Run({});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out,
              "Status service: not running; the states below are stale\n"
              "QUEUE   MODEL           CONNECTION  STATE          BLACK\n"
              "A_Full  ORVAN LX 210SU  127.0.0.1   ready (stale)  60\xC2\xA0%\n"
              "B_Low   ORVAN LX 210SU  127.0.0.2   ready (stale)  8\xC2\xA0% low\n");
    // A stale level is no performance data.
    EXPECT_EQ(Run({"--check"}).out,
              "ORVAN UNKNOWN - status service not running, the states are stale\n");

    ServiceMarker service;
    ASSERT_TRUE(service.held());
    SetRefreshInterval(30);
    result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 1);  // the worst is the printer at 8 %
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(WithoutReadingTime(result.out), ReadingJson(true, 30, true, 1, {fullA, lowB}));
    EXPECT_EQ(Run({"--low", "5"}).exitCode, 0);
    EXPECT_EQ(Run({"--low", "60"}).exitCode, 1);  // at the threshold counts as low

    // A third, silent printer: not polled yet, then polled without answer.
    ASSERT_TRUE(AddQueue("C_Silent", "socket://127.0.0.3:9100"));
    EXPECT_EQ(Run({"--json"}).exitCode, 2);
    Poll("C_Silent", 2);
    result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.out.find(PrinterJson("C_Silent", "C_Silent", "2", "127.0.0.3", false,
                                          "not answering", "\"0x0900\"", "255", "150994947", "null",
                                          false, true)),
              std::string::npos)
        << result.out;

    result = Run({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out,
              "Status service: running, refresh every 30 s\n"
              "QUEUE     MODEL           CONNECTION  STATE          BLACK\n"
              "A_Full    ORVAN LX 210SU  127.0.0.1   ready          60\xC2\xA0%\n"
              "B_Low     ORVAN LX 210SU  127.0.0.2   ready          8\xC2\xA0% low\n"
              "C_Silent  ORVAN LX 210SU  127.0.0.3   not answering  \xE2\x80\x93\n");
    result = Run({"--check"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out,
              "ORVAN CRITICAL - B_Low toner low 8 %, C_Silent not answering | "
              "'A_Full_black'=60%;11:;;0;100 'B_Low_black'=8%;11:;;0;100\n"
              "B_Low: toner low 8 %\n"
              "C_Silent: not answering\n");
    // Not answering as a warning, a critical level, one queue, one left out.
    EXPECT_EQ(Run({"--check", "--not-answering=warning"}).exitCode, 1);
    EXPECT_EQ(Run({"--check", "--exclude", "C_Silent", "--critical=8"}).exitCode, 2);
    result = Run({"--check", "--queue", "A_Full"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "ORVAN OK - 1 printer ready or printing | 'A_Full_black'=60%;11:;;0;100\n");
    result = Run({"--check", "--exclude=C_Silent", "--low=5"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "ORVAN OK - 2 printers ready or printing | 'A_Full_black'=60%;6:;;0;100 "
              "'B_Low_black'=8%;6:;;0;100\n");
    result = Run({"--check", "--queue", "NoSuchQueue"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "ORVAN UNKNOWN - no supported ORVAN queue is named \"NoSuchQueue\"\n");
    result = Run({}, {{"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_NE(result.out.find("WARTESCHLANGE"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("8\xC2\xA0% knapp"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("antwortet nicht"), std::string::npos) << result.out;
    // A locale whose codeset is not UTF-8: ASCII only (the names are).
    result = Run({}, {{"LC_ALL", "C"}});
    for (char c : result.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << result.out;
    EXPECT_NE(result.out.find("8 % low"), std::string::npos) << result.out;
}

// Hand-written slots: a name without its terminating zero, a slot naming
// another queue, the unknown status, printing with the level flag set, a
// code outside the table; hostile printer-info. The reading changes nothing.
TEST_F(OrvanStatus, HostileStoreContentsAreShownOnlyAsTheRecordSays) {
    const char* const names[] = {"H0_Unterminated", "H1_Elsewhere", "H2_Unknown", "H3_Printing",
                                 "H4_Code205"};
    for (const char* name : names) ASSERT_TRUE(AddQueue(name, "usb://ORVAN/LX?serial=1"));
    const std::string info = "tab\there \"q\" back\\slash \x01 end";
    ASSERT_TRUE(cupsd_.SetInfo("H4_Code205", info));
    EditSlot(0, [](StatusSlot& slot) {
        std::memset(slot.name, 'x', sizeof slot.name);
        std::memcpy(slot.name, "H0_Unterminated", 15);  // no zero inside the field
        slot.status.statusCode = 0;
        slot.status.tonerLevelK = 50;
    });
    EditSlot(1, [](StatusSlot& slot) {
        orvan::store::StoreText(slot.name, "H0_Unterminated");
        slot.status.tonerLevelK = 50;
    });
    EditSlot(2, [](StatusSlot& slot) {
        orvan::store::StoreText(slot.name, "H2_Unknown");
        slot.status.statusCode = 255;
        slot.status.tonerLevelK = 0xBC;
    });
    EditSlot(3, [](StatusSlot& slot) {
        orvan::store::StoreText(slot.name, "H3_Printing");
        slot.status.statusCode = 7;
        slot.status.tonerLevelK = 0x80 | 40;
    });
    EditSlot(4, [](StatusSlot& slot) {
        orvan::store::StoreText(slot.name, "H4_Code205");
        slot.status.statusCode = 205;
        slot.status.conditionBits = 0x03;
        slot.status.tonerLevelK = 90;
    });
    SetRefreshInterval(-7);
    const auto statusBefore = SegmentBytes(SegmentId::kStatus);
    const auto listBefore = SegmentBytes(SegmentId::kList);

    ServiceMarker service;
    ASSERT_TRUE(service.held());
    // The service lists the queues in slots 0-4 (no reading published yet).
    std::vector<orvan::runstate::QueueRecord> records;
    for (int i = 0; i < 5; ++i) records.push_back(ServiceMarker::Record(names[i], i, 0));
    ASSERT_TRUE(service.WriteRunState(records));
    auto result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 2);
    const std::string usb = "usb";
    const std::string hostileInfo = "tab\\u0009here \\\"q\\\" back\\\\slash \\u0001 end";
    EXPECT_EQ(WithoutReadingTime(result.out),
              ReadingJson(true, -7, true, 2,
                          {PrinterJson(names[0], names[0], "null", usb, false, "not polled yet",
                                       "null", "null", "null", "null", false, false),
                           PrinterJson(names[1], names[1], "null", usb, false, "not polled yet",
                                       "null", "null", "null", "null", false, false),
                           PrinterJson(names[2], names[2], "2", usb, false, "not answering",
                                       "\"0x0900\"", "255", "150994947", "null", false, true),
                           PrinterJson(names[3], names[3], "3", usb, false, "printing",
                                       "\"0x01A0\"", "7", "27262977", "40", false, true),
                           PrinterJson(names[4], hostileInfo, "4", usb, false, "not ready",
                                       "\"0x0200\"", "205", "33554433", "90", false, true)}));
    // A real JSON parser reads it back.
    harness::RunOptions parse;
    parse.stdinText = result.out;
    const auto parsed = harness::RunProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys; d=json.load(sys.stdin); print(d['printers'][4]['display_name'])"},
        parse);
    EXPECT_EQ(parsed.out, info + "\n");

    result = Run({});
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "Status service: running, refresh every 30 s");  // the run state's, not "-7 s"
    EXPECT_NE(result.out.find("H4_Code205       ORVAN LX 210SU  usb         not ready (code 205)"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(SegmentBytes(SegmentId::kStatus), statusBefore);
    EXPECT_EQ(SegmentBytes(SegmentId::kList), listBefore);
}

TEST_F(OrvanStatus, PrintSystemAndArgumentFailures) {
    // No supported queue: one line, success.
    ASSERT_TRUE(AddQueue("Other", "socket://127.0.0.1:9100", "(Other Printer)"));
    auto result = Run({});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "No supported ORVAN printer queue.\n");
    // No print system: status 3 and the true reason (the socket's own
    // error, not libcups's "Bad file descriptor").
    const std::string socket = files_.path() + "/no.sock";
    const std::string why =
        "cannot reach the print system at " + socket + ": No such file or directory";
    result = Run({}, {{"CUPS_SERVER", socket}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    result = Run({"--json"}, {{"CUPS_SERVER", socket}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.out.find("\"print_system_read\":false"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"print_system_error\":\"" + why + "\"}"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    result = Run({}, {{"CUPS_SERVER", socket}, {"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_NE(result.err.find("das Drucksystem unter " + socket + " ist nicht erreichbar: "),
              std::string::npos)
        << result.err;
    result = Run({"--check"}, {{"CUPS_SERVER", socket}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "ORVAN UNKNOWN - " + why + "\n");
    // A socket nobody listens on: refused.
    const std::string dead = files_.path() + "/dead.sock";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);  // bound, never listening
    }
    result = Run({}, {{"CUPS_SERVER", dead}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err,
              "orvan-status: cannot reach the print system at " + dead + ": Connection refused\n");

    // Every mistake: status 3 and the reason on standard error; with
    // --check also the check's UNKNOWN line on standard output.
    const std::vector<std::string> mistakes[] = {
        {"--low"},
        {"--low", "101"},
        {"--low=5x"},
        {"--watch", "0"},
        {"--watch=x"},
        {"--prometheus"},
        {"--frobnicate"},
        {"--json=1"},
        {"--check", "--json"},
        {"--critical=-1"},
        {"--not-answering=odd"},
        {"--timeout", "0"},
        {"--queue"},
        {"--check", "--low"},
        {"--check", "--frobnicate"},
        {"--exclude="},
    };
    for (const auto& args : mistakes) {
        SCOPED_TRACE(testing::PrintToString(args));
        result = Run(args);
        EXPECT_EQ(result.exitCode, 3);
        ASSERT_EQ(result.err.rfind("orvan-status: ", 0), 0u) << result.err;
        const std::string reason = result.err.substr(14);
        const bool check = std::find(args.begin(), args.end(), "--check") != args.end();
        EXPECT_EQ(result.out, check ? "ORVAN UNKNOWN - " + reason : "");
    }
    result = Run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("orvan-status (orvan-printer-status) ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
    result = Run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("--prometheus FILE"), std::string::npos);
}

// The real service holding its lock, a watching exporter, and
// node_exporter's textfile collector reading the file it keeps.
TEST_F(OrvanStatus, ServiceLockWatchAndTextfileCollector) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    Poll("Office", 0);
    SetRefreshInterval(30);  // the service then polls nothing of its own

    // Off a terminal, --watch prints a new block each time until SIGTERM.
    {
        Child watch({Program(), "--watch=1"});
        ASSERT_TRUE(watch.running());
        const std::string out = watch.ReadUntil("Status service:", 2);
        EXPECT_EQ(watch.Stop(SIGTERM), 3);  // the last reading's status: stale
        const std::string block =
            "Status service: not running; the states below are stale\n"
            "QUEUE   MODEL           CONNECTION  STATE          BLACK\n"
            "Office  ORVAN LX 210SU  127.0.0.1   ready (stale)  60\xC2\xA0%\n";
        EXPECT_EQ(out.substr(0, 2 * block.size() + 1), block + "\n" + block);
    }

    Child monwickd({harness::BuildPath("service/monwickd/monwickd")});
    ASSERT_TRUE(monwickd.running());
    harness::ProcessResult result;
    // Until it holds its lock and its own first poll of the queue is in.
    for (int attempt = 0; attempt < 400; ++attempt) {
        result = Run({"--json"});
        if (result.out.find("\"service_running\":true") != std::string::npos &&
            result.exitCode == 0)
            break;
        usleep(25000);
    }
    EXPECT_NE(result.out.find(",\"service_running\":true,\"service_not_responding\":false,"
                              "\"stale\":false,\"refresh_interval\":30,"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 0);

    const std::string folder = files_.path() + "/textfile";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string prom = folder + "/orvan.prom";
    Child exporter({Program(), "--watch", "1", "--prometheus", prom});
    struct stat info {};
    for (int attempt = 0; attempt < 400 && stat(prom.c_str(), &info) != 0; ++attempt) usleep(25000);
    ASSERT_EQ(stat(prom.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    constexpr int kPort = 19100;
    Child collector({"/usr/bin/prometheus-node-exporter", "--collector.disable-defaults",
                     "--collector.textfile", "--collector.textfile.directory=" + folder,
                     "--web.listen-address=127.0.0.1:" + std::to_string(kPort)});
    std::string metrics;
    for (int attempt = 0; attempt < 400 && metrics.empty(); ++attempt) {
        metrics = HttpGet(kPort, "/metrics");
        if (metrics.empty()) usleep(25000);
    }
    EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
    for (const char* line : {
             "\norvan_status_service_running 1\n",
             "\norvan_status_print_system_up 1\n",
             "\norvan_status_store_present 1\n",
             "\norvan_status_supported_queues 1\n",
             "\norvan_printer_info{connection=\"127.0.0.1\",display_name=\"Office\","
             "model=\"ORVAN LX 210SU\",queue=\"Office\"} 1\n",
             "\norvan_printer_state{queue=\"Office\",state=\"ready\"} 1\n",
             "\norvan_printer_state{queue=\"Office\",state=\"not_answering\"} 0\n",
             "\norvan_printer_up{queue=\"Office\"} 1\n",
             "\norvan_printer_stale{queue=\"Office\"} 0\n",
             "\norvan_printer_toner_black_ratio{queue=\"Office\"} 0.6\n",
             "\norvan_printer_status_code{queue=\"Office\"} 0\n",
             "\norvan_printer_monitor_status{queue=\"Office\"} 1.34217729e+08\n",
         }) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    }
    EXPECT_EQ(exporter.Stop(SIGTERM), 0);
    EXPECT_NE(ReadFile(prom).find("orvan_printer_up"), std::string::npos);

    // SIGTERM ends the service and its lock: the states are stale from then
    // on (status 3), and a watching run that saw it running says since when.
    Child watch({Program(), "--watch", "1"});
    ASSERT_TRUE(watch.running());
    watch.ReadUntil("Status service: running", 1);
    monwickd.Stop(SIGTERM);
    const std::string watched = watch.ReadUntil("Status service: not running since ", 1);
    watch.Stop(SIGTERM);
    EXPECT_NE(watched.find("; the states below are stale\n"), std::string::npos) << watched;
    result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.out.find(",\"service_running\":false,\"service_not_responding\":false,"
                              "\"stale\":true,"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Run({"--check"}).exitCode, 3);
}

// A queue added before the others, or one removed: every other queue keeps
// its own reading (its slot is found by its name, through the run state or
// the slot's own name field), never the one that now sits at its position.
TEST_F(OrvanStatus, QueueChangesNeverShowAnotherQueueAsFailed) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(AddQueue("OfficeIPP", "socket://127.0.0.1:9100"));
    Poll("Office", 0);
    Poll("OfficeIPP", 1);
    ServiceMarker service;
    ASSERT_TRUE(service.held());
    const auto withRunState = [&] {
        return service.WriteRunState(
            {ServiceMarker::Record("Office", 0), ServiceMarker::Record("OfficeIPP", 1)});
    };
    const auto withoutRunState = [&] { return service.WriteRunState({}); };
    const std::string bothFine =
        "ORVAN OK - 2 printers ready or printing | 'Office_black'=60%;11:;;0;100 "
        "'OfficeIPP_black'=60%;11:;;0;100\n";
    for (const auto& [what, runState] :
         {std::pair<const char*, std::function<bool()>>{"run state", withRunState},
          {"slot names only", withoutRunState}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(runState());
        EXPECT_EQ(Run({"--check"}).out, bothFine);
        // "A_New" sorts before both: the service has not listed it yet.
        ASSERT_TRUE(AddQueue("A_New", "socket://127.0.0.1:9100"));
        auto result = Run({"--check"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out,
                  "ORVAN CRITICAL - A_New not polled yet | 'Office_black'=60%;11:;;0;100 "
                  "'OfficeIPP_black'=60%;11:;;0;100\nA_New: not polled yet\n");
        // "Office" removed: "OfficeIPP" is still in slot 1.
        ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "A_New"}).exitCode, 0);
        ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "Office"}).exitCode, 0);
        result = Run({"--check"});
        EXPECT_EQ(result.out,
                  "ORVAN OK - 1 printer ready or printing | 'OfficeIPP_black'=60%;11:;;0;100\n");
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    }
}

// A print system that takes the connection and never answers: the reading
// gives up after --timeout, says so once (on standard error in every mode,
// on standard output as the check's UNKNOWN line), and the metrics keep the
// printers the service last listed, with the health gauges saying why.
TEST_F(OrvanStatus, HungPrintSystemIsBoundedAndToldOnce) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(8, 0)}));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    Poll("Office", 0);
    ServiceMarker service;
    ASSERT_TRUE(service.held());
    orvan::runstate::QueueRecord office = ServiceMarker::Record("Office", 0);
    office.product = "(ORVAN LX 210SU)";
    office.connection = "127.0.0.1";
    ASSERT_TRUE(service.WriteRunState({office}));

    const std::string hung = files_.path() + "/hung.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, hung.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 16), 0);  // connections are taken into the backlog, never answered
    const std::string why = "the print system at " + hung + " did not answer within 1 s";
    const std::map<std::string, std::string> env{{"CUPS_SERVER", hung}};

    auto result = Run({"--check", "--timeout", "1"}, env);
    EXPECT_EQ(result.exitCode, 3);
    // The level the service read is current: it stays in the performance data.
    EXPECT_EQ(result.out, "ORVAN UNKNOWN - " + why + " | 'Office_black'=8%;11:;;0;100\n");
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    result = Run({"--json", "--timeout=1"}, env);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.out.find("\"print_system_error\":\"" + why + "\"}"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"print_system_read\":false,\"printers_from_service\":true,"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("{\"queue\":\"Office\",\"display_name\":\"Office\",\"model\":"
                              "\"ORVAN LX 210SU\",\"slot\":0,"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    // The table: the queues the service listed, under one line that says why.
    result = Run({"--timeout", "1"}, env);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    EXPECT_NE(result.out.find("The print system could not be read"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nOffice  ORVAN LX 210SU  127.0.0.1   ready  8\xC2\xA0% low  "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("not answering"), std::string::npos) << result.out;

    const std::string prom = files_.path() + "/orvan.prom";
    result = Run({"--prometheus", prom, "--timeout", "1"}, env);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "orvan-status: " + why + "\n");
    const std::string metrics = ReadFile(prom);
    for (const char* line :
         {"\norvan_status_print_system_up 0\n", "\norvan_status_service_running 1\n",
          "\norvan_printer_toner_black_ratio{queue=\"Office\"} 0.08\n",
          "\norvan_printer_state{queue=\"Office\",state=\"ready\"} 1\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    if (access("/usr/bin/promtool", X_OK) == 0) {
        harness::RunOptions options;
        options.stdinText = metrics;
        const auto checked =
            harness::RunProcess({"/usr/bin/promtool", "check", "metrics"}, options);
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    }
    close(fd);
}

// The service says it cannot ask the print system (a cupsd restart or
// hang as it sees it) and its readings age: told once, not as every
// printer's fault, and never as "not answering".
TEST_F(OrvanStatus, ServiceThatCannotAskThePrintSystemIsToldOnce) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(AddQueue("Lab", "socket://127.0.0.1:9100"));
    Poll("Lab", 0);
    Poll("Office", 1);
    ServiceMarker service;
    ASSERT_TRUE(service.held());
    const std::time_t now = std::time(nullptr);
    orvan::runstate::ServiceState state;
    state.pid = getpid();
    state.started = now - 3600;
    state.heartbeat = now;
    state.intervalSeconds = 30;
    state.printSystemReachable = false;
    state.printSystemDownSince = now - 400;
    state.printSystemError = "cannot reach the print system at /run/cups/cups.sock";
    state.queues = {ServiceMarker::Record("Lab", 0, now - 400),
                    ServiceMarker::Record("Office", 1, now - 400)};
    std::string why;
    ASSERT_TRUE(orvan::runstate::Write(orvan::paths::kRunState, state, &why)) << why;

    auto result = Run({"--check"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out,
              "ORVAN UNKNOWN - status service cannot ask the print system (cannot reach the print "
              "system at /run/cups/cups.sock), the states are not updated\n");
    result = Run({});
    EXPECT_NE(
        result.out.find("\nThe status service cannot ask the print system (cannot reach the "
                        "print system at /run/cups/cups.sock): the states are not updated.\n"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("ready (stale)"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("not answering"), std::string::npos) << result.out;
    const std::string prom = files_.path() + "/orvan.prom";
    EXPECT_EQ(Run({"--prometheus", prom}).exitCode, 3);
    const std::string metrics = ReadFile(prom);
    for (const char* line :
         {"\norvan_status_service_print_system_up 0\n", "\norvan_status_print_system_up 1\n",
          "\norvan_printer_stale{queue=\"Office\"} 1\n",
          "\norvan_printer_toner_black_ratio{queue=\"Office\"} 0.6\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

// A print system that takes each connection and drops it: the reason is the
// connection's, never libcups's "Success" or an internal error.
TEST_F(OrvanStatus, DroppedConnectionGivesTheRealReason) {
    const std::string dropping = files_.path() + "/dropping.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dropping.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    std::thread peer([fd] {
        for (;;) {
            const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection == -1) return;  // shut down: the test is over
            char request[64];
            (void)!read(connection, request, sizeof request);
            close(connection);
        }
    });
    const std::map<std::string, std::string> env{{"CUPS_SERVER", dropping}};
    const std::string prefix = "cannot reach the print system at " + dropping + ": ";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, {"--json"}, {}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto result = Run(args, env);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err.rfind("orvan-status: " + prefix, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("Success"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("internal"), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        if (!args.empty() && args[0] == "--check") {
            EXPECT_EQ(result.out.rfind("ORVAN UNKNOWN - " + prefix, 0), 0u) << result.out;
        }
    }
    shutdown(fd, SHUT_RDWR);
    peer.join();
    close(fd);
}

// A daemon stopped with SIGSTOP still holds its lock, but writes no run
// state: within a few heartbeats every view calls it not responding and
// its states stale, and current again once it goes on.
TEST_F(OrvanStatus, StoppedServiceIsShownStale) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    Child monwickd({harness::BuildPath("service/monwickd/monwickd")});
    ASSERT_TRUE(monwickd.running());
    // The JSON reading once `done` holds for it (or the last one at the
    // deadline).
    const auto waitFor = [&](const std::function<bool(const harness::ProcessResult&)>& done,
                             int seconds) {
        harness::ProcessResult result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            result = Run({"--json"});
            if (done(result)) return result;
            usleep(100000);
        } while (std::chrono::steady_clock::now() < deadline);
        return result;
    };
    const auto has = [](const std::string& text, int exitCode) {
        return [=](const harness::ProcessResult& result) {
            return result.exitCode == exitCode && result.out.find(text) != std::string::npos;
        };
    };
    // Running, and its first reading of the printer published with its time.
    auto result = waitFor(
        [](const harness::ProcessResult& r) {
            return r.exitCode == 0 &&
                   r.out.find("\"service_running\":true,") != std::string::npos &&
                   r.out.find("\"age_seconds\":null") == std::string::npos;
        },
        60);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("\"age_seconds\":null"), std::string::npos) << result.out;

    ASSERT_EQ(kill(monwickd.pid(), SIGSTOP), 0);
    result = waitFor(has("\"service_not_responding\":true,", 3),
                     3 * orvan::runstate::kHeartbeatStaleSeconds);
    EXPECT_EQ(result.exitCode, 3) << result.out;
    EXPECT_NE(result.out.find("\"service_running\":false,\"service_not_responding\":true,"
                              "\"stale\":true,"),
              std::string::npos)
        << result.out;
    result = Run({"--check"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out.rfind("ORVAN UNKNOWN - status service not responding for ", 0), 0u)
        << result.out;
    EXPECT_EQ(result.out.find(" | "), std::string::npos) << result.out;  // no stale perfdata
    EXPECT_EQ(Run({}).out.rfind("Status service: not responding since ", 0), 0u);

    ASSERT_EQ(kill(monwickd.pid(), SIGCONT), 0);
    result = waitFor(has("\"service_running\":true,", 0), 60);
    EXPECT_EQ(result.exitCode, 0) << result.out;
}

// On an 80-column terminal (a real pseudo-terminal of that size) every line
// of the table fits: a 48-character queue name is shortened with an
// ellipsis, and QUEUE, STATE and BLACK stay.
TEST_F(OrvanStatus, TableFitsAnEightyColumnTerminal) {
    const std::string longName = "Second_floor_east_wing_colour_and_mono_LX210SUw_";
    ASSERT_EQ(longName.size(), 48u);
    ASSERT_TRUE(AddQueue(longName, "socket://printer-on-the-second-floor.example.org:9100"));
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    EditSlot(0, [](StatusSlot&) {});  // the store exists, as the service makes it
    ServiceMarker service;
    ASSERT_TRUE(service.held());

    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        const std::string program = Program();
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), environ);
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));  // ends with EIO at its exit
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);  // neither is polled yet

    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 4u) << out;
    for (const std::string& line : lines) {
        std::size_t columns = 0;
        for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LT(columns, 80u) << line;
    }
    EXPECT_EQ(lines[1].rfind("QUEUE ", 0), 0u) << out;
    EXPECT_NE(lines[1].find("STATE"), std::string::npos) << out;
    EXPECT_NE(lines[1].find("BLACK"), std::string::npos) << out;
    EXPECT_NE(out.find(longName.substr(0, 23) + "\xE2\x80\xA6"), std::string::npos) << out;
    EXPECT_EQ(out.find(longName), std::string::npos) << out;
    // Piped, the same reading is not shortened.
    EXPECT_NE(Run({}).out.find(longName + "  ORVAN LX 210SU"), std::string::npos);
}

// A Bonjour queue whose name no longer resolves: the agent marks its slot
// with status code 255 and never names it; the queue is "not answering",
// not "not polled yet" for ever.
TEST_F(OrvanStatus, UnresolvableBonjourPrinterIsNotAnswering) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(AddQueue("A_Office", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(AddQueue("B_Gone", "dnssd://Gone%20Printer._pdl-datastream._tcp.local./?uuid=1"));
    Poll("A_Office", 0);
    Poll("B_Gone", 1);
    ServiceMarker service;
    ASSERT_TRUE(service.held());
    ASSERT_TRUE(service.WriteRunState(
        {ServiceMarker::Record("A_Office", 0), ServiceMarker::Record("B_Gone", 1)}));
    SetRefreshInterval(30);
    const auto result = Run({"--json"});
    EXPECT_EQ(result.exitCode, 2);
    std::string gone =
        PrinterJson("B_Gone", "B_Gone", "1", "Gone Printer._pdl-datastream._tcp.local.", false,
                    "not answering", "\"0x0900\"", "255", "150994947", "null", false, true);
    gone = gone.substr(0, gone.find(",\"last_reading\":"));  // its time is the run state's
    EXPECT_NE(result.out.find(gone), std::string::npos) << result.out;
    // A slot marked 255 that names another queue stays that queue's.
    EditSlot(1, [](StatusSlot& slot) { orvan::store::StoreText(slot.name, "A_Office"); });
    EXPECT_NE(Run({"--json"})
                  .out.find("\"queue\":\"B_Gone\",\"display_name\":\"B_Gone\",\"model\":\"" +
                            std::string(kModel) +
                            "\",\"slot\":null,\"connection\":\"Gone "
                            "Printer._pdl-datastream._tcp.local.\",\"default\":false,"
                            "\"state\":\"not polled yet\""),
              std::string::npos);
}

// --all: the queues that do not count, each with the reason (a class counts
// when libcups answers for it with a supported PPD of its first member, as
// the service numbers it; here its member is not supported).
TEST_F(OrvanStatus, AllListsOtherQueuesAndWhy) {
    ASSERT_TRUE(AddQueue("Office", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(AddQueue("Laser", "socket://127.0.0.1:9100", "(Other Laser 5)"));
    ASSERT_TRUE(AddQueue("Raw", "socket://127.0.0.1:9100", ""));
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-p", "Raw", "-c", "Team"}).exitCode, 0);
    ServiceMarker service;
    ASSERT_TRUE(service.held());
    const std::string supported =
        "(ORVAN LX 210SU), (ORVAN LX 210SUw), (ORVAN LX 210), (ORVAN LX 210w), "
        "(ORVAN LX 211SUw), (ORVAN LX 211w)";
    auto result = Run({"--all"});
    const std::string others =
        "Other queues of the print system (not counted):\n"
        "  Laser  PPD Product is \"(Other Laser 5)\"; supported: " +
        supported +
        "\n"
        "  Raw    no PPD could be read for it\n"
        "  Team   a class of printers, not a printer\n";
    EXPECT_NE(result.out.find(
                  "\nOffice  ORVAN LX 210SU  127.0.0.1   not polled yet  \xE2\x80\x93\n" + others),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Run({}).out.find("Other queues"), std::string::npos);  // only when asked
    result = Run({"--json", "--all"});
    EXPECT_NE(
        result.out.find(
            ",\"other_queues\":[{\"queue\":\"Laser\",\"product\":\"(Other Laser 5)\","
            "\"reason\":\"product not supported\"},{\"queue\":\"Raw\",\"product\":null,"
            "\"reason\":\"no ppd\"},{\"queue\":\"Team\",\"product\":null,\"reason\":\"class\"}]}"),
        std::string::npos)
        << result.out;
    // Without a supported queue the list says why none counts.
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "Team"}).exitCode, 0);
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-x", "Office"}).exitCode, 0);
    result = Run({"--all"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "No supported ORVAN printer queue.\n"
              "Other queues of the print system (not counted):\n"
              "  Laser  PPD Product is \"(Other Laser 5)\"; supported: " +
                  supported +
                  "\n"
                  "  Raw    no PPD could be read for it\n");
}

// libcups's own list of destinations as "name[/instance][*]" words.
std::string LibcupsDestinations() {
    std::string text;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    for (int i = 0; i < count; ++i) {
        text += dests[i].name;
        if (dests[i].instance != nullptr) text += std::string("/") + dests[i].instance;
        text += dests[i].is_default != 0 ? "* " : " ";
    }
    cupsFreeDests(count, dests);
    return text;
}

// The same from the server's CUPS-Get-Printers listing and the settings, as
// the walk and the view compute it.
std::string ComputedDestinations() {
    static const char* const kAttributes[] = {"printer-name", "printer-type"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::vector<orvan::ListedQueue> listed;
    orvan::ListedQueue queue;
    const auto end = [&] {
        if (!queue.name.empty()) listed.push_back(queue);
        queue = {};
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (name == nullptr) {
            end();
        } else if (std::strcmp(name, "printer-name") == 0) {
            if (!queue.name.empty()) end();
            queue.name = ippGetString(attr, 0, nullptr);
        } else if (std::strcmp(name, "printer-type") == 0) {
            queue.serverDefault = (ippGetInteger(attr, 0) & CUPS_PRINTER_DEFAULT) != 0;
        }
    }
    end();
    ippDelete(response);
    std::string text;
    for (const auto& dest : orvan::OrderDestinations(listed, orvan::ReadDestinationSettings()))
        text += dest.name + (dest.instance.empty() ? "" : "/" + dest.instance) +
                (dest.isDefault ? "* " : " ");
    return text;
}

// The walk and the view list the supported queues from listings of their
// own, ordered by one computation of libcups's destination list: the
// queues, their order and the default must be exactly those libcups gives
// (cupsGetDests), and the same in both, for a mixed set of names,
// unsupported queues, a class, instances and each way of choosing the
// default.
TEST_F(OrvanStatus, ViewOrderAndDefaultMatchTheWalk) {
    const struct {
        const char* name;
        const char* product;
    } queues[] = {
        {"beta", "(ORVAN LX 210SUw)"},    {"Alpha", "(ORVAN LX 210SU)"},
        {"_first", "(ORVAN LX 211w)"},    {"Zed9", "(ORVAN LX 210)"},
        {"zed10", "(ORVAN LX 210w)"},     {"Beta2", "(Other Laser 5)"},
        {"alpha_2", "(ORVAN LX 211SUw)"}, {"NoPpd", ""},
        {"Mid", "(ORVAN LX 210SU) "},     {"m", "(ORVAN LX 210SU)"},
    };
    for (const auto& queue : queues)
        ASSERT_TRUE(AddQueue(queue.name, "socket://127.0.0.1:9100", queue.product));
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-p", "beta", "-c", "Klass"}).exitCode, 0);
    ASSERT_TRUE(cupsd_.AddInstance("Alpha", "duplex"));
    ASSERT_TRUE(cupsd_.AddInstance("m", "draft"));

    const auto compare = [](const char* what) -> std::vector<orvan::SupportedQueue> {
        SCOPED_TRACE(what);
        // Each in a thread of its own: libcups keeps the server, its folder
        // and the lpoptions it read per thread, and a program reads them
        // once; so does a fresh thread, with this case's settings.
        std::vector<orvan::SupportedQueue> walk;
        orvan::view::StatusReading reading;
        std::thread([&] { walk = orvan::ListSupportedQueues(255); }).join();
        std::thread([&] { reading = orvan::view::ReadStatus(); }).join();
        std::string libcups, computed;
        std::thread([&] { libcups = LibcupsDestinations(); }).join();
        std::thread([&] { computed = ComputedDestinations(); }).join();
        EXPECT_EQ(computed, libcups);
        EXPECT_TRUE(reading.cupsRead) << reading.cupsError;
        EXPECT_EQ(reading.queues.size(), walk.size());
        if (reading.queues.size() != walk.size()) return walk;
        for (std::size_t i = 0; i < walk.size(); ++i) {
            SCOPED_TRACE(walk[i].name);
            EXPECT_EQ(reading.queues[i].queue, walk[i].name);
            EXPECT_EQ(reading.queues[i].isDefault, walk[i].isDefault);
        }
        return walk;
    };
    const auto names = [](const std::vector<orvan::SupportedQueue>& walk) {
        std::string text;
        for (const auto& queue : walk) text += queue.name + (queue.isDefault ? "* " : " ");
        return text;
    };
    EXPECT_EQ(names(compare("no default")), "_first Alpha alpha_2 beta Klass m zed10 Zed9 ");
    ASSERT_EQ(harness::RunChecked({"lpadmin", "-d", "zed10"}).exitCode, 0);
    EXPECT_EQ(names(compare("the server's default")),
              "_first Alpha alpha_2 beta Klass m zed10* Zed9 ");
    ASSERT_EQ(harness::RunChecked({"lpoptions", "-d", "beta"}).exitCode, 0);
    EXPECT_EQ(names(compare("lpoptions default")),
              "_first Alpha alpha_2 beta* Klass m zed10 Zed9 ");
    ASSERT_EQ(harness::RunChecked({"lpoptions", "-d", "m/draft"}).exitCode, 0);
    EXPECT_EQ(names(compare("an instance is the default")),
              "_first Alpha alpha_2 beta Klass m zed10 Zed9 ");
    setenv("LPDEST", "Zed9", 1);
    EXPECT_EQ(names(compare("LPDEST")), "_first Alpha alpha_2 beta Klass m zed10 Zed9* ");
    setenv("LPDEST", "NoSuchQueue", 1);
    compare("LPDEST names no queue");
    unsetenv("LPDEST");
    setenv("PRINTER", "alpha_2", 1);
    EXPECT_EQ(names(compare("PRINTER")), "_first Alpha alpha_2* beta Klass m zed10 Zed9 ");
    setenv("PRINTER", "lp", 1);
    compare("PRINTER=lp");
    unsetenv("PRINTER");
    // An lpoptions default naming a queue that is gone.
    {
        std::ofstream options(std::string(std::getenv("CUPS_SERVERROOT")) + "/lpoptions");
        options << "Default Gone\n";
    }
    compare("lpoptions default of a queue that is gone");

    // The user's cache of PPD products: written by a reading, used by the
    // next while the listing shows a queue unchanged, and never the reason
    // for a different answer: a PPD replaced (new configuration time) or
    // edited in place (newer file) is asked for again; garbage is ignored.
    const std::string cacheFile =
        std::string(std::getenv("HOME")) + "/.cache/orvan-status/ppd-products";
    harness::WaitForNextSecond();  // configuration times of this second are not trusted yet
    compare("the cache written");
    std::ifstream written(cacheFile);
    std::string header;
    std::getline(written, header);
    EXPECT_EQ(header, "orvan-status ppd-products 1");
    compare("the cache read");
    ASSERT_TRUE(AddQueue("Alpha", "socket://127.0.0.1:9100", "(Other Laser 5)"));  // replaced
    EXPECT_EQ(names(compare("a replaced PPD")), "_first alpha_2 beta Klass m zed10 Zed9 ");
    harness::WaitForNextSecond();
    compare("the cache after the replacement");
    const std::string ppd = std::string(std::getenv("CUPS_SERVERROOT")) + "/ppd/Zed9.ppd";
    std::string text = ReadFile(ppd);
    const std::size_t at = text.find("(ORVAN LX 210)");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 14, "(Other PPD 10)");
    std::ofstream(ppd, std::ios::trunc) << text;  // in place: the configuration time stays
    EXPECT_EQ(names(compare("a PPD edited in place")), "_first alpha_2 beta Klass m zed10 ");
    std::ofstream(cacheFile, std::ios::app) << "garbage\n1 2 3\n-1 5 1 1 m (ORVAN LX 210)\n"
                                            << std::string(10000, 'x') << "\n";
    compare("garbage in the cache");
}

}  // namespace
