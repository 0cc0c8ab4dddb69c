// orvan-setup: puts supported ORVAN queues behind the orvan CUPS backend (so
// CUPS shows their toner level and toner reasons) or takes them back out.
//
// Usage: orvan-setup wrap [QUEUE...] | unwrap [QUEUE...] | list | find
//        | add QUEUE DEVICE-URI PPD
//        | community QUEUE [COMMUNITY | - | --clear] [--force] | community --list
//        | --help | --version
// Exit status: 0 done (also when there was nothing to change), 1 the print
// system could not be reached, or a queue was unknown, unsupported or
// refused by CUPS, or the settings file could not be read or written, 2 bad
// usage. What each command does: common/SetupWorkflow.h (wrap, unwrap, list,
// community) and orvan-setup/FindAndAdd.h (find, add); what it says:
// orvan-setup/SetupMessages.h.
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "common/PrinterSettings.h"
#include "common/ProgramInfo.h"
#include "common/SetupWorkflow.h"
#include "orvan-setup/FindAndAdd.h"
#include "orvan-setup/SetupMessages.h"
#include "orvan_paths.h"

namespace {

using orvan::setup::kExitUsage;
using orvan::setup::kTextDomain;
using orvan::setup::Text;

void PrintUsage(std::FILE* to) {
    std::fputs(
        Text("Usage: orvan-setup wrap [QUEUE...]\n"
             "       orvan-setup unwrap [QUEUE...]\n"
             "       orvan-setup list\n"
             "       orvan-setup find\n"
             "       orvan-setup add QUEUE DEVICE-URI PPD\n"
             "       orvan-setup community QUEUE [COMMUNITY | - | --clear] [--force]\n"
             "       orvan-setup community --list\n"
             "\n"
             "wrap       put the named supported queues (default: every one) behind the\n"
             "           orvan backend, so CUPS shows their toner level and toner state\n"
             "unwrap     give the named queues (default: every wrapped one) their real\n"
             "           device URI back and clear the toner state they were given; the\n"
             "           status service then leaves a named queue alone until it is wrapped\n"
             "list       show the supported queues and whether each is wrapped\n"
             "find       show the ORVAN printers found and the queues that serve them\n"
             "add        create a wrapped queue for a printer, with a supported PPD\n"
             "community  show, set or clear the SNMP community of a queue's printer\n"
             "           (\"-\": read it from one line of standard input)\n"),
        to);
}

orvan::setup::SetupMessages& Messages() {
    static orvan::setup::SetupMessages messages(stdout, stderr);
    return messages;
}

// `community QUEUE [COMMUNITY | - | --clear] [--force]` and `community --list`.
int Community(std::vector<std::string> args) {
    using orvan::setup::ExitStatus;
    if (args.size() == 1 && args[0] == "--list")
        return ExitStatus(orvan::ListCommunities(Messages()));
    const auto force = std::find(args.begin(), args.end(), "--force");
    const bool forced = force != args.end();
    if (forced) args.erase(force);
    if (args.empty() || args.size() > 2 || args[0].starts_with("-")) return kExitUsage;
    const std::string& queue = args[0];
    if (args.size() == 1) {
        // --force has nothing to keep here; a name that is none is said first.
        if (forced && !orvan::QueueNameProblem(queue)) return kExitUsage;
        return ExitStatus(orvan::ShowCommunity(queue, Messages()));
    }
    orvan::CommunityChange change;
    change.queue = queue;
    change.forced = forced;
    using Source = orvan::CommunityChange::Source;
    if (args[1] == "--clear") {
        change.source = Source::kClear;
    } else if (args[1] == "-") {
        change.source = Source::kInput;
    } else {
        change.source = Source::kArgument;
        change.community = args[1];
    }
    return ExitStatus(orvan::ChangeCommunity(change, Messages()));
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, orvan::paths::kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    if (const auto status = orvan::AnswerVersionOption(argc, argv, "orvan-setup")) return *status;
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
    using orvan::setup::ExitStatus;
    if (command == "wrap")
        return ExitStatus(orvan::WrapQueues(queues, orvan::SetupWaits{}, Messages()));
    if (command == "unwrap") return ExitStatus(orvan::UnwrapQueues(queues, Messages()));
    if (command == "list" && queues.empty()) return ExitStatus(orvan::ListQueues(Messages()));
    if (command == "find" && queues.empty()) return orvan::setup::FindCommand(queues);
    if (command == "add" && queues.size() == 3) return orvan::setup::AddCommand(queues);
    if (command == "community") {
        const int status = Community(queues);
        if (status != kExitUsage) return status;
    }
    std::fprintf(stderr, Text("orvan-setup: unknown command or arguments: %s\n"), command.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}
