// orvan-status and the status view without servers: text escaping for each
// output, the state and exit-status rules, the metrics text, the atomic file
// write, and the service-lock probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/view/QueueStatus.h"
#include "orvan-status/StatusReport.h"
#include "tests/harness/harness.h"

namespace {

using orvan::status::ExitStatusFor;
using orvan::view::QueueState;
using orvan::view::QueueStatus;
using orvan::view::StatusReading;
namespace detail = orvan::status::detail;

struct TextCase {
    std::string input;
    std::string expected;
};

template <std::size_t N, typename Fn>
void ExpectEach(const TextCase (&cases)[N], Fn convert) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(convert(c.input), c.expected);
    }
}

TEST(OrvanStatusText, JsonStringEscapesEveryByte) {
    const TextCase cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000a\\u0009\\u001f\\u007f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8", "\"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x96\xA8\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                     // not a lead byte
        {"\xC3", "\"\xEF\xBF\xBD\""},                           // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // cut before its end
    };
    ExpectEach(cases, detail::JsonString);
}

TEST(OrvanStatusText, PrometheusLabelEscapesTheExpositionFormat) {
    const TextCase cases[] = {
        {"Office_1", "Office_1"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\there"},  // only the three characters are escaped
        {"bad\x80", "bad\xEF\xBF\xBD"},
    };
    ExpectEach(cases, detail::PrometheusLabel);
}

TEST(OrvanStatusText, PrintableShowsControlCharactersAsQuestionMarks) {
    const TextCase cases[] = {
        {"Queue", "Queue"},
        {"\x1b[2Jwipe", "?[2Jwipe"},
        {"C1\xC2\x9B" "31m", "C1?31m"},
        {"del\x7f", "del?"},
        {"B\xC3\xBCro", "B\xC3\xBCro"},
        {"\xFE", "\xEF\xBF\xBD"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(detail::Printable(c.input), c.expected);
        EXPECT_EQ(detail::DisplayWidth(detail::Printable(c.input)),
                  detail::DisplayWidth(c.expected));
    }
    EXPECT_EQ(detail::DisplayWidth("B\xC3\xBCro"), 4u);
    EXPECT_EQ(detail::DisplayWidth("\x1b[31m60 %\x1b[0m"), 4u);  // colours take no columns
}

TEST(OrvanStatusView, ModelAndConnection) {
    EXPECT_EQ(orvan::view::ModelFromProduct("(ORVAN LX 210SU)"), "ORVAN LX 210SU");
    EXPECT_EQ(orvan::view::ModelFromProduct("ORVAN LX 210"), "ORVAN LX 210");
    EXPECT_EQ(orvan::view::ModelFromProduct("()"), "");
    EXPECT_EQ(orvan::view::ModelFromProduct("("), "(");
    const TextCase uris[] = {
        {"usb://ORVAN/LX%20210SU?serial=1", "usb"},
        {"USB://ORVAN/LX", "usb"},
        {"orvan:/usb://ORVAN/LX", "usb"},
        {"socket://192.0.2.7:9100", "192.0.2.7"},
        {"orvan:/socket://192.0.2.7:9100", "192.0.2.7"},
        {"ipp://[fd00::7]:631/ipp/print", "fd00::7"},
        {"dnssd://ORVAN%20LX%20210SUw._pdl-datastream._tcp.local./?uuid=1",
         "ORVAN LX 210SUw._pdl-datastream._tcp.local."},
        {"file:///dev/null", ""},
        {"", ""},
        {"orvan:/", ""},
    };
    ExpectEach(uris, orvan::view::ConnectionFromUri);
}

TEST(OrvanStatusView, StateComesFromTheRecord) {
    struct Case {
        int statusCode;
        std::int32_t monitorStatus;
        QueueState expected;
    };
    const Case cases[] = {
        {0, 0x08000001, QueueState::kReady},     {7, 0x01A00001, QueueState::kPrinting},
        {98, 0x01A00001, QueueState::kPrinting}, {255, 0x09000003, QueueState::kNoStatus},
        {1, 0x01A00010, QueueState::kOther},     {205, 0x09000003, QueueState::kOther},
        {193, 0x02000001, QueueState::kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusCode);
        EXPECT_EQ(orvan::view::StateFor(c.statusCode, c.monitorStatus), c.expected);
    }
}

QueueStatus Polled(const char* name, int statusCode, std::int32_t monitor, std::optional<int> black) {
    QueueStatus queue;
    queue.queue = name;
    queue.model = "ORVAN LX 210SU";
    queue.polled = true;
    queue.statusCode = statusCode;
    queue.monitorStatus = monitor;
    queue.state = orvan::view::StateFor(statusCode, monitor);
    queue.blackPercent = black;
    return queue;
}

StatusReading Reading(std::vector<QueueStatus> queues) {
    StatusReading reading;
    reading.cupsRead = true;
    reading.storeExists = true;
    reading.queues = std::move(queues);
    return reading;
}

TEST(OrvanStatusExit, WorstPrinterDecides) {
    const QueueStatus ready = Polled("Ready", 0, 0x08000001, 60);
    const QueueStatus printing = Polled("Printing", 7, 0x01A00001, 40);
    const QueueStatus low = Polled("Low", 0, 0x08000001, 8);
    const QueueStatus atThreshold = Polled("AtTen", 0, 0x08000001, 10);
    const QueueStatus silent = Polled("Silent", 255, 0x09000003, std::nullopt);
    const QueueStatus jam = Polled("Jam", 1, 0x01A00010, 70);
    QueueStatus unpolled;
    unpolled.queue = "New";
    struct Case {
        const char* what;
        StatusReading reading;
        int lowPercent;
        int expected;
    };
    StatusReading noCups;
    StatusReading noStore = Reading({ready});
    noStore.storeExists = false;
    StatusReading noQueueNoStore = Reading({});
    noQueueNoStore.storeExists = false;
    const Case cases[] = {
        {"all fine", Reading({ready, printing}), 10, 0},
        {"one low", Reading({ready, low}), 10, 1},
        {"at the threshold is low", Reading({atThreshold}), 10, 1},
        {"threshold lowered", Reading({ready, low}), 5, 0},
        {"threshold raised", Reading({ready, printing}), 60, 1},
        {"no status beats low", Reading({low, silent}), 10, 2},
        {"another status", Reading({jam}), 10, 2},
        {"not polled yet", Reading({ready, unpolled}), 10, 2},
        {"no queue", Reading({}), 10, 0},
        {"no queue, no store", noQueueNoStore, 10, 0},
        {"no print system", noCups, 10, 3},
        {"no store", noStore, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExitStatusFor(c.reading, c.lowPercent), c.expected);
    }
}

TEST(OrvanStatusOutput, MetricsOmitUnknownValues) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60),
                                     Polled("Silent", 255, 0x09000003, std::nullopt)});
    QueueStatus unpolled;
    unpolled.queue = "New";
    unpolled.model = "ORVAN LX 211w";
    reading.queues.push_back(unpolled);
    reading.serviceRunning = true;
    EXPECT_EQ(orvan::status::RenderPrometheus(reading),
              "# HELP orvan_status_service_running Whether the ORVAN status service is running (1) or not (0).\n"
              "# TYPE orvan_status_service_running gauge\n"
              "orvan_status_service_running 1\n"
              "# HELP orvan_printer_up Whether the printer's last poll read its status (1) or not (0).\n"
              "# TYPE orvan_printer_up gauge\n"
              "orvan_printer_up{queue=\"Office\",model=\"ORVAN LX 210SU\"} 1\n"
              "orvan_printer_up{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 0\n"
              "orvan_printer_up{queue=\"New\",model=\"ORVAN LX 211w\"} 0\n"
              "# HELP orvan_printer_toner_black_ratio Black toner left, 0 to 1, as last polled.\n"
              "# TYPE orvan_printer_toner_black_ratio gauge\n"
              "orvan_printer_toner_black_ratio{queue=\"Office\",model=\"ORVAN LX 210SU\"} 0.6\n"
              "# HELP orvan_printer_status_code Status code byte of the printer's last polled record.\n"
              "# TYPE orvan_printer_status_code gauge\n"
              "orvan_printer_status_code{queue=\"Office\",model=\"ORVAN LX 210SU\"} 0\n"
              "orvan_printer_status_code{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 255\n"
              "# HELP orvan_printer_monitor_status Monitor status code of the printer's last polled record.\n"
              "# TYPE orvan_printer_monitor_status gauge\n"
              "orvan_printer_monitor_status{queue=\"Office\",model=\"ORVAN LX 210SU\"} 134217729\n"
              "orvan_printer_monitor_status{queue=\"Silent\",model=\"ORVAN LX 210SU\"} 150994947\n");
}

