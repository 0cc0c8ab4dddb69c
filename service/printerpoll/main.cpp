// printerpoll QUEUE SLOT: polls one print queue once and publishes its status
// into the status slot; see StatusAgent.h.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ChildProcess.h"
#include "common/CrashHandler.h"
#include "common/ProgramInfo.h"
#include "common/WriteAll.h"
#include "service/printerpoll/HostRoute.h"
#include "service/printerpoll/StatusAgent.h"

namespace {

// Runs one poll from the command line and hands its report to the daemon. The answer descriptor is
// taken first, the arguments are checked next, and only then does RunPoll work on the queue and
// slot. The report goes out as one encoded line when there is a descriptor.
constexpr char kUsage[] =
    "usage: printerpoll QUEUE SLOT\n"
    "Polls the printer of the CUPS queue QUEUE once and publishes its status into slot SLOT\n"
    "(0-254) of the shared status store. monwickd starts it; see printerpoll(8).\n";

// Unset, empty and exactly "0" mean off; any other text, even "00", means on.
bool DebugWanted() {
    const char* value = std::getenv(orvan::printerpoll::kDebugVariable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken first, so that no helper started below inherits it.
    const int answer = orvan::TakeAnswerDescriptor();
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "printerpoll", kUsage))
        return *status;
    orvan::KeepCrashWords(argc, argv, 3, {"", false, ""});
    orvan::InstallCrashHandler();
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const int index = orvan::store::SlotIndexArgument("printerpoll", argv[2]);
    if (index < 0) return 1;
    openlog("printerpoll", LOG_PID, LOG_USER);
    orvan::printerpoll::LogHostCleanUp(DebugWanted());
    const orvan::runstate::AgentReport report =
        orvan::printerpoll::RunPoll(argv[1], argv[2], index);
    // The outcome of the poll travels only in this line: the exit status is 0 even when the queue
    // could not be polled.
    if (answer != -1) orvan::WriteAll(answer, orvan::runstate::EncodeAgentReport(report));
    closelog();
    return 0;
}
