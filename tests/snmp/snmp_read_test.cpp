// SNMPv1 status reads of both builds against net-snmp's snmpd and against the
// fault-injecting peer, in the private network namespace of each case.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/network.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/snmp/snmp_test_util.h"

// After NetIO.h: <net/if.h> defines ifr_name as a macro.
#include <net/if.h>

namespace {

using Bytes = std::vector<unsigned char>;
using Record = snmp_test::StatusRecord;
using orvan::PRINTER_STATUS;
using snmp_test::Filled;
using snmp_test::Holds;

// Byte i is (i * seed + 3) modulo 256, so seed 7 gives 3, 10, 17 and seed 11 gives 3, 14, 25. Byte
// 0 is 3 for any seed, and records of different seeds part from byte 1 on; a test that needs two
// distinguishable records must pass two seeds.
Record SampleRecord(unsigned char seed) {
    Record record{};
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<unsigned char>(i * seed + 3);
    }
    return record;
}

std::string DeviceIdOf(const Record& record) {
    return harness::DeviceIdWithStatus(record.data());
}

// One attempt, with no repeat. The same markerlevel function takes IPv4 and IPv6 literals, and it
// wants the community before the address, the reverse of the status service's order in SvcRead.
bool MlRead(const char* address, PRINTER_STATUS* status, const char* community = "public") {
    return orvan::ml::NetworkReadStatus(community, address, status);
}

// markerlevel's status read waits 50 ms for its answer; on a loaded machine a
// peer misses that now and then, so a read that should succeed gets five
// chances. (A read that should fail gets one: the wait counts from the
// request, so a late answer is late however the reader is scheduled.)
bool MlReadSucceeds(const char* address, PRINTER_STATUS* status, const char* community = "public") {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MlRead(address, status, community)) return true;
    }
    return false;
}

int SvcRead(const char* address, PRINTER_STATUS* status, const char* community = "public") {
    return address[0] != '\0' && std::strchr(address, ':') != nullptr
               ? orvan::svc::NetworkReadStatusV6(address, community, status)
               : orvan::svc::NetworkReadStatus(address, community, status);
}

class InNamespace : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so no agent is started, no address
    // added and nothing mounted outside the namespace. A derived fixture that overrides SetUp has
    // to call this one first.
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    }
};

// ------------------------------------------------------------ real snmpd

class AgainstSnmpd : public InNamespace {};

TEST_F(AgainstSnmpd, EachBuildReadsItsOwnObjectOverIPv4AndIPv6) {
    // Two seeds give the two objects different contents, so a build that asked for the other
    // build's object would fail its Holds check.
    const Record ml = SampleRecord(7);
    const Record svc = SampleRecord(11);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(
        snmpd.Start({"--ml-device-id", DeviceIdOf(ml), "--svc-device-id", DeviceIdOf(svc)}));

    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        // The 0xEE fill before each read wipes the previous result; without it a read that wrote
        // nothing could still pass Holds with the bytes of the read before.
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_TRUE(MlReadSucceeds(address, &status));
        EXPECT_TRUE(Holds(status, ml));
        status = Filled(0xEE);
        EXPECT_EQ(SvcRead(address, &status), 1);
        EXPECT_TRUE(Holds(status, svc));
    }
    PRINTER_STATUS status = Filled(0xEE);
    std::string diagnostics;
    bool read = false;
    // This is the 50 ms read again, repeated by hand because its stderr is checked. The capture
    // starts anew in each round, so diagnostics holds the text of the last attempt alone and not
    // the lines of attempts that timed out.
    for (int attempt = 0; attempt < 5 && !read; ++attempt) {
        testing::internal::CaptureStderr();
        read = orvan::ml::NetworkReadStatusV6("public", "::1", &status);
        diagnostics = testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(read);
    EXPECT_TRUE(Holds(status, ml));
    // The reply: the request with the value (04 81 n ...) in place of NULL,
    // and the four enclosing lengths in the long form 81 xx.
    const std::string replyLength = std::to_string(51 - 2 + 3 + DeviceIdOf(ml).size() + 4);
    // The sum takes the 51-octet request, drops the 2 octets of NULL, adds 3 for the value's tag
    // and length, then the Device ID, then one extra octet for each of four enclosing lengths. A
    // Device ID of 150 characters would give 206. The sum holds while the Device ID has at least
    // 128 characters and the message content stays under 256 octets; a longer record would need 82
    // xx xx lengths and another formula.
    EXPECT_EQ(diagnostics, "Sendto nRet = 51, request_oid_len=51\nrecvfrom nRecv = " + replyLength +
                               "\nNetworkReadStatus response=\n");
}

