// monwickd as a running program: its lock file and signals, its polling
// cycle against a private cupsd with the fake agent (tools/fake-printerpoll)
// at printerpoll's fixed path, and end to end with the real printerpoll and
// shmquery against snmpd. Every daemon run also fails on any sanitizer
// report in its standard error (the tsan preset runs these for the threads).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvan_paths.h"
#include "service/runstate/RunState.h"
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

using harness::ReadFile;
using harness::WaitUntil;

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

// Removes what a daemon run leaves behind: both store segments, its run
// state file, the running marker (so that every case starts as on a fresh
// machine, whole runs and shuffled ones alike).
void RemoveStoreAndFiles() {
    for (const key_t key : {orvan::store::kStatusSegmentKey, orvan::store::kListSegmentKey}) {
        const int handle = shmget(key, 0, 0);
        if (handle != -1) shmctl(handle, IPC_RMID, nullptr);
    }
    unlink(orvan::paths::kRunState);
    unlink(orvan::paths::kInstanceLock);
    std::error_code ignored;
    for (const char* path : {kLockPath, "/tmp/victim", "/tmp/created-by-monwickd"})
        std::filesystem::remove_all(path, ignored);
}

// The daemon's run state file, when there is a readable one.
std::optional<orvan::runstate::ServiceState> RunState() {
    std::string why;
    return orvan::runstate::Read(orvan::paths::kRunState, &why);
}

// Environment variables a case sets for the daemons it starts, put back
// as they were at its end.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct DaemonResult {
    int exitCode = -1;
    int termSignal = 0;
    std::string out;
    std::string err;            // standard error without the lines below
    std::string noPrintSystem;  // the rebuilds' word that there is no CUPS here
};

// Moves the lines that say the daemon found no print system (these tests
// run without one, and whether a walk came before the stop is timing) from
// `result->err` to `result->noPrintSystem`.
void SeparateNoPrintSystemLines(DaemonResult* result) {
    static const std::regex line("\\[monwickd\\] [^\n]*cannot reach the print system at [^\n]*\n");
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
    // What the daemon has written to standard error so far (it still runs).
    std::string ErrorsSoFar() const { return ReadFile(ErrPath()); }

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
        RemoveStoreAndFiles();
        // No print system here: the list stays empty and nothing is polled.
        environment_.Set("CUPS_SERVER", "/nonexistent/cups.sock");
    }
    void TearDown() override { RemoveStoreAndFiles(); }

    ScopedEnvironment environment_;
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
    // Running once its run state is written too (right after the lock).
    EXPECT_TRUE(WaitUntil(StatusSaysRunning, 10s));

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

// Arguments: only --help and --version, each answered without starting
// anything; anything else is refused before the store or a lock is touched.
TEST_F(MonwickdLifecycle, ArgumentsStartNothing) {
    const std::string monwickd = harness::BuildPath("service/monwickd/monwickd");
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* out;  // the start of standard output
        bool errors;
    } cases[] = {
        {{"--help"}, 0, "usage: monwickd\n", false},
        {{"--version"}, 0, "monwickd (orvan-printer-status) ", false},
        {{"--bogus"}, 2, "", true},
        {{"--help", "x"}, 2, "", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{monwickd};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = harness::RunProcess(argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0];
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.empty(), !c.errors) << result.err;
        struct stat info {};
        EXPECT_NE(lstat(kLockPath, &info), 0) << "a daemon started for " << c.arguments[0];
        EXPECT_EQ(shmget(orvan::store::kStatusSegmentKey, 0, 0), -1);
    }
}

// Ctrl-C in a terminal ends it as systemctl stop does: marker removed.
TEST_F(MonwickdLifecycle, SigintEndsItLikeSigterm) {
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const auto result = daemon.Stop(SIGINT);
    EXPECT_EQ(result.exitCode, 0);
    struct stat info {};
    EXPECT_NE(lstat(kLockPath, &info), 0);
}

