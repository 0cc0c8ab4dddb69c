// orvan-status and the status view without servers: the state and
// exit-status rules, and the service-lock probe and PPD product cache. The
// outputs' tests are in report_*_test.cpp beside this file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "orvan-status/StatusReport.h"
#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"
#include "tests/harness/harness.h"
#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

using orvan::view::ExitStatusFor;

// Both functions take plain strings, so they are checked without a spooler. The model loses its
// parentheses only when they form a pair around the text.
TEST(OrvanStatusView, ModelAndConnection) {
    EXPECT_EQ(orvan::view::ModelFromProduct("(ORVAN LX 210SU)"), "ORVAN LX 210SU");
    EXPECT_EQ(orvan::view::ModelFromProduct("ORVAN LX 210"), "ORVAN LX 210");
    EXPECT_EQ(orvan::view::ModelFromProduct("()"), "");
    // A lone opening bracket has no partner, so it comes back unchanged, while an empty pair above
    // gives an empty model.
    EXPECT_EQ(orvan::view::ModelFromProduct("("), "(");
    const TextCase uris[] = {
        {"usb://ORVAN/LX%20210SU?serial=1", "usb"},
        {"USB://ORVAN/LX", "usb"},
        {"orvan:/usb://ORVAN/LX", "usb"},
        {"socket://192.0.2.7:9100", "192.0.2.7"},
        {"orvan:/socket://192.0.2.7:9100", "192.0.2.7"},
        {"ipp://[fd00::7]:631/ipp/print", "fd00::7"},
        {"dnssd://ORVAN%20LX%20210SUw._pdl-datastream._tcp.local./?uuid=1",
         "ORVAN LX 210SUw._pdl-datastream._tcp.local."},
        {"file:///dev/null", ""},
        {"", ""},
        {"orvan:/", ""},
    };
    ExpectEach(uris, orvan::view::ConnectionFromUri);
}

// Every row of the store's code table (status code byte -> monitor status,
// as shmquery maps it) gives its family, state and words.
struct StateCase {
    int statusCode;
    std::int32_t monitorStatus;
    QueueState state;
    // The upper 16 bits of monitorStatus as four upper-case hex digits: 0x01A00010 gives "0x01A0".
    const char* family;
    const char* words;
};
// Neither number settles the state alone. Code 205 is not ready with 0x02000001 but unknown with
// 0x09000003, and 0x09000003 in turn means unknown for 205 but no status for 255. Within family
// 0x01A0 the low half matters too: 0x01A00001 is printing, while the other values listed need
// attention.
const StateCase kStateCases[] = {
    {0, 0x08000001, QueueState::kReady, "0x0800", "ready"},
    {1, 0x01A00010, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 1)"},
    {2, 0x01A0000D, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 2)"},
    {3, 0x01A0000E, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 3)"},
    {4, 0x01A0000C, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 4)"},
    {7, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {96, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {108, 0x01A00001, QueueState::kPrinting, "0x01A0", "printing"},
    {97, 0x06000002, QueueState::kNotReady, "0x0600", "not ready (code 97)"},
    {127, 0x03000001, QueueState::kBusy, "0x0300", "busy (code 127)"},
    {197, 0x03000001, QueueState::kBusy, "0x0300", "busy (code 197)"},
    {129, 0x05000001, QueueState::kNotReady, "0x0500", "not ready (code 129)"},
    {130, 0x01A0000F, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 130)"},
    {131, 0x01A00006, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 131)"},
    {188, 0x01000001, QueueState::kNotReady, "0x0100", "not ready (code 188)"},
    {192, 0x01000001, QueueState::kNotReady, "0x0100", "not ready (code 192)"},
    {193, 0x02000001, QueueState::kNotReady, "0x0200", "not ready (code 193)"},
    {194, 0x01A00005, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 194)"},
    {195, 0x04000001, QueueState::kNotReady, "0x0400", "not ready (code 195)"},
    {207, 0x01A00004, QueueState::kNeedsAttention, "0x01A0", "needs attention (code 207)"},
    {205, 0x02000001, QueueState::kNotReady, "0x0200",
     "not ready (code 205)"},  // condition bits set
    {205, 0x09000003, QueueState::kUnknownState, "0x0900", "unknown (code 205)"},
    {255, 0x09000003, QueueState::kNoStatus, "0x0900", "not answering"},
};

TEST(OrvanStatusView, StateComesFromTheRecord) {
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.statusCode);
        EXPECT_EQ(orvan::view::StateFor(c.statusCode, c.monitorStatus), c.state);
        EXPECT_EQ(orvan::view::FamilyOf(c.monitorStatus), c.family);
        // StateText is fed the state from the table, not the result of StateFor, so a wrong
        // mapping and a wrong wording show up as separate failures.
        QueueStatus queue;
        queue.statusCode = c.statusCode;
        queue.state = c.state;
        EXPECT_EQ(orvan::status::StateText(queue), c.words);
    }
    // A default-constructed QueueStatus must read as never polled; changing its default state or
    // code would break this.
    EXPECT_EQ(orvan::status::StateText(QueueStatus{}), "not polled yet");
}

