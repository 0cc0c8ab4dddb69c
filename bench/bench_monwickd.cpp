// monwickd with 255 supported queues: the time of one full polling pass until
// every slot is published, beside the same 255 printerpoll runs started at
// once from a shell (in turn, ROUNDS times); the daemon's memory; its CPU use
// while idle; the time of a walk of the CUPS queues. Both passes are timed
// from their first published slot to their last: the watcher's 250 ms look
// at the store and the shell's own start are not part of a pass.
//
// Needs the namespaces of an integration test (root):
//   build/tools/nsrun build/bench/bench_monwickd [ROUNDS] [IDLE_SECONDS]
// A private cupsd holds 255 queues whose printers all answer from one snmpd
// on 127.0.0.1; the real printerpoll polls them. A pass is asked for as the
// status monitor does, by a new refreshInterval (30 and 31 in turn). The shell's
// agents are handed the device URI as the daemon's are, so both do the same
// work per poll. Prints one line per figure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/SupportedPrinters.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueues = 255;
const orvan::store::AccessMessages kMessages{"bench shmget", "bench shmat", "bench shmdt"};

void SetRefreshInterval(int seconds) {
    auto& segments = orvan::store::SystemVSegments();
    orvan::store::PrinterListEntry entry{};
    orvan::store::LoadListEntry(segments, 0, &entry, kMessages);
    entry.refreshInterval = seconds;
    orvan::store::SaveListEntry(segments, 0, entry, kMessages);
}

// Slots whose name the agent has written.
int PublishedSlots() {
    orvan::store::Attachment status(orvan::store::SystemVSegments(),
                                    orvan::store::SegmentId::kStatus, kMessages);
    if (!status.attached()) return 0;
    int published = 0;
    for (int slot = 0; slot < kQueues; ++slot) {
        if (status.slot(slot)->name[0] != '\0') ++published;
    }
    return published;
}

// The daemon's own CPU time and that of its waited-for children, in seconds.
std::pair<double, double> CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double values[4] = {};
    for (int i = 3; i <= 17 && fields >> field; ++i) {
        if (i >= 14) values[i - 14] = std::atof(field.c_str());
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {(values[0] + values[1]) / tick, (values[2] + values[3]) / tick};
}

// Clears every slot's name, so that PublishedSlots counts a new pass.
void ClearSlots() {
    orvan::store::Attachment status(orvan::store::SystemVSegments(),
                                    orvan::store::SegmentId::kStatus, kMessages);
    for (int slot = 0; slot < kQueues && status.attached(); ++slot) {
        status.slot(slot)->name[0] = '\0';
    }
}

// A /proc/PID/status figure in KiB ("VmRSS", "VmHWM": the peak).
long StatusKib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The daemon, and the largest anonymous and file-backed resident memory seen
// while waiting for a pass (KiB).
pid_t daemonPid = -1;
long peakAnonKib = 0;
long peakFileKib = 0;