// A local user who makes the store's segments first (before the service
// starts, or after a purge) cannot take the store from everyone: a segment
// nobody has attached is replaced by root's own; one kept attached is named
// plainly, with the way out, in the journal and the run state file.
TEST_F(MonwickdLifecycle, StoreMadeFirstByAUserIsTakenBackOrNamed) {
    const auto squat = [](std::size_t size, bool keepAttached, int* ready) {
        int ends[2];
        if (pipe(ends) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(1);
            const int handle = shmget(orvan::store::kStatusSegmentKey, size, IPC_CREAT | 0600);
            if (handle == -1 || (keepAttached && shmat(handle, nullptr, SHM_RDONLY) == nullptr))
                _exit(1);
            (void)!write(ends[1], "x", 1);
            if (keepAttached)
                for (;;) pause();
            _exit(0);
        }
        close(ends[1]);
        char byte = 0;
        *ready = read(ends[0], &byte, 1) == 1;
        close(ends[0]);
        return pid;
    };
    int ready = 0;
    pid_t squatter = squat(12, false, &ready);
    waitpid(squatter, nullptr, 0);
    ASSERT_TRUE(ready);
    {
        Daemon daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
        ASSERT_TRUE(WaitUntil([] { return RunState().has_value(); }, 20s));
        EXPECT_EQ(RunState()->storeProblem, "");
        shmid_ds info{};
        const int handle = shmget(orvan::store::kStatusSegmentKey, 0, 0);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(shmctl(handle, IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_perm.uid, 0u);
        EXPECT_EQ(info.shm_segsz, orvan::store::kStatusSegmentSize);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
        const auto result = daemon.Stop();
        EXPECT_NE(result.err.find("belongs to uid 65534: removed and made afresh"),
                  std::string::npos)
            << result.err;
    }
    RemoveStoreAndFiles();
    squatter = squat(orvan::store::kStatusSegmentSize, true, &ready);
    ASSERT_TRUE(ready);
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitUntil([] { return RunState().has_value(); }, 20s));
    const std::string problem = RunState()->storeProblem;
    EXPECT_NE(problem.find("belongs to uid 65534 and is in use"), std::string::npos) << problem;
    EXPECT_NE(problem.find("ipcrm -M 0x520281f9"), std::string::npos) << problem;
    const auto result = daemon.Stop();
    EXPECT_NE(result.err.find(problem), std::string::npos) << result.err;
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
}

// A community an earlier version of the service copied into the store (where
// every user can read it) is gone once the service starts.
TEST_F(MonwickdLifecycle, NoCommunityIsLeftInTheStore) {
    const orvan::store::AccessMessages messages{"test shmget", "test shmat", "test shmdt"};
    orvan::store::StatusSlot slot{};
    orvan::store::StoreText(slot.settings.community, "s3cret-of-the-admin");
    slot.settingsInitialised = 1;
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 7, {0, sizeof slot},
                                           &slot, messages),
              orvan::store::AccessResult::kDone);
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 8, {0, sizeof slot},
                                           &slot, messages),
              orvan::store::AccessResult::kDone);
    char untouched[orvan::store::kCommunitySize] = "unpolled";
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 8,
                                           orvan::store::kSlotCommunity, untouched, messages),
              orvan::store::AccessResult::kDone);
    std::int32_t zero = 0;
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 8,
                                           orvan::store::kSlotSettingsInitialised, &zero, messages),
              orvan::store::AccessResult::kDone);
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitUntil([] { return RunState().has_value(); }, 20s));
    const std::string shmquery = harness::BuildPath("service/shmquery/shmquery");
    EXPECT_EQ(harness::RunChecked({shmquery, "7", "printsnmp"}).out, "public");
    EXPECT_EQ(harness::RunChecked({shmquery, "8", "printsnmp"}).out, "");
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// ---------------------------------------------------------------------------
// The polling cycle, with a real cupsd and the fake agent. Every wait is for
// something the daemon does (an agent run, its run state file), bounded only
// against a hang.

struct AgentRun {
    std::string pid;
    int argc = 0;
    std::string name;
    std::string index;
    std::string deviceUri;
    double start = 0;
    double end = -1;  // -1 while running
};

