// printerpoll QUEUE SLOT: polls one print queue once and publishes its status
// into the status slot; see StatusAgent.h.
#include <syslog.h>

#include <cstdio>

#include "common/CrashHandler.h"
#include "service/printerpoll/StatusAgent.h"

int main(int argc, char** argv) {
    orvan::crash::KeepCrashWords(argc, argv, 3, {"", false, ""});
    orvan::crash::InstallCrashHandler();
    if (argc != 3) {
        std::fprintf(stderr, "usage: printerpoll QUEUE SLOT\n");
        return 1;
    }
    const int index = orvan::store::SlotIndexArgument("printerpoll", argv[2]);
    if (index < 0) return 1;
    openlog("printerpoll", LOG_PID, LOG_USER);
    orvan::svc::RunPoll(argv[1], argv[2], index);
    closelog();
    return 0;
}