TEST(OrvanStatusView, UnreachableSaysWhereAndWhy) {
    // The last part is the system's own message for the errno value, so these expectations depend
    // on the C library's English wording.
    EXPECT_EQ(orvan::view::UnreachableText("/run/cups/cups.sock", ENOENT),
              "cannot reach the print system at /run/cups/cups.sock: No such file or directory");
    EXPECT_EQ(orvan::view::UnreachableText("localhost:631", ECONNREFUSED),
              "cannot reach the print system at localhost:631: Connection refused");
}

// The one rule for "running" and "stale" that every view shares: the lock
// alone is not enough, a heartbeat older than three beats is a service that
// no longer works, and a reading older than three intervals (at least a
// minute) is stale; a reading of unknown time only once the service has
// run that long without publishing one.
TEST(OrvanStatusView, ServiceAndReadingAges) {
    // One state serves both tables below. The service table measures age from heartbeat (5000),
    // and the readings table falls back on started (1000) when the publish time is unknown.
    orvan::runstate::ServiceState state;
    state.started = 1000;
    state.heartbeat = 5000;
    state.intervalSeconds = 30;  // stale after 90 s
    // Taking the limit from the constant keeps the two boundary rows right if it changes: an age
    // equal to it still works, one second more does not.
    const std::time_t beat = orvan::runstate::kHeartbeatStaleSeconds;
    const struct {
        const char* what;
        bool lockHeld;
        bool haveState;
        std::time_t now;
        bool working;
    } services[] = {
        {"lock and fresh heartbeat", true, true, 5000 + beat, true},
        {"heartbeat too old", true, true, 5000 + beat + 1, false},
        {"lock without run state", true, false, 5000, false},
        {"run state without lock", false, true, 5000, false},
    };
    for (const auto& c : services) {
        SCOPED_TRACE(c.what);
        const auto given = c.haveState ? std::optional(state) : std::nullopt;
        EXPECT_EQ(orvan::view::ServiceWorking(c.lockHeld, given, c.now), c.working);
    }
    // The limit is 3 x 30 = 90 seconds and is inclusive: 5090 - 5000 = 90 is fresh, 91 is stale. A
    // published time of 0 means unknown, so the age counts from started: 1090 - 1000 = 90 is still
    // fresh. A clock set back gives a negative age, which is not stale. A service that is not
    // working makes even a reading of age 0 stale.
    const struct {
        const char* what;
        bool working;
        bool haveState;
        std::time_t published;
        std::time_t now;
        bool stale;
    } readings[] = {
        {"fresh", true, true, 5000, 5090, false},
        {"three intervals old", true, true, 5000, 5091, true},
        {"service not working", false, true, 5000, 5000, true},
        {"no run state", true, false, 5000, 5000, true},
        {"time unknown, service new", true, true, 0, 1090, false},
        {"time unknown, service old", true, true, 0, 1091, true},
        {"clock set back", true, true, 5000, 4000, false},
    };
    for (const auto& c : readings) {
        SCOPED_TRACE(c.what);
        // Missing run state is passed as a null pointer here, whereas ServiceWorking takes an
        // empty optional.
        EXPECT_EQ(orvan::view::ReadingIsStale(c.working, c.haveState ? &state : nullptr,
                                              c.published, c.now),
                  c.stale);
    }
    // Three intervals would be only 15 seconds, so the 60 second floor applies, again inclusive.
    state.intervalSeconds = 5;  // the floor: a minute
    EXPECT_FALSE(orvan::view::ReadingIsStale(true, &state, 5000, 5060));
    EXPECT_TRUE(orvan::view::ReadingIsStale(true, &state, 5000, 5061));
}