class MonwickdPolling : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        RemoveStoreAndFiles();
        ASSERT_TRUE(cupsd_.Start());
        harness::InstallAt(orvan::paths::kPrinterpoll,
                           harness::SourcePath("tools/fake-printerpoll"));
        environment_.Set("FAKE_PRINTERPOLL_LOG", LogPath());
        environment_.Set("FAKE_PRINTERPOLL_SECONDS", "0");
        environment_.Set("ORVAN_POLL_INTERVAL", "30");
    }
    void TearDown() override {
        RemoveStoreAndFiles();
        harness::InstallAt(orvan::paths::kPrinterpoll,
                           harness::BuildPath("service/printerpoll/printerpoll"));
        harness::InstallAt(orvan::paths::kFindSupported,
                           harness::BuildPath("service/findsupported/findsupported"));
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
            fields.resize(7);
            const double when = std::strtod(fields[1].c_str(), nullptr);
            if (fields[0] == "start") {
                byPid[fields[2]] = runs.size();
                runs.push_back(AgentRun{fields[2], std::atoi(fields[3].c_str()), fields[4],
                                        fields[5], fields[6], when});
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
                     std::chrono::milliseconds limit = 20s, const std::string& index = "") {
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

    // The queue's record in the run state file, once `done` holds for it.
    std::optional<orvan::runstate::QueueRecord> WaitForRecord(
        const std::string& queue,
        const std::function<bool(const orvan::runstate::QueueRecord&)>& done,
        std::chrono::milliseconds limit = 20s) {
        std::optional<orvan::runstate::QueueRecord> found;
        WaitUntil(
            [&] {
                const auto state = RunState();
                const auto* record = state ? state->Find(queue) : nullptr;
                if (record != nullptr && done(*record)) found = *record;
                return found.has_value();
            },
            limit);
        return found;
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
    ScopedEnvironment environment_;
};

// Started with nothing in the store, the daemon lists the supported queues
// itself (CUPS's order, exact products of primary queues only), publishes
// the list and its interval for the status monitor, and hands each agent
// its queue's device URI.
TEST_F(MonwickdPolling, ListsAndPollsAtStartWithoutAsking) {
    ASSERT_TRUE(cupsd_.AddQueue("Alpha", "socket://127.0.0.1:9100", "(ORVAN LX 210SU) "));
    ASSERT_TRUE(cupsd_.AddQueue("Beta", "socket://192.0.2.2:9100", "(ORVAN LX 210SU)"));
    ASSERT_TRUE(cupsd_.AddQueue("Delta", "socket://127.0.0.1:9100", "(orvan lx 210su)"));
    ASSERT_TRUE(cupsd_.AddQueue("Epsilon", "socket://127.0.0.1:9100", ""));
    ASSERT_TRUE(cupsd_.InstallBackend("orvan", "/bin/true", 0755));  // lpadmin wants one
    ASSERT_TRUE(
        cupsd_.AddQueue("Gamma", "orvan:/usb://ORVAN/LX%20211w?serial=7", "(ORVAN LX 211w)"));
    ASSERT_TRUE(cupsd_.AddInstance("Beta", "copy"));

    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("Beta", 1) && WaitForRuns("Gamma", 1));
    std::set<std::string> seen;
    for (const auto& run : Runs())
        seen.insert(std::to_string(run.argc) + " " + run.name + " " + run.index + " " +
                    run.deviceUri);
    EXPECT_EQ(seen, (std::set<std::string>{"2 Beta 0 socket://192.0.2.2:9100",
                                           "2 Gamma 1 orvan:/usb://ORVAN/LX%20211w?serial=7"}));
    const std::string shmquery = harness::BuildPath("service/shmquery/shmquery");
    EXPECT_EQ(harness::RunChecked({shmquery, "size"}).out, "2");
    EXPECT_EQ(harness::RunChecked({shmquery, "1"}).out, "Gamma");
    EXPECT_EQ(harness::RunChecked({shmquery, "printRfTimer"}).out, "30");
    const auto record = WaitForRecord("Gamma", [](const auto& r) { return r.published != 0; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->slot, 1);
    EXPECT_EQ(record->connection, "usb");
    EXPECT_TRUE(record->wrapped);
    EXPECT_EQ(record->outcome, orvan::runstate::Outcome::kPublished);

    const auto result = daemon.Stop();
    EXPECT_EQ(result.exitCode, 0);
    const std::string agent = orvan::paths::kPrinterpoll;
    EXPECT_NE(result.out.find(agent + " \"Beta\" 0"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 13), "CancelJob () ");
    EXPECT_EQ(result.err, "[monwickd] polling 2 ORVAN queues every 30 s\n");
}

// Each printer is polled once per interval and never twice at once. The
// fourth run of a printer cannot be seen before three intervals have passed
// since the daemon was started: its start comes after the daemon began it,
// so the bound holds on a machine as loaded as it may be (load only makes
// the wait longer), while a daemon that polled again as soon as an agent
// ended would show four runs within a second.
TEST_F(MonwickdPolling, EachPrinterOncePerInterval) {
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    environment_.Set("FAKE_PRINTERPOLL_SECONDS", "0.2");
    AddQueues({"A", "B"});
    Daemon daemon;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    for (const char* name : {"A", "B"}) {
        ASSERT_TRUE(WaitForRuns(name, 4)) << name;
        const auto fourthSeen = std::chrono::steady_clock::now();
        EXPECT_GE(fourthSeen - started, 3s) << name << " was polled more than once per interval";
    }
    EXPECT_EQ(daemon.Stop().exitCode, 0);
    for (const char* name : {"A", "B"}) ExpectNoOverlap(RunsOf(Runs(), name));
}

// What a local user can make the root daemon do through the store is
// bounded: an interval below the floor is the floor, and a rebuild request
// kept up (the value 0, or 0 and 1 in turns) walks CUPS at most every 5 s.
TEST_F(MonwickdPolling, StoreRequestsAreBounded) {
    environment_.Set("ORVAN_MIN_POLL_INTERVAL", "5");
    const std::string walks = files_.path() + "/walks.log";
    const std::string wrapper =
        files_.Write("findsupported",
                     "#!/bin/sh\n[ \"$1\" = --watch ] || echo walk >> " + walks + "\nexec " +
                         harness::BuildPath("service/findsupported/findsupported") + " \"$@\"\n");
    harness::RunChecked({"chmod", "0755", wrapper});
    harness::InstallAt(orvan::paths::kFindSupported, wrapper);
    AddQueues({"A"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 1));
    const auto countWalks = [&walks] {
        const auto lines = ReadFile(walks);
        return std::count(lines.begin(), lines.end(), '\n');
    };
    // The walks that started before this point (at start: the daemon's and
    // the CUPS watch's first word) are counted out, but one may still be on
    // its way to the log.
    const long before = countWalks();
    const auto requestsStarted = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(1));
    ASSERT_TRUE(WaitUntil([] { return RunState() && RunState()->intervalSeconds == 5; }, 10s));
    // Twelve seconds of a user writing 0 and 1 as fast as they can.
    const auto end = std::chrono::steady_clock::now() + 12s;
    for (int value = 0; std::chrono::steady_clock::now() < end; value ^= 1)
        ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(value));
    const long count = countWalks();
    // At most one walk per 5 s while the requests went on, however long
    // that was on a loaded machine (which can only make it longer, and the
    // walks fewer): rebuilds every 250 ms would have made 48.
    const auto requestSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - requestsStarted)
                                    .count();
    EXPECT_LE(count - before, requestSeconds / 5 + 2) << ReadFile(walks);
    EXPECT_GE(count, 2) << "a rebuild request was not followed at all";
    EXPECT_EQ(RunState()->intervalSeconds, 5);
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// A reload (SIGHUP, systemctl reload) lists the queues again at once, even
// when CUPS's events do not arrive (here a watch that never speaks).
TEST_F(MonwickdPolling, ReloadListsTheQueuesAgain) {
    const std::string wrapper =
        files_.Write("findsupported",
                     "#!/bin/sh\n[ \"$1\" = --watch ] && exec sleep 600\nexec " +
                         harness::BuildPath("service/findsupported/findsupported") + " \"$@\"\n");
    harness::RunChecked({"chmod", "0755", wrapper});
    harness::InstallAt(orvan::paths::kFindSupported, wrapper);
    AddQueues({"A"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 1));
    AddQueues({"B"});
    kill(daemon.pid(), SIGHUP);
    EXPECT_TRUE(WaitForRuns("B", 1, 10s)) << "the reload listed nothing";
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// A change of the stored interval is followed at once: every idle printer is
// polled, then at the new interval.
TEST_F(MonwickdPolling, IntervalChangeStartsAPass) {
    AddQueues({"A"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 1));
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(60));
    ASSERT_TRUE(WaitForRuns("A", 2)) << "the new interval started no pass";
    ASSERT_TRUE(WaitUntil([] { return RunState() && RunState()->intervalSeconds == 60; }, 10s));
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// An agent that hangs is stopped at its deadline with what it started; its
// queue's record says so and the journal once; it is polled again.
TEST_F(MonwickdPolling, HungAgentIsStoppedAtItsDeadline) {
    environment_.Set("ORVAN_AGENT_DEADLINE", "5");
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    environment_.Set("FAKE_PRINTERPOLL_SLOW_QUEUE", "Stuck");
    environment_.Set("FAKE_PRINTERPOLL_SLOW_SECONDS", "600");
    AddQueues({"Fine", "Stuck"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const auto record = WaitForRecord(
        "Stuck", [](const auto& r) { return r.outcome == orvan::runstate::Outcome::kTimedOut; },
        30s);
    ASSERT_TRUE(record) << "the hung agent was never stopped";
    EXPECT_EQ(record->published, 0);
    const auto stuck = RunsOf(Runs(), "Stuck");
    ASSERT_FALSE(stuck.empty());
    EXPECT_NE(kill(std::atoi(stuck[0].pid.c_str()), 0), 0) << "the hung agent still runs";
    ASSERT_TRUE(WaitForRuns("Stuck", 2, 30s)) << "not polled again";
    // The other printer went on meanwhile.
    EXPECT_GE(RunsOf(Runs(), "Fine").size(), 2u);
    const auto result = daemon.Stop();
    EXPECT_NE(result.err.find("[monwickd] Stuck: its status agent did not finish in time and was "
                              "stopped\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Fine:"), std::string::npos) << result.err;
}

// A slow printer delays only itself.
TEST_F(MonwickdPolling, SlowPrinterDelaysOnlyItself) {
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    environment_.Set("FAKE_PRINTERPOLL_SLOW_QUEUE", "B");
    environment_.Set("FAKE_PRINTERPOLL_SLOW_SECONDS", "30");
    AddQueues({"A", "B", "C"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 3) && WaitForRuns("C", 3));
    const auto slow = RunsOf(Runs(), "B");
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_LT(slow[0].end, 0) << "B's slow run had ended: the check proved nothing";
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// Agents running at once share a few agent threads: the daemon does not
// grow a thread per running agent, and each agent's end is still taken.
TEST_F(MonwickdPolling, RunningAgentsShareAFewThreads) {
    constexpr std::size_t kQueues = 40;
    environment_.Set("FAKE_PRINTERPOLL_SECONDS", "10");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kQueues; ++i) names.push_back("Q" + std::to_string(100 + i));
    AddQueues(names);
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const auto running = [&] {
        std::size_t count = 0;
        for (const auto& run : Runs()) count += run.end < 0 ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return running() == kQueues; }, 20s))
        << running() << " agents running at once";
    const std::string status = ReadFile("/proc/" + std::to_string(daemon.pid()) + "/status");
    const auto threads = status.find("\nThreads:");
    ASSERT_NE(threads, std::string::npos);
    EXPECT_LE(std::atoi(status.c_str() + threads + 9), 16)
        << "with " << kQueues << " agents running";
    for (const auto& name : names) {
        EXPECT_TRUE(WaitForRecord(
            name, [](const auto& r) { return r.outcome == orvan::runstate::Outcome::kPublished; },
            30s))
            << name;
    }
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

// Added, removed and changed queues are learnt from CUPS within seconds:
// a new queue is polled, removing one moves the queues after it down one
// slot and polls each at its new slot at once, and a new device URI is the
// one the next agent gets.
TEST_F(MonwickdPolling, QueueChangesAreFollowedFromCupsAtOnce) {
    AddQueues({"B", "C"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("C", 1, 20s, "1"));
    AddQueues({"A"});
    EXPECT_TRUE(WaitForRuns("A", 1, 10s, "0")) << "a new queue was not polled within 10 s";
    EXPECT_TRUE(WaitForRuns("B", 1, 10s, "1"));
    EXPECT_TRUE(WaitForRuns("C", 1, 10s, "2"));
    RemoveQueue("A");
    EXPECT_TRUE(WaitForRuns("B", 2, 10s, "0"));
    EXPECT_TRUE(WaitForRuns("C", 2, 10s, "1"));
    harness::RunChecked({"lpadmin", "-p", "C", "-v", "socket://192.0.2.9:9100"});
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto runs = RunsOf(Runs(), "C");
            return !runs.empty() && runs.back().deviceUri == "socket://192.0.2.9:9100";
        },
        10s))
        << "the agent never got the new device URI";
    const auto result = daemon.Stop();
    EXPECT_NE(result.err.find("[monwickd] queue added: A\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[monwickd] queue removed: A\n"), std::string::npos) << result.err;
}

