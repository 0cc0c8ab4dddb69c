// Every installed program as a person meets it at a terminal: --help,
// --version, no arguments, an unknown option and (where a queue is named)
// an unknown queue, against a private cupsd. For each: the exit status,
// which stream was written, and that nothing was started or changed (no
// store segment, no lock or marker file, no process left running).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"

namespace {

enum class Stream {
    kOut,      // standard output written, standard error empty
    kErr,      // standard error written, standard output empty
    kNeither,  // nothing written
};

// What one call must give; `skip` for the program's normal mode, which runs
// until it is stopped (monwickd, orvan-notify without arguments).
struct Outcome {
    int exitCode;
    Stream stream;
    std::string contains = {};  // found in the written stream
    bool skip = false;
};
const Outcome kRunsUntilStopped{0, Stream::kNeither, "", true};

struct Program {
    const char* name;  // as --version names it
    std::string path;  // where it is installed
    Outcome noArguments;
    Outcome unknownOption;
    std::optional<Outcome> unknownQueue;  // with "NoSuchQueue" as the only argument
    // Files a failing call may leave in /tmp (its error log), never with
    // --help or --version.
    std::set<std::string> logs = {};
};

std::string Built(const char* relative) {
    return harness::BuildPath(relative);
}

std::vector<Program> Programs() {
    const Outcome usage1{1, Stream::kErr, "usage: "};
    const Outcome usage2{2, Stream::kErr, "usage: "};
    return {
        {"markerlevel",
         Built("markerlevel/markerlevel"),
         {255, Stream::kErr, "usage: markerlevel PRINTER_ID"},
         {255, Stream::kErr, "markerlevel: no print queue \"--no-such-option\""},
         Outcome{255, Stream::kErr, "markerlevel: no print queue \"NoSuchQueue\""}},
        {"monwickd",
         Built("service/monwickd/monwickd"),
         kRunsUntilStopped,
         {2, Stream::kErr, "monwickd: takes no arguments"},
         std::nullopt},
        {"printerpoll", orvan::paths::kPrinterpoll, usage1, usage1, std::nullopt},
        {"netlocate", orvan::paths::kNetlocate, usage1, usage1, std::nullopt},
        {"findsupported", orvan::paths::kFindSupported, usage2, usage2, std::nullopt},
        {"shmquery",
         Built("service/shmquery/shmquery"),
         {2, Stream::kErr, "[shmquery] a command is missing (see shmquery --help)"},
         {2, Stream::kErr, "[shmquery] unknown option \"--no-such-option\""},
         Outcome{2, Stream::kErr, "\"NoSuchQueue\" is not a command, a slot (0-254) or a listed"},
         {"shmquery.err"}},
        {"usbdeviceid", orvan::paths::kUsbDeviceId, usage2, usage2, std::nullopt},
        {"usbprobe", orvan::paths::kUsbprobe, usage2, usage2, std::nullopt},
        // Its normal mode reads the print system and the store, read-only.
        {"orvan-status",
         Built("orvan-status/orvan-status"),
         {0, Stream::kOut},
         {3, Stream::kErr, "orvan-status: unknown argument \"--no-such-option\""},
         std::nullopt},
        {"orvan-notify",
         Built("orvan-notify/orvan-notify"),
         kRunsUntilStopped,
         {3, Stream::kErr, "orvan-notify: unknown argument \"--no-such-option\""},
         std::nullopt},
        // Without arguments cupsd asks a backend for devices: it has none.
        {"orvan",
         Built("backend/orvan"),
         {0, Stream::kNeither},
         {1, Stream::kErr, "Usage: orvan job-id user title copies options [file]"},
         std::nullopt},
        {"orvan-setup",
         Built("orvan-setup/orvan-setup"),
         {2, Stream::kErr, "Usage: orvan-setup"},
         {2, Stream::kErr, "orvan-setup: unknown command or arguments: --no-such-option"},
         std::nullopt},
    };
}

// The package version: the newest entry of debian/changelog, which the
// build takes its version from.
std::string ChangelogVersion() {
    std::ifstream changelog(harness::SourcePath("debian/changelog"));
    std::string first;
    std::getline(changelog, first);
    std::smatch match;
    if (!std::regex_search(first, match, std::regex(R"(^orvan-printer-status \(([^)-]+))")))
        return "<no version in debian/changelog>";
    return match[1];
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

int ParentOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    int parent = -1;
    if (close != std::string::npos) std::sscanf(text.c_str() + close + 1, " %*c %d", &parent);
    return parent;
}

std::set<int> Processes() {
    std::set<int> pids;
    for (const std::string& name : Names("/proc")) {
        if (name.find_first_not_of("0123456789") == std::string::npos) pids.insert(std::stoi(name));
    }
    return pids;
}

// What a call could start or change that outlives it.
struct Footprint {
    std::set<std::string> tmp = Names("/tmp");
    std::set<std::string> runDir = Names(orvan::paths::kRunDir);
    bool listSegment = shmget(orvan::store::kListSegmentKey, 0, 0) != -1;
    bool statusSegment = shmget(orvan::store::kStatusSegmentKey, 0, 0) != -1;
    std::set<int> processes = Processes();
};

// New processes that nobody running before started (cupsd's own helpers
// are its children): what a call left behind, reparented to the
// namespace's first process or to this test.
std::vector<int> LeftRunning(const std::set<int>& before) {
    std::vector<int> left;
    for (const int pid : Processes()) {
        if (before.count(pid) != 0) continue;
        int ancestor = ParentOf(pid);
        while (ancestor > 1 && before.count(ancestor) == 0) ancestor = ParentOf(ancestor);
        if (ancestor == 1 || ancestor == getpid() || ancestor == -1) left.push_back(pid);
    }
    return left;
}

class CommandLine : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.AddQueue("Other_Printer", "socket://127.0.0.1:9100", "(Other Laser 5)"));
    }

    // Runs the program with `args` and checks `expected` and that it left
    // nothing behind but `allowedTmp` in /tmp.
    void Check(const std::vector<std::string>& args, const Outcome& expected,
               const std::set<std::string>& allowedTmp) {
        if (expected.skip) return;
        const Program& program = GetParam();
        const std::string call = std::string(program.name) + " " + testing::PrintToString(args);
        const Footprint before;
        std::vector<std::string> argv{program.path};
        argv.insert(argv.end(), args.begin(), args.end());
        const harness::ProcessResult result = harness::RunProcess(argv);

        EXPECT_FALSE(result.timedOut) << call;
        EXPECT_EQ(result.exitCode, expected.exitCode) << call << "\n" << result.err;
        const bool out = !result.out.empty(), err = !result.err.empty();
        switch (expected.stream) {
            case Stream::kOut:
                EXPECT_TRUE(out && !err)
                    << call << ": out \"" << result.out << "\" err \"" << result.err << "\"";
                break;
            case Stream::kErr:
                EXPECT_TRUE(err && !out)
                    << call << ": out \"" << result.out << "\" err \"" << result.err << "\"";
                break;
            case Stream::kNeither:
                EXPECT_TRUE(!out && !err)
                    << call << ": out \"" << result.out << "\" err \"" << result.err << "\"";
                break;
        }
        const std::string& written = expected.stream == Stream::kOut ? result.out : result.err;
        EXPECT_NE(written.find(expected.contains), std::string::npos)
            << call << ": \"" << written << "\" lacks \"" << expected.contains << "\"";

        const Footprint after;
        std::set<std::string> madeInTmp;
        for (const std::string& name : after.tmp) {
            if (before.tmp.count(name) == 0 && allowedTmp.count(name) == 0) madeInTmp.insert(name);
        }
        EXPECT_TRUE(madeInTmp.empty())
            << call << " left in /tmp: " << testing::PrintToString(madeInTmp);
        EXPECT_EQ(after.runDir, before.runDir) << call << " changed " << orvan::paths::kRunDir;
        EXPECT_EQ(after.listSegment, before.listSegment) << call << " made the list segment";
        EXPECT_EQ(after.statusSegment, before.statusSegment) << call << " made the status segment";
        EXPECT_EQ(LeftRunning(before.processes), std::vector<int>{}) << call << " left processes";
    }

    harness::PrivateCupsd cupsd_;
};

TEST_P(CommandLine, AnswersLikeACommand) {
    const Program& program = GetParam();
    const std::string version =
        std::string(program.name) + " (orvan-printer-status) " + ChangelogVersion() + "\n";
    Check({"--help"}, {0, Stream::kOut, "sage: "}, {});
    Check({"--version"}, {0, Stream::kOut, version}, {});
    // Exactly the one line.
    const harness::ProcessResult versionRun = harness::RunProcess({program.path, "--version"});
    EXPECT_EQ(versionRun.out, version);
    Check({}, program.noArguments, program.logs);
    Check({"--no-such-option"}, program.unknownOption, program.logs);
    if (program.unknownQueue) Check({"NoSuchQueue"}, *program.unknownQueue, program.logs);
}

INSTANTIATE_TEST_SUITE_P(Installed, CommandLine, testing::ValuesIn(Programs()),
                         [](const testing::TestParamInfo<Program>& tested) {
                             std::string name = tested.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
