// Integration-test harness: processes, temporary directories, private cupsd.
#include "tests/harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "service/store/StatusStore.h"

// Runs programs as child processes for integration tests and gives those tests scratch files,
// installed links and a private CUPS scheduler. RunProcess is the core: it merges the environment,
// spawns the child with its standard streams on pipes, pumps them until the deadline and reaps the
// child. RunChecked turns a bad exit into a test failure, and the scheduler class drives its
// scripts and the CUPS commands through both. A started scheduler exports its location with
// setenv, so commands meant for it must come after Start().
extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries whose name is in `extra` are skipped, so a replaced variable appears once.
// With HOME=/root inherited and HOME set to /tmp/x in `extra`, the child gets just HOME=/tmp/x.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const std::string key(text.substr(0, text.find('=')));
        if (extra.count(key) == 0) result.emplace_back(text);
    }
    for (const auto& [key, value] : extra) result.push_back(key + "=" + value);
    return result;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Pumps stdin and both outputs until the child closes them or time runs out.
bool PumpPipes(int inFd, int outFd, int errFd, const std::string& input, ProcessResult& result,
               Clock::time_point deadline) {
    std::size_t written = 0;
    if (input.empty() && inFd >= 0) {
        close(inFd);
        inFd = -1;
    }
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // `revents` starts at 0 in each entry, so after an interrupted poll the loop below finds
        // nothing to do and the time left is worked out afresh.
        if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                const ssize_t n = write(inFd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // Closing the write end tells the child that its input is complete; a program
                // reading to end of file would wait without it.
                if (n < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == outFd ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (fds[i].fd == outFd ? outFd : errFd) = -1;
                close(fds[i].fd);
            }
        }
    }
    if (inFd >= 0) close(inFd);
    return true;
}

// Reads the child's stdout until "ready" or the deadline.
bool WaitForReady(int fd) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int StartUntilReady(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or a child that dies early would not produce end of file and
    // WaitForReady would run to its deadline.
    close(out[1]);
    if (error != 0) {
        close(out[0]);
        return -1;
    }
    const bool ready = WaitForReady(out[0]);
    close(out[0]);
    if (ready) return pid;
    StopChild(pid);
    return -1;
}

void StopChild(int pid) {
    // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so
    // the -1 of a failed start must not reach it.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string SourcePath(std::string_view relative) {
    return std::string(ORVAN_SOURCE_DIR) + "/" + std::string(relative);
}

std::string BuildPath(std::string_view relative) {
    return std::string(ORVAN_BINARY_DIR) + "/" + std::string(relative);
}

