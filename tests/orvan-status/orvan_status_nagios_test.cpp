// orvan-status --check as a monitoring core runs it: Debian's nagios4 with a
// private configuration runs the built check against a real cupsd, printers
// played by net-snmp's snmpd and the real monwickd polling them; the test
// reads back what the core made of each run (its status file and its
// service performance data file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvan_paths.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

extern char** environ;

namespace {

constexpr char kCore[] = "/usr/sbin/nagios4";

std::string Program() {
    return harness::BuildPath("orvan-status/orvan-status");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calls `done` until it is true or `limit` has passed; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(100000);
    }
}

// A program running beside the test, its output into `log`, stopped (and
// waited for) by the destructor.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

using Fields = std::map<std::string, std::string>;

// The "servicestatus" blocks of a status file, by service description.
std::map<std::string, Fields> ServiceStatus(const std::string& statusFile) {
    std::map<std::string, Fields> services;
    std::istringstream in(ReadFile(statusFile));
    Fields block;
    bool inService = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "servicestatus {") {
            inService = true;
            block.clear();
        } else if (inService && line.find_first_not_of(" \t") != std::string::npos &&
                   line.substr(line.find_first_not_of(" \t")) == "}") {
            inService = false;
            services[block["service_description"]] = block;
        } else if (inService) {
            const std::size_t start = line.find_first_not_of(" \t");
            const std::size_t equals = line.find('=');
            if (start != std::string::npos && equals != std::string::npos && equals > start)
                block[line.substr(start, equals - start)] = line.substr(equals + 1);
        }
    }
    return services;
}

// The lines of the service performance data file (one per check result),
// by service description: state word, output, performance data, long output.
std::map<std::string, std::vector<std::string>> PerfdataLines(const std::string& file) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() == 5) lines[fields[0]] = {fields.begin() + 1, fields.end()};
    }
    return lines;
}

// One service of the core's configuration and what the core must read
// from its check (long output with the core's "\n" escapes).
struct ServiceCase {
    std::string name;
    std::string arguments;  // after --check, as the core's command line has them
    int state;
    std::string stateWord;
    std::string output;
    std::string longOutput;
    std::string perfdata;
};

// A private monitoring core in `dir`: one host, the given services each
// running orvan-status --check with their arguments every `interval`
// seconds (the first check of each right after the start).
class MonitoringCore {
public:
    MonitoringCore(const std::string& dir, const std::vector<ServiceCase>& services,
                   int interval = 60)
        : dir_(dir), interval_(interval) {
        mkdir((dir_ + "/results").c_str(), 0755);
        WriteMainConfig();
        WriteObjects(services);
    }

    std::string config() const { return dir_ + "/nagios.cfg"; }
    std::string statusFile() const { return dir_ + "/status.dat"; }
    std::string perfdataFile() const { return dir_ + "/service-perfdata"; }
    std::string log() const { return dir_ + "/nagios.log"; }

private:
    void WriteMainConfig() const {
        std::ofstream out(config());
        out << "cfg_file=" << dir_ << "/objects.cfg\n"
            << "log_file=" << log() << "\n"
            << "status_file=" << statusFile() << "\n"
            << "status_update_interval=1\n"
            << "interval_length=" << interval_ << "\n"
            << "lock_file=" << dir_ << "/nagios.lock\n"
            << "temp_file=" << dir_ << "/nagios.tmp\n"
            << "temp_path=" << dir_ << "\n"
            << "check_result_path=" << dir_ << "/results\n"
            << "query_socket=" << dir_ << "/nagios.qh\n"
            << "object_cache_file=" << dir_ << "/objects.cache\n"
            << "precached_object_file=" << dir_
            << "/objects.precache\n"
            // The namespace's root: the check reads the private cupsd and
            // the store as any local user could.
            << "nagios_user=root\nnagios_group=root\n"
            << "retain_state_information=0\n"
            << "check_external_commands=0\n"
            << "enable_notifications=0\nenable_event_handlers=0\nenable_flap_detection=0\n"
            // Every check at once after the start, none spread over minutes.
            << "service_inter_check_delay_method=n\nhost_inter_check_delay_method=n\n"
            << "process_performance_data=1\n"
            << "service_perfdata_file=" << perfdataFile() << "\n"
            << "service_perfdata_file_template=$SERVICEDESC$\\t$SERVICESTATE$\\t$SERVICEOUTPUT$"
               "\\t$SERVICEPERFDATA$\\t$LONGSERVICEOUTPUT$\n"
            << "service_perfdata_file_mode=a\n"
            << "service_perfdata_file_processing_interval=0\n";
    }

