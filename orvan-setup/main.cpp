// orvan-setup: puts supported ORVAN queues behind the orvan CUPS backend (so
// CUPS shows their toner level and toner reasons) or takes them back out.
//
// Usage: orvan-setup wrap [QUEUE...] | unwrap [QUEUE...] | list | --help
// Exit status: 0 done (also when there was nothing to change), 1 a queue was
// unknown, unsupported or refused by CUPS, 2 bad usage.
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvan-setup/PpdCommands.h"
#include "orvan-setup/QueueSetup.h"
#include "service/common/WrappedUri.h"
#include "orvan_paths.h"

namespace {

constexpr char kTextDomain[] = "orvan-setup";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* Text(const char* message) {
    return dgettext(kTextDomain, message);
}

void PrintUsage(std::FILE* to) {
    std::fputs(Text("Usage: orvan-setup wrap [QUEUE...]\n"
                    "       orvan-setup unwrap [QUEUE...]\n"
                    "       orvan-setup list\n"
                    "\n"
                    "wrap    put the named supported queues (default: every one) behind the\n"
                    "        orvan backend, so CUPS shows their toner level and toner state\n"
                    "unwrap  give the named queues (default: every supported one) their real\n"
                    "        device URI back\n"
                    "list    show the supported queues and whether each is wrapped\n"),
               to);
}

// True when `queue` can be changed; reports why not otherwise.
bool CheckQueue(const std::string& queue, const std::vector<std::string>& supported) {
    if (std::find(supported.begin(), supported.end(), queue) != supported.end()) return true;
    std::string error;
    if (orvan::setup::QueueDeviceUri(queue, &error))
        std::fprintf(stderr, Text("%s: not a supported ORVAN queue\n"), queue.c_str());
    else
        std::fprintf(stderr, Text("%s: no such queue\n"), queue.c_str());
    return false;
}

// Makes the PPD of `queue` route command files to the backend (`on`) or not.
bool RouteCommands(const std::string& queue, bool on) {
    std::string error;
    if (orvan::setup::RouteCommandFiles(queue, on, &error)) return true;
    std::fprintf(stderr, Text("%s: cannot change its PPD for printer commands: %s\n"),
                 queue.c_str(), error.c_str());
    return false;
}

bool ChangeQueue(const std::string& queue, orvan::setup::Change change) {
    std::string error;
    const auto uri = orvan::setup::QueueDeviceUri(queue, &error);
    if (!uri) {
        std::fprintf(stderr, Text("%s: cannot read the device URI: %s\n"), queue.c_str(),
                     error.c_str());
        return false;
    }
    const bool wrap = change == orvan::setup::Change::kWrap;
    bool refused = false;
    const auto changed = orvan::setup::ChangedUri(*uri, change, &refused);
    if (refused) {
        std::fprintf(stderr, Text("%s: its device URI cannot be wrapped: %s\n"), queue.c_str(),
                     uri->c_str());
        return false;
    }
    if (!RouteCommands(queue, wrap && !changed)) return false;
    if (!changed) {
        std::printf(wrap ? Text("%s: already wrapped\n") : Text("%s: not wrapped\n"),
                    queue.c_str());
        return true;
    }
    if (!orvan::setup::SetQueueDeviceUri(queue, *changed, &error)) {
        std::fprintf(stderr, Text("%s: CUPS refused the new device URI: %s\n"), queue.c_str(),
                     error.c_str());
        return false;
    }
    if (wrap && !RouteCommands(queue, true)) return false;
    std::printf(wrap ? Text("%s: wrapped\n") : Text("%s: unwrapped\n"), queue.c_str());
    return true;
}

int ChangeQueues(const std::vector<std::string>& named, orvan::setup::Change change) {
    const std::vector<std::string> supported = orvan::setup::SupportedQueueNames();
    const std::vector<std::string>& queues = named.empty() ? supported : named;
    if (queues.empty()) std::printf("%s", Text("No supported queues.\n"));
    bool allDone = true;
    for (const std::string& queue : queues) {
        if (!CheckQueue(queue, supported) || !ChangeQueue(queue, change)) allDone = false;
    }
    return allDone ? 0 : kExitFailure;
}

int ListQueues() {
    const std::vector<std::string> supported = orvan::setup::SupportedQueueNames();
    if (supported.empty()) std::printf("%s", Text("No supported queues.\n"));
    bool allRead = true;
    for (const std::string& queue : supported) {
        std::string error;
        const auto uri = orvan::setup::QueueDeviceUri(queue, &error);
        if (!uri) {
            std::fprintf(stderr, Text("%s: cannot read the device URI: %s\n"), queue.c_str(),
                         error.c_str());
            allRead = false;
            continue;
        }
        const std::string real(orvan::RealDeviceUri(*uri));
        std::printf(
            orvan::IsWrappedUri(*uri) ? Text("%s: wrapped (%s)\n") : Text("%s: not wrapped (%s)\n"),
            queue.c_str(), real.c_str());
    }
    return allRead ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, orvan::paths::kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    const std::vector<std::string> queues(argv + 2, argv + argc);
    if (command == "wrap") return ChangeQueues(queues, orvan::setup::Change::kWrap);
    if (command == "unwrap") return ChangeQueues(queues, orvan::setup::Change::kUnwrap);
    if (command == "list" && queues.empty()) return ListQueues();
    std::fprintf(stderr, Text("orvan-setup: unknown command or arguments: %s\n"), command.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}
