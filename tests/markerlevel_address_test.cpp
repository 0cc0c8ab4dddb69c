// Candidate addresses of device URIs, against the name service of a private
// mount namespace (its own /etc/hosts) and Avahi.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AddressResolution.h"
#include "harness.h"

namespace {

using Candidates = std::vector<std::pair<std::string, std::string>>;  // (type, address)

// Feeds device URIs to getAddressFromURL and compares the candidates it leaves in two global
// lists, one of types and one of addresses. CandidatesOf joins the lists by index, after checking
// that their sizes agree, into pairs that can be compared whole. Host names resolve through a
// hosts file that the fixture mounts over /etc/hosts for each test, while the Bonjour test needs
// no such file and makes the system bus unreachable instead.
Candidates CandidatesOf(const std::string& uri) {
    orvan::ml::getAddressFromURL(uri.c_str());
    EXPECT_EQ(orvan::ml::mDNSIP.size(), orvan::ml::mDNSType.size());
    Candidates result;
    for (std::size_t i = 0; i < orvan::ml::mDNSIP.size(); ++i)
        result.emplace_back(orvan::ml::mDNSType[i], orvan::ml::mDNSIP[i]);
    return result;
}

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
        // The bind mount covers /etc/hosts without changing the file beneath. It needs the private
        // mount namespace, hence the skip above.
        ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        // GoogleTest calls TearDown even after SetUp skips or fails, so this flag keeps it from
        // unmounting something the fixture did not mount.
        mounted_ = true;
    }
    void TearDown() override {
        // MNT_DETACH takes the mount away from the path at once, even if some process still has
        // the file open.
        if (mounted_) umount2("/etc/hosts", MNT_DETACH);
    }
    bool mounted_ = false;
    harness::TempDir files_;
};

// The name dual.test has one IPv4 and two IPv6 entries, yet only fd00::7 is expected: IPv6 is
// preferred and a single address kept. "name%20blank.test" is decoded, loses its blank and so
// finds nameblank.test at 169.254.7.3. Unknown names, other schemes and a bare "socket:" give an
// empty list.
TEST_F(HostCandidates, OneCandidatePerHostUri) {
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

// The second URI yields nothing itself, so an address left from the first call would show up here.
TEST_F(HostCandidates, ListsAreReplacedByEveryCall) {
    EXPECT_EQ(CandidatesOf("socket://127.0.0.1").size(), 1u);
    EXPECT_TRUE(CandidatesOf("smb://x/y").empty());
}

TEST(BonjourCandidates, NoAvahiGivesNoCandidateWithinDeadline) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    // With no socket at this path, a client cannot reach Avahi over the system bus. The setting
    // stays in force for the rest of the process.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CandidatesOf("dnssd://My%20Printer._pdl-datastream._tcp.local./?uuid=1").empty());
    // The steady clock is immune to changes of the system time; the lookup has to give up in under
    // four seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
