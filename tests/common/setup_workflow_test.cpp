// orvan-setup's workflow against a private cupsd (the cups packages' own
// backends and the built orvan backend): each refusal of wrap and unwrap,
// and the warnings that are none, with the messages the user reads and the
// exit status, the waits made short; a queue cupsd saves only when it is
// restarted during the wait; the community changes refused. A fake step only
// where a real cupsd cannot be made to refuse (the toner reasons once the
// URI is back).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/PrinterSettings.h"
#include "common/ServerConfig.h"
#include "common/SetupWorkflow.h"
#include "orvan-setup/SetupMessages.h"
#include "orvan_paths.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"

namespace {

using namespace std::chrono_literals;
using harness::DeviceUriOf;

constexpr char kSocketUri[] = "socket://127.0.0.1:9100";
constexpr char kWrappedSocketUri[] = "orvan:/socket://127.0.0.1:9100";

// What the user saw: orvan-setup's exit status and its two streams.
struct Said {
    int status = -1;
    std::string out;
    std::string err;
};

// orvan-setup's messages, and `onSaveWait` done once the wait for cupsd's
// save has begun.
class MessagesThenAct : public orvan::setup::SetupMessages {
public:
    MessagesThenAct(std::FILE* out, std::FILE* err, std::function<void()> onSaveWait)
        : SetupMessages(out, err), onSaveWait_(std::move(onSaveWait)) {}
    void WaitingForSave(const std::string& queue) override {
        SetupMessages::WaitingForSave(queue);
        if (onSaveWait_) onSaveWait_();
    }

private:
    std::function<void()> onSaveWait_;
};

// Runs `workflow` with orvan-setup's messages written into memory, in a
// thread of its own: libcups reads its settings (the server) once a thread.
Said RunWithMessages(const std::function<bool(orvan::SetupReport&)>& workflow,
                     std::function<void()> onSaveWait = {}) {
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    MessagesThenAct messages(out, err, std::move(onSaveWait));
    Said said;
    std::thread([&] { said.status = orvan::setup::ExitStatus(workflow(messages)); }).join();
    std::fclose(out);
    std::fclose(err);
    said.out.assign(outText, outSize);
    said.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return said;
}

// Waits short enough for a test; the save wait still long enough for a
// cupsd that saves at once.
orvan::SetupWaits ShortWaits() {
    orvan::SetupWaits waits;
    waits.save = 300ms;
    waits.savePoll = 20ms;
    waits.levelReport = 10s;
    waits.jobPoll = 20ms;
    return waits;
}

// A cupsd made to act as a row needs, and what the row then expects.
struct Row {
    const char* name = "";
    std::vector<std::string> directives{};  // added to cupsd.conf
    bool orvanBackend = true;               // the orvan backend installed
    // Queues made and whatever else the row needs, after cupsd started.
    std::function<void(harness::PrivateCupsd&)> prepare{};
    std::function<bool(orvan::SetupReport&)> workflow{};
    // Done once the workflow waits for cupsd to save the queue.
    std::function<void(harness::PrivateCupsd&)> duringSaveWait{};
    int status = 0;
    std::string out{};
    std::string err{};
    // What cupsd shows of the queue afterwards (empty: not looked at).
    std::string queue{};
    std::string uriAfter{};
};

// A row is shown by its name in GoogleTest's messages.
void PrintTo(const Row& row, std::ostream* to) {
    *to << row.name;
}

// `text` with "@ROOT@" made the ServerRoot the workflow read.
std::string WithServerRoot(std::string text) {
    const std::string mark = "@ROOT@";
    if (const auto at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), orvan::ServerRoot());
    return text;
}

class SetupWorkflowTest : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        const Row& row = GetParam();
        ASSERT_TRUE(cupsd_.Start(row.directives));
        if (row.orvanBackend) {
            ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
        }
        server_ = std::getenv("CUPS_SERVER");
        serverRoot_ = std::getenv("CUPS_SERVERROOT");
    }

    // Undoes what a row changed: the server selected, the left-alone file.
    void TearDown() override {
        if (!server_.empty()) setenv("CUPS_SERVER", server_.c_str(), 1);
        if (!serverRoot_.empty()) setenv("CUPS_SERVERROOT", serverRoot_.c_str(), 1);
        harness::RemovePaths({orvan::paths::kLeftAloneQueues});
    }

    harness::PrivateCupsd cupsd_;
    std::string server_;
    std::string serverRoot_;
};

