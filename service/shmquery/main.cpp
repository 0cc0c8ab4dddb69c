// shmquery: command-line front end of the shared status store.
#include <cstdio>

#include "common/CrashHandler.h"
#include "common/SupportedPrinters.h"
#include "service/shmquery/CrashReport.h"
#include "service/shmquery/PrintSystem.h"
#include "service/shmquery/QueryTool.h"

// Wires the System V segments, standard output and the print-system functions into one ShmQuery
// and returns its result as the exit status. The error-log and crash-handler calls come first,
// ahead of any store access.
int main(int argc, char** argv) {
    using namespace orvan::svc;
    AppendErrorsTo(kErrorLogPath);
    KeepCrashWords(argc, argv);
    orvan::crash::InstallCrashHandler();

    QueryEnvironment environment;
    environment.segments = &orvan::store::SystemVSegments();
    environment.out = stdout;
    environment.forEachSupportedQueue = ForEachSupportedQueue;
    environment.displayName = QueueDisplayName;
    environment.unlock = unlock;
    return ShmQuery(environment).Run(argc, argv);
}