TEST_F(AgainstSnmpd, RunTimeChangeIsSeenByTheNextRead) {
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start());
    const Record changed = SampleRecord(29);
    // The text changes after Start, in the running agent, and in the status service's object, so
    // the check below uses SvcRead and not the markerlevel read.
    ASSERT_TRUE(snmpd.SetText(harness::kStatusServiceDeviceIdOid, DeviceIdOf(changed)));
    PRINTER_STATUS status{};
    EXPECT_EQ(SvcRead("127.0.0.1", &status), 1);
    EXPECT_TRUE(Holds(status, changed));
}

TEST_F(AgainstSnmpd, MissingObjectAnswersNoSuchNameAndNeverDecodes) {
    // Both reads first collect a Device ID, so that a stale one would show.
    const Record record = SampleRecord(31);
    {
        // The braces end this agent's lifetime before the loop starts agents that lack an object.
        // Both reads must succeed here, otherwise there would be no earlier Device ID that could
        // turn up later.
        harness::PrivateSnmpd full;
        ASSERT_TRUE(full.Start({"--device-id", DeviceIdOf(record)}));
        PRINTER_STATUS status{};
        ASSERT_TRUE(MlReadSucceeds("127.0.0.1", &status));
        ASSERT_EQ(SvcRead("127.0.0.1", &status), 1);
    }
    for (const char* omit : {"ml", "svc"}) {
        SCOPED_TRACE(omit);
        harness::PrivateSnmpd snmpd;
        ASSERT_TRUE(snmpd.Start({"--device-id", DeviceIdOf(record), "--omit-object", omit}));
        PRINTER_STATUS status = Filled(0xEE);
        // The markerlevel branch tries both address families once each, since failure is the
        // expected result, and leaves before the stdout checks that apply to the status service
        // alone.
        if (std::string(omit) == "ml") {
            EXPECT_FALSE(MlRead("127.0.0.1", &status));
            EXPECT_FALSE(MlRead("::1", &status));
            continue;
        }
        testing::internal::CaptureStdout();
        // An error answer is still an answer: the status service goes on to decode it and clears
        // the record on the way. That differs from a read without a usable reply, which leaves the
        // 0xEE bytes in place.
        EXPECT_EQ(SvcRead("127.0.0.1", &status), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Holds(status, Record{})) << "zeroed before decoding";
        EXPECT_NE(out.find("DECODE ERR case 02"), std::string::npos) << out;
    }
}

TEST_F(AgainstSnmpd, LongCommunitiesInLongFormLengths) {
    // 200 characters need the length form 81 C8 for the community. The message length grows past
    // 127 too: for markerlevel 3 + 203 + 38 = 244 octets, written 30 81 F4, and for the status
    // service 3 + 203 + 34 = 240, written 30 81 F0.
    const std::string community(200, 'c');
    const Record record = SampleRecord(5);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start({"--device-id", DeviceIdOf(record), "--community", community}));
    PRINTER_STATUS status{};
    EXPECT_TRUE(MlReadSucceeds("127.0.0.1", &status, community.c_str()));
    EXPECT_TRUE(Holds(status, record));
    status = {};
    EXPECT_EQ(SvcRead("::1", &status, community.c_str()), 1);
    EXPECT_TRUE(Holds(status, record));
    EXPECT_FALSE(MlRead("127.0.0.1", &status, "unknown")) << "the agent ignores a wrong community";
}