TEST_P(SetupWorkflowTest, SaysWhatHappenedAndEndsWithItsStatus) {
    const Row& row = GetParam();
    if (row.prepare) row.prepare(cupsd_);
    std::function<void()> onSaveWait;
    if (row.duringSaveWait) onSaveWait = [this, &row] { row.duringSaveWait(cupsd_); };
    const Said said = RunWithMessages(row.workflow, onSaveWait);
    EXPECT_EQ(said.status, row.status);
    EXPECT_EQ(said.out, row.out);
    EXPECT_EQ(said.err, WithServerRoot(row.err));
    if (!row.queue.empty()) {
        EXPECT_EQ(DeviceUriOf(row.queue), row.uriAfter);
    }
}

std::function<bool(orvan::SetupReport&)> Wrap(std::vector<std::string> queues) {
    return [queues](orvan::SetupReport& report) {
        return orvan::WrapQueues(queues, ShortWaits(), report);
    };
}

// Wrap with a save wait of `save`.
std::function<bool(orvan::SetupReport&)> WrapWaiting(std::vector<std::string> queues,
                                                     std::chrono::milliseconds save) {
    return [queues, save](orvan::SetupReport& report) {
        orvan::SetupWaits waits = ShortWaits();
        waits.save = save;
        return orvan::WrapQueues(queues, waits, report);
    };
}

std::function<bool(orvan::SetupReport&)> Unwrap(std::vector<std::string> queues,
                                                orvan::SetupSteps steps = {}) {
    return [queues, steps](orvan::SetupReport& report) {
        return orvan::UnwrapQueues(queues, report, steps);
    };
}

std::function<void(harness::PrivateCupsd&)> Queue(std::string name, std::string uri) {
    return [name, uri](harness::PrivateCupsd& cupsd) { ASSERT_TRUE(cupsd.AddQueue(name, uri)); };
}

// A socket URI whose wrapped form is one byte longer than cupsd shows.
std::string UriOneByteTooLong() {
    const std::string start = "socket://127.0.0.1:9100/";
    const std::size_t size = orvan::kMaxShownUriBytes + 1 - (sizeof "orvan:/" - 1);
    return start + std::string(size - start.size(), 'a');
}

// printers.conf under a ServerRoot writable by every user: not to be trusted.
void PlantOpenServerRoot(harness::PrivateCupsd& cupsd) {
    const std::string root = cupsd.dir() + "/open-root";
    std::filesystem::create_directory(root);
    chmod(root.c_str(), 0777);
    setenv("CUPS_SERVERROOT", root.c_str(), 1);
}

// The environment made to select a server that is not there.
void SelectNoServer(harness::PrivateCupsd&) {
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
}

constexpr char kNoServer[] =
    "cannot reach the print system at /nonexistent/cups.sock: No such file or directory\n";

