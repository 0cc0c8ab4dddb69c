// SNMPv3 status read against net-snmp's snmpd (USM authPriv, MD5/DES) in the
// private network namespace of each case; a UDP relay in front of the agent
// injects what a real agent cannot: stray datagrams, answers from the wrong
// source, duplicated answers, silence.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Settings.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"
#include "tests/snmp/snmp_test_util.h"
#include "tests/snmp/snmpv3_messages.h"
#include "tests/snmp/snmpv3_relay.h"

namespace {

using namespace orvan::ml;
using snmpv3_test::Relay;
using Bytes = std::vector<unsigned char>;
using Record = snmp_test::StatusRecord;
using orvan::PRINTER_STATUS;
using snmp_test::Filled;
using snmp_test::Holds;

// Fills the record with a pattern that depends on the seed, reduced to one octet: seed 7 gives 5,
// 12, 19 and so on. Tests use different seeds to tell one record from another.
Record SampleRecord(unsigned char seed) {
    Record record{};
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>(i * seed + 5);
    return record;
}

// Same user and passwords as kUser, kAuth and kPriv, and a prefix that matches kEngine, so forged
// messages fit these settings. Failing cases are made by changing one value with Replaced.
const char kSettings[] =
    "user = orvanusr\n"
    "auth_password = AuthPass-0123456789x\n"
    "priv_password = PrivPass-0123456789y\n"
    "engine_id_prefix = 80009F09\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Changes the first occurrence only. The text must contain `from`; otherwise find gives npos
    // and replace throws, so a case cannot silently run with unchanged settings.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Gives each test valid settings in a temporary directory and counters at zero. The agent is not
// started here, because tests choose its record or options, and some need no agent at all.
class SnmpV3Read : public testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp and keeps the test body from running, while TearDown still
        // runs; unsetting a variable that was never set does no harm.
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        UseSettings(kSettings);
        // The counters are globals of the client and carry over between reads. Resetting them lets
        // tests compare with absolute values, whatever ran before.
        SNMPv3MsgID = 0;
        SNMPv3RequestID = 0;
        salt_low = 0;
    }
    void TearDown() override { unsetenv(kSnmpV3SettingsEnv); }

    void UseSettings(const std::string& text) {
        // Can be called again within a test to switch settings; the new text replaces the path's
        // earlier setting in the environment.
        setenv(kSnmpV3SettingsEnv, dir_.Write("snmpv3.conf", text).c_str(), 1);
    }
    bool StartAgent(const Record& record) {
        // The agent receives the record as hex text on its command line.
        return agent_.Start({"--status", harness::HexOf(record.data(), record.size())});
    }

    harness::TempDir dir_;
    harness::PrivateSnmpd agent_;
};

TEST_F(SnmpV3Read, DecodesTheDeviceIdOverIPv4AndIPv6) {
    const Record record = SampleRecord(7);
    ASSERT_TRUE(StartAgent(record));
    struct {
        const char* address;
        // The IPv6 loopback is read through both entry points, since the general one takes IPv6
        // addresses as well.
        bool viaV6Entry;
    } cases[] = {{"127.0.0.1", false}, {"::1", false}, {"::1", true}};
    std::uint16_t msgId = SNMPv3MsgID, requestId = SNMPv3RequestID;
    std::uint32_t salt = salt_low;
    for (const auto& c : cases) {
        // The 0xEE fill makes a field the read did not write recognisable.
        PRINTER_STATUS status = Filled(0xEE);
        bool ok = c.viaV6Entry ? NetworkReadStatusV6SNMPv3("public", c.address, &status)
                               : NetworkReadStatusSNMPv3("public", c.address, &status);
        EXPECT_TRUE(ok) << c.address;
        EXPECT_TRUE(Holds(status, record)) << c.address;
        // One discovery message and one request each.
        EXPECT_EQ(static_cast<std::uint16_t>(SNMPv3MsgID - msgId), 2) << c.address;
        EXPECT_EQ(static_cast<std::uint16_t>(SNMPv3RequestID - requestId), 2) << c.address;
        // Two messages but one salt, because the discovery message is not encrypted.
        EXPECT_EQ(salt_low - salt, 1u) << c.address;
        // The counters are not reset between cases, so each case is measured from where the last
        // one ended.
        msgId = SNMPv3MsgID;
        requestId = SNMPv3RequestID;
        salt = salt_low;
    }
}