TEST_F(AgainstSnmpd, MarkerlevelGenericReads) {
    harness::PrivateSnmpd snmpd;
    // The 300-character Device ID is there for the last check of this test: its value alone is
    // larger than the 256 bytes that the generic read takes.
    ASSERT_TRUE(snmpd.Start({"--sysname", "Office LX", "--ml-device-id", std::string(300, 'D')}));
    orvan::ml::CNetIO netIO;
    char out[64];
    EXPECT_TRUE(netIO.NetSnmpGetV4("127.0.0.1", "public", "1.3.6.1.2.1.1.5.0", out, sizeof out));
    EXPECT_STREQ(out, "Office LX");
    // The size argument counts the terminating NUL: with 7 bytes the nine characters of "Office
    // LX" are cut to six, and the read still reports success.
    EXPECT_TRUE(netIO.NetSnmpGetV6("::1", "public", "1.3.6.1.2.1.1.5.0", out, 7));
    EXPECT_STREQ(out, "Office");
    // sysObjectID comes back as its raw OID content.
    EXPECT_TRUE(netIO.NetSnmpGetV4("127.0.0.1", "public", "1.3.6.1.2.1.1.2.0", out, sizeof out));
    // The value is binary, so it is compared by length and not as a C string. Five octets cover
    // 1.3.6.1.4.1, because the first two arcs share the octet 2B; the arcs behind them depend on
    // the agent and are not checked.
    EXPECT_EQ(std::string(out, 5), std::string("\x2B\x06\x01\x04\x01"));
    // A reply beyond the 256 bytes this read takes fails.
    EXPECT_FALSE(netIO.NetSnmpGetV4("127.0.0.1", "public", harness::kMarkerlevelDeviceIdOid, out,
                                    sizeof out));
}

// Loopback addresses and a hosts file for one test, taken back on scope exit:
// later cases in the same namespace must not resolve through them (with
// only IPv6 addresses beyond loopback, glibc's default AI_ADDRCONFIG would
// even refuse "127.0.0.1").
class NamedAddresses {
public:
    // The constructor cannot report a failure itself, so the test has to assert ok() before it
    // relies on the names. All members, ok_ and mounted_ included, have their initial values
    // before this body runs.
    NamedAddresses(std::vector<std::string> addresses, const std::string& hostsText)
        : addresses_(std::move(addresses)) {
        // The && skips the remaining addresses once one could not be added.
        for (const std::string& address : addresses_) ok_ = ok_ && Ip("add", address);
        const std::string hosts = files_.Write("hosts", hostsText);
        // The bind mount lays the temporary file over /etc/hosts and leaves the file beneath
        // unchanged. It needs mount rights, which is one reason for the namespace check in the
        // fixture.
        mounted_ = mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    }
    // The unmount comes first, while the temporary file still exists: files_ is destroyed after
    // this body. Deletion is tried for each listed address, even one that was not added, and its
    // result is ignored.
    ~NamedAddresses() {
        if (mounted_) umount("/etc/hosts");
        for (const std::string& address : addresses_) Ip("del", address);
    }
    bool ok() const { return ok_ && mounted_; }

private:
    // The /128 prefix adds the single address and no wider route. The nodad option skips duplicate
    // address detection, so that a server can bind the address at once instead of finding it
    // tentative.
    static bool Ip(const char* verb, const std::string& address) {
        return harness::RunProcess(
                   {"/usr/sbin/ip", "-6", "addr", verb, address + "/128", "dev", "lo", "nodad"})
                   .exitCode == 0;
    }
    std::vector<std::string> addresses_;
    harness::TempDir files_;
    bool ok_ = true;
    bool mounted_ = false;
};