const Row kRows[] = {
    {.name = "WrapWithoutAPrintSystem",
     .prepare = SelectNoServer,
     .workflow = Wrap({"Office"}),
     .status = 1,
     .err = kNoServer},
    {.name = "UnwrapWithoutAPrintSystem",
     .prepare = SelectNoServer,
     .workflow = Unwrap({"Office"}),
     .status = 1,
     .err = kNoServer},
    {.name = "UriTooLongToWrap",
     .prepare = Queue("Long", UriOneByteTooLong()),
     .workflow = Wrap({"Long"}),
     .status = 1,
     .err = "Long: its device URI is too long to be wrapped\n",
     .queue = "Long",
     .uriAfter = UriOneByteTooLong()},
    {.name = "QueueNotSavedWithinTheWait",
     // cupsd saves its queues an hour after a change: not within the wait.
     .directives = {"DirtyCleanInterval 3600"},
     .prepare = Queue("Late", kSocketUri),
     .workflow = Wrap({"Late"}),
     .status = 1,
     .out = "Late: waiting for the print system to save the queue's settings\n",
     .err = "Late: the print system has not saved this queue's settings to "
            "@ROOT@/printers.conf; not wrapped\n",
     .queue = "Late",
     .uriAfter = kSocketUri},
    {.name = "QueueSavedWithinTheWait",
     // The same cupsd, restarted during the wait: it saves its queues as it stops.
     .directives = {"DirtyCleanInterval 3600"},
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Late", kSocketUri));
             ASSERT_EQ(harness::RunChecked({"cupsdisable", "Late"}).exitCode, 0);
         },
     .workflow = WrapWaiting({"Late"}, 60s),
     .duringSaveWait =
         [](harness::PrivateCupsd& cupsd) {
             cupsd.Stop();
             ASSERT_TRUE(cupsd.Start());
         },
     .status = 0,
     .out = "Late: waiting for the print system to save the queue's settings\nLate: wrapped\n",
     // Stopped, it takes no level report.
     .err = "Late: CUPS could not be asked for its toner level now (the queue is stopped or "
            "does not accept jobs)\n",
     .queue = "Late",
     .uriAfter = "orvan:/socket://127.0.0.1:9100"},
    {.name = "CupsRefusesTheWrappedUri",
     // No orvan backend: cupsd takes no URI of its scheme.
     .orvanBackend = false,
     .prepare = Queue("Office", kSocketUri),
     .workflow = Wrap({"Office"}),
     .status = 1,
     .err = "Office: CUPS refused the new device URI: Bad device-uri scheme \"orvan\".\n",
     .queue = "Office",
     .uriAfter = kSocketUri},
    {.name = "CredentialsInTheSavedUri",
     .prepare = Queue("Cred", "ipp://user:password@127.0.0.1:631/printers/upstream"),
     .workflow = Wrap({"Cred"}),
     .status = 1,
     .err = "Cred: its device URI holds a user name or password, which the print system would "
            "show to every user once wrapped; not wrapped\n"},
    {.name = "ServerConfigurationUntrusted",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Office", kSocketUri));
             PlantOpenServerRoot(cupsd);
         },
     .workflow = Wrap({"Office"}),
     .status = 1,
     .err = "Office: cannot read the print system's configuration (@ROOT@: not owned by root "
            "or writable by others); wrap must run as root on the print server\n"},
    {.name = "SchemeTheBackendCannotRun",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             // cupsd takes a scheme that starts with a digit; the backend
             // runs none.
             ASSERT_TRUE(cupsd.InstallBackend("9pin", "/bin/true", 0755));
             ASSERT_TRUE(cupsd.AddQueue("Odd", "9pin://127.0.0.1"));
         },
     .workflow = Wrap({"Odd"}),
     .status = 1,
     .err = "Odd: its device URI cannot be wrapped: 9pin://127.0.0.1\n"},
    {.name = "UnsupportedAndUnknownQueues",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Acme", kSocketUri, "(ACME Laser 1)"));
         },
     .workflow = Wrap({"Acme", "Nope"}),
     .status = 1,
     .err = "Acme: not a supported ORVAN queue\nNope: no such queue\n"},
    {.name = "WrappedButNoLevelAskedOfAStoppedQueue",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Stopped", kSocketUri));
             ASSERT_EQ(harness::RunChecked({"cupsdisable", "Stopped"}).exitCode, 0);
         },
     .workflow = Wrap({"Stopped"}),
     .status = 0,
     .out = "Stopped: wrapped\n",
     .err = "Stopped: CUPS could not be asked for its toner level now (the queue is stopped or "
            "does not accept jobs)\n",
     .queue = "Stopped",
     .uriAfter = kWrappedSocketUri},
    {.name = "WrappedButTheLevelReportDidNotEndInTime",
     // No printer answers at 127.0.0.1: the backend's status read takes
     // longer than the report may.
     .prepare = Queue("Silent", kSocketUri),
     .workflow =
         [](orvan::SetupReport& report) {
             orvan::SetupWaits waits = ShortWaits();
             waits.levelReport = 100ms;
             return orvan::WrapQueues({"Silent"}, waits, report);
         },
     .status = 0,
     .out = "Silent: wrapped\n",
     .err = "Silent: CUPS could not be asked for its toner level now (its level report did not "
            "end in time)\n",
     .queue = "Silent",
     .uriAfter = kWrappedSocketUri},
    {.name = "WrappedButLeftAloneMarkNotRemoved",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Office", kSocketUri));
             // A folder where the file belongs: it can be neither read nor replaced.
             std::filesystem::create_directories(orvan::paths::kLeftAloneQueues);
         },
     .workflow = Wrap({"Office"}),
     .status = 1,
     .out = "Office: wrapped\n",
     .err = std::string("orvan-setup: cannot write ") + orvan::paths::kLeftAloneQueues +
            ": not a regular file owned by root and writable by root only\n"},
    {.name = "UnwrapRefusedByCups",
     .prepare =
         [](harness::PrivateCupsd& cupsd) {
             ASSERT_TRUE(cupsd.AddQueue("Office", "orvan:/lpd://127.0.0.1/queue"));
             // The real backend gone: cupsd takes the real URI no more.
             std::filesystem::remove(cupsd.BackendDir() + "/lpd");
         },
     .workflow = Unwrap({"Office"}),
     .status = 1,
     .err = "Office: CUPS refused the new device URI: Bad device-uri scheme \"lpd\".\n",
     .queue = "Office",
     .uriAfter = "orvan:/lpd://127.0.0.1/queue"},
    {.name = "UnwrappedButReasonsNotCleared",
     .prepare = Queue("Office", kWrappedSocketUri),
     .workflow = Unwrap({"Office"}, {.clearReasons =
                                         [](const std::string&, std::string* error) {
                                             *error = "Not possible";
                                             return false;
                                         }}),
     .status = 1,
     .err = "Office: unwrapped, but its toner state could not be cleared: Not possible\n",
     .queue = "Office",
     .uriAfter = kSocketUri},
    {.name = "UnwrapUnknownAndUnwrappedQueues",
     .prepare = Queue("Plain", kSocketUri),
     .workflow = Unwrap({"Nope", "Plain"}),
     .status = 1,
     .out = "Plain: not wrapped\n",
     .err = "Nope: no such queue\n"},
    {.name = "NothingWrappedIsNoError",
     .prepare = Queue("Plain", kSocketUri),
     .workflow = Unwrap({}),
     .status = 0,
     .out = "No wrapped queues.\n"},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, SetupWorkflowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

