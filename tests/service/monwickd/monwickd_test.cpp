// monwickd as a running program: its lock file and signals, its polling
// cycle against a private cupsd with the fake agent (tools/fake-printerpoll)
// at printerpoll's fixed path, and end to end with the real printerpoll and
// shmquery against snmpd. Every daemon run also fails on any sanitizer
// report in its standard error (the tsan preset runs these for the threads).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The running marker the status monitor looks at, and the single-instance
// lock in root's runtime directory (a private tmpfs under tools/nsrun).
constexpr char kLockPath[] = "/tmp/QzMonwick.lock";
constexpr const char* kInstanceLock = orvan::paths::kInstanceLock;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Polls `done` every 50 ms until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The pid holding a write lock on byte 0 of the lock file `path`, or 0.
pid_t LockHolder(const char* path = kLockPath) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) return 0;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool asked = fcntl(fd, F_GETLK, &probe) == 0;
    close(fd);
    return asked && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}

void SetRefreshInterval(int seconds) {
    const orvan::store::AccessMessages messages{"test shmget", "test shmat", "test shmdt"};
    auto& segments = orvan::store::SystemVSegments();
    orvan::store::PrinterListEntry entry{};
    ASSERT_EQ(orvan::store::LoadListEntry(segments, 0, &entry, messages),
              orvan::store::AccessResult::kDone);
    entry.refreshInterval = seconds;
    ASSERT_EQ(orvan::store::SaveListEntry(segments, 0, entry, messages),
              orvan::store::AccessResult::kDone);
}

struct DaemonResult {
    int exitCode = -1;
    int termSignal = 0;
    std::string out;
    std::string err;            // standard error without the lines below
    std::string noPrintSystem;  // the rebuilds' word that there is no CUPS here
};

// Moves the lines that say a rebuild found no print system (these tests run
// without one, and whether a rebuild came before the stop is timing) from
// `result->err` to `result->noPrintSystem`.
void SeparateNoPrintSystemLines(DaemonResult* result) {
    static const std::regex line(
        "\\[monwickd\\] findSupported\\(\\) [^\n]*: cannot reach the print system at "
        "[^\n]*; the list is kept\n");
    std::string kept;
    std::size_t start = 0;
    while (start < result->err.size()) {
        std::size_t end = result->err.find('\n', start);
        end = end == std::string::npos ? result->err.size() : end + 1;
        const std::string text = result->err.substr(start, end - start);
        (std::regex_match(text, line) ? result->noPrintSystem : kept) += text;
        start = end;
    }
    result->err = kept;
}

