// monwickd: the status service daemon; runs until SIGTERM (or SIGINT).
#include <cstdio>
#include <cstdlib>

#include "common/ProgramInfo.h"
#include "service/monwickd/Daemon.h"
#include "service/monwickd/Settings.h"

namespace {

constexpr char kUsage[] =
    "usage: monwickd\n"
    "The ORVAN printer status service: keeps the shared status store fresh by polling\n"
    "every supported CUPS queue. It takes no arguments; its settings come from the\n"
    "environment (ORVAN_POLL_INTERVAL, ORVAN_MIN_POLL_INTERVAL, ORVAN_MAX_AGENTS,\n"
    "ORVAN_AGENT_DEADLINE, ORVAN_RELIST_INTERVAL, ORVAN_DEBUG), which monwickd.service\n"
    "reads from "
    "/etc/default/monwickd. See monwickd(8).\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "monwickd", kUsage)) return *status;
    if (argc > 1) {
        std::fprintf(stderr, "monwickd: takes no arguments (see monwickd --help)\n");
        return 2;
    }
    const orvan::monwick::DaemonSettings settings = orvan::monwick::ReadDaemonSettings(
        [](const char* name) { return std::getenv(name); }, stderr);
    return orvan::monwick::RunMonwickd(settings);
}