// The community changes refused before the settings file is touched, and
// one whose file cannot be read: each says why and ends with status 1.
TEST(SetupWorkflowCommunity, RefusalsSayWhyAndChangeNothing) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    harness::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start());
    ASSERT_TRUE(cupsd.AddQueue("Office", kSocketUri));
    using Source = orvan::CommunityChange::Source;
    const auto change = [](std::string queue, Source source, std::string community) {
        orvan::CommunityChange asked;
        asked.queue = std::move(queue);
        asked.source = source;
        asked.community = std::move(community);
        asked.inputFd = -1;  // not read: no row reads its input
        return asked;
    };
    const struct {
        const char* name;
        orvan::CommunityChange change;
        std::string err;
    } rows[] = {
        {"not a queue name", change("#Office", Source::kArgument, "secret"),
         "orvan-setup: not a queue name: " + orvan::QueueNameProblem("#Office").value_or("") +
             "\n"},
        {"community too long", change("Office", Source::kArgument, std::string(256, 'c')),
         "orvan-setup: a community may be at most 255 bytes long; this one has 256\n"},
        {"community with a blank at its end", change("Office", Source::kArgument, "secret "),
         "orvan-setup: this community cannot be kept: " +
             orvan::NewCommunityProblem("secret ").value_or("") + "\n"},
        {"no such queue", change("Nope", Source::kArgument, "secret"),
         "Nope: no such queue (--force keeps a community for it all the same)\n"},
    };
    for (const auto& row : rows) {
        const Said said = RunWithMessages([&row](orvan::SetupReport& report) {
            return orvan::ChangeCommunity(row.change, report);
        });
        EXPECT_EQ(said.status, 1) << row.name;
        EXPECT_EQ(said.out, "") << row.name;
        EXPECT_EQ(said.err, row.err) << row.name;
        EXPECT_FALSE(std::filesystem::exists(orvan::paths::kPrinterSettings)) << row.name;
    }
    // An empty input holds no community.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[1]);
    auto fromInput = change("Office", Source::kInput, "");
    fromInput.inputFd = pipeEnds[0];
    const Said empty = RunWithMessages([&fromInput](orvan::SetupReport& report) {
        return orvan::ChangeCommunity(fromInput, report);
    });
    close(pipeEnds[0]);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "orvan-setup: no community on standard input\n");
    // A settings file that is no regular file is neither read nor replaced.
    std::filesystem::create_directories(orvan::paths::kPrinterSettings);
    const Said unreadable = RunWithMessages([&change](orvan::SetupReport& report) {
        return orvan::ChangeCommunity(change("Office", Source::kArgument, "secret"), report);
    });
    harness::RemovePaths({orvan::paths::kPrinterSettings});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_NE(unreadable.err.find(std::string("orvan-setup: cannot read ") +
                                  orvan::paths::kPrinterSettings),
              std::string::npos)
        << unreadable.err;
}

}  // namespace