// monwickd started in the background, its output collected in files.
class Daemon {
public:
    ~Daemon() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the daemon, through `launcher` (a command and its arguments that
    // exec the daemon) when given.
    bool Start(const std::vector<std::string>& launcher = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words = launcher;
        words.push_back(harness::BuildPath("service/monwickd/monwickd"));
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return error == 0;
    }

    // Starts the daemon and waits until it holds the lock `path` (the
    // running marker, or the instance lock).
    void StartHoldingLock(const std::vector<std::string>& launcher = {},
                          const char* path = kLockPath) {
        ASSERT_TRUE(Start(launcher));
        ASSERT_TRUE(WaitUntil([&] { return LockHolder(path) == pid_; }, 10s))
            << "monwickd did not take the lock " << path << ": " << ReadFile(ErrPath());
    }

    // Sends `signal` and waits (up to 10 s) for the daemon to end.
    DaemonResult Stop(int signal = SIGTERM) {
        DaemonResult result;
        kill(pid_, signal);
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
        EXPECT_TRUE(ended) << "monwickd did not end after signal " << signal;
        if (!ended) return result;
        pid_ = -1;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
        result.out = ReadFile(OutPath());
        result.err = ReadFile(ErrPath());
        SeparateNoPrintSystemLines(&result);
        for (const char* tool :
             {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
            EXPECT_EQ(result.err.find(tool), std::string::npos) << result.err;
        }
        return result;
    }

    pid_t pid() const { return pid_; }

private:
    std::string OutPath() const { return files_.path() + "/out"; }
    std::string ErrPath() const { return files_.path() + "/err"; }

    harness::TempDir files_;
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------
// Lifecycle: the lock file and the signals.

class MonwickdLifecycle : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        // No print system here: the list stays empty and nothing is polled.
        setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    }
};

// Another process (of another user) holding a write lock on byte 0 of
// `path`, as anyone can on a file of their own in /tmp.
class ForeignLockHolder {
public:
    explicit ForeignLockHolder(const char* path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(1);
            const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            if (fd == -1 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~ForeignLockHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// orvan-status's judgement of the service (its JSON "service_running").
bool StatusSaysRunning() {
    harness::RunOptions options;
    options.timeout = 10s;
    const auto result =
        harness::RunProcess({harness::BuildPath("orvan-status/orvan-status"), "--json"}, options);
    return result.out.find("\"service_running\":true") != std::string::npos;
}

TEST_F(MonwickdLifecycle, SecondInstanceRefusedAndSigtermRemovesLock) {
    // A marker left behind by a crash (unlocked, other mode) is replaced.
    std::ofstream(kLockPath) << "stale";
    chmod(kLockPath, 0600);
    Daemon first;
    ASSERT_NO_FATAL_FAILURE(first.StartHoldingLock());
    struct stat info {};
    ASSERT_EQ(lstat(kLockPath, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(ReadFile(kLockPath), "");
    // The instance lock: root's, in root's directory, readable for the probe.
    EXPECT_EQ(LockHolder(kInstanceLock), first.pid());
    ASSERT_EQ(lstat(kInstanceLock, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    harness::RunOptions options;
    options.timeout = 10s;
    const auto second =
        harness::RunProcess({harness::BuildPath("service/monwickd/monwickd")}, options);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "Process already running!\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(LockHolder(), first.pid());
    EXPECT_EQ(LockHolder(kInstanceLock), first.pid());

    const auto result = first.Stop(SIGTERM);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "CancelJob () ");
    EXPECT_NE(lstat(kLockPath, &info), 0) << "lock file still there after SIGTERM";
    EXPECT_EQ(LockHolder(kInstanceLock), 0);
}

TEST_F(MonwickdLifecycle, RunDirectoryOthersCouldWriteIsRefused) {
    ASSERT_EQ(chmod(orvan::paths::kRunDir, 01777), 0);
    harness::RunOptions options;
    options.timeout = 10s;
    const auto result =
        harness::RunProcess({harness::BuildPath("service/monwickd/monwickd")}, options);
    chmod(orvan::paths::kRunDir, 0755);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("[monwickd] get_lock() ") + kInstanceLock +
                              ": Operation not permitted\n");
    struct stat info {};
    EXPECT_NE(lstat(kInstanceLock, &info), 0);
    EXPECT_NE(lstat(kLockPath, &info), 0);
}

// What a user leaves at the marker's name never keeps the service from
// running, is never followed or changed, and never passes for the service.
TEST_F(MonwickdLifecycle, LockedMarkerOfAnotherUserNeitherBlocksNorPassesForTheService) {
    ForeignLockHolder planted(kLockPath);
    ASSERT_TRUE(planted.held());
    EXPECT_FALSE(StatusSaysRunning()) << "a user's locked file passed for the service";

    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    struct stat info {};
    ASSERT_EQ(lstat(kLockPath, &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_TRUE(StatusSaysRunning());

    const auto result = daemon.Stop(SIGTERM);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(StatusSaysRunning());
}

struct PlantedCase {
    const char* name;
    std::function<void()> plant;
    std::function<void()> check;  // the planted target is untouched
    bool replaced;                // the daemon makes its marker in its place
};

class MonwickdPlantedLock : public MonwickdLifecycle,
                            public testing::WithParamInterface<PlantedCase> {};

TEST_P(MonwickdPlantedLock, NeitherFollowedNorBlocking) {
    GetParam().plant();
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock({}, kInstanceLock));
    if (GetParam().replaced) {
        ASSERT_TRUE(WaitUntil([&] { return LockHolder() == daemon.pid(); }, 10s));
        struct stat info {};
        ASSERT_EQ(lstat(kLockPath, &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
    const auto result = daemon.Stop(SIGTERM);
    EXPECT_EQ(result.exitCode, 0);
    if (GetParam().replaced) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.err, std::string("[monwickd] get_lock() cannot make ") + kLockPath +
                                  ": Is a directory\n");
    }
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonwickdPlantedLock,
    testing::Values(PlantedCase{
                        "DanglingSymlink",
                        [] { ASSERT_EQ(symlink("/tmp/created-by-monwickd", kLockPath), 0); },
                        [] {
                            struct stat seen {};
                            EXPECT_NE(lstat("/tmp/created-by-monwickd", &seen), 0);
                        },
                        true},
                    PlantedCase{"SymlinkToFile",
                                [] {
                                    std::ofstream("/tmp/victim") << "keep";
                                    chmod("/tmp/victim", 0600);
                                    ASSERT_EQ(symlink("/tmp/victim", kLockPath), 0);
                                },
                                [] {
                                    struct stat seen {};
                                    ASSERT_EQ(stat("/tmp/victim", &seen), 0);
                                    EXPECT_EQ(seen.st_mode & 07777, 0600u);
                                    EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
                                    EXPECT_EQ(LockHolder("/tmp/victim"), 0);
                                },
                                true},
                    // Where hard-link protection is off, a link to a file of root's.
                    PlantedCase{"HardLinkToRootFile",
                                [] {
                                    std::ofstream("/tmp/victim") << "keep";
                                    chmod("/tmp/victim", 0600);
                                    ASSERT_EQ(link("/tmp/victim", kLockPath), 0);
                                },
                                [] {
                                    struct stat seen {};
                                    ASSERT_EQ(stat("/tmp/victim", &seen), 0);
                                    EXPECT_EQ(seen.st_mode & 07777, 0600u);
                                    EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
                                },
                                true},
                    PlantedCase{"OtherUsersFile",
                                [] {
                                    std::ofstream(kLockPath) << "mine";
                                    ASSERT_EQ(chown(kLockPath, 65534, 65534), 0);
                                },
                                [] {}, true},
                    PlantedCase{"Fifo", [] { ASSERT_EQ(mkfifo(kLockPath, 0666), 0); }, [] {}, true},
                    PlantedCase{"Directory", [] { ASSERT_EQ(mkdir(kLockPath, 0777), 0); },
                                [] {
                                    struct stat seen {};
                                    ASSERT_EQ(lstat(kLockPath, &seen), 0);
                                    EXPECT_TRUE(S_ISDIR(seen.st_mode));
                                },
                                false}),
    [](const auto& tested) { return std::string(tested.param.name); });

class MonwickdCrash : public MonwickdLifecycle, public testing::WithParamInterface<int> {};

TEST_P(MonwickdCrash, ReportsTimeAndExitsZero) {
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const auto result = daemon.Stop(GetParam());
    EXPECT_EQ(result.exitCode, 0);
    // "\n[monwickd] %s crashed!!\n" with an asctime text, which ends in "\n".
    const std::regex report(
        "\n\\[monwickd\\] [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
        " crashed!!\n");
    EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
    struct stat info {};
    EXPECT_EQ(lstat(kLockPath, &info), 0) << "the lock file stays after a crash";
    EXPECT_EQ(LockHolder(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, MonwickdCrash, testing::Values(SIGSEGV, SIGBUS, SIGABRT),
                         [](const auto& tested) {
                             return std::string(sigabbrev_np(tested.param));
                         });

// ---------------------------------------------------------------------------
// The polling cycle, with a real cupsd and the fake agent.

struct AgentRun {
    std::string pid;
    int argc = 0;
    std::string name;
    std::string index;
    double start = 0;
    double end = -1;  // -1 while running
};

class MonwickdPolling : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
        harness::InstallAt(orvan::paths::kPrinterpoll,
                           harness::SourcePath("tools/fake-printerpoll"));
        setenv("FAKE_PRINTERPOLL_LOG", LogPath().c_str(), 1);
        setenv("FAKE_PRINTERPOLL_SECONDS", "0", 1);
    }

    void AddQueues(const std::vector<std::string>& names) {
        for (const auto& name : names)
            ASSERT_TRUE(cupsd_.AddQueue(name, "socket://127.0.0.1:9100"));
    }
    void RemoveQueue(const std::string& name) { harness::RunChecked({"lpadmin", "-x", name}); }

    std::string LogPath() const { return files_.path() + "/agents.log"; }

    // Every agent run so far, in start order (complete lines only).
    std::vector<AgentRun> Runs() const {
        std::vector<AgentRun> runs;
        std::map<std::string, std::size_t> byPid;
        std::istringstream log(ReadFile(LogPath()));
        std::string line;
        while (std::getline(log, line) && !log.eof()) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() < 4) continue;
            fields.resize(6);
            const double when = std::strtod(fields[1].c_str(), nullptr);
            if (fields[0] == "start") {
                byPid[fields[2]] = runs.size();
                runs.push_back(
                    AgentRun{fields[2], std::atoi(fields[3].c_str()), fields[4], fields[5], when});
            } else if (fields[0] == "end" && byPid.count(fields[2]) != 0) {
                runs[byPid[fields[2]]].end = when;
            }
        }
        return runs;
    }

    static std::vector<AgentRun> RunsOf(const std::vector<AgentRun>& runs,
                                        const std::string& name) {
        std::vector<AgentRun> selected;
        for (const auto& run : runs) {
            if (run.name == name) selected.push_back(run);
        }
        return selected;
    }

    // Waits until `name` has had at least `count` runs (`index` when given).
    bool WaitForRuns(const std::string& name, std::size_t count,
                     std::chrono::milliseconds limit = 10s, const std::string& index = "") {
        return WaitUntil(
            [&] {
                std::size_t seen = 0;
                for (const auto& run : RunsOf(Runs(), name)) {
                    if (index.empty() || run.index == index) ++seen;
                }
                return seen >= count;
            },
            limit);
    }

    // No run of one queue starts before the previous run of it ended.
    static void ExpectNoOverlap(const std::vector<AgentRun>& runs) {
        for (std::size_t i = 1; i < runs.size(); ++i) {
            ASSERT_GE(runs[i - 1].end, 0) << runs[i].name << " run " << i << " started while "
                                          << "the previous one was still running";
            EXPECT_GE(runs[i].start, runs[i - 1].end) << runs[i].name << " run " << i;
        }
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
};

TEST_F(MonwickdPolling, StoredIntervalAtStartPollsNothingUntilSetBelowOne) {
    // Destination order is CUPS's (by name); only exact supported products of
    // primary queues are listed, and a queue's index is its list position.
    ASSERT_TRUE(cupsd_.AddQueue("Alpha", "socket://127.0.0.1:9100", "(ORVAN LX 210SU) "));
    ASSERT_TRUE(cupsd_.AddQueue("Beta", "socket://127.0.0.1:9100", "(ORVAN LX 210SU)"));
    ASSERT_TRUE(cupsd_.AddQueue("Delta", "socket://127.0.0.1:9100", "(orvan lx 210su)"));
    ASSERT_TRUE(cupsd_.AddQueue("Epsilon", "socket://127.0.0.1:9100", ""));
    ASSERT_TRUE(cupsd_.AddQueue("Gamma", "socket://127.0.0.1:9100", "(ORVAN LX 211w)"));
    ASSERT_TRUE(cupsd_.AddInstance("Beta", "copy"));
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(30));

    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Runs().empty()) << "polled with a stored interval of 30";

    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    ASSERT_TRUE(WaitForRuns("Beta", 1) && WaitForRuns("Gamma", 1));
    std::set<std::string> seen;
    for (const auto& run : Runs())
        seen.insert(std::to_string(run.argc) + " " + run.name + " " + run.index);
    EXPECT_EQ(seen, (std::set<std::string>{"2 Beta 0", "2 Gamma 1"}));

    const auto result = daemon.Stop();
    EXPECT_EQ(result.exitCode, 0);
    const std::string agent = orvan::paths::kPrinterpoll;
    EXPECT_NE(result.out.find(agent + " \"Beta\" 0"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(agent + " \"Gamma\" 1"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 13), "CancelJob () ");
}

TEST_F(MonwickdPolling, ZeroRebuildsAndRepollsAsSoonAsAgentEnds) {
    setenv("FAKE_PRINTERPOLL_SECONDS", "0.3", 1);
    AddQueues({"A", "B"});
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 8));

    // Passes follow the watcher's 250 ms rebuilds rather than the 1.25 s wait
    // of an interval of 1, so no agent waits long for its successor.
    for (const char* name : {"A", "B"}) {
        const auto runs = RunsOf(Runs(), name);
        ExpectNoOverlap(runs);
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_LT(runs[i].start - runs[i - 1].end, 0.9) << name << " waited after its agent";
        }
    }

    // The list follows the print system: a new queue is polled, and removing
    // one moves the queues after it down one position.
    AddQueues({"C"});
    EXPECT_TRUE(WaitForRuns("C", 1, 10s, "2"));
    RemoveQueue("A");
    EXPECT_TRUE(WaitForRuns("B", 1, 10s, "0"));
    EXPECT_TRUE(WaitForRuns("C", 1, 10s, "1"));
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

TEST_F(MonwickdPolling, IntervalChangeEndsCurrentWait) {
    AddQueues({"A"});
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 1));

    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(60));
    std::this_thread::sleep_for(1500ms);  // the change's own pass, then a 60 s wait
    const std::size_t before = Runs().size();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(Runs().size(), before) << "polled during a 60 s wait";