TEST_F(SnmpV3Read, CountersWithTheHighBitSetAreAccepted) {
    // The agent drops a message whose msgID reads as negative; these values
    // need a 00 octet in front of their first value octet.
    const Record record = SampleRecord(17);
    ASSERT_TRUE(StartAgent(record));
    // A read uses the current ID and then the next one, so 127 also covers 128 and 32767 also
    // covers 32768, the first values that need the extra octet. 65535 makes the counter wrap to 0
    // between the two messages.
    const std::uint16_t starts[] = {127, 200, 32767, 40000, 65535};
    for (std::uint16_t start : starts) {
        SNMPv3MsgID = start;
        SNMPv3RequestID = start;
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_TRUE(NetworkReadStatusSNMPv3("public", "127.0.0.1", &status)) << start;
        EXPECT_TRUE(Holds(status, record)) << start;
    }
}

TEST_F(SnmpV3Read, AgreesWithNetSnmpClient) {
    const Record record = SampleRecord(11);
    ASSERT_TRUE(StartAgent(record));
    PRINTER_STATUS status = Filled(0);
    ASSERT_TRUE(NetworkReadStatusSNMPv3("public", "127.0.0.1", &status));
    // The read leaves the received Device ID text in this global; the copy keeps it for the
    // comparison.
    const std::string ours = g_deviceid;

    harness::RunOptions options;
    // Keeps the client's persistent files inside the test's temporary directory.
    options.env = {{"MIBS", ""}, {"SNMP_PERSISTENT_DIR", dir_.path() + "/client"}};
    harness::ProcessResult theirs =
        harness::RunProcess({"/usr/bin/snmpget", "-v3", "-l", "authPriv", "-u", "orvanusr", "-a",
                             "MD5", "-A", "AuthPass-0123456789x", "-x", "DES", "-X",
                             "PrivPass-0123456789y", "-Oqv", "127.0.0.1", kSnmpV3StatusOid},
                            options);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    std::string value = theirs.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '"')) value.pop_back();
    // snmpget prints the string in quotes with a newline after it. The end is stripped first, then
    // the opening quote, leaving the bare value.
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    EXPECT_EQ(ours, value);
    // Guards against both sides agreeing on a text that carries no status field.
    EXPECT_NE(ours.find("STS:"), std::string::npos);
}

// Every case differs from the working settings in one value, so that value alone explains the
// refusal. The agent keeps running unchanged, and both address families are tried.
TEST_F(SnmpV3Read, RefusedCredentialsAndForeignEnginesGiveFalse) {
    ASSERT_TRUE(StartAgent(SampleRecord(3)));
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"wrong authentication password",
         Replaced(kSettings, "AuthPass-0123456789x", "AuthPass-0123456789X")},
        {"wrong privacy password",
         Replaced(kSettings, "PrivPass-0123456789y", "PrivPass-0123456789Y")},
        {"unknown user", Replaced(kSettings, "orvanusr", "otheruser")},
        {"other engine-ID prefix", Replaced(kSettings, "80009F09", "80009F0A")},
    };
    for (const char* address : {"127.0.0.1", "::1"}) {
        for (const auto& c : cases) {
            // Settings are replaced between reads in the same process, so the test also depends on
            // a read picking up the current file.
            UseSettings(c.settings);
            PRINTER_STATUS status = Filled(0xEE);
            EXPECT_FALSE(NetworkReadStatusSNMPv3("public", address, &status))
                << c.name << " " << address;
            // A failed read must leave the caller's structure as it was, here still at the fill
            // value.
            EXPECT_EQ(status.tonerLevelK, 0xEE) << c.name << " " << address;
        }
    }
}

