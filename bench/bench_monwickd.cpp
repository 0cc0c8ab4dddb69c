// monwickd with 255 supported queues: the time of one full polling pass until
// every slot is published, the daemon's memory, and its CPU use while idle.
//
// Needs the namespaces of an integration test (root):
//   build/tools/nsrun build/bench/bench_monwickd [IDLE_SECONDS]
// A private cupsd holds 255 queues whose printers all answer from one snmpd
// on 127.0.0.1; the real printerpoll polls them. Prints one line per figure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "StatusStore.h"
#include "SupportedPrinters.h"
#include "harness.h"
#include "snmpd.h"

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

long RssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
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

// Agents started so far: the daemon writes one text per agent to `out`.
int StartedAgents(const std::string& out) {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int started = 0;
    for (std::size_t at = text.find("printerpoll \""); at != std::string::npos;
         at = text.find("printerpoll \"", at + 1)) {
        ++started;
    }
    return started;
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
        if (harness::RunProcess({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9100",
                                 "-P", ppd})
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
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    harness::PrivateCupsd cupsd;
    harness::PrivateSnmpd snmpd;
    unsigned char record[108] = {0xBC};
    if (!cupsd.Start() || !snmpd.Start({"--status", harness::HexOf(record, sizeof record)}) ||
        !AddQueues(cupsd)) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    // One walk of the supported queues, as each rebuild of the list does.
    const auto walkStart = Clock::now();
    const std::size_t listed = orvan::svc::ListSupportedQueues(kQueues + 1).size();
    const double walk = std::chrono::duration<double>(Clock::now() - walkStart).count();

    harness::TempDir files;
    const std::string out = files.path() + "/monwickd.out";
    SetRefreshInterval(30);  // nothing happens until the list is asked for
    const pid_t daemon = StartDaemon(out);
    if (daemon <= 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssBefore = RssKib(daemon);

    const auto start = Clock::now();
    SetRefreshInterval(0);
    long rssPeak = 0;
    double firstStarted = -1;
    double allStarted = -1;
    while (PublishedSlots() < kQueues) {
        rssPeak = std::max(rssPeak, RssKib(daemon));
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        const int started = StartedAgents(out);
        if (firstStarted < 0 && started > 0) firstStarted = now;
        if (allStarted < 0 && started >= kQueues) allStarted = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Clock::now() - start > std::chrono::minutes(5)) {
            std::fprintf(stderr, "only %d slots published after 5 minutes\n", PublishedSlots());
            break;
        }
    }
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    SetRefreshInterval(30);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // agents of the last pass end

    const auto [ownBefore, childrenBefore] = CpuSeconds(daemon);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto [ownAfter, childrenAfter] = CpuSeconds(daemon);
    const long rssIdle = RssKib(daemon);

    std::printf("queues                          %d (%zu listed by one walk)\n", kQueues, listed);
    std::printf("one walk of the CUPS queues     %.2f s\n", walk);
    std::printf("first agent started after       %.2f s\n", firstStarted);
    std::printf("all %d agents started after    %.2f s\n", kQueues, allStarted);
    std::printf("full pass, all slots published  %.2f s\n", pass);
    std::printf("RSS before the first pass       %ld KiB\n", rssBefore);
    std::printf("RSS peak during the pass        %ld KiB\n", rssPeak);
    std::printf("RSS idle                        %ld KiB\n", rssIdle);
    std::printf("idle %d s, refreshInterval 30: daemon CPU %.2f s (%.3f %%), agents' CPU %.2f s\n",
                idleSeconds, ownAfter - ownBefore, 100.0 * (ownAfter - ownBefore) / idleSeconds,
                childrenAfter - childrenBefore);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    return 0;
}