    const double changed = WallSeconds();
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(30));
    ASSERT_TRUE(WaitForRuns("A", before + 1, 5s));
    const double reaction = Runs()[before].start - changed;
    // The watcher's and the wait's 250 ms ticks, plus starting the agent.
    EXPECT_LT(reaction, 1.5) << "the wait did not end on the change";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Runs().size(), before + 1) << "polled again before 30 s passed";
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

TEST_F(MonwickdPolling, SlowPrinterDelaysOnlyItself) {
    setenv("FAKE_PRINTERPOLL_SECONDS", "0.1", 1);
    setenv("FAKE_PRINTERPOLL_SLOW_QUEUE", "B", 1);
    setenv("FAKE_PRINTERPOLL_SLOW_SECONDS", "3", 1);
    AddQueues({"A", "B", "C"});
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("B", 2, 15s));

    const auto runs = Runs();
    const auto slow = RunsOf(runs, "B");
    ExpectNoOverlap(slow);
    for (const char* name : {"A", "C"}) {
        int duringSlowRun = 0;
        for (const auto& run : RunsOf(runs, name)) {
            if (run.start > slow[0].start && run.end >= 0 && run.end < slow[0].end) ++duringSlowRun;
        }
        EXPECT_GE(duringSlowRun, 3) << name << " waited for the slow printer";
    }
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

