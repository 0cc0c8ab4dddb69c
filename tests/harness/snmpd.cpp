// SNMP peers for integration tests.
#include "snmpd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

extern char** environ;

namespace harness {
namespace {

// Environment of net-snmp's command-line tools: no MIB loading, and their
// persistent files under the agent's directory rather than /var/lib/snmp.
RunOptions ClientOptions(const std::string& dir) {
    RunOptions options;
    options.env = {{"MIBS", ""}, {"SNMP_PERSISTENT_DIR", dir + "/client"}};
    options.timeout = std::chrono::milliseconds(10000);
    return options;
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

std::vector<unsigned char> BytesOfHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

PrivateSnmpd::~PrivateSnmpd() { Stop(); }

bool PrivateSnmpd::Start(const std::vector<std::string>& options) {
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), {SourcePath("tools/snmpd-up"), dir()});
    argv.insert(argv.end(), options.begin(), options.end());
    const ProcessResult result = RunProcess(argv);
    if (result.exitCode != 0) {
        std::ifstream log(dir() + "/snmpd.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        ADD_FAILURE() << "snmpd-up failed: " << result.err << "\n" << text;
        return false;
    }
    running_ = true;
    return true;
}

void PrivateSnmpd::Stop() {
    if (!running_) return;
    RunProcess({SourcePath("tools/snmpd-down"), dir()});
    running_ = false;
}

bool PrivateSnmpd::SetText(const std::string& oid, const std::string& text) {
    const ProcessResult result = RunProcess(
        {"/usr/bin/snmpset", "-v2c", "-c", "admin", "-On", "127.0.0.1", oid, "s", text},
        ClientOptions(dir()));
    return result.exitCode == 0;
}

SnmpFaultPeer::~SnmpFaultPeer() { Stop(); }

bool SnmpFaultPeer::Start(const std::string& address, const std::string& script,
                          const std::string& deviceId) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"/usr/bin/python3", SourcePath("tools/snmp-fault-peer"),
                                  "--bind", address, "--script", script,
                                  "--device-id", deviceId, "--log", dir_.path() + "/requests"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0) {
        pid_ = -1;
        close(out[0]);
        return false;
    }
    const bool ready = WaitForReady(out[0]);
    close(out[0]);
    if (!ready) Stop();
    return ready;
}

void SnmpFaultPeer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::vector<std::vector<unsigned char>> SnmpFaultPeer::Requests() const {
    std::vector<std::vector<unsigned char>> requests;
    std::ifstream log(dir_.path() + "/requests");
    for (std::string line; std::getline(log, line);) requests.push_back(BytesOfHex(line));
    return requests;
}

std::string HexOf(const unsigned char* data, std::size_t size) {
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        hex += digits;
    }
    return hex;
}

}  // namespace harness
