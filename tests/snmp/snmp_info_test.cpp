// Printer name and firmware versions from net-snmp's snmpd (SNMPv1 and
// SNMPv3 authPriv, IPv4 and IPv6) in each case's private network namespace,
// and the capture callback's bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Settings.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/snmp/snmpv3_messages.h"
#include "tests/snmp/snmpv3_relay.h"

namespace {

using namespace orvan::ml;

// Starts an snmpd with known texts, queries it through CNetIO and compares the caller's buffers
// with those texts. StartAgent supplies the name and both version values, and SetUp points the
// SNMPv3 code to a settings file through the environment. Most buffers are filled with a marker
// beforehand, so a query that must not write can be told from one that wrote nothing useful. One
// test puts a relay in front of the agent to deliver composed responses. The last test needs no
// agent: it calls the capture callback on its global tables.
constexpr char kFwOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.1.0";
constexpr char kMcuOid[] = "1.3.6.1.4.1.40713.886.300.369.8531.1.2.3.0";
constexpr char kName[] = "Office LX";
constexpr char kFw[] = "FW 2.31.07";
constexpr char kMcu[] = "MCU 1.04";

// The agents get engine IDs in lower case while the prefix here has an upper-case F; 80009f0903...
// still counts as matching.
const char kSettings[] =
    "user = orvanusr\n"
    "auth_password = AuthPass-0123456789x\n"
    "priv_password = PrivPass-0123456789y\n"
    "engine_id_prefix = 80009F09\n";

// Holds one agent and one settings directory per test. The agent is not started by SetUp, because
// the tests need different options or none at all.
class SnmpInfo : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        setenv(kSnmpV3SettingsEnv, dir_.Write("snmpv3.conf", kSettings).c_str(), 1);
        // Process-wide, so a scope left by an earlier search is cleared first.
        scope_id = 0;
    }
    void TearDown() override { unsetenv(kSnmpV3SettingsEnv); }

    bool StartAgent(std::vector<std::string> options = {}) {
        // The standard values are appended after the caller's options. A test that needs another
        // name or version text calls agent_.Start itself.
        options.insert(options.end(),
                       {"--sysname", kName, "--text", std::string(kFwOid) + "=" + kFw, "--text",
                        std::string(kMcuOid) + "=" + kMcu});
        return agent_.Start(options);
    }

    // snmpInPkts of the agent, read with net-snmp's client (counts itself).
    static long AgentPacketsIn() {
        harness::RunOptions options;
        options.env = {{"MIBS", ""}};
        const harness::ProcessResult r = harness::RunProcess(
            {"/usr/bin/snmpget", "-v1", "-c", "public", "-Oqv", "127.0.0.1", "1.3.6.1.2.1.11.1.0"},
            options);
        return r.exitCode == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
    }

    // The SNMPv3 query of `address` gives the name and leaves the version
    // buffers as they were.
    static void ExpectTheNameOnly(const char* address) {
        CNetIO io;
        char name[128] = {}, fw[128] = "fw untouched", mcu[128] = "mcu untouched";
        EXPECT_TRUE(io.NetSnmpGetV4SNMPv3(address, name, fw, mcu, 0));
        EXPECT_STREQ(name, kName);
        EXPECT_STREQ(fw, "fw untouched");
        EXPECT_STREQ(mcu, "mcu untouched");
    }

    harness::TempDir dir_;
    harness::PrivateSnmpd agent_;
};

using SingleQuery = int (CNetIO::*)(const char*, unsigned char, char*, int);

TEST_F(SnmpInfo, SingleValuesOverSnmpV1OnBothFamilies) {
    ASSERT_TRUE(StartAgent());
    const struct {
        // A pointer to member lets one loop run the three queries, which share a signature.
        SingleQuery query;
        const char* expected;
    } cases[] = {{&CNetIO::CorvelNetworkGetPrinterName, kName},
                 {&CNetIO::CorvelNetworkGetFwVersion, kFw},
                 {&CNetIO::CorvelNetworkGetFwMCUVersion, kMcu}};
    CNetIO io;
    for (const char* address : {"127.0.0.1", "::1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(address) + " " + c.expected);
            char out[256] = {};
            EXPECT_EQ((io.*c.query)(address, 0, out, sizeof out), 0);
            EXPECT_STREQ(out, c.expected);
        }
    }
    // The caller's size bounds the copy.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(io.CorvelNetworkGetPrinterName("127.0.0.1", 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "Offi");
}

