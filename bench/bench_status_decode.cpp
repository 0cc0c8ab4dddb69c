// Device ID decoding speed of both builds on a typical 200-character Device ID.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "status/CorvelCmd.h"
#include "status/StatusDecode.h"

namespace {

std::string TypicalDeviceId() {
    // 56 characters of ordinary fields, then the 144-character status field.
    std::string id = "MFG:ORVAN;CMD:PCL,PJL,URF;MDL:LX 210SUw;CLS:PRINTER;STS:";
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 144; ++i) id += kAlphabet[(i * 7) % 64];
    return id;
}

void BM_DecodeMarkerlevelBuild(benchmark::State& state) {
    std::string id = TypicalDeviceId();
    orvan::PRINTER_STATUS status{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvan::ml::DecodStatusFromDeviceID(id.data(), &status));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(id.size()) + "-char Device ID");
}
BENCHMARK(BM_DecodeMarkerlevelBuild);

void BM_DecodeStatusServiceBuild(benchmark::State& state) {
    std::string id = TypicalDeviceId();
    orvan::PRINTER_STATUS status{};
    // The service build prints a progress line per decode; measure the
    // decoding, not the terminal: standard output goes to /dev/null meanwhile.
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvan::svc::DecodStatusFromDeviceID(id.c_str(), &status));
        benchmark::ClobberMemory();
    }
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(devNull);
}
BENCHMARK(BM_DecodeStatusServiceBuild);

}  // namespace

BENCHMARK_MAIN();