// The table is plain text off a terminal, bars and colour on one.
TEST(OrvanStatusOutput, TableStyles) {
    StatusReading reading = Reading({Polled("Office", 0, 0x08000001, 60),
                                     Polled("Low", 0, 0x08000001, 8),
                                     Polled("Silent", 255, 0x09000003, std::nullopt)});
    const std::string plain = orvan::status::RenderTable(reading, {false, 10});
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\xE2\x96"), std::string::npos) << plain;  // no block characters
    EXPECT_NE(plain.find("60 %\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("8 % low\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("no status  \xE2\x80\x93\n"), std::string::npos) << plain;
    const std::string terminal = orvan::status::RenderTable(reading, {true, 10});
    EXPECT_NE(terminal.find("\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"
                            "\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91 60 %"),
              std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("\x1b[31m"), std::string::npos) << terminal;
}

class OrvanStatusFiles : public testing::Test {
protected:
    harness::TempDir dir_;
};

TEST_F(OrvanStatusFiles, AtomicWriteReplacesWithMode0644) {
    const std::string path = dir_.path() + "/orvan.prom";
    const mode_t oldMask = umask(077);
    std::string error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "first\n", &error)) << error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "second\n", &error)) << error;
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"orvan.prom"});  // no temporary left
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 7u);
    std::fclose(file);
    EXPECT_STREQ(text, "second\n");
}

