// Peer network namespaces and private Avahi responders for integration tests.
#include "tests/harness/avahi.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Drives helper scripts and background processes that give an integration test a second host and
// mDNS responders. PeerHost and PrivateAvahi each hand their own temporary directory to an up
// script and later to the matching down script, with a running flag that makes repeated starts and
// stops harmless. Publishing needs a started daemon, because each publisher is pointed at the bus
// socket under that daemon's directory. Failures show up both as a test failure and as a false
// result.
extern char** environ;

namespace harness {
namespace {

// Starts `argv` with `extraEnv` entries ("KEY=value", replacing any of the
// same key), output to `logPath`.
pid_t StartInBackground(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                        const std::string& logPath) {
    std::vector<std::string> env = extraEnv;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The key keeps its '=', so an inherited "PATH=/bin" is dropped for an extra "PATH=/x" but
        // not for "PATHS=/x".
        const std::string_view key = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.rfind(key, 0) == 0;
        if (!replaced) env.emplace_back(text);
    }
    // Pointers are taken only once env is complete, since a later push could reallocate the
    // strings and leave them dangling. Both arrays must end in a null pointer.
    std::vector<char*> argPointers, envPointers;
    for (auto& arg : argv) argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    for (auto& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so stderr is duplicated after stdout already points at
    // the log, and both end up there.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int error = posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(),
                                   envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

PeerHost::~PeerHost() {
    // The destructor body runs before dir_ is destroyed, so the down script still gets a live
    // directory.
    Stop();
}

bool PeerHost::Start(const std::vector<std::string>& options) {
    // While running, a further call succeeds without applying its options.
    if (running_) return true;
    std::vector<std::string> command = {SourcePath("tools/netns-pair"), "up", dir_.path()};
    command.insert(command.end(), options.begin(), options.end());
    const ProcessResult up = RunProcess(command);
    if (up.exitCode != 0) {
        ADD_FAILURE() << "netns-pair up failed:\n" << up.err;
        return false;
    }
    running_ = true;
    return true;
}

void PeerHost::Stop() {
    if (!running_) return;
    RunProcess({SourcePath("tools/netns-pair"), "down", dir_.path()});
    running_ = false;
}

ProcessResult PeerHost::Run(const std::vector<std::string>& argv, const RunOptions& options) const {
    std::vector<std::string> command = {SourcePath("tools/netns-pair"), "exec", dir_.path()};
    command.insert(command.end(), argv.begin(), argv.end());
    return RunProcess(command, options);
}

std::string PeerHost::Setting(const std::string& key) const {
    std::istringstream lines(ReadFile(dir_.path() + "/pair.env"));
    for (std::string line; std::getline(lines, line);) {
        // Matching on key plus '=' keeps a key from matching a longer one. For "PEER_IF" the value
        // starts at offset 8. Without a matching line the result is empty.
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

PrivateAvahi::~PrivateAvahi() {
    Stop();
}

bool PrivateAvahi::Start(const std::string& interface, const PeerHost* peer,
                         const std::string& hostName) {
    if (running_) return true;
    // Its bus serves every user, as the system bus does.
    chmod(dir_.path().c_str(), 0755);
    std::vector<std::string> command = {SourcePath("tools/avahi-up"), dir_.path() + "/avahi",
                                        "--interface", interface};
    if (peer != nullptr) command.insert(command.end(), {"--peer", peer->dir()});
    if (!hostName.empty()) command.insert(command.end(), {"--host-name", hostName});
    const ProcessResult up = RunProcess(command);
    if (up.exitCode != 0) {
        ADD_FAILURE() << "avahi-up failed:\n" << up.err;
        return false;
    }
    running_ = true;
    return true;
}

void PrivateAvahi::Stop() {
    // Publishers end before their daemon, and even if it never started. The blocking waitpid reaps
    // each one, and clearing the list keeps a second Stop from signalling a pid since reused.
    for (pid_t pid : publishers_) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    publishers_.clear();
    if (!running_) return;
    RunProcess({SourcePath("tools/avahi-down"), dir_.path() + "/avahi"});
    running_ = false;
}

std::string PrivateAvahi::busAddress() const {
    return "unix:path=" + dir_.path() + "/avahi/bus.sock";
}

bool PrivateAvahi::Publish(const std::vector<std::string>& arguments) {
    const std::string log = dir_.path() + "/publish-" + std::to_string(publishers_.size()) + ".log";
    std::vector<std::string> argv = {"avahi-publish"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = StartInBackground(argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress()}, log);
    if (pid == -1) {
        ADD_FAILURE() << "cannot start avahi-publish";
        return false;
    }
    // Recorded before the wait, so that Stop also ends a publisher that timed out.
    publishers_.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadFile(log);
        if (text.find("Established") != std::string::npos) return true;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
        // call also reaps it, so the entry just pushed is removed and Stop won't signal a stale
        // pid.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            publishers_.pop_back();
            ADD_FAILURE() << "avahi-publish ended:\n" << text;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "avahi-publish did not establish:\n" << ReadFile(log);
    return false;
}

}  // namespace harness