TEST_F(SnmpInfo, UnresolvableOrSilentAddressesFail) {
    CNetIO io;
    char out[256] = "untouched";
    char name[128] = "untouched";
    // Both failed lookups write into one capture, so the check on the text needs only one of them
    // to print the message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(io.CorvelNetworkGetPrinterName("no such host", 0, out, sizeof out), -1);
    EXPECT_EQ(io.CorvelNetworkGetNameAndFwAndMCUVersion("no such host", name, nullptr, nullptr, 0),
              -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error in getaddrinfo: "), std::string::npos) << err;
    // No agent: one attempt on IPv4, two on IPv6, each waiting its second.
    EXPECT_EQ(io.CorvelNetworkGetFwVersion("127.0.0.1", 0, out, sizeof out), -1);
    EXPECT_EQ(io.CorvelNetworkGetFwVersion("::1", 0, out, sizeof out), -1);
    EXPECT_EQ(io.CorvelNetworkGetNameAndFwAndMCUVersion("127.0.0.1", name, nullptr, nullptr, 0),
              -1);
    // A failed query leaves the caller's text as it was, for a name that does not resolve and for
    // an address that stays silent.
    EXPECT_STREQ(out, "untouched");
    EXPECT_STREQ(name, "untouched");
}

TEST_F(SnmpInfo, AllThreeValuesOverSnmpV3OnBothFamilies) {
    // Longer than the 128-octet buffer: 127 characters and the terminator are kept, and the other
    // 73 are dropped.
    const std::string longFw(200, 'F');
    ASSERT_TRUE(agent_.Start({"--sysname", kName, "--text", std::string(kFwOid) + "=" + longFw,
                              "--text", std::string(kMcuOid) + "=" + kMcu, "--v3-only", "yes"}));
    CNetIO io;
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        char name[128] = {}, fw[128] = {}, mcu[128] = {};
        EXPECT_EQ(io.CorvelNetworkGetNameAndFwAndMCUVersion(address, name, fw, mcu, 0), 0);
        EXPECT_STREQ(name, kName);
        EXPECT_EQ(std::string(fw), longFw.substr(0, 127));  // cut, never overflowing
        EXPECT_STREQ(mcu, kMcu);
    }
    // Version 1 is not answered by this agent.
    char out[256] = {};
    EXPECT_EQ(io.CorvelNetworkGetPrinterName("127.0.0.1", 0, out, sizeof out), -1);
}

// The agent has no version texts, yet the query succeeds: the name alone is enough.
TEST_F(SnmpInfo, SnmpV3AgentWithOnlyTheNameLeavesTheOtherBuffersAlone) {
    ASSERT_TRUE(agent_.Start({"--sysname", kName}));
    ExpectTheNameOnly("127.0.0.1");
}

// Counts packets at the agent, because a request that was sent but left unanswered would give the
// caller the same -1.
TEST_F(SnmpInfo, ForeignEngineIsNeverSentTheRequest) {
    // Packets the agent receives: the discovery message, the GetRequest
    // (own engine only) and the second counter read.
    const struct {
        const char* engineId;
        int result;
        // Expected growth between the two reads: 1 + 1 = 2 for the foreign engine, 1 + 1 + 1 = 3
        // for the own one.
        long packets;
    } cases[] = {{"80001f8803aabbccddeeff", -1, 2}, {"80009f0903001122334455", 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engineId);
        // The engine ID is a start option, so each case needs a fresh agent, and the counter is
        // read anew after it.
        agent_.Stop();
        ASSERT_TRUE(StartAgent({"--engine-id", c.engineId}));
        const long before = AgentPacketsIn();
        ASSERT_GE(before, 1);
        CNetIO io;
        char name[128] = "untouched";
        // Both version buffers are null, also in the case that succeeds: a caller may ask for the
        // name only.
        EXPECT_EQ(io.CorvelNetworkGetNameAndFwAndMCUVersion("127.0.0.1", name, nullptr, nullptr, 0),
                  c.result);
        EXPECT_STREQ(name, c.result == 0 ? kName : "untouched");
        EXPECT_EQ(AgentPacketsIn(), before + c.packets);
    }
}