TEST_F(SnmpV3Read, NoSuchObjectIsNotDecodedFromAnOlderDeviceId) {
    // The agent runs and accepts the credentials but lacks the status object, so the exchange
    // completes without a Device ID.
    ASSERT_TRUE(agent_.Start({"--omit-object", "ml"}));
    // A Device ID left over from an earlier read must not be taken for
    // this printer's answer.
    const Record stale = SampleRecord(13);
    std::string old = harness::DeviceIdWithStatus(stale.data());
    // Plants a well-formed Device ID in the global that a successful read fills; decoding it would
    // make the read look successful.
    std::snprintf(g_deviceid, sizeof g_deviceid, "%s", old.c_str());
    PRINTER_STATUS status = Filled(0xEE);
    EXPECT_FALSE(NetworkReadStatusSNMPv3("public", "127.0.0.1", &status));
    EXPECT_FALSE(Holds(status, stale));
    // Two IDs used means discovery and request both went out, so the false result comes from the
    // answer and not from an earlier failure.
    EXPECT_EQ(SNMPv3MsgID, 2) << "the request was sent and answered";
}

TEST_F(SnmpV3Read, MissingOrMalformedSettingsSendNothing) {
    // The relay listens where the read would send and records what arrives, so an empty list shows
    // that nothing was sent.
    Relay relay({.silent = true});
    // The empty entry stands for a settings file that does not exist; the other has a prefix one
    // octet shorter than the working one.
    const std::string cases[] = {"", Replaced(kSettings, "80009F09", "80009F")};
    for (const std::string& settings : cases) {
        if (settings.empty())
            setenv(kSnmpV3SettingsEnv, (dir_.path() + "/missing.conf").c_str(), 1);
        else
            UseSettings(settings);
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_FALSE(NetworkReadStatusSNMPv3("public", "127.0.0.3", &status));
        EXPECT_EQ(status.tonerLevelK, 0xEE);
    }
    EXPECT_TRUE(relay.Requests().empty());
    // No message ID was taken either, so the read gave up before building a message.
    EXPECT_EQ(SNMPv3MsgID, 0);
}

TEST_F(SnmpV3Read, SilentAddressGetsOneDiscoveryMessageAndNoRequest) {
    Relay relay({.silent = true});
    // Two different start values, so swapping message ID and request ID would show in the compared
    // packet.
    SNMPv3MsgID = 300;
    SNMPv3RequestID = 5;
    PRINTER_STATUS status = Filled(0xEE);
    EXPECT_FALSE(NetworkReadStatusSNMPv3("public", "127.0.0.3", &status));
    std::vector<Bytes> requests = relay.Requests();
    ASSERT_EQ(requests.size(), 1u);
    unsigned char expected[kSnmpV3BufferSize];
    // The builder takes the request ID first and the message ID second. The datagram must equal
    // its output octet for octet, built from the counter values before the read.
    int n = CNetIO::BuildSnmpV3GetEngineIdPacket(5, 300, expected, sizeof expected);
    EXPECT_EQ(requests[0], Bytes(expected, expected + n));
    // Both counters move on although no answer came, so the next read does not reuse these IDs.
    EXPECT_EQ(SNMPv3MsgID, 301);
    EXPECT_EQ(SNMPv3RequestID, 6);
}

TEST_F(SnmpV3Read, StraysAreDiscardedAndDuplicatesAllDecode) {
    const Record record = SampleRecord(5);
    ASSERT_TRUE(StartAgent(record));
    struct {
        const char* name;
        Relay::Mode mode;
        bool result;
        std::size_t relayed;  // datagrams the client sent
    } cases[] = {
        {"strays before each answer", {.straysFirst = true}, true, 2},
        {"answers only from wrong sources", {.wrongSourceOnly = true}, false, 1},
        // Two Reports: a request for each; each Response arrives twice.
        {"every answer twice", {.copies = 2}, true, 3},
    };
    for (const auto& c : cases) {
        // A new relay per case starts with an empty request list, so the counts do not add up
        // across cases.
        Relay relay(c.mode);
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_EQ(NetworkReadStatusSNMPv3("public", "127.0.0.3", &status), c.result) << c.name;
        if (c.result) {
            EXPECT_TRUE(Holds(status, record)) << c.name;
        }
        EXPECT_EQ(relay.Requests().size(), c.relayed) << c.name;
    }
}