TEST_F(MonwickdPolling, AgentsRunAtNicenessTenAndAFailureIsSaidOnce) {
    const std::string niceness = files_.path() + "/niceness.log";
    setenv("FAKE_PRINTERPOLL_NICENESS_LOG", niceness.c_str(), 1);
    AddQueues({"A", "B"});
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    {
        Daemon daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
        ASSERT_TRUE(WaitForRuns("A", 3) && WaitForRuns("B", 3));
        const auto result = daemon.Stop();
        EXPECT_EQ(result.err, "");
        std::istringstream lines(ReadFile(niceness));
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "10");
    }
    // Started at niceness 15 without the right to lower it (as a system call
    // filter without setpriority refuses it): the agents run at the daemon's
    // priority, and the daemon says so once.
    unlink(niceness.c_str());
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock(
        {"nice", "-n", "15", "setpriv", "--bounding-set", "-sys_nice", "--"}));
    const std::size_t before = Runs().size();
    ASSERT_TRUE(WaitUntil([&] { return Runs().size() >= before + 6; }, 10s));
    const auto result = daemon.Stop();
    EXPECT_EQ(result.err, std::string("[monwickd] querystatus() cannot run ") +
                              orvan::paths::kPrinterpoll + " at niceness 10: Permission denied\n");
    std::istringstream lines(ReadFile(niceness));
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "15");
}

