// shmquery: command-line front end of the shared status store.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/CrashHandler.h"
#include "common/ProgramInfo.h"
#include "common/SupportedPrinters.h"
#include "service/shmquery/CrashReport.h"
#include "service/shmquery/PrintSystem.h"
#include "service/shmquery/QueryTool.h"

int main(int argc, char** argv) {
    using namespace orvan::shmquery;
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "shmquery", kShmqueryUsage))
        return *status;
    // Mistakes on the command line are said to the caller as well as in the
    // log, which takes standard error from here on.
    const int callerErrors = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE* caller = nullptr;
    if (AppendErrorsTo(kErrorLogPath) && callerErrors != -1) {
        caller = fdopen(callerErrors, "w");
    } else if (callerErrors != -1) {
        close(callerErrors);
    }
    KeepCrashWords(argc, argv);
    orvan::InstallCrashHandler();

    QueryEnvironment environment;
    environment.segments = &orvan::store::SystemVSegments();
    environment.out = stdout;
    environment.forEachSupportedQueue = orvan::ForEachSupportedQueue;
    environment.displayName = QueueDisplayName;
    environment.unlock = unlock;
    environment.caller = caller;
    return ShmQuery(environment).Run(argc, argv);
}