// Responses forged with the agent's keys answer the one request; only what
// the accepted Response carries may reach the caller's buffers.
TEST_F(SnmpInfo, ValuesOfARejectedResponseNeverReachTheCaller) {
    ASSERT_TRUE(StartAgent());  // answers the discovery message
    using snmpv3_test::AgentMessage;
    using snmpv3_test::Bytes;
    using snmpv3_test::Tlv;
    using snmpv3_test::operator+;
    const auto bind = [](const char* oid, const char* text) {
        return snmpv3_test::VarBind{snmpv3_test::EncodedOid(oid),
                                    Tlv(0x04, snmpv3_test::Text(text))};
    };
    const auto nameOnly = [&] {
        AgentMessage m;
        m.varbinds = {bind("1.3.6.1.2.1.1.5.0", kName)};
        return m.Compose();
    };
    // The versions without a name. If anything from this response were kept, the "leaked" texts
    // would replace the markers, while the name can only come from the second response.
    const auto versions = [&](auto change) {
        AgentMessage m;
        m.varbinds = {bind(kFwOid, "leaked fw"), bind(kMcuOid, "leaked mcu")};
        change(m);
        return m.Compose();
    };
    const struct {
        const char* name;
        Bytes rejected;
    } cases[] = {
        {"error-status genErr (5)", versions([](AgentMessage& m) { m.errorStatus = 5; })},
        {"a malformed binding after the two versions", versions([&](AgentMessage& m) {
             Bytes list;
             for (const auto& v : m.varbinds) list = list + Tlv(0x30, Tlv(0x06, v.oid) + v.value);
             // The last binding announces three octets of content but has two. It follows two
             // well-formed ones, so a parser has already seen both versions when it meets the
             // error.
             m.bindings = list + Bytes{0x30, 0x03, 0x02, 0x01};
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused response comes first and the good one second, both for the same request, so
        // the query has to keep waiting after a refusal.
        snmpv3_test::Relay relay({.forge = [&] {
            return std::vector<Bytes>{c.rejected, nameOnly()};
        }});
        ExpectTheNameOnly("127.0.0.3");
        // The discovery message and one GetRequest: the refusal does not cause a new request.
        EXPECT_EQ(relay.Requests().size(), 2u);
    }
}

// The callback looks the OID up in global tables and stores the value in the matching global, so
// the tables must be filled before the first call.
TEST(SearchAgentCallback, MatchesTableEntriesAndBoundsValues) {
    unsigned char oid[kCaptureSize];
    const int sysObjIdLength = CNetIO::oidEncode("1.3.6.1.2.1.1.2.0", oid);
    std::memcpy(_sysObjIdOid, oid, sizeof oid);
    const int nameLength = CNetIO::oidEncode("1.3.6.1.2.1.1.5.0", _sysNameOid);
    CNetIO::oidEncode(kFwOid, _pvtFwVerOid);
    CNetIO::oidEncode(kMcuOid, _pvtMcuVerOid);
    const std::vector<unsigned char> big(300, 'v');

    EXPECT_TRUE(searchAgentProCallbackEx2(oid, sysObjIdLength, 0x06, big.data(), 300));
    // The object identifier is binary and kept with a length, which is capped at kCaptureSize for
    // the 300 octets offered.
    EXPECT_EQ(_sysObjIdLen, kCaptureSize);
    EXPECT_TRUE(searchAgentProCallbackEx2(_sysNameOid, nameLength, 0x04, big.data(), 300));
    // Text is cut to 127 characters to leave room for the terminator.
    EXPECT_EQ(std::strlen(_sysNameValue), 127u);
    EXPECT_TRUE(searchAgentProCallbackEx2(_sysNameOid, nameLength, 0x04,
                                          reinterpret_cast<const unsigned char*>("ab"), 2));
    // The short value must be terminated anew, or the rest of the 127 earlier characters would
    // still show behind it.
    EXPECT_STREQ(_sysNameValue, "ab");

    unsigned char other[kCaptureSize];
    // Differs from the name's OID in one octet, 6 in place of 5, and is in no table.
    const int otherLength = CNetIO::oidEncode("1.3.6.1.2.1.1.6.0", other);
    EXPECT_FALSE(searchAgentProCallbackEx2(other, otherLength, 0x04, big.data(), 3));
    // Begins with the whole name entry but claims ten octets more than kCaptureSize. It has to be
    // refused by its length, since comparing that far would leave the table entry.
    unsigned char tooLong[kCaptureSize + 10] = {};
    std::memcpy(tooLong, _sysNameOid, sizeof _sysNameOid);
    EXPECT_FALSE(searchAgentProCallbackEx2(tooLong, sizeof tooLong, 0x04, big.data(), 3));
    // Neither refused call changed the stored name.
    EXPECT_STREQ(_sysNameValue, "ab");
}

}  // namespace