// A print system that stops answering (a cupsd restart, a package upgrade)
// is no printer fault: the list is kept, the printers are still polled, the
// run state file says so once, and the daemon picks CUPS up again.
TEST_F(MonwickdPolling, PrintSystemDownKeepsPolling) {
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    AddQueues({"A"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitForRuns("A", 1));
    cupsd_.Stop();
    ASSERT_TRUE(WaitUntil([] { return RunState() && !RunState()->printSystemReachable; }, 20s));
    const std::size_t runs = RunsOf(Runs(), "A").size();
    EXPECT_TRUE(WaitForRuns("A", runs + 2)) << "polling stopped with the print system";
    ASSERT_TRUE(cupsd_.Start());
    EXPECT_TRUE(WaitUntil([] { return RunState() && RunState()->printSystemReachable; }, 20s));
    const auto result = daemon.Stop();
    EXPECT_NE(result.noPrintSystem, "");
    EXPECT_NE(result.err.find("[monwickd] the print system answers again\n"), std::string::npos)
        << result.err;
}

// The run state file's heartbeat shows a daemon at work.
TEST_F(MonwickdPolling, HeartbeatKeepsTheRunStateFresh) {
    AddQueues({"A"});
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    ASSERT_TRUE(WaitUntil([] { return RunState().has_value(); }, 20s));
    const std::time_t first = RunState()->heartbeat;
    EXPECT_TRUE(WaitUntil([&] { return RunState() && RunState()->heartbeat > first; },
                          std::chrono::seconds(3 * orvan::runstate::kHeartbeatSeconds)));
    EXPECT_EQ(RunState()->pid, daemon.pid());
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

TEST_F(MonwickdPolling, AgentsRunAtNicenessTenAndAFailureIsSaidOnce) {
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    const std::string niceness = files_.path() + "/niceness.log";
    environment_.Set("FAKE_PRINTERPOLL_NICENESS_LOG", niceness);
    AddQueues({"A", "B"});
    {
        Daemon daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
        ASSERT_TRUE(WaitForRuns("A", 3) && WaitForRuns("B", 3));
        const auto result = daemon.Stop();
        EXPECT_EQ(result.err, "[monwickd] polling 2 ORVAN queues every 1 s\n");
        std::istringstream lines(ReadFile(niceness));
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "10");
    }
    // Started at niceness 15 without the right to lower it (as a system call
    // filter without setpriority refuses it): the agents run at the daemon's
    // priority, and the daemon says so once.
    unlink(niceness.c_str());
    RemoveStoreAndFiles();
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock(
        {"nice", "-n", "15", "setpriv", "--bounding-set", "-sys_nice", "--"}));
    const std::size_t before = Runs().size();
    ASSERT_TRUE(WaitUntil([&] { return Runs().size() >= before + 6; }, 20s));
    const auto result = daemon.Stop();
    EXPECT_NE(result.err.find(std::string("[monwickd] querystatus() cannot run ") +
                              orvan::paths::kPrinterpoll + " at niceness 10: Permission denied\n"),
              std::string::npos)
        << result.err;
    std::istringstream lines(ReadFile(niceness));
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "15");
}