// Results are 0 for fine, 1 for a low level, 2 for a printer in trouble and 3 when the state
// cannot be told. The order is not numeric: with queues present, a service that is not running
// gives 3 before anything else, then a printer in trouble gives 2, then a single stale reading
// gives 3, and a low level comes last.
TEST(OrvanStatusExit, WorstPrinterDecides) {
    const QueueStatus ready = Polled("Ready", 0, 0x08000001, 60);
    const QueueStatus printing = Polled("Printing", 7, 0x01A00001, 40);
    const QueueStatus low = Polled("Low", 0, 0x08000001, 8);
    const QueueStatus atThreshold = Polled("AtTen", 0, 0x08000001, 10);
    const QueueStatus silent = Polled("Silent", 255, 0x09000003, std::nullopt);
    const QueueStatus jam = Polled("Jam", 1, 0x01A00010, 70);
    // Only the name is set, so the queue keeps its default state, which counts as trouble (2) and
    // not as fine.
    QueueStatus unpolled;
    unpolled.queue = "New";
    struct Case {
        const char* what;
        StatusReading reading;
        int lowPercent;
        int expected;
    };
    // Left at its defaults, a StatusReading stands for a print system that was not reached, and
    // must give 3.
    StatusReading noCups;
    // A missing store matters only if there is a queue whose status it should hold: with one queue
    // the result is 3, with none it is 0. The same holds for a stopped service in the two stale
    // readings below.
    StatusReading noStore = Reading({ready});
    noStore.storeExists = false;
    StatusReading noQueueNoStore = Reading({});
    noQueueNoStore.storeExists = false;
    StatusReading stale = Reading({ready, printing});
    stale.serviceRunning = false;
    StatusReading staleNoQueue = Reading({});
    staleNoQueue.serviceRunning = false;
    const QueueStatus busy = Polled("Busy", 197, 0x03000001, 50);
    const QueueStatus empty = Polled("Empty", 0, 0x08000001, 0);
    const QueueStatus notReady = Polled("Warming", 97, 0x06000002, 50);
    const QueueStatus unknown = Polled("Odd", 205, 0x09000003, 50);
    // This flag marks one queue's reading as old while the service itself runs, unlike
    // serviceRunning, which affects the whole reading.
    QueueStatus old = Polled("Old", 0, 0x08000001, 60);
    old.stale = true;
    QueueStatus oldLow = Polled("OldLow", 0, 0x08000001, 5);
    oldLow.stale = true;
    StatusReading hung = Reading({ready});
    hung.serviceRunning = false;
    hung.serviceNotResponding = true;
    // The low threshold is inclusive: level 10 at threshold 10 warns, and level 0 at threshold 0
    // does too. Raising it to 60 makes both Ready (60) and Printing (40) low, and lowering it to 5
    // clears Low (8).
    const Case cases[] = {
        {"one stale reading is unknown", Reading({ready, old}), 10, 3},
        {"a stale level does not warn", Reading({oldLow}), 10, 3},
        {"a stale reading beats low", Reading({low, old}), 10, 3},
        {"a printer in trouble beats a stale reading", Reading({old, jam}), 10, 2},
        {"a service not responding", hung, 10, 3},
        {"all fine", Reading({ready, printing}), 10, 0},
        {"one low", Reading({ready, low}), 10, 1},
        {"at the threshold is low", Reading({atThreshold}), 10, 1},
        {"threshold lowered", Reading({ready, low}), 5, 0},
        {"threshold raised", Reading({ready, printing}), 60, 1},
        {"no status beats low", Reading({low, silent}), 10, 2},
        {"needs attention", Reading({jam}), 10, 2},
        {"not ready", Reading({notReady}), 10, 2},
        {"unknown code", Reading({unknown}), 10, 2},
        {"busy works", Reading({ready, busy}), 10, 0},
        {"empty is low", Reading({empty}), 10, 1},
        {"empty with a threshold of 0", Reading({empty}), 0, 1},
        {"stale: the service is not running", stale, 10, 3},
        {"stale beats not answering",
         [&] {
             auto r = Reading({silent});
             r.serviceRunning = false;
             return r;
         }(),
         10, 3},
        {"nothing to be stale", staleNoQueue, 10, 0},
        {"not polled yet", Reading({ready, unpolled}), 10, 2},
        {"no queue", Reading({}), 10, 0},
        {"no queue, no store", noQueueNoStore, 10, 0},
        {"no print system", noCups, 10, 3},
        {"no store", noStore, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExitStatusFor(c.reading, c.lowPercent), c.expected);
    }
    // The shaping thresholds.
    orvan::view::Thresholds shaped;
    // With a critical level of 0, an empty supply rises from 1 to 2, while level 8 stays a plain
    // warning. The second switch lowers a silent printer from 2 to 1, so a jam beside it still
    // gives 2, and a stale reading beside it now wins with 3.
    shaped.criticalPercent = 0;
    shaped.notAnsweringIsWarning = true;
    EXPECT_EQ(ExitStatusFor(Reading({empty}), shaped), 2);
    EXPECT_EQ(ExitStatusFor(Reading({low}), shaped), 1);
    EXPECT_EQ(ExitStatusFor(Reading({silent}), shaped), 1);
    EXPECT_EQ(ExitStatusFor(Reading({silent, jam}), shaped), 2);
    EXPECT_EQ(ExitStatusFor(Reading({silent, old}), shaped), 3);
}