// Responses the agent would not send, forged with the agent's keys: each
// case answers the one request with these, in order.
TEST_F(SnmpV3Read, ResponsesAreJudgedOneByOne) {
    ASSERT_TRUE(StartAgent(SampleRecord(1)));  // answers the discovery message
    const Record a = SampleRecord(19), b = SampleRecord(23);
    // Starts from a valid encrypted Response carrying the record and applies the change before
    // composing, so encryption and HMAC are computed over the changed message unless the change
    // turns them off.
    auto response = [](const Record& record, auto change) {
        snmpv3_test::AgentMessage m;
        m.varbinds[0].value =
            snmpv3_test::Tlv(0x04, snmpv3_test::Text(harness::DeviceIdWithStatus(record.data())));
        change(m);
        return m.Compose();
    };
    auto as_is = [](snmpv3_test::AgentMessage&) {};
    const struct {
        const char* name;
        std::vector<Bytes> answers;
        bool result;
        // Points to a or b above, which outlive the table; null means that no answer may be
        // decoded.
        const Record* holds;  // the record decoded last, if any
    } cases[] = {
        {"error-status noSuchName (2)",
         {response(a, [](snmpv3_test::AgentMessage& m) { m.errorStatus = 2; })},
         false,
         nullptr},
        {"two Responses: both decoded, the second last",
         {response(a, as_is), response(b, as_is)},
         true,
         &b},
        {"a forged HMAC, then a good Response",
         {response(a, [](snmpv3_test::AgentMessage& m) { m.authParams = Bytes(12, 0x42); }),
          response(b, as_is)},
         true,
         &b},
        {"an unauthenticated Response",
         {response(a,
                   [](snmpv3_test::AgentMessage& m) {
                       // With both flag bits clear, Compose sends the scoped PDU in plain form
                       // with empty authentication parameters; the salt is emptied to match.
                       m.flags = 0;
                       m.privParams = {};
                   })},
         false,
         nullptr},
    };
    for (const auto& c : cases) {
        // The lambda refers to the current case, which outlives the relay created inside the loop
        // body.
        Relay relay({.forge = [&c] { return c.answers; }});
        PRINTER_STATUS status = Filled(0xEE);
        EXPECT_EQ(NetworkReadStatusSNMPv3("public", "127.0.0.3", &status), c.result) << c.name;
        if (c.holds != nullptr) {
            EXPECT_TRUE(Holds(status, *c.holds)) << c.name;
        } else {
            // Nothing acceptable arrived, so the fill value must still be there.
            EXPECT_EQ(status.tonerLevelK, 0xEE) << c.name;
        }
        // One discovery and one request in every case: a rejected or additional Response does not
        // make the client send again.
        EXPECT_EQ(relay.Requests().size(), 2u) << c.name;
    }
}

TEST_F(SnmpV3Read, IPv6DiagnosticLines) {
    ASSERT_TRUE(StartAgent(SampleRecord(9)));
    PRINTER_STATUS status = Filled(0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(NetworkReadStatusV6SNMPv3("public", "::1", &status));
    std::string err = testing::internal::GetCapturedStderr();
    // The searched text is 20 characters long, so this requires the output to end exactly with it,
    // without a newline. A last receive that returns -1 therefore closes a successful read.
    EXPECT_EQ(err.rfind("[ipv6 BC] nRecv = -1"), err.size() - 20) << err;
    // The first receive line must differ from the closing one, which shows that an earlier receive
    // was logged too.
    EXPECT_NE(err.find("[ipv6 BC] nRecv = "), err.rfind("[ipv6 BC] nRecv = -1")) << err;

    // No route to the address: the discovery send fails.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetworkReadStatusV6SNMPv3("public", "2001:db8::1", &status));
    err = testing::internal::GetCapturedStderr();
    // The spelling is part of the expected output and has to match the client's message exactly.
    EXPECT_NE(err.find("[ipv6 BC] snedto failed: "), std::string::npos) << err;
    // The diagnostic output must not reveal the privacy password.
    EXPECT_EQ(err.find("PrivPass"), std::string::npos);

    // Not a numeric IPv6 text: nothing is sent.
    EXPECT_FALSE(NetworkReadStatusV6SNMPv3("public", "printer.local", &status));
}

}  // namespace
