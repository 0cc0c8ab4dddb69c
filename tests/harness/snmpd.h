// SNMP peers for integration tests: a private net-snmp agent (tools/snmpd-up)
// and the scriptable fault-injecting peer (tools/snmp-fault-peer). Both bind
// UDP port 161, so they belong in the private network namespace that
// tools/nsrun gives every integration test case.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

// The Device ID objects of the two builds.
inline constexpr char kMarkerlevelDeviceIdOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0";
inline constexpr char kStatusServiceDeviceIdOid[] = "1.3.6.1.4.1.40713.86.10.1.1.1.1.0";

// net-snmp's snmpd playing a printer on 127.0.0.1:161 and [::1]:161 unless
// told otherwise. Stopped by the destructor.
class PrivateSnmpd {
public:
    PrivateSnmpd() = default;
    ~PrivateSnmpd();
    PrivateSnmpd(const PrivateSnmpd&) = delete;
    PrivateSnmpd& operator=(const PrivateSnmpd&) = delete;

    // Runs snmpd-up behind this command, e.g. {"tools/netns-pair", "exec",
    // DIR} to start the agent in another network namespace. Before Start().
    void SetCommandPrefix(std::vector<std::string> prefix) { prefix_ = std::move(prefix); }

    // Starts it with tools/snmpd-up options, e.g. {"--device-id", text} or
    // {"--status", hex}; false (with the log in a test failure) when it fails.
    bool Start(const std::vector<std::string>& options = {});
    void Stop();

    // Changes an OCTET STRING object at run time (snmpset, community "admin").
    bool SetText(const std::string& oid, const std::string& text);

    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::string> prefix_;
    bool running_ = false;
};

// tools/snmp-fault-peer as a child process; killed by the destructor.
class SnmpFaultPeer {
public:
    SnmpFaultPeer() = default;
    ~SnmpFaultPeer();
    SnmpFaultPeer(const SnmpFaultPeer&) = delete;
    SnmpFaultPeer& operator=(const SnmpFaultPeer&) = delete;

    // Binds `address`:161 and runs `script` for every request (see the tool),
    // answering with `deviceId`. Returns once the peer is bound; false if it
    // did not come up within 5 s.
    bool Start(const std::string& address, const std::string& script,
               const std::string& deviceId = "MFG:ORVAN;");
    void Stop();

    // The requests received so far, in order, as raw bytes.
    std::vector<std::vector<unsigned char>> Requests() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

// The 108-byte record as 216 hex digits (for snmpd-up --status).
std::string HexOf(const unsigned char* data, std::size_t size);

// A status record with its black toner byte (byte 0) and status code
// (byte 9) set, every other byte 0; and the same as hex digits.
std::array<unsigned char, 108> StatusRecord(unsigned char black, unsigned char statusCode = 0);
std::string StatusRecordHex(unsigned char black, unsigned char statusCode = 0);

}  // namespace harness