    void WriteObjects(const std::vector<ServiceCase>& services) const {
        std::ofstream out(dir_ + "/objects.cfg");
        out << "define timeperiod {\n  timeperiod_name always\n  alias always\n";
        for (const char* day :
             {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
            out << "  " << day << " 00:00-24:00\n";
        out << "}\n"
            << "define command {\n  command_name notify_nobody\n  command_line /bin/true\n}\n"
            << "define contact {\n  contact_name nobody\n"
               "  host_notifications_enabled 0\n  service_notifications_enabled 0\n"
               "  host_notification_period always\n  service_notification_period always\n"
               "  host_notification_options n\n  service_notification_options n\n"
               "  host_notification_commands notify_nobody\n"
               "  service_notification_commands notify_nobody\n}\n"
            << "define command {\n  command_name check_orvan\n  command_line " << Program()
            << " --check $ARG1$\n}\n"
            << "define host {\n  host_name printers\n  address 127.0.0.1\n"
               "  max_check_attempts 1\n  check_period always\n"
               "  notification_period always\n  contacts nobody\n}\n";
        for (const ServiceCase& service : services)
            out << "define service {\n  host_name printers\n  service_description " << service.name
                << "\n  check_command check_orvan!" << service.arguments
                << "\n  max_check_attempts 1\n  check_interval 1\n  retry_interval 1\n"
                   "  check_period always\n  notification_period always\n"
                   "  contacts nobody\n}\n";
    }

    std::string dir_;
    int interval_;
};

class OrvanStatusUnderMonitoringCore : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        if (access(kCore, X_OK) != 0) GTEST_SKIP() << kCore << " is not installed (nagios4-core)";
        setenv("LC_ALL", "C.UTF-8", 1);  // for monwickd and the core's checks
        setenv("LANGUAGE", "", 1);
        harness::RemoveStore();
        ASSERT_TRUE(cupsd_.Start());
    }
    void TearDown() override {
        if (!harness::InNamespace()) return;
        harness::RemoveStore();
        unlink(orvan::paths::kRunState);
    }

    static harness::ProcessResult Check() {
        return harness::RunProcess({Program(), "--check"}, {});
    }

    // Waits until a check of every queue shows `done` in its first line.
    static bool WaitForCheck(const std::string& done, harness::ProcessResult& check) {
        return WaitFor(
            [&] {
                check = Check();
                const std::string first = check.out.substr(0, check.out.find('\n'));
                return first.find(done) != std::string::npos &&
                       check.out.find("not polled") == std::string::npos;
            },
            std::chrono::seconds(120));
    }