bool InNamespace() {
    const char* flag = std::getenv("ORVAN_IN_NAMESPACE");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    ProcessResult result;
    if (argv.empty()) return result;
    int in[2], out[2], err[2];
    // dup2 clears close-on-exec on its copies, so the child keeps its standard streams but not the
    // original descriptors. If it inherited in[1], it would hold its own stdin open and not see
    // end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.err = "harness: pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered like the child's pid, which lets the timeout kill
    // descendants together with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(options.env);
    auto argPointers = PointerArray(args);
    auto envPointers = PointerArray(env);
    pid_t pid = -1;
    const int spawnError = argv[0].find('/') == std::string::npos
                               ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes,
                                              argPointers.data(), envPointers.data())
                               : posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                                             argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawnError != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = "harness: cannot start " + argv[0] + ": " + std::strerror(spawnError);
        result.exitCode = 127;
        return result;
    }

    const auto deadline = Clock::now() + options.timeout;
    if (!PumpPipes(in[1], out[0], err[0], options.stdinText, result, deadline)) {
        result.timedOut = true;
        // The negative pid addresses the child's whole process group.
        kill(-pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode stays -1 for a child ended by a signal, so one killed at the timeout gives
    // timedOut, exitCode -1 and termSignal 9. A child that had already exited while a descendant
    // held its pipes keeps its own exit code beside timedOut.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    return result;
}

ProcessResult RunChecked(const std::vector<std::string>& argv, const RunOptions& options) {
    ProcessResult result = RunProcess(argv, options);
    // A child killed by a signal has exitCode -1 and so fails here as well. ADD_FAILURE does not
    // end the test; the caller still gets the result.
    if (result.exitCode != 0) {
        std::string command;
        for (const auto& arg : argv) command += arg + " ";
        ADD_FAILURE() << "command failed (" << result.exitCode << "): " << command << "\n"
                      << result.out << result.err;
    }
    return result;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array. On failure path_ is empty, which the destructor checks.
    char pattern[] = "/tmp/orvan-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
    const std::string file = path_ + "/" + std::string(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

void InstallAt(const std::string& fixedPath, const std::string& target) {
    std::error_code ignored;
    // create_symlink fails on an existing name, so an earlier link goes first; remove deletes the
    // link itself, not its target. The create call throws on failure.
    std::filesystem::remove(fixedPath, ignored);
    std::filesystem::create_symlink(target, fixedPath);
}

void RemoveInstalled(const std::string& fixedPath) {
    std::error_code ignored;
    std::filesystem::remove(fixedPath, ignored);
}

void RemoveStore() {
    for (const key_t key : {orvan::store::kStatusSegmentKey, orvan::store::kListSegmentKey}) {
        // Without IPC_CREAT and with size 0 this looks up an existing segment of whatever size,
        // and gives -1 when there is none.
        const int handle = shmget(key, 0, 0);
        if (handle != -1) shmctl(handle, IPC_RMID, nullptr);
    }
}

void RemoveSemaphores() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        // glibc keeps a named semaphore "NAME" as the file "sem.NAME".
        if (entry.path().filename().string().rfind("sem.", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

void WaitForNextSecond() {
    // Called at 100.3 s, it notes 100 and returns soon after the clock reaches 101.
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) <= start) usleep(10000);
}

void RemovePaths(const std::vector<std::string>& paths) {
    std::error_code ignored;
    for (const auto& path : paths) std::filesystem::remove_all(path, ignored);
}

// The body runs before the members are destroyed, so cupsd-down still finds the directory that
// dir_ then removes.
PrivateCupsd::~PrivateCupsd() {
    Stop();
}

bool PrivateCupsd::Start(const std::vector<std::string>& directives) {
    if (running_) return true;
    // Later calls reuse the stored lines and ignore their argument, unless nothing has been stored
    // so far.
    if (directives_.empty()) directives_ = directives;
    // cupsd runs network backends as its user "lp", which must reach them.
    chmod(dir_.path().c_str(), 0755);
    std::string extra;
    for (const std::string& line : directives_) extra += line + "\n";
    RunOptions options;
    options.env["CUPSD_UP_DIRECTIVES"] = extra;
    ProcessResult up = RunProcess({SourcePath("tools/cupsd-up"), dir_.path() + "/cups"}, options);
    if (up.exitCode != 0) {
        ADD_FAILURE() << "cupsd did not start:\n" << up.err;
        return false;
    }
    running_ = true;
    const std::string base = dir_.path() + "/cups";
    // Children are spawned from the current environ, so these values reach the later ones. Stop()
    // leaves them set.
    setenv("CUPS_SERVER", (base + "/cups.sock").c_str(), 1);
    setenv("CUPS_SERVERROOT", (base + "/etc").c_str(), 1);
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    return true;
}

void PrivateCupsd::Stop() {
    if (!running_) return;
    RunProcess({SourcePath("tools/cupsd-down"), dir_.path() + "/cups"});
    running_ = false;
}

bool PrivateCupsd::InstallBackend(const std::string& scheme, const std::string& program,
                                  unsigned mode) {
    const std::string target = BackendDir() + "/" + scheme;
    std::error_code error;
    // copy_file without an overwrite option refuses an existing target.
    std::filesystem::remove(target, error);
    if (!std::filesystem::copy_file(program, target, error)) {
        ADD_FAILURE() << "cannot copy " << program << " to " << target << ": " << error.message();
        return false;
    }
    const std::string calls = target + ".calls";
    // The result is not looked at because the folder may remain from an earlier install; the chmod
    // below fails if it is missing.
    mkdir(calls.c_str(), 0755);
    // The modes are set explicitly because mkdir's is reduced by the umask and copy_file carries
    // over the source's. The sticky bit in 01777 lets users add records but not delete those of
    // others.
    return chmod(calls.c_str(), 01777) == 0 &&
           chmod(target.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool PrivateCupsd::AddQueue(const std::string& name, const std::string& deviceUri,
                            const std::string& product) {
    // -E has to follow -p: there it enables the queue and accepts jobs, while before it lpadmin
    // takes it as a request for encryption.
    std::vector<std::string> command = {"lpadmin", "-p", name, "-E", "-v", deviceUri};
    if (!product.empty()) {
        const std::string ppd = dir_.path() + "/" + name + ".ppd";
        if (RunChecked({SourcePath("tools/make-ppd"), product, ppd}).exitCode != 0) return false;
        command.insert(command.end(), {"-P", ppd});
    }
    return RunChecked(command).exitCode == 0;
}

bool PrivateCupsd::SetDefault(const std::string& name) {
    return RunChecked({"lpadmin", "-d", name}).exitCode == 0 &&
           RunChecked({"lpoptions", "-d", name}).exitCode == 0;
}

bool PrivateCupsd::AddInstance(const std::string& name, const std::string& instance) {
    // An instance is a named set of client options, not a queue on the scheduler, so saving one
    // option through lpoptions creates it.
    return RunChecked({"lpoptions", "-p", name + "/" + instance, "-o", "sides=one-sided"})
               .exitCode == 0;
}

bool PrivateCupsd::SetInfo(const std::string& name, const std::string& info) {
    return RunChecked({"lpadmin", "-p", name, "-D", info}).exitCode == 0;
}

std::string Base64Encode(const unsigned char* data, std::size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes; missing bytes count as
    // 0 and their characters become '='. The single byte 0x4D gives 0x4D0000, indexes 19 and 16,
    // hence "TQ==".
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned long number =
            (static_cast<unsigned long>(data[i]) << 16) |
            (i + 1 < size ? static_cast<unsigned long>(data[i + 1]) << 8 : 0) |
            (i + 2 < size ? static_cast<unsigned long>(data[i + 2]) : 0);
        text += kAlphabet[(number >> 18) & 63];
        text += kAlphabet[(number >> 12) & 63];
        text += i + 1 < size ? kAlphabet[(number >> 6) & 63] : '=';
        text += i + 2 < size ? kAlphabet[number & 63] : '=';
    }
    return text;
}

std::string DeviceIdWithStatus(const unsigned char* status108, std::string_view prefix) {
    // 108 bytes are 36 groups of three, so the field has 144 characters and no padding. `prefix`
    // must end with ';' because none is added here.
    return std::string(prefix) + "STS:" + Base64Encode(status108, 108) + ";";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of 0.
    // With a quick condition, limit 120 ms and step 50 ms, the tests fall at about 0, 50, 100 and
    // 150 ms before false is returned.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace harness
