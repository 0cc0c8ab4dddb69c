// Candidate addresses of device URIs, against the name service of a private
// mount namespace (its own /etc/hosts) and Avahi.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "supply/AddressResolution.h"
#include "supply/BonjourResolve.h"
#include "tests/harness/avahi.h"
#include "tests/harness/harness.h"

namespace {

using namespace std::chrono_literals;
using Candidates = std::vector<std::pair<std::string, std::string>>;  // (type, address)

// Runs `work` on a thread of its own and tells whether it returned within
// `limit`: a bound against a hang only, far above the call's own deadline,
// so that a loaded machine cannot make it fail.
template <typename Work>
bool ReturnsWithin(std::chrono::seconds limit, Work work) {
    auto done = std::async(std::launch::async, work);
    return done.wait_for(limit) == std::future_status::ready;
}

Candidates CandidatesOf(const std::string& uri) {
    orvan::supply::getAddressFromURL(uri.c_str());
    EXPECT_EQ(orvan::supply::mDNSIP.size(), orvan::supply::mDNSType.size());
    Candidates result;
    for (std::size_t i = 0; i < orvan::supply::mDNSIP.size(); ++i)
        result.emplace_back(orvan::supply::mDNSType[i], orvan::supply::mDNSIP[i]);
    return result;
}

// Mounts its own hosts file over /etc/hosts, so the name lookups do not depend on the machine's
// entries. dual.test has one IPv4 and two IPv6 addresses to show which one is chosen.
class HostCandidates : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        const std::string hosts = files_.Write("hosts",
                                               "127.0.0.1 localhost\n"
                                               "::1 localhost ip6-localhost\n"
                                               "169.254.7.1 dual.test\n"
                                               "fd00::7 dual.test\n"
                                               "fd00::8 dual.test\n"
                                               "169.254.7.2 v4only.test\n"
                                               "169.254.7.3 nameblank.test\n");
        ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        // Set after the mount has succeeded, because TearDown also runs after a skip or a failed
        // SetUp and must not unmount what this test did not mount.
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2("/etc/hosts", MNT_DETACH);
    }
    bool mounted_ = false;
    harness::TempDir files_;
};

TEST_F(HostCandidates, OneCandidatePerHostUri) {
    // Port, path and brackets are dropped, and the scheme is matched in any case. For dual.test
    // fd00::7 is expected, neither the IPv4 address nor fd00::8. "name%20blank.test" is decoded
    // and loses its blank, which gives nameblank.test. The schemes smb, http and usb give no
    // candidate.
    const std::pair<const char*, Candidates> rows[] = {
        {"socket://127.0.0.1:9100", {{"IPv4", "127.0.0.1"}}},
        {"SoCkEt://127.0.0.1", {{"IPv4", "127.0.0.1"}}},
        {"ipp://[::1]:631/printers/lx", {{"IPv6", "::1"}}},
        {"IPP://[fd00::9]/ipp/print", {{"IPv6", "fd00::9"}}},
        {"lpd://dual.test/queue", {{"IPv6", "fd00::7"}}},  // the first IPv6 only
        {"LPD://v4only.test/queue", {{"IPv4", "169.254.7.2"}}},
        {"socket://name%20blank.test:9100", {{"IPv4", "169.254.7.3"}}},  // blanks removed
        {"socket://unknown.test", {}},
        {"smb://dual.test/share", {}},
        {"http://dual.test/", {}},
        {"usb://ORVAN/LX", {}},
        {"socket:", {}},
    };
    for (const auto& [uri, expected] : rows) EXPECT_EQ(CandidatesOf(uri), expected) << uri;
}

// The second URI has a scheme that yields nothing, so an empty result proves that the first call's
// entry was cleared from the global lists.
TEST_F(HostCandidates, ListsAreReplacedByEveryCall) {
    EXPECT_EQ(CandidatesOf("socket://127.0.0.1").size(), 1u);
    EXPECT_TRUE(CandidatesOf("smb://x/y").empty());
}

TEST(BonjourCandidates, NoAvahiGivesNoCandidateWithinDeadline) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    Candidates found = {{"not", "returned"}};
    // A bus call that blocks would take 25 s.
    EXPECT_TRUE(ReturnsWithin(15s, [&] {
        found = CandidatesOf("dnssd://My%20Printer._pdl-datastream._tcp.local./?uuid=1");
    }));
    EXPECT_TRUE(found.empty());
}

// A printer on a second host, announced by that host's Avahi; this host
// resolves through its own Avahi daemon.
class BonjourPrinter : public testing::Test {
protected:
    // The order matters: the peer provides the interfaces both daemons are started on, and the bus
    // address is taken from the local daemon once it runs.
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(peer_.Start());
        ASSERT_TRUE(localAvahi_.Start(peer_.localInterface()));
        ASSERT_TRUE(peerAvahi_.Start(peer_.peerInterface(), &peer_));
        setenv("DBUS_SYSTEM_BUS_ADDRESS", localAvahi_.busAddress().c_str(), 1);
    }

    // Members are destroyed in reverse order, so both daemons go before the peer whose interfaces
    // they use.
    harness::PeerHost peer_;
    harness::PrivateAvahi localAvahi_;
    harness::PrivateAvahi peerAvahi_;
};

TEST_F(BonjourPrinter, ResolvesPrinterInstanceOfTheNameBothFamilies) {
    // Only the "_printer._tcp" service exists: the URI's own type is not used.
    ASSERT_TRUE(peerAvahi_.Publish({"-s", "My Printer", "_printer._tcp", "515"}));
    const Candidates found =
        CandidatesOf("dnssd://My%20Printer._pdl-datastream._tcp.local./?uuid=1");

    ASSERT_EQ(found.size(), 2u);
    int ipv4 = 0, ipv6 = 0;
    for (const auto& [type, address] : found) {
        if (type == "IPv4") {
            ++ipv4;
            EXPECT_EQ(address, peer_.peerIPv4());
        } else {
            ++ipv6;
            EXPECT_EQ(type, "IPv6");
            EXPECT_EQ(address.find('%'), std::string::npos) << address;  // no scope
        }
    }
    EXPECT_EQ(ipv4, 1);
    EXPECT_EQ(ipv6, 1);
}

// The wait ends once both families are known, long before a deadline of
// minutes.
TEST_F(BonjourPrinter, ResolutionEndsOnceBothFamiliesAreKnown) {
    ASSERT_TRUE(peerAvahi_.Publish({"-s", "My Printer", "_printer._tcp", "515"}));
    std::vector<orvan::supply::ResolvedAddress> found;
    EXPECT_TRUE(ReturnsWithin(30s, [&] {
        found = orvan::supply::ResolvePrinterInstance("My Printer", 60s);
    })) << "the wait went on after both addresses were known";
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(BonjourPrinter, MdnsSchemeInAnyCase) {
    ASSERT_TRUE(peerAvahi_.Publish({"-s", "LX", "_printer._tcp", "515"}));
    const Candidates found = CandidatesOf("MDNS://LX._printer._tcp.local./");
    EXPECT_EQ(found.size(), 2u);
}

// An instance nobody announces is waited for until the deadline, never
// less (a steady clock and a loaded machine can only make the wait longer),
// and then given up.
TEST_F(BonjourPrinter, UnknownInstanceGivesNothingAfterTheDeadline) {
    Candidates found = {{"not", "returned"}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReturnsWithin(30s, [&] {
        found = CandidatesOf("dnssd://Nobody._pdl-datastream._tcp.local./");
    })) << "the resolution was not given up at its deadline";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "given up before the deadline";
    EXPECT_TRUE(found.empty());
}

}  // namespace
