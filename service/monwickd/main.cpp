// monwickd: the status service daemon; runs until SIGTERM (or SIGINT).
#include <cstdio>
#include <cstdlib>

#include "common/ProgramInfo.h"
#include "service/monwickd/Daemon.h"
#include "service/monwickd/Settings.h"

namespace {

// Answers the information options, refuses other arguments with status 2, then reads the settings
// from the environment and hands them to RunMonwickd, whose result becomes the exit status.
constexpr char kUsage[] =
    "usage: monwickd\n"
    "The ORVAN printer status service: keeps the shared status store fresh by polling\n"
    "every supported CUPS queue, and CUPS told of each wrapped queue's toner level. It\n"
    "takes no arguments; its settings come from the environment (ORVAN_POLL_INTERVAL,\n"
    "ORVAN_MIN_POLL_INTERVAL, ORVAN_MAX_AGENTS, ORVAN_AGENT_DEADLINE, ORVAN_RELIST_INTERVAL,\n"
    "ORVAN_WRAP_QUEUES, ORVAN_REPORT_LEVELS, ORVAN_REPORT_SPACING, ORVAN_DEBUG), which\n"
    "monwickd.service "
    "reads from "
    "/etc/default/monwickd. See monwickd(8).\n";

}  // namespace

int main(int argc, char** argv) {
    // This has to come before the argument count check, which would otherwise refuse an
    // information option as well. An empty status means that the start goes on.
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "monwickd", kUsage)) return *status;
    if (argc > 1) {
        std::fprintf(stderr, "monwickd: takes no arguments (see monwickd --help)\n");
        return 2;
    }
    const orvan::monwickd::DaemonSettings settings = orvan::monwickd::ReadDaemonSettings(
        [](const char* name) { return std::getenv(name); }, stderr);
    return orvan::monwickd::RunMonwickd(settings);
}