TEST_F(MonwickdPolling, ListChurnKeepsEveryAgentConsistent) {
    // Walks race agent threads ending and starting; under the tsan preset
    // this is the daemon's data-race check.
    environment_.Set("ORVAN_POLL_INTERVAL", "1");
    environment_.Set("FAKE_PRINTERPOLL_SECONDS", "0.05");
    const std::vector<std::string> names = {"Q0", "Q1", "Q2", "Q3", "Q4", "Q5"};
    AddQueues(names);
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const int intervals[] = {0, 1, 0, 2, 0, 0};
    for (int round = 0; round < 12; ++round) {
        const std::string& name = names[static_cast<std::size_t>(round) % names.size()];
        RemoveQueue(name);
        AddQueues({name});
        ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(intervals[round % 6]));
    }
    ASSERT_NO_FATAL_FAILURE(SetRefreshInterval(1));
    const std::size_t before = Runs().size();
    EXPECT_TRUE(WaitUntil([&] { return Runs().size() >= before + 12; }, 30s));
    const auto result = daemon.Stop();
    EXPECT_EQ(result.exitCode, 0);

    const std::set<std::string> known(names.begin(), names.end());
    const auto runs = Runs();
    std::map<std::string, int> runningPerSlot;
    for (const auto& run : runs) {
        EXPECT_EQ(run.argc, 2);
        EXPECT_EQ(known.count(run.name), 1u) << run.name;
        const int index = std::atoi(run.index.c_str());
        EXPECT_TRUE(index >= 0 && index < static_cast<int>(names.size()) &&
                    run.index == std::to_string(index))
            << run.index;
    }
    for (const auto& name : names) ExpectNoOverlap(RunsOf(runs, name));
}

