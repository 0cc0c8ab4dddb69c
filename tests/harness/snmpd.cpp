// SNMP peers for integration tests.
#include "tests/harness/snmpd.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

// Runs two kinds of SNMP peer for integration tests and builds status records as bytes or hex. The
// agent is brought up and down by scripts that share one directory, while the fault peer is a
// direct child whose pid is kept for stopping it. That peer logs its requests as lines of hex,
// which are decoded when a test asks for them.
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

std::vector<unsigned char> BytesOfHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    // Digits are taken in pairs, so "3082" gives 0x30 and 0x82, and an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

PrivateSnmpd::~PrivateSnmpd() {
    Stop();
}

bool PrivateSnmpd::Start(const std::vector<std::string>& options) {
    // With a prefix, its first word is the program started, and snmpd-up with its arguments
    // follows as that program's arguments; with none, snmpd-up runs directly.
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
    const ProcessResult result =
        RunProcess({"/usr/bin/snmpset", "-v2c", "-c", "admin", "-On", "127.0.0.1", oid, "s", text},
                   ClientOptions(dir()));
    // A failed or timed-out snmpset gives false but adds no test failure, so the caller has to
    // check the result.
    return result.exitCode == 0;
}

SnmpFaultPeer::~SnmpFaultPeer() {
    Stop();
}

bool SnmpFaultPeer::Start(const std::string& address, const std::string& script,
                          const std::string& deviceId) {
    pid_ = StartUntilReady({"/usr/bin/python3", SourcePath("tools/snmp-fault-peer"), "--bind",
                            address, "--script", script, "--device-id", deviceId, "--log",
                            dir_.path() + "/requests"});
    return pid_ > 0;
}

void SnmpFaultPeer::Stop() {
    StopChild(pid_);
    // StopChild ignores -1, so a second Stop() does not signal a pid that may belong to another
    // process by then.
    pid_ = -1;
}

std::vector<std::vector<unsigned char>> SnmpFaultPeer::Requests() const {
    std::vector<std::vector<unsigned char>> requests;
    std::ifstream log(dir_.path() + "/requests");
    for (std::string line; std::getline(log, line);) requests.push_back(BytesOfHex(line));
    return requests;
}

std::array<unsigned char, 108> StatusRecord(unsigned char black, unsigned char statusCode) {
    std::array<unsigned char, 108> record{};
    record[0] = black;
    record[9] = statusCode;
    return record;
}

std::string StatusRecordHex(unsigned char black, unsigned char statusCode) {
    const auto record = StatusRecord(black, statusCode);
    // Byte n becomes digits 2n and 2n+1, counted from 0: for black 80 and status code 5 the text
    // starts with 50, and digits 18 and 19 are 05.
    return HexOf(record.data(), record.size());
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
