// Two-host networking and mDNS for integration tests: a peer network
// namespace joined by a veth pair (tools/netns-pair) and private Avahi
// responders (tools/avahi-up) on either side, with avahi-publish for
// announcing printers from the peer. Belongs in the namespaces tools/nsrun
// gives every integration test case; every object stops what it started in
// its destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

// A second host: a network namespace linked to this one by a veth pair, with
// 169.254.20.x/16 and fd00::20:x/64 addresses (x = 1 here, 2 there) unless
// the options say otherwise, plus the automatic fe80:: ones.
class PeerHost {
public:
    PeerHost() = default;
    ~PeerHost();
    PeerHost(const PeerHost&) = delete;
    PeerHost& operator=(const PeerHost&) = delete;

    // Creates the pair with tools/netns-pair options, e.g. {"--peer-v6",
    // "none"}; false (with the reason in a test failure) when it fails.
    bool Start(const std::vector<std::string>& options = {});
    void Stop();

    // Runs `argv` in the peer's network namespace (see RunProcess).
    ProcessResult Run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

    // Values from the pair's settings: "LOCAL_IF", "PEER_IF", "LOCAL_V4",
    // "PEER_V4", "LOCAL_V6", "PEER_V6" (addresses without prefix length).
    std::string Setting(const std::string& key) const;
    std::string localInterface() const { return Setting("LOCAL_IF"); }
    std::string peerInterface() const { return Setting("PEER_IF"); }
    std::string peerIPv4() const { return Setting("PEER_V4"); }

    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    bool running_ = false;
};

// A private avahi-daemon with its own system bus, on one interface of this
// namespace or of a peer.
class PrivateAvahi {
public:
    PrivateAvahi() = default;
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Starts it on `interface` (in `peer`'s namespace when given), announcing
    // `hostName` (default orvan-<interface>); returns once it is running.
    bool Start(const std::string& interface, const PeerHost* peer = nullptr,
               const std::string& hostName = "");
    void Stop();

    // DBUS_SYSTEM_BUS_ADDRESS value for clients of this daemon.
    std::string busAddress() const;

    // Runs `avahi-publish ARGS...` against this daemon in the background
    // until Stop(); returns once it reports "Established" (within 10 s).
    bool Publish(const std::vector<std::string>& arguments);

    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    bool running_ = false;
    std::vector<pid_t> publishers_;
};

}  // namespace harness