// ---------------------------------------------------------------------------
// End to end: the real printerpoll against net-snmp's snmpd, read through
// shmquery as the status monitor does.

// The system log as a journal sees it: a datagram socket that a daemon
// started through Launcher() finds at /dev/log (a mount namespace of its own
// whose /dev holds the usual nodes and this socket), for the daemon and
// every agent it starts.
class SyslogCatcher {
public:
    SyslogCatcher() {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = fd_ != -1 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 chmod(path.c_str(), 0666) == 0;  // the network read runs as cupsd's user
    }
    ~SyslogCatcher() {
        if (fd_ != -1) close(fd_);
    }
    bool bound() const { return bound_; }

    // Execs the rest of its command line with this socket at /dev/log.
    std::vector<std::string> Launcher() const {
        const std::string host = dir_.path() + "/host-dev";
        const std::string script =
            "set -e; mkdir -p '" + host + "'; mount --rbind /dev '" + host +
            "'; mount -t tmpfs -o mode=0755 orvan-dev /dev; "
            "for node in null zero full random urandom tty; do : > /dev/$node; "
            "mount --bind '" +
            host +
            "'/$node /dev/$node; done; "
            "mkdir /dev/shm; mount --rbind '" +
            host +
            "'/shm /dev/shm; "
            "ln -s /proc/self/fd /dev/fd; : > /dev/log; mount --bind '" +
            SocketPath() + "' /dev/log; exec \"$@\"";
        return {"unshare", "--mount", "sh", "-c", script, "sh"};
    }