TEST_F(AgainstSnmpd, StatusServiceIPv6TriesTheNextAddressOfAName) {
    // fd00::1 is silent, fd00::2 is the agent; the name lists them in order.
    NamedAddresses names({"fd00::1", "fd00::2"}, "fd00::1 printer.test\nfd00::2 printer.test\n");
    ASSERT_TRUE(names.ok());
    harness::SnmpFaultPeer silent;
    // The script waits zero milliseconds and holds no reply step, so this peer records requests
    // and answers none.
    ASSERT_TRUE(silent.Start("fd00::1", "wait:0"));
    const Record record = SampleRecord(17);
    harness::PrivateSnmpd snmpd;
    // The agent listens on fd00::2 alone; a wildcard listener would compete with the silent peer
    // for fd00::1.
    ASSERT_TRUE(snmpd.Start({"--device-id", DeviceIdOf(record), "--listen", "udp6:[fd00::2]:161"}));

    PRINTER_STATUS status{};
    EXPECT_EQ(orvan::svc::NetworkReadStatusV6("printer.test", "public", &status), 1);
    EXPECT_TRUE(Holds(status, record));
    // Success alone does not show the order, since the reader could have gone straight to fd00::2.
    // The recorded request proves that fd00::1 was asked as well.
    EXPECT_FALSE(silent.Requests().empty()) << "the first address was tried first";
}

// A second host behind a veth pair (tools/netns-pair); removed on scope exit.
class PeerHost {
public:
    // The directory passed to "up" identifies the pair to the later "exec" and "down" calls, so
    // dir_ has to live as long as the host. A failed start is seen through up(), and the
    // destructor then runs no "down".
    PeerHost() { up_ = harness::RunProcess({tool_, "up", dir_.path()}).exitCode == 0; }
    ~PeerHost() {
        if (up_) harness::RunProcess({tool_, "down", dir_.path()});
    }
    bool up() const { return up_; }
    // Returns a fresh prefix on each call, so a caller can append its own command to it, as the
    // test below does with the ip command.
    std::vector<std::string> Exec() const { return {tool_, "exec", dir_.path()}; }

private:
    const std::string tool_ = harness::SourcePath("tools/netns-pair");
    harness::TempDir dir_;
    bool up_ = false;
};

TEST_F(AgainstSnmpd, LinkLocalReadsTakeTheirScope) {
    PeerHost peer;
    ASSERT_TRUE(peer.up());
    std::vector<std::string> addAddress = peer.Exec();
    addAddress.insert(addAddress.end(), {"/usr/sbin/ip", "-6", "addr", "add", "fe80::20:2/64",
                                         "dev", "veth-peer", "nodad"});
    ASSERT_EQ(harness::RunProcess(addAddress).exitCode, 0);
    const Record record = SampleRecord(23);
    harness::PrivateSnmpd snmpd;
    // The prefix must be set before Start, because it decides in which of the two hosts the agent
    // is launched.
    snmpd.SetCommandPrefix(peer.Exec());
    ASSERT_TRUE(snmpd.Start({"--device-id", DeviceIdOf(record), "--listen", "udp6:161"}));
    // if_nametoindex returns 0 for an unknown interface, and scope 0 means no link chosen; the
    // assertion keeps such a result from being used as a scope.
    const int index = static_cast<int>(if_nametoindex("veth-local"));
    ASSERT_GT(index, 0);

    // markerlevel: the process-wide scope_id (0 unless a discovery set it)
    // picks the link.
    PRINTER_STATUS status{};
    ASSERT_EQ(orvan::ml::scope_id, 0);
    // A link-local address means nothing without its link. Through the loopback index the request
    // cannot reach the peer, so the single attempt runs into its timeout; with the index of
    // veth-local the same address answers.
    orvan::ml::scope_id = static_cast<int>(if_nametoindex("lo"));
    EXPECT_FALSE(MlRead("fe80::20:2", &status)) << "asked on the wrong link";
    orvan::ml::scope_id = index;
    EXPECT_TRUE(MlReadSucceeds("fe80::20:2", &status));
    EXPECT_TRUE(Holds(status, record));
    // scope_id outlives this test, so it goes back to 0. The checks since it was changed are
    // EXPECTs, which do not return early, so this line is reached even when one of them fails.
    orvan::ml::scope_id = 0;

    // status service: the scope comes with the name.
    status = {};
    EXPECT_EQ(orvan::svc::NetworkReadStatusV6("fe80::20:2%veth-local", "public", &status), 1);
    EXPECT_TRUE(Holds(status, record));
}