TEST_F(MonwickdPolling, ListChurnKeepsEveryAgentConsistent) {
    // Rebuilds by the watcher race agent threads copying records; under the
    // tsan preset this is the daemon's data-race check.
    setenv("FAKE_PRINTERPOLL_SECONDS", "0.05", 1);
    const std::vector<std::string> names = {"Q0", "Q1", "Q2", "Q3", "Q4", "Q5"};
    AddQueues(names);
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const int intervals[] = {0, 1, 0, 2, 0, 0};
    for (int round = 0; round < 12; ++round) {
        const std::string& name = names[static_cast<std::size_t>(round) % names.size()];
        RemoveQueue(name);
        std::this_thread::sleep_for(150ms);
        AddQueues({name});
        ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(intervals[round % 6]));
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(0));
    EXPECT_TRUE(WaitForRuns("Q5", 1));
    const auto result = daemon.Stop();
    EXPECT_EQ(result.exitCode, 0);

    const std::set<std::string> known(names.begin(), names.end());
    const auto runs = Runs();
    EXPECT_GT(runs.size(), 12u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.argc, 2);
        EXPECT_EQ(known.count(run.name), 1u) << run.name;
        const int index = std::atoi(run.index.c_str());
        EXPECT_TRUE(index >= 0 && index < static_cast<int>(names.size()) &&
                    run.index == std::to_string(index))
            << run.index;
    }
}