    // The messages logged since the last call (each "<PRI>... tag[pid]: text").
    std::vector<std::string> Messages() {
        char datagram[2048];
        for (;;) {
            const ssize_t n = recv(fd_, datagram, sizeof datagram, 0);
            if (n <= 0) break;
            seen_.emplace_back(datagram, static_cast<std::size_t>(n));
        }
        return seen_;
    }

private:
    std::string SocketPath() const { return dir_.path() + "/log.sock"; }

    harness::TempDir dir_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> seen_;
};

class MonwickdEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        RemoveStoreAndFiles();
        ASSERT_TRUE(cupsd_.Start());
        environment_.Set("ORVAN_POLL_INTERVAL", "1");
    }
    void TearDown() override { RemoveStoreAndFiles(); }

    static std::string Shmquery() { return harness::BuildPath("service/shmquery/shmquery"); }

    static std::string Query(const std::vector<std::string>& words) {
        std::vector<std::string> argv{Shmquery()};
        argv.insert(argv.end(), words.begin(), words.end());
        return harness::RunChecked(argv).out;
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
    ScopedEnvironment environment_;
};

// What the service's journal gets: its standard error and the syslog lines
// of the daemon and its agents. In steady state (two printers polled every
// second) polls add nothing to it; the agents' progress lines come only
// with ORVAN_DEBUG=1 (which shows the capture works).
TEST_F(MonwickdEndToEnd, SteadyPollingKeepsTheJournalQuiet) {
    unsigned char record[108] = {};
    record[0] = 0xBC;
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record, sizeof record)}));
    ASSERT_TRUE(cupsd_.AddQueue("First", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("Second", "socket://[::1]:9100", "(ORVAN LX 210w)"));
    // Both queues' last readings, once each has one.
    const auto published = []() -> std::optional<std::pair<std::time_t, std::time_t>> {
        const auto state = RunState();
        const auto* first = state ? state->Find("First") : nullptr;
        const auto* second = state ? state->Find("Second") : nullptr;
        if (first == nullptr || second == nullptr || first->published == 0 ||
            second->published == 0)
            return std::nullopt;
        return std::pair{first->published, second->published};
    };
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "ORVAN_DEBUG=1" : "ORVAN_DEBUG=0");
        RemoveStoreAndFiles();
        environment_.Set("ORVAN_DEBUG", debug ? "1" : "0");
        SyslogCatcher syslog;
        ASSERT_TRUE(syslog.bound());
        Daemon daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock(syslog.Launcher()));
        std::optional<std::pair<std::time_t, std::time_t>> first;
        ASSERT_TRUE(WaitUntil([&] { return (first = published()).has_value(); }, 30s))
            << daemon.ErrorsSoFar();
        const std::string errorsAtFirstPoll = daemon.ErrorsSoFar();
        const std::size_t messagesAtFirstPoll = syslog.Messages().size();
        // Three more polls of each printer.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto now = published();
                return now && now->first >= first->first + 3 && now->second >= first->second + 3;
            },
            30s));
        const std::string errorsLater = daemon.ErrorsSoFar();
        const std::vector<std::string> messages = syslog.Messages();
        std::size_t progressLines = 0;
        for (const std::string& message : messages) {
            if (message.find("printerpoll[") != std::string::npos &&
                message.find(": before dec : ") != std::string::npos)
                ++progressLines;
        }
        if (debug) {
            EXPECT_GE(progressLines, 4u) << testing::PrintToString(messages);
        } else {
            EXPECT_EQ(errorsLater, errorsAtFirstPoll) << "polls wrote to standard error";
            EXPECT_EQ(messages.size(), messagesAtFirstPoll)
                << "polls wrote to the system log: " << testing::PrintToString(messages);
            EXPECT_EQ(progressLines, 0u);
            EXPECT_LE(std::count(errorsLater.begin(), errorsLater.end(), '\n'), 3) << errorsLater;
        }
        EXPECT_EQ(daemon.Stop().exitCode, 0);
    }
}

