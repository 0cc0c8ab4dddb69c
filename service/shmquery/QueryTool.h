// shmquery's commands: the command-line front end of the shared status store
// for the status monitor. One object runs one command line.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/SupportedPrinters.h"
#include "service/store/StatusStore.h"

namespace orvan::shmquery {

// Exit statuses of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnlockFailed = -1;  // a semaphore is missing (255 to the caller)
inline constexpr int kExitNoMemory = 1;       // the list image could not be allocated
// A store step failed before its copy was made: what was printed is a
// fallback (zero values, "public"), not what the store holds.
inline constexpr int kExitStoreFailed = 1;
inline constexpr int kExitUsage = 2;  // a word is missing or unusable; store untouched

// What a run reaches outside itself; main() wires the real ones, tests and
// the fuzzer substitute their own.
struct QueryEnvironment {
    store::SegmentProvider* segments = nullptr;
    std::FILE* out = nullptr;  // results, without line ends
    // The supported queues in print-system order (ForEachSupportedQueue).
    std::function<void(const SupportedQueueVisitor&)> forEachSupportedQueue;
    // The display name of a queue; nullopt when the print system does not
    // know it.
    std::function<std::optional<std::string>(const std::string& queue)> displayName;
    // Posts the slot's semaphores ("unlock"); returns an exit status.
    std::function<int(std::string_view slotText)> unlock;
    // Where a mistake on the command line is said besides standard error
    // (which main() points at the error log): the caller's own standard
    // error, so that a person at a terminal sees it; null for nowhere else.
    std::FILE* caller = nullptr;
};

// The --help text.
extern const char kShmqueryUsage[];

// Reads a decimal number the way the command words are read: leading blanks,
// an optional sign, digits; anything else ends the number, no digits give 0.
// Values beyond the int range are clamped to it.
int ParseDecimal(const char* text);

// A value of "setlast" and "RfTimer": a whole decimal number in the int
// range, with an optional sign and nothing else; nullopt otherwise.
std::optional<int> WholeNumber(std::string_view text);

class ShmQuery {
public:
    explicit ShmQuery(const QueryEnvironment& environment);

    // Runs one command line (argv[0] is the program name) and returns the
    // exit status. Store access failures are reported on standard error and
    // the command goes on with the values it has; the status is then
    // kExitStoreFailed, unless only a detach failed (the copy was made).
    int Run(int argc, const char* const* argv);

    // The tool's operations, each one store access at most. Image entry n is
    // our[n]. Results are 0, or -1 after a failed step was reported with the
    // operation's own message; an index outside 0-254 gives -1 (or nothing)
    // without touching the store.
    int load(long n);        // list entry n -> image entry n
    int save(long n);        // image entry n -> list entry n
    int loadschem(long n);   // prints "shmget" once the segment is found, then "%d;" scheme
    void printsnmp(long n);  // prints the slot's community, "public" when unreachable
    // Stores `community` (at most kCommunitySize - 1 bytes, else -1 and
    // nothing written) with its terminating zero into the slot.
    int setsnmp(long n, std::string_view community);
    // Set image entry n's monitorStatus and monitorDetail, or its
    // monitorLevel, from the slot's status record; on -1 the entry is unchanged.
    int loadstatus(long n);
    int loadtonerlevel(long n);
    void nameconvert(long n);  // prints the display name of image entry n's queue
    // Sets count and defaultIndex of image entry 0 and the name and product of
    // entries 0..count-1 from the print system, at most kSlotCount queues.
    void findSupported();

private:
    int RunCommand(int argc, const char* const* argv);
    // CycleStatus(), noting a cycle whose copy was not made.
    int Cycle(store::AccessResult result);
    int RunHeaderChange(std::string_view command, const char* value);
    int RunPrinterCommand(int argc, const char* const* argv);
    int RunSubCommand(long n, std::string_view sub, int argc, const char* const* argv);
    void reflush();
    bool lookupName(std::string_view name);  // false: no listed queue has that name
    void printData(long n, std::string_view community);
    int CommandLineMistake(const std::string& message);
    void PrintInt(long value);
    void PrintText(std::string_view text);

    struct FreeDeleter {
        void operator()(void* memory) const;
    };

    QueryEnvironment env_;
    bool storeUnread_ = false;  // a store step failed before its copy was made
    // kSlotCount entries, all zero at start; calloc'd so that untouched
    // entries cost nothing.
    std::unique_ptr<store::PrinterListEntry[], FreeDeleter> our;
    // our[n] for a slot index already checked to be in 0-254.
    store::PrinterListEntry& ourAt(long n) { return our[static_cast<std::size_t>(n)]; }
};

}  // namespace orvan::shmquery