// ---------------------------------------------------------------------------
// End to end: the real printerpoll against net-snmp's snmpd, driven and read
// through shmquery as the status monitor does.

class MonwickdEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        if (access(orvan::paths::kPrinterpoll, X_OK) != 0 ||
            access(Shmquery().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "printerpoll or shmquery not built";
        }
        ASSERT_TRUE(cupsd_.Start());
    }

    static std::string Shmquery() { return harness::BuildPath("service/shmquery/shmquery"); }

    static std::string Query(const std::vector<std::string>& words) {
        std::vector<std::string> argv{Shmquery()};
        argv.insert(argv.end(), words.begin(), words.end());
        return harness::RunChecked(argv).out;
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
};

TEST_F(MonwickdEndToEnd, SlotsFillWithDecodedStatus) {
    unsigned char record[108] = {};
    record[0] = 0xBC;  // black toner 60 %, flag bit set
    record[9] = 192;   // a status code the monitor maps to 16777217
    record[103] = 42;  // status detail
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record, sizeof record)}));
    ASSERT_TRUE(cupsd_.AddQueue("First", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("Second", "socket://127.0.0.1:9100", "(ORVAN LX 210w)"));

    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    Query({"reflush"});
    Query({"RfTimer", "0"});
    EXPECT_EQ(Query({"size"}), "2");

    const bool filled = WaitUntil(
        [] {
            return Query({"1", "tonerlevelK"}) == "60" && Query({"0", "tonerlevelK"}) == "60";
        },
        30s);
    ASSERT_TRUE(filled) << "slots not published";
    for (const std::string slot : {"0", "1"}) {
        EXPECT_EQ(Query({slot, "status"}), "16777217") << slot;
        EXPECT_EQ(Query({slot, "data"}), "shmget2;16777217;0;0;0;60;42") << slot;
    }
    // Each slot carries its own queue's name (written by the agent).
    const orvan::store::AccessMessages messages{"test shmget", "test shmat", "test shmdt"};
    char name[orvan::store::kNameSize];
    for (const auto& [slot, queue] : {std::pair{0, "First"}, std::pair{1, "Second"}}) {
        ASSERT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), slot,
                                              orvan::store::kSlotName, name, messages),
                  orvan::store::AccessResult::kDone);
        EXPECT_EQ(orvan::store::FieldText(name), queue);
    }
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

}  // namespace