// The slots fill with the decoded status without any request; a cupsd
// restart changes no reading: network printers are polled without CUPS.
TEST_F(MonwickdEndToEnd, SlotsFillAndSurviveACupsdRestart) {
    unsigned char record[108] = {};
    record[0] = 0xBC;  // black toner 60 %, flag bit set
    record[9] = 192;   // a status code the monitor maps to 16777217
    record[103] = 42;  // status detail
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record, sizeof record)}));
    ASSERT_TRUE(cupsd_.AddQueue("First", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("Second", "socket://127.0.0.1:9100", "(ORVAN LX 210w)"));

    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    const auto filled = [] {
        return Query({"1", "tonerlevelK"}) == "60" && Query({"0", "tonerlevelK"}) == "60";
    };
    ASSERT_TRUE(WaitUntil(filled, 30s)) << "slots not published";
    EXPECT_EQ(Query({"size"}), "2");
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

    cupsd_.Stop();
    const std::time_t down = std::time(nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto state = RunState();
            const auto* first = state ? state->Find("First") : nullptr;
            return first != nullptr && first->published > down + 1;
        },
        30s))
        << "no poll while CUPS was down";
    for (const std::string slot : {"0", "1"}) EXPECT_EQ(Query({slot, "status"}), "16777217");
    ASSERT_TRUE(cupsd_.Start());
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}

}  // namespace

namespace {

// The slots among the first `count` whose agent wrote "not answering" (code
// 255), read in place from the store.
int SlotsNotAnswering(int count) {
    const orvan::store::AccessMessages messages{nullptr, nullptr, nullptr};
    orvan::store::Attachment status(orvan::store::SystemVSegments(),
                                    orvan::store::SegmentId::kStatus, messages);
    if (!status.attached()) return -1;
    int dead = 0;
    for (int slot = 0; slot < count; ++slot)
        if (status.slot(slot)->status.statusCode == 255) ++dead;
    return dead;
}

}  // namespace

// A print server's cupsd restarted (a cups package upgrade): with 255
// queues polled every second, no printer is ever shown as not answering,
// neither in the store nor by the check, while CUPS is away and after.
TEST_F(MonwickdEndToEnd, CupsdRestartWithAFullListShowsNoPrinterAsNotAnswering) {
    constexpr int kQueues = 255;
    unsigned char record[108] = {};
    record[0] = 0xBC;  // black toner 60 %, ready
    ASSERT_TRUE(snmpd_.Start({"--status", harness::HexOf(record, sizeof record)}));
    for (int i = 0; i < kQueues; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "Q%03d", i);
        ASSERT_TRUE(cupsd_.AddQueue(name, "socket://127.0.0.1:9100"));
    }
    Daemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.StartHoldingLock());
    // Every queue published since `since`.
    const auto allPublishedSince = [&](std::time_t since) {
        const auto state = RunState();
        if (!state || state->queues.size() != kQueues) return false;
        for (const auto& queue : state->queues)
            if (queue.published <= since) return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil([&] { return allPublishedSince(0); }, 120s)) << daemon.ErrorsSoFar();

    // What a monitoring check and the store say, looked at all along.
    int worstDead = 0;
    std::string criticalCheck;
    const auto look = [&] {
        worstDead = std::max(worstDead, SlotsNotAnswering(kQueues));
        const harness::ProcessResult check =
            harness::RunProcess({harness::BuildPath("orvan-status/orvan-status"), "--check"});
        if (check.out.find("not answering") != std::string::npos && criticalCheck.empty())
            criticalCheck = check.out;
    };
    cupsd_.Stop();
    const std::time_t down = std::time(nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            look();
            return allPublishedSince(down + 1);
        },
        120s))
        << "the printers were not polled while CUPS was down";
    ASSERT_TRUE(cupsd_.Start());
    const std::time_t up = std::time(nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            look();
            return allPublishedSince(up + 1);
        },
        120s));
    EXPECT_EQ(worstDead, 0) << "slots written as not answering";
    EXPECT_EQ(criticalCheck, "") << "the check called printers not answering";
    EXPECT_EQ(SlotsNotAnswering(kQueues), 0);
    EXPECT_EQ(daemon.Stop().exitCode, 0);
}
