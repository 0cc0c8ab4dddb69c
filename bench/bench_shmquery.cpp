// Wall time of one shmquery run (fork + exec + wait) for "size" and "data",
// beside the same for a C program that does nothing: the status monitor runs
// the tool once per field and printer, so start-up cost is what counts.
//
// Runs in a private IPC and mount namespace (root) so that the store and
// /tmp/shmquery.err it touches are its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Starts `argv` with standard output on /dev/null and waits for it.
bool RunOnce(const std::vector<const char*>& argv) {
    pid_t child = fork();
    if (child == -1) return false;
    if (child == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Spawn(benchmark::State& state, std::vector<const char*> argv) {
    argv.push_back(nullptr);
    for (auto _ : state) {
        if (!RunOnce(argv)) {
            state.SkipWithError("the program did not exit with status 0");
            break;
        }
    }
}

void BM_TrivialProgram(benchmark::State& state) {
    Spawn(state, {ORVAN_TRIVIAL_PROGRAM});
}
void BM_ShmquerySize(benchmark::State& state) {
    Spawn(state, {ORVAN_SHMQUERY, "size"});
}
void BM_ShmqueryData(benchmark::State& state) {
    Spawn(state, {ORVAN_SHMQUERY, "2", "data"});
}

BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShmquerySize)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShmqueryData)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A private store and /tmp for the runs.
bool EnterPrivateNamespaces() {
    if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("bench-tmp", "/tmp", "tmpfs", 0, "mode=1777") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!EnterPrivateNamespaces()) {
        std::perror("bench_shmquery: needs root for a private IPC and mount namespace");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