// ------------------------------------------------------- fault injection

class AgainstFaultPeer : public InNamespace {
protected:
    // deviceId_ is built from record_, and members are initialised in order of declaration, so
    // record_ has to stay first.
    const Record record_ = SampleRecord(13);
    const std::string deviceId_ = DeviceIdOf(record_);
};

TEST_F(AgainstFaultPeer, RequestsOnTheWire) {
    const Bytes community = {0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'};
    // Three INTEGERs of value 0: request-id, error-status and error-index. Both builds send the
    // same nine octets.
    const Bytes ids = {0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    // Length 0x31 is 49: 3 octets of version, 8 of community and 38 of PDU. With the two header
    // octets the message has 51, the number that the markerlevel diagnostics print.
    Bytes ml = {0x30, 0x31, 0x02, 0x01, 0x00};
    ml.insert(ml.end(), community.begin(), community.end());
    ml.insert(ml.end(), {0xA0, 0x24});
    ml.insert(ml.end(), ids.begin(), ids.end());
    ml.insert(ml.end(),
              {0x30, 0x19, 0x30, 0x17, 0x06, 0x13, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xBE, 0x09,
               0x86, 0x76, 0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00, 0x05, 0x00});
    // Length 0x2D is 45: the same 3 and 8 octets, then a PDU of 34. It is 4 octets shorter than
    // the other request because its encoded OID has 15 octets instead of 19.
    Bytes svc = {0x30, 0x2D, 0x02, 0x01, 0x00};
    svc.insert(svc.end(), community.begin(), community.end());
    svc.insert(svc.end(), {0xA0, 0x20});
    svc.insert(svc.end(), ids.begin(), ids.end());
    svc.insert(svc.end(), {0x30, 0x15, 0x30, 0x13, 0x06, 0x0F, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                           0xBE, 0x09, 0x56, 0x0A, 0x01, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00});

    harness::SnmpFaultPeer peer;
    ASSERT_TRUE(peer.Start("127.0.0.1", "reply", deviceId_));
    PRINTER_STATUS status{};
    MlRead("127.0.0.1", &status);  // only the request matters here
    // This read has to succeed, which ensures that at least one of its requests has reached the
    // peer before the list is fetched.
    ASSERT_EQ(SvcRead("127.0.0.1", &status), 1);
    const auto requests = peer.Requests();
    // Three copies of the markerlevel request, then the status service's
    // (whose later copies may still be on their way).
    ASSERT_GE(requests.size(), 4u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i], i < 3 ? ml : svc) << "request " << i;
    }
}

// The script is a comma-separated list of steps that the peer plays in order, and reads is the
// expected outcome of the status read.
struct FaultCase {
    const char* name;
    const char* address;
    const char* script;
    bool reads;
};