TEST_F(OrvanStatusFiles, AtomicWriteFailuresSayWhy) {
    std::string error;
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/missing/x.prom", "x", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A folder in the way of the rename: the temporary file is removed.
    ASSERT_EQ(mkdir((dir_.path() + "/taken").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/taken/sub").c_str(), 0755), 0);
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/taken", "x", &error));
    EXPECT_NE(error.find(dir_.path() + "/taken"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// A child holds the lock the way the service does; a pipe tells it when to go.
TEST_F(OrvanStatusFiles, LockProbeSeesOnlyAnotherProcessesLock) {
    const std::string lock = dir_.Write("QzMonwick.lock", "");
    EXPECT_FALSE(orvan::view::IsLockHeld(dir_.path() + "/absent"));
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // a file left by a dead service

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int fd = open(lock.c_str(), O_WRONLY);
        struct flock hold {};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        hold.l_len = 1;
        const char ok = fd != -1 && fcntl(fd, F_SETLK, &hold) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char wait;
        (void)!read(release[0], &wait, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));
    const std::string link = dir_.path() + "/link.lock";
    ASSERT_EQ(symlink(lock.c_str(), link.c_str()), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(link));  // a planted link is not followed
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));   // probing took and dropped nothing
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // the lock died with its holder
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    const std::string fifo = dir_.path() + "/fifo.lock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(fifo));  // returns at once, no reader wait
}

}  // namespace
