// shmquery's commands over the shared status store.
#include "service/shmquery/QueryTool.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Text.h"
#include "status/MonitorStatus.h"

namespace orvan::shmquery {
namespace {

using store::AccessMessages;
using store::FieldText;
using store::PrinterListEntry;

// Turns one command line into reads and writes of shared memory and prints the result. Run handles
// unlock, reflush and the list header's commands itself; other words go to RunPrinterCommand,
// which takes a slot index or a queue name, and on to RunSubCommand for what is asked of that
// slot. List entries are worked on in `our`, a private image: load fetches one entry, save writes
// one back. Entry 0 is both the list header and the first queue. loadstatus and loadtonerlevel
// fill an entry's monitor fields from the status slot, so they run after load.
constexpr AccessMessages kLoadMessages{"[shmquery] load() shmget", "[shmquery] load() shmat",
                                       "[shmquery] load() shmdt"};
constexpr AccessMessages kSaveMessages{"[shmquery] save() shmget", "[shmquery] save() shmat",
                                       "[shmquery] save() shmdt"};
constexpr AccessMessages kLoadschemMessages{"[shmquery] loadschem() shmget",
                                            "[shmquery] loadschem() shmat",
                                            "[shmquery] loadschem() shmdt"};
constexpr AccessMessages kPrintsnmpMessages{"[shmquery] printsnmp() shmget",
                                            "[shmquery] printsnmp() shmat",
                                            "[shmquery] printsnmp() shmdt"};
constexpr AccessMessages kSetsnmpMessages{
    "[shmquery] setsnmp()  shmat", "[shmquery] setsnmp()  shmat", "[shmquery] setsnmp() shmdt"};
constexpr AccessMessages kLoadstatusMessages{"[shmquery] loadstatus() shmget",
                                             "[shmquery] loadstatus() shmat",
                                             "[shmquery] loadstatus() shmdt"};
constexpr AccessMessages kLoadtonerlevelMessages{"[shmquery] loadtonerlevel() shmget",
                                                 "[shmquery] loadtonerlevel() shmat",
                                                 "[shmquery] loadtonerlevel() shmdt"};

constexpr char kDefaultCommunity[] = "public";

// The tool's result for one store cycle: 0 when every step succeeded, else -1.
int CycleStatus(store::AccessResult result) {
    return result == store::AccessResult::kDone ? 0 : -1;
}

// Comparing the lengths first keeps "sizes" from matching "size" and keeps strncasecmp inside both
// views, which need not be terminated.
bool Is(std::string_view word, std::string_view command) {
    return word.size() == command.size() &&
           strncasecmp(word.data(), command.data(), command.size()) == 0;
}

// The commands that print one word of the list header (entry 0).
struct HeaderCommand {
    std::string_view word;
    // The table's lambdas capture nothing and so convert to plain function pointers. The argument
    // must be entry 0, loaded beforehand.
    std::int32_t (*value)(const PrinterListEntry& header);
};
constexpr HeaderCommand kHeaderCommands[] = {
    {"size", [](const PrinterListEntry& header) -> std::int32_t { return header.count; }},
    {"defaultidx",
     [](const PrinterListEntry& header) -> std::int32_t { return header.defaultIndex; }},
    {"last", [](const PrinterListEntry& header) -> std::int32_t { return header.lastIndex; }},
    {"printRfTimer",
     [](const PrinterListEntry& header) -> std::int32_t { return header.refreshInterval; }},
};

// Null tells Run to go on with the words that write to the header and then with the printer
// commands.
const HeaderCommand* FindHeaderCommand(std::string_view word) {
    for (const HeaderCommand& command : kHeaderCommands) {
        if (Is(word, command.word)) return &command;
    }
    return nullptr;
}

enum class SubCommand {
    kName,
    kSchem,
    kData,
    kPrintSnmp,
    kSetSnmp,
    kTonerSize,
    kTonerLevel,
    kProdId,
    kVendorId,
    kStatus,
    kUnknown,
};

// `colour` indexes tonerSize and monitorLevel. It can be -1 after a bad colour letter, but `kind`
// is then still kUnknown.
struct ParsedSubCommand {
    SubCommand kind = SubCommand::kUnknown;
    int colour = store::kTonerK;  // for kTonerSize and kTonerLevel
};

// "Y", "M", "C" or "K" in either case; -1 for anything else.
int TonerColourOf(std::string_view letter) {
    static constexpr std::pair<std::string_view, int> kColours[] = {
        {"Y", store::kTonerY}, {"M", store::kTonerM}, {"C", store::kTonerC}, {"K", store::kTonerK}};
    for (const auto& [name, colour] : kColours) {
        if (Is(letter, name)) return colour;
    }
    return -1;
}

// "tonersizeK" and the like: `prefix` (any case) and one colour letter.
bool ParseTonerCommand(std::string_view word, std::string_view prefix, int* colour) {
    // The word must be exactly one letter longer than the prefix: "tonersizeK" has 9 + 1 = 10
    // characters. "tonersizeX" gets past this check, but stores -1 and returns false.
    if (word.size() != prefix.size() + 1 || !Is(word.substr(0, prefix.size()), prefix)) {
        return false;
    }
    *colour = TonerColourOf(word.substr(prefix.size()));
    return *colour != -1;
}

ParsedSubCommand ParseSubCommand(std::string_view word) {
    static constexpr std::pair<std::string_view, SubCommand> kPlain[] = {
        {"name", SubCommand::kName},         {"schem", SubCommand::kSchem},
        {"data", SubCommand::kData},         {"printsnmp", SubCommand::kPrintSnmp},
        {"setsnmp", SubCommand::kSetSnmp},   {"prodID", SubCommand::kProdId},
        {"vendorID", SubCommand::kVendorId}, {"status", SubCommand::kStatus},
    };
    ParsedSubCommand parsed;
    for (const auto& [name, kind] : kPlain) {
        if (Is(word, name)) {
            parsed.kind = kind;
            return parsed;
        }
    }
    // Each prefix has its own length and text, so at most one of the two attempts matches; if
    // neither does, kUnknown stands.
    if (ParseTonerCommand(word, "tonersize", &parsed.colour)) {
        parsed.kind = SubCommand::kTonerSize;
    } else if (ParseTonerCommand(word, "tonerlevel", &parsed.colour)) {
        parsed.kind = SubCommand::kTonerLevel;
    }
    return parsed;
}

}  // namespace

const char kShmqueryUsage[] =
    "usage: shmquery COMMAND [VALUE]\n"
    "       shmquery SLOT [SUBCOMMAND [COMMUNITY]]\n"
    "       shmquery QUEUE\n"
    "       shmquery --help | --version\n"
    "The command-line front end of the ORVAN printer status store: prints what it\n"
    "reads on standard output, without a line end.\n"
    "\n"
    "Commands: reflush, size, defaultidx, last, setlast VALUE, printRfTimer,\n"
    "RfTimer VALUE (whole numbers), unlock SLOT.\n"
    "SLOT alone (0-254) prints the listed queue's name; QUEUE prints its slot.\n"
    "Subcommands: name, schem, data [COMMUNITY], printsnmp, setsnmp [COMMUNITY],\n"
    "tonersizeY|M|C|K, tonerlevelY|M|C|K, prodID, vendorID, status.\n"
    "\n"
    "Exit status: 0 done; 1 the store could not be read or written (what was\n"
    "printed are stand-in values); 2 a word missing, unknown or out of range\n"
    "(nothing is changed); 255 unlock found a semaphore missing. Store errors are\n"
    "appended to /tmp/shmquery.err. See shmquery(1).\n";

std::optional<int> WholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// Reads leading digits and ignores what follows: "12abc" gives 12 and "abc" gives 0. Values too
// large for int are clamped to its limits instead of wrapping into the valid slot range. errno is
// restored, so the caller sees no trace of an overflow.
int ParseDecimal(const char* text) {
    int savedErrno = errno;
    long value = std::strtol(text, nullptr, 10);
    errno = savedErrno;
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// calloc makes entries that were never loaded read as zeros and empty names. A failed allocation
// is kept as null and reported by Run.
ShmQuery::ShmQuery(const QueryEnvironment& environment)
    : env_(environment),
      our(static_cast<PrinterListEntry*>(
          std::calloc(store::kSlotCount, sizeof(PrinterListEntry)))) {
    // Later code uses both pointers without a null check, so the defaults have to be set here.
    if (env_.segments == nullptr) env_.segments = &store::SystemVSegments();
    if (env_.out == nullptr) env_.out = stdout;
}

// The image comes from calloc, so it has to go back through free, not delete.
void ShmQuery::FreeDeleter::operator()(void* memory) const {
    std::free(memory);
}

int ShmQuery::Run(int argc, const char* const* argv) {
    const int status = RunCommand(argc, argv);
    return status == kExitOk && storeUnread_ ? kExitStoreFailed : status;
}

int ShmQuery::Cycle(store::AccessResult result) {
    if (!store::Copied(result) && result != store::AccessResult::kBadIndex) storeUnread_ = true;
    return CycleStatus(result);
}

int ShmQuery::RunCommand(int argc, const char* const* argv) {
    if (our == nullptr) {
        std::perror("[shmquery] list image");
        return kExitNoMemory;
    }
    if (argc < 2) return CommandLineMistake("[shmquery] a command is missing");
    std::string_view word = argv[1];
    const char* value = argc >= 3 ? argv[2] : nullptr;
    if (Is(word, "unlock")) {
        if (value == nullptr) return CommandLineMistake("[shmquery] unlock: missing value");
        return env_.unlock ? env_.unlock(value) : kExitUnlockFailed;
    }
    if (Is(word, "reflush")) {
        reflush();
    } else if (const HeaderCommand* command = FindHeaderCommand(word)) {
        load(0);
        PrintInt(command->value(our[0]));
    } else if (Is(word, "setlast") || Is(word, "RfTimer")) {
        return RunHeaderChange(word, value);
    } else {
        return RunPrinterCommand(argc, argv);
    }
    return kExitOk;
}

// "setlast" and "RfTimer": a value that is not a whole number changes
// nothing (read as 0 it would ask the daemon for a rebuild).
int ShmQuery::RunHeaderChange(std::string_view command, const char* value) {
    const std::string name(command);
    if (value == nullptr) return CommandLineMistake("[shmquery] " + name + ": missing value");
    const std::optional<int> number = WholeNumber(value);
    if (!number) {
        return CommandLineMistake("[shmquery] " + name + ": not a whole number: \"" +
                                  ShowableText(value, '?', 64) + "\"");
    }
    load(0);
    if (Is(command, "setlast")) {
        our[0].lastIndex = *number;
    } else {
        our[0].refreshInterval = *number;
    }
    save(0);
    return kExitOk;
}

int ShmQuery::RunPrinterCommand(int argc, const char* const* argv) {
    const char* word = argv[1];
    int n = ParseDecimal(word);
    if (n == 0 && std::strcmp(word, "0") != 0) {
        const std::string shown = ShowableText(word, '?', 64);
        if (word[0] == '-')
            return CommandLineMistake("[shmquery] unknown option \"" + shown + "\"");
        if (lookupName(word)) return kExitOk;
        if (storeUnread_) return kExitStoreFailed;  // the list could not be read: said in the log
        return CommandLineMistake("[shmquery] \"" + shown +
                                  "\" is not a command, a slot (0-254) or a listed queue");
    }
    if (!store::IsValidIndex(n)) {
        return CommandLineMistake(std::string("[shmquery] slot index out of range (0-254): ") +
                                  ShowableText(word, '?', 64));
    }
    if (argc == 2) {
        load(n);
        PrintText(FieldText(ourAt(n).name));
        return kExitOk;
    }
    return RunSubCommand(n, argv[2], argc, argv);
}

int ShmQuery::RunSubCommand(long n, std::string_view word, int argc, const char* const* argv) {
    ParsedSubCommand sub = ParseSubCommand(word);
    if (sub.kind == SubCommand::kUnknown) {
        PrintText("-1");
        return kExitOk;
    }
    if (sub.kind == SubCommand::kSchem) {
        loadschem(n);
        return kExitOk;
    }
    std::string_view community = argc == 4 ? argv[3] : kDefaultCommunity;
    bool storesCommunity = sub.kind == SubCommand::kData || sub.kind == SubCommand::kSetSnmp;
    if (storesCommunity && community.size() >= store::kCommunitySize) {
        return CommandLineMistake("[shmquery] community longer than " +
                                  std::to_string(store::kCommunitySize - 1) + " characters");
    }
    load(n);
    const PrinterListEntry& entry = ourAt(n);
    switch (sub.kind) {
        case SubCommand::kName:
            nameconvert(n);
            break;
        case SubCommand::kData:
            printData(n, community);
            break;
        case SubCommand::kPrintSnmp:
            printsnmp(n);
            break;
        case SubCommand::kSetSnmp:
            setsnmp(n, community);
            break;
        case SubCommand::kTonerSize:
            PrintInt(entry.tonerSize[sub.colour]);
            break;
        case SubCommand::kTonerLevel:
            loadtonerlevel(n);
            PrintInt(entry.monitorLevel[sub.colour]);
            break;
        case SubCommand::kProdId:
            PrintText(FieldText(entry.product));
            break;
        case SubCommand::kVendorId:
            PrintText(FieldText(entry.vendorId));
            break;
        case SubCommand::kStatus:
            loadstatus(n);
            PrintInt(entry.monitorStatus);
            break;
        case SubCommand::kSchem:
        case SubCommand::kUnknown:
            break;
    }
    return kExitOk;
}

// Stores the community, then prints one record. loadschem has to run before the final print
// because it writes the record's first field itself: with scheme 1 the output starts "shmget1;",
// followed by status, C, M, Y, K and detail. The colours are in this printed order, not in the Y,
// M, C, K order used elsewhere.
void ShmQuery::printData(long n, std::string_view community) {
    setsnmp(n, community);
    loadschem(n);
    loadstatus(n);
    loadtonerlevel(n);
    const PrinterListEntry& entry = ourAt(n);
    std::fprintf(env_.out, "%ld;%d;%d;%d;%d;%d", static_cast<long>(entry.monitorStatus),
                 entry.monitorLevel[store::kTonerC], entry.monitorLevel[store::kTonerM],
                 entry.monitorLevel[store::kTonerY], entry.monitorLevel[store::kTonerK],
                 entry.monitorDetail);
}

bool ShmQuery::lookupName(std::string_view name) {
    // A store nobody made lists no queue: asked without creating it, so that
    // a mistyped command leaves no segment behind.
    const int savedErrno = errno;
    const bool absent =
        env_.segments->Get(store::SegmentId::kList, store::Access::kReadOnly) == -1 &&
        errno == ENOENT;
    errno = savedErrno;
    if (absent) return false;
    load(0);
    std::int32_t count = std::clamp<std::int32_t>(our[0].count, 0, store::kSlotCount);
    for (std::int32_t i = 0; i < count; ++i) {
        if (load(i) != 0) continue;
        if (FieldText(ourAt(i).name) == name) {
            PrintInt(i);
            return true;
        }
    }
    return false;
}

void ShmQuery::reflush() {
    // findSupported resets only some fields of entry 0; loading it first lets others, such as
    // lastIndex, survive the rebuild.
    load(0);
    std::int32_t refreshInterval = our[0].refreshInterval;
    findSupported();
    our[0].refreshInterval = refreshInterval;
    save(0);
    // Entry 0 is already saved. With 3 queues in entries 0 to 2, this writes 1, 2 and 3; entry 3
    // still holds calloc's zeros, so it leaves an empty entry after the last queue. The second
    // condition stops at the table's end when the list is full.
    for (long k = 1; k <= our[0].count && k < store::kSlotCount; ++k) save(k);
}

int ShmQuery::load(long n) {
    if (!store::IsValidIndex(n)) return -1;
    return Cycle(store::LoadListEntry(*env_.segments, n, &ourAt(n), kLoadMessages));
}

int ShmQuery::save(long n) {
    if (!store::IsValidIndex(n)) return -1;
    return Cycle(store::SaveListEntry(*env_.segments, n, ourAt(n), kSaveMessages));
}

int ShmQuery::loadschem(long n) {
    if (!store::IsValidIndex(n)) return -1;
    std::int32_t scheme = 0;
    bool copied = false;
    store::Attachment attachment(*env_.segments, store::SegmentId::kStatus, kLoadschemMessages);
    if (attachment.attached()) {
        scheme = attachment.slot(n)->settings.scheme;
        copied = true;
    }
    const bool done = attachment.Detach() == store::AccessResult::kDone;
    if (attachment.gotSegment()) PrintText("shmget");
    if (copied) std::fprintf(env_.out, "%d;", scheme);
    if (!copied) storeUnread_ = true;
    return done ? 0 : -1;
}

void ShmQuery::printsnmp(long n) {
    if (!store::IsValidIndex(n)) return;
    char community[store::kCommunitySize];
    bool copied = false;
    store::Attachment attachment(*env_.segments, store::SegmentId::kStatus, kPrintsnmpMessages);
    if (attachment.attached()) {
        std::memcpy(community, attachment.slot(n)->settings.community, sizeof community);
        copied = true;
    }
    attachment.Detach();
    if (!copied) storeUnread_ = true;
    PrintText(copied ? FieldText(community) : std::string_view(kDefaultCommunity));
}

int ShmQuery::setsnmp(long n, std::string_view community) {
    if (!store::IsValidIndex(n) || community.size() >= store::kCommunitySize) return -1;
    char text[store::kCommunitySize];
    store::StoreText(text, community);
    store::SlotField field{store::kSlotCommunity.offset, community.size() + 1};
    return Cycle(store::WriteSlotField(*env_.segments, n, field, text, kSetsnmpMessages));
}

int ShmQuery::loadstatus(long n) {
    if (!store::IsValidIndex(n)) return -1;
    PRINTER_STATUS status;
    if (Cycle(store::ReadSlotField(*env_.segments, n, store::kSlotStatus, &status,
                                   kLoadstatusMessages)) != 0) {
        return -1;
    }
    std::int32_t code = svc::MonitorStatusFor(status);
    ourAt(n).monitorStatus = code;
    ourAt(n).monitorDetail = svc::MonitorDetailFor(status, code);
    return 0;
}

int ShmQuery::loadtonerlevel(long n) {
    if (!store::IsValidIndex(n)) return -1;
    PRINTER_STATUS status;
    if (Cycle(store::ReadSlotField(*env_.segments, n, store::kSlotStatus, &status,
                                   kLoadtonerlevelMessages)) != 0) {
        return -1;
    }
    PrinterListEntry& entry = ourAt(n);
    entry.monitorLevel[store::kTonerY] = svc::TonerLevel(status.tonerLevelY);
    entry.monitorLevel[store::kTonerM] = svc::TonerLevel(status.tonerLevelM);
    entry.monitorLevel[store::kTonerC] = svc::TonerLevel(status.tonerLevelC);
    entry.monitorLevel[store::kTonerK] = svc::TonerLevel(status.tonerLevelK);
    return 0;
}

// Prints the display name, or the queue name when the lookup gives none. An empty name is not
// looked up. The new name replaces the old one only in `our`; without a save the shared list keeps
// the queue name, which lookupName compares against.
void ShmQuery::nameconvert(long n) {
    if (!store::IsValidIndex(n)) return;
    std::string queue(FieldText(ourAt(n).name));
    std::optional<std::string> display;
    if (!queue.empty() && env_.displayName) display = env_.displayName(queue);
    if (display) store::StoreText(ourAt(n).name, *display);
    PrintText(FieldText(ourAt(n).name));
}

void ShmQuery::findSupported() {
    // Both fields are reset before the hook check, so without a queue source the list comes out
    // empty and not stale.
    our[0].count = 0;
    our[0].defaultIndex = 0;
    if (!env_.forEachSupportedQueue) return;
    env_.forEachSupportedQueue([this](const SupportedQueue& queue) {
        // The count before the increment is the new queue's position, so the first queue goes into
        // entry 0 beside the header fields. If no queue is marked as default, defaultIndex stays
        // 0.
        std::int32_t position = our[0].count;
        store::StoreText(ourAt(position).name, queue.name);
        store::StoreText(ourAt(position).product, queue.product);
        if (queue.isDefault) our[0].defaultIndex = position;
        our[0].count = position + 1;
        // False once the table is full: one more queue would have no entry in `our`.
        return our[0].count < store::kSlotCount;
    });
}

// Says `message` in the error log and to the caller, with a pointer to the
// usage; the exit status for a mistake on the command line.
int ShmQuery::CommandLineMistake(const std::string& message) {
    const std::string line = message + " (see shmquery --help)\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (env_.caller != nullptr && env_.caller != stderr) {
        std::fputs(line.c_str(), env_.caller);
        std::fflush(env_.caller);
    }
    return kExitUsage;
}

// No newline or separator is added, here or in PrintText, so successive prints join into one
// string.
void ShmQuery::PrintInt(long value) {
    std::fprintf(env_.out, "%ld", value);
}

void ShmQuery::PrintText(std::string_view text) {
    // Written by length, because a field that is filled to its end has no terminator to stop at.
    std::fwrite(text.data(), 1, text.size(), env_.out);
}

}  // namespace orvan::shmquery