    // Waits until the core has read `service`'s check with `state` and a
    // first line starting with `output`; the core's fields then.
    static Fields WaitForCore(const MonitoringCore& core, const std::string& service, int state,
                              const std::string& output) {
        Fields read;
        WaitFor(
            [&] {
                read = ServiceStatus(core.statusFile())[service];
                return read["current_state"] == std::to_string(state) &&
                       read["plugin_output"].rfind(output, 0) == 0;
            },
            std::chrono::seconds(90));
        return read;
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
};

// A printer at 60 %, one at 8 %, one that never answers, and a check
// started with an option it does not know: the state, the first line, the
// long output and the performance data as the core read them.
TEST_F(OrvanStatusUnderMonitoringCore, CoreReadsStatesOutputAndPerformanceData) {
    harness::PrivateSnmpd full, low;
    ASSERT_TRUE(full.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(low.Start(
        {"--status", harness::StatusRecordHex(0x80 | 8, 0), "--listen", "udp:127.0.0.2:161"}));
    ASSERT_TRUE(cupsd_.AddQueue("A_Full", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("B_Low", "socket://127.0.0.2:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("C_Silent", "socket://127.0.0.3:9100"));
    // A name with the character that starts the performance data.
    ASSERT_TRUE(cupsd_.AddQueue("D|Pipe", "socket://127.0.0.2:9100"));

    Background monwickd({harness::BuildPath("service/monwickd/monwickd")},
                        files_.path() + "/monwickd.log");
    ASSERT_TRUE(monwickd.running());
    // Until the service has polled all three (the silent one timed out).
    harness::ProcessResult check;
    ASSERT_TRUE(WaitForCheck("B_Low toner low 8 %, C_Silent not answering", check))
        << check.out << ReadFile(files_.path() + "/monwickd.log");

    // The core keeps the long output with its line ends written as "\n", without
    // the last one.
    const std::vector<ServiceCase> cases = {
        {"ready", "--queue A_Full", 0, "OK", "ORVAN OK - 1 printer ready or printing", "",
         "'A_Full_black'=60%;11:;;0;100"},
        {"low", "--queue B_Low", 1, "WARNING", "ORVAN WARNING - B_Low toner low 8 %",
         "B_Low: toner low 8 %", "'B_Low_black'=8%;11:;;0;100"},
        {"low-critical", "--queue B_Low --critical=8", 2, "CRITICAL",
         "ORVAN CRITICAL - B_Low toner critical 8 %", "B_Low: toner critical 8 %",
         "'B_Low_black'=8%;11:;9:;0;100"},
        {"silent", "--queue C_Silent", 2, "CRITICAL", "ORVAN CRITICAL - C_Silent not answering",
         "C_Silent: not answering", ""},
        {"all", "--critical=5", 2, "CRITICAL",
         "ORVAN CRITICAL - B_Low toner low 8 %, C_Silent not answering, D/Pipe toner low 8 %",
         "B_Low: toner low 8 %\\nC_Silent: not answering\\nD/Pipe: toner low 8 %",
         "'A_Full_black'=60%;11:;6:;0;100 'B_Low_black'=8%;11:;6:;0;100 "
         "'D_7CPipe_black'=8%;11:;6:;0;100"},
        // Through the core's shell, for the quotes.
        {"pipe", "--queue 'D|Pipe'", 1, "WARNING", "ORVAN WARNING - D/Pipe toner low 8 %",
         "D/Pipe: toner low 8 %", "'D_7CPipe_black'=8%;11:;;0;100"},
        {"usage", "--frobnicate", 3, "UNKNOWN",
         "ORVAN UNKNOWN - unknown argument \"--frobnicate\" (see --help)", "", ""},
    };
    MonitoringCore core(files_.path(), cases);
    const auto verified = harness::RunProcess({kCore, "-v", core.config()});
    ASSERT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    Background nagios({kCore, core.config()}, files_.path() + "/core.out");
    ASSERT_TRUE(nagios.running());

    std::map<std::string, Fields> status;
    const bool allChecked = WaitFor(
        [&] {
            status = ServiceStatus(core.statusFile());
            for (const ServiceCase& service : cases)
                if (status[service.name]["has_been_checked"] != "1") return false;
            return PerfdataLines(core.perfdataFile()).size() == cases.size();
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(allChecked) << ReadFile(core.log()) << ReadFile(files_.path() + "/core.out");

    const auto perfdata = PerfdataLines(core.perfdataFile());
    for (const ServiceCase& service : cases) {
        SCOPED_TRACE(service.name);
        Fields& read = status[service.name];
        EXPECT_EQ(read["current_state"], std::to_string(service.state));
        EXPECT_EQ(read["state_type"], "1");  // hard: one attempt
        EXPECT_EQ(read["plugin_output"], service.output);
        EXPECT_EQ(read["long_plugin_output"], service.longOutput);
        EXPECT_EQ(read["performance_data"], service.perfdata);
        const std::vector<std::string> expectedLine = {service.stateWord, service.output,
                                                       service.perfdata, service.longOutput};
        EXPECT_EQ(perfdata.at(service.name), expectedLine);
    }
}

// The core checking every second while the status service stops, the
// print system goes away and both come back: each reading reaches the core
// as a state with a line that says why, never a hung or empty check.
TEST_F(OrvanStatusUnderMonitoringCore, ServiceAndPrintSystemLossReachTheCore) {
    harness::PrivateSnmpd printer;
    ASSERT_TRUE(printer.Start({"--status", harness::StatusRecordHex(60, 0)}));
    ASSERT_TRUE(cupsd_.AddQueue("Office", "socket://127.0.0.1:9100"));
    const std::vector<std::string> service = {harness::BuildPath("service/monwickd/monwickd")};
    auto monwickd = std::make_unique<Background>(service, files_.path() + "/monwickd.log");
    ASSERT_TRUE(monwickd->running());
    harness::ProcessResult check;
    ASSERT_TRUE(WaitForCheck("ORVAN OK - ", check)) << check.out;

    MonitoringCore core(files_.path(), {{"office", "--queue Office", 0, "", "", "", ""}}, 1);
    Background nagios({kCore, core.config()}, files_.path() + "/core.out");
    ASSERT_TRUE(nagios.running());

    Fields read = WaitForCore(core, "office", 0, "ORVAN OK - ");
    EXPECT_EQ(read["plugin_output"], "ORVAN OK - 1 printer ready or printing")
        << ReadFile(core.log());
    EXPECT_EQ(read["performance_data"], "'Office_black'=60%;11:;;0;100");

    // The service stops: its last reading is stale, no level is reported.
    monwickd->Stop();
    read = WaitForCore(core, "office", 3, "ORVAN UNKNOWN - status service not running");
    EXPECT_EQ(read["plugin_output"],
              "ORVAN UNKNOWN - status service not running, the states are stale")
        << ReadFile(core.log());
    EXPECT_EQ(read["performance_data"], "");

    // No print system: the reason reaches the core on standard output.
    cupsd_.Stop();
    const std::string unreachable = "ORVAN UNKNOWN - cannot reach the print system at ";
    read = WaitForCore(core, "office", 3, unreachable);
    EXPECT_EQ(read["plugin_output"].rfind(unreachable, 0), 0u)
        << read["plugin_output"] << ReadFile(core.log());
    EXPECT_EQ(read["long_plugin_output"], "");

    // Both back: OK again, with the level.
    ASSERT_TRUE(cupsd_.Start());
    monwickd = std::make_unique<Background>(service, files_.path() + "/monwickd.log");
    read = WaitForCore(core, "office", 0, "ORVAN OK - ");
    EXPECT_EQ(read["plugin_output"], "ORVAN OK - 1 printer ready or printing")
        << ReadFile(core.log());
    EXPECT_EQ(read["performance_data"], "'Office_black'=60%;11:;;0;100");
}

}  // namespace