// A child holds the lock the way the service does; a pipe tells it when to go.
TEST_F(OrvanStatusFiles, LockProbeSeesOnlyAnotherProcessesLock) {
    const std::string lock = dir_.Write("QzMonwick.lock", "");
    EXPECT_FALSE(orvan::view::IsLockHeld(dir_.path() + "/absent"));
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // a file left by a dead service

    // Record locks taken with fcntl never conflict within one process, so the holder must be a
    // real second process. Both pipes exist before the fork so that each side inherits them: ready
    // carries the child's result, release keeps it alive.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A write lock needs a descriptor open for writing. It stays open on purpose, since
        // closing any descriptor of the file would drop the process's lock.
        const int fd = open(lock.c_str(), O_WRONLY);
        struct flock hold {};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        // One byte is enough even though the file is empty, because a record lock may cover bytes
        // past the end.
        hold.l_len = 1;
        // A failed open or lock is reported as 'n', so the parent fails on the answer and does not
        // wait for one that never comes.
        const char ok = fd != -1 && fcntl(fd, F_SETLK, &hold) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char wait;
        (void)!read(release[0], &wait, 1);
        // _exit ends the child here without running the rest of the test or flushing output
        // buffers copied from the parent.
        _exit(0);
    }
    char ok = 0;
    // This read blocks until the child has tried the lock, so the probe below cannot run too
    // early.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));
    const std::string link = dir_.path() + "/link.lock";
    ASSERT_EQ(symlink(lock.c_str(), link.c_str()), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(link));  // a planted link is not followed
    EXPECT_TRUE(orvan::view::IsLockHeld(lock));   // probing took and dropped nothing
    (void)!write(release[1], "x", 1);
    int status = 0;
    // Waiting for the exit matters: the kernel drops the lock when the process ends, and without
    // the wait the next probe could still find it held.
    waitpid(child, &status, 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(lock));  // the lock died with its holder
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    const std::string fifo = dir_.path() + "/fifo.lock";
    // A plain blocking open of a FIFO waits for the other end, which nobody opens here, so a probe
    // that blocked would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(orvan::view::IsLockHeld(fifo));  // returns at once, no reader wait
}

}  // namespace
}  // namespace orvan_status_test
