// printerpoll QUEUE SLOT: polls one print queue once and publishes its status
// into the status slot; see StatusAgent.h.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "CrashHandler.h"
#include "StatusAgent.h"

namespace {

// A slot index: decimal 0-254 and nothing else; -1 otherwise.
int SlotIndex(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || !orvan::store::IsValidIndex(value)) return -1;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    orvan::crash::KeepCrashWords(argc, argv, 3, {"", false, ""});
    orvan::crash::InstallCrashHandler();
    if (argc != 3) {
        std::fprintf(stderr, "usage: printerpoll QUEUE SLOT\n");
        return 1;
    }
    const int index = SlotIndex(argv[2]);
    if (index < 0) {
        std::fprintf(stderr, "printerpoll: slot index must be 0 to 254\n");
        return 1;
    }
    openlog("printerpoll", LOG_PID, LOG_USER);
    orvan::svc::RunPoll(argv[1], argv[2], index);
    closelog();
    return 0;
}