// Waits until every slot is published (at most 5 minutes); the seconds since
// `start`, or -1. When `firstPublished` is given it receives the time the
// first slot was seen published (looked at every millisecond).
double WaitForAllPublished(Clock::time_point start, Clock::time_point* firstPublished = nullptr) {
    long looks = 0;
    for (int published = 0; (published = PublishedSlots()) < kQueues; ++looks) {
        if (firstPublished != nullptr && published > 0 && *firstPublished == Clock::time_point())
            *firstPublished = Clock::now();
        if (looks % 20 == 0) {
            peakAnonKib = std::max(peakAnonKib, StatusKib(daemonPid, "RssAnon"));
            peakFileKib = std::max(peakFileKib, StatusKib(daemonPid, "RssFile"));
        }
        if (Clock::now() - start > std::chrono::minutes(5)) {
            std::fprintf(stderr, "only %d slots published after 5 minutes\n", PublishedSlots());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (firstPublished != nullptr && *firstPublished == Clock::time_point())
        *firstPublished = Clock::now();
    return SecondsSince(start);
}

// The seconds from the first published slot to the last, or -1.
double PassFromFirstToLast(Clock::time_point start) {
    Clock::time_point first;
    if (WaitForAllPublished(start, &first) < 0) return -1;
    return std::chrono::duration<double>(Clock::now() - first).count();
}

// One pass of the daemon, asked for as the status monitor does: a new
// interval cuts the pause short.
double DaemonPass(const std::string&) {
    static int interval = 30;
    interval = interval == 30 ? 31 : 30;
    ClearSlots();
    const auto start = Clock::now();
    SetRefreshInterval(interval);
    return PassFromFirstToLast(start);
}

// The same 255 printerpoll runs started at once from a shell, which waits
// for all of them.
double ShellPass(const std::string& out) {
    ClearSlots();
    // At the daemon's agents' niceness, so that other work on the machine
    // slows both alike.
    std::string script =
        "renice -n 10 $$ >/dev/null; p=" + std::string(orvan::paths::kPrinterpoll) + "; exec >>" +
        out + "; export ORVAN_DEVICE_URI=socket://127.0.0.1:9100;";
    for (int i = 0; i < kQueues; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, " \"$p\" Q%03d %d &", i, i);
        script += line;
    }
    script += " wait";
    std::string shell = "/bin/sh", flag = "-c";
    char* argv[] = {shell.data(), flag.data(), script.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    const double pass = PassFromFirstToLast(start);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return pass;
}

// The CPU seconds (user + system) of every process named `comm` in this PID
// namespace: cupsd and snmpd serve both kinds of pass.
double ServerCpuSeconds(const std::string& comm) {
    double total = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = item.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream name(item.path() / "comm");
        std::string text;
        if (!std::getline(name, text) || text != comm) continue;
        total += CpuSeconds(std::atoi(pid.c_str())).first;
    }
    return total;
}

// The CPU the servers used while `pass` ran, printed after its time.
double WithServerCpu(const char* label, double (*pass)(const std::string&),
                     const std::string& argument) {
    const double cupsdBefore = ServerCpuSeconds("cupsd");
    const double snmpdBefore = ServerCpuSeconds("snmpd");
    const double seconds = pass(argument);
    std::printf("  %s: %.2f s; cupsd CPU %.2f s, snmpd CPU %.2f s\n", label, seconds,
                ServerCpuSeconds("cupsd") - cupsdBefore, ServerCpuSeconds("snmpd") - snmpdBefore);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The agents the daemon has started so far: one progress text each in its
// output.
std::size_t AgentStarts(const std::string& out) {
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string mark = std::string(orvan::paths::kPrinterpoll) + " \"";
    std::size_t count = 0;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        ++count;
    return count;
}

pid_t StartDaemon(const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = harness::BuildPath("service/monwickd/monwickd");
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool AddQueues(const harness::PrivateCupsd& cupsd) {
    const std::string ppd = cupsd.dir() + "/bench.ppd";
    if (harness::RunProcess({harness::SourcePath("tools/make-ppd"), "(ORVAN LX 210SU)", ppd})
            .exitCode != 0) {
        return false;
    }
    for (int i = 0; i < kQueues; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Q%03d", i);
        if (harness::RunProcess(
                {"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9100", "-P", ppd})
                .exitCode != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!harness::InNamespace()) {
        std::fprintf(stderr, "run me through build/tools/nsrun\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    harness::PrivateCupsd cupsd;
    harness::PrivateSnmpd snmpd;
    unsigned char record[108] = {0xBC};
    if (!cupsd.Start() || !snmpd.Start({"--status", harness::HexOf(record, sizeof record)}) ||
        !AddQueues(cupsd)) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    // One walk of the supported queues without a PPD cache, then two with
    // one (the first fills it, the second is what each later rebuild of the
    // daemon's list costs).
    auto walkStart = Clock::now();
    const std::size_t listed = orvan::ListSupportedQueues(kQueues + 1).size();
    const double walk = SecondsSince(walkStart);
    orvan::PpdProductCache cache;
    walkStart = Clock::now();
    orvan::ListSupportedQueues(kQueues + 1, &cache);
    const double firstCachedWalk = SecondsSince(walkStart);
    walkStart = Clock::now();
    const std::size_t listedFromCache = orvan::ListSupportedQueues(kQueues + 1, &cache).size();
    const double cachedWalk = SecondsSince(walkStart);

    harness::TempDir files;
    const std::string out = files.path() + "/monwickd.out";
    const auto started = Clock::now();
    const pid_t daemon = StartDaemon(out);
    if (daemon <= 0) return 1;
    daemonPid = daemon;
    const long rssBefore = StatusKib(daemon, "VmRSS");
    // The daemon lists the queues and polls them all at its start.
    const double firstPass = WaitForAllPublished(started);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last agents end

    std::vector<double> daemonPasses, shellPasses, ratios;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t startsBefore = AgentStarts(out);
        const auto daemonCpuBefore = CpuSeconds(daemon);
        const double daemonPass = WithServerCpu("monwickd pass", DaemonPass, "");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the last agents end
        const auto daemonCpuAfter = CpuSeconds(daemon);
        std::printf("  monwickd's own CPU %.2f s, its agents' CPU %.2f s, agents started %zu\n",
                    daemonCpuAfter.first - daemonCpuBefore.first,
                    daemonCpuAfter.second - daemonCpuBefore.second,
                    AgentStarts(out) - startsBefore);
        const double shellPass =
            WithServerCpu("shell pass", ShellPass, files.path() + "/shell.out");
        if (daemonPass < 0 || shellPass < 0) return 1;
        std::printf("round %d: monwickd %.2f s, shell %.2f s, ratio %.2f\n", round + 1, daemonPass,
                    shellPass, daemonPass / shellPass);
        std::fflush(stdout);
        daemonPasses.push_back(daemonPass);
        shellPasses.push_back(shellPass);
        ratios.push_back(daemonPass / shellPass);
    }
    const long rssPeak = StatusKib(daemon, "VmHWM");
    const auto [ownBefore, childrenBefore] = CpuSeconds(daemon);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto [ownAfter, childrenAfter] = CpuSeconds(daemon);
    const long rssIdle = StatusKib(daemon, "VmRSS");

    std::printf("queues                            %d (%zu listed by one walk)\n", kQueues, listed);
    std::printf("one walk of the CUPS queues       %.2f s without a PPD cache\n", walk);
    std::printf(
        "                                  %.2f s filling the cache, %.2f s with it (%zu listed)\n",
        firstCachedWalk, cachedWalk, listedFromCache);
    std::printf("from the start, all published     %.2f s (walk included)\n", firstPass);
    std::printf("full pass, all slots published    min %.2f s, median %.2f s\n",
                *std::min_element(daemonPasses.begin(), daemonPasses.end()), Median(daemonPasses));
    std::printf("255 printerpoll from a shell      min %.2f s, median %.2f s\n",
                *std::min_element(shellPasses.begin(), shellPasses.end()), Median(shellPasses));
    std::printf("ratio monwickd / shell            min %.2f, median %.2f\n",
                *std::min_element(ratios.begin(), ratios.end()), Median(ratios));
    std::printf("RSS at start                      %ld KiB\n", rssBefore);
    std::printf("RSS peak (VmHWM)                  %ld KiB\n", rssPeak);
    std::printf("RSS idle                          %ld KiB\n", rssIdle);
    std::printf("largest RssAnon / RssFile seen    %ld KiB / %ld KiB (sampled every 20 ms)\n",
                peakAnonKib, peakFileKib);
    std::printf("idle %d s, refreshInterval 30: daemon CPU %.2f s (%.3f %%), agents' CPU %.2f s\n",
                idleSeconds, ownAfter - ownBefore, 100.0 * (ownAfter - ownBefore) / idleSeconds,
                childrenAfter - childrenBefore);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    return 0;
}