TEST_F(AgainstFaultPeer, MarkerlevelReadAcceptsOnlyTheAgentWithin50Ms) {
    // The waits of 10 and 60 ms lie on either side of the 50 ms limit. In the case with three
    // waits of 20 ms no single pause reaches the limit, but their sum of 60 does, so it fails if
    // each stray datagram starts the wait afresh.
    const FaultCase cases[] = {
        {"AnswerAt10ms", "127.0.0.1", "wait:10,reply", true},
        {"AnswerAt60ms", "127.0.0.1", "wait:60,reply", false},
        {"Garbled", "127.0.0.1", "garbled", false},
        {"NoSuchName", "127.0.0.1", "nosuchname", false},
        {"StraysThenAgent", "127.0.0.1", "reply-from-port:1161,reply-from-addr:127.0.0.2,reply",
         true},
        {"StraysOnly", "127.0.0.1", "reply-from-port:1161,reply-from-addr:127.0.0.2", false},
        // A stray does not restart the wait: the answer at 60 ms stays too late.
        {"StraysDoNotExtendTheWait", "127.0.0.1",
         "wait:20,reply-from-port:1161,wait:20,reply-from-port:1162,wait:20,reply", false},
        {"IPv6StrayThenAgent", "::1", "reply-from-port:1161,reply", true},
        {"IPv6StrayOnly", "::1", "reply-from-port:1161", false},
        {"IPv6AnswerAt60ms", "::1", "wait:60,reply", false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::SnmpFaultPeer peer;
        ASSERT_TRUE(peer.Start(c.address, c.script, deviceId_));
        PRINTER_STATUS status = Filled(0xEE);
        // Cases that should succeed get the five attempts and cases that should fail get one;
        // repeating a failing case would give a late or stray answer more chances to be taken.
        EXPECT_EQ(c.reads ? MlReadSucceeds(c.address, &status) : MlRead(c.address, &status),
                  c.reads);
        if (c.reads) {
            EXPECT_TRUE(Holds(status, record_));
        }
    }
}

TEST_F(AgainstFaultPeer, StatusServiceReadWaitsLongerAndFiltersSources) {
    // The 200 ms answer would be far too late for markerlevel. Each case gets one attempt, and the
    // "::1" case goes through the separate IPv6 function because SvcRead looks for the colon.
    const FaultCase cases[] = {
        {"AnswerAt200ms", "127.0.0.1", "wait:200,reply", true},
        {"StraysThenAgent", "127.0.0.1", "reply-from-port:1161,reply-from-addr:127.0.0.2,reply",
         true},
        {"Garbled", "127.0.0.1", "garbled", false},
        {"IPv6Garbled", "::1", "garbled", false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::SnmpFaultPeer peer;
        ASSERT_TRUE(peer.Start(c.address, c.script, deviceId_));
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_EQ(SvcRead(c.address, &status), c.reads ? 1 : 0);
        if (c.reads) {
            EXPECT_TRUE(Holds(status, record_));
        } else {
            // The comparison covers sizeof status, the whole structure, whereas Holds looks at the
            // first record.size() bytes. A garbled datagram thus counts as no reply at all and
            // must not change a single byte.
            const PRINTER_STATUS untouched = Filled(0xEE);
            EXPECT_EQ(std::memcmp(&status, &untouched, sizeof status), 0) << "no reply, no change";
        }
    }
}

TEST_F(AgainstFaultPeer, StatusServiceNoSuchNameZeroesTheRecord) {
    harness::SnmpFaultPeer peer;
    ASSERT_TRUE(peer.Start("127.0.0.1", "nosuchname", deviceId_));
    // The fill makes the clearing visible. The noSuchName reply is well formed, so the read gets
    // as far as decoding, unlike the garbled one above that leaves the fill alone.
    PRINTER_STATUS status = Filled(0xEE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SvcRead("127.0.0.1", &status), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Holds(status, Record{}));
    EXPECT_NE(out.find("DECODE ERR case 02"), std::string::npos) << out;
}

TEST_F(AgainstFaultPeer, StatusFieldFollowedByAnotherFieldFailsInDecoding) {
    harness::SnmpFaultPeer peer;
    // The reply itself is sound; what is wrong is the text behind the status field. Case 03
    // instead of 02 shows that the Device ID arrived and that it was the decoder that refused it.
    ASSERT_TRUE(peer.Start("127.0.0.1", "reply", deviceId_ + "MDL:LX 210SU;"));
    PRINTER_STATUS status{};
    EXPECT_FALSE(MlRead("127.0.0.1", &status));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SvcRead("127.0.0.1", &status), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DECODE ERR case 03"), std::string::npos);
}

TEST_F(AgainstFaultPeer, UnusableAddressesFailWithoutSending) {
    PRINTER_STATUS status{};
    // Each function gets a literal of the address family it does not serve. No peer is started, so
    // the expected result is the plain failure value: false for markerlevel, 0 for the status
    // service.
    EXPECT_FALSE(orvan::ml::NetworkReadStatusV6("public", "127.0.0.1", &status));
    EXPECT_EQ(orvan::svc::NetworkReadStatus("::1", "public", &status), 0);
    EXPECT_EQ(orvan::svc::NetworkReadStatusV6("127.0.0.1", "public", &status), 0);
}

}  // namespace
