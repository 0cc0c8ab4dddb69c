// netlocate NAME SLOT IPV6FLAG INDEX: resolves a DNS-SD printer instance into
// an address and writes it into the status slot; see BonjourHelp.h.
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ChildProcess.h"
#include "common/ProgramInfo.h"
#include "service/netlocate/BonjourHelp.h"

namespace {

// Whatever a daemon does, the program ends this long after its start; the
// resolve itself ends after kResolveTimeoutSeconds.
constexpr long kRunLimitMicroseconds = 1'500'000;

void EndSilently(int) {
    _exit(0);
}

void LimitRunTime() {
    struct sigaction action {};
    action.sa_handler = EndSilently;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval limit{};
    limit.it_value.tv_sec = kRunLimitMicroseconds / 1'000'000;
    limit.it_value.tv_usec = kRunLimitMicroseconds % 1'000'000;
    setitimer(ITIMER_REAL, &limit, nullptr);
}

constexpr char kUsage[] =
    "usage: netlocate NAME SLOT IPV6FLAG INDEX\n"
    "Resolves the DNS-SD printer instance NAME through Avahi and writes its address (IPv6\n"
    "when IPV6FLAG is 1, else IPv4) into slot SLOT of the shared status store.\n"
    "printerpoll starts it; see netlocate(8).\n";

// Decimal text as an int: the leading number, 0 when there is none.
int DecimalValue(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvan::netlocate;
    SetAnswerDescriptor(orvan::TakeAnswerDescriptor());
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "netlocate", kUsage))
        return *status;
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    LimitRunTime();
    std::printf("%s %s %s %s %s", argv[0], argv[1], argv[2], argv[3], argv[4]);
    printer_index = orvan::store::SlotIndexArgument("netlocate", argv[2]);
    if (printer_index < 0) return 1;
    std::snprintf(printername, sizeof printername, "%s", argv[1]);
    resloveIPv6 = DecimalValue(argv[3]);
    indexOfIP = DecimalValue(argv[4]);
    if (MyResolveService(printername, "_pdl-datastream._tcp.", "local.")) RunResolveLoop();
    CloseResolveLoop();
    return 0;
}
