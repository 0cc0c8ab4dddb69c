// markerlevel over the network, end to end: a private cupsd queue, a printer
// played by net-snmp's snmpd, and the report on standard output.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

#include "markerlevel/SupplyReport.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

namespace {

// Drives the built markerlevel program against a private cupsd and a played SNMP printer, then
// compares exit status, standard output and standard error. Each case starts the printer it needs,
// adds a queue whose URI names the loopback host, and runs the program with the queue name.
// Expected reports come from BuildSupplyReport itself, so these cases prove the path from the
// level byte to the report; its exact bytes are pinned in the report test.
constexpr char kDescription[] = "Black Print Cartridge";

// Bit 7 of the first byte is not part of the level: 0xB2 is 178, and 178 - 128 gives the 50
// expected below.
std::array<unsigned char, 108> RecordWithLevel(unsigned char levelByte) {
    std::array<unsigned char, 108> record{};
    record[0] = levelByte;
    record[9] = 7;
    return record;
}

class MarkerlevelNetwork : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
    }

    // The caller's options come first and the status record, as hex, is appended last. Call it
    // before RunMarkerlevel, or nothing answers.
    bool StartPrinter(unsigned char levelByte, std::vector<std::string> options = {}) {
        const auto record = RecordWithLevel(levelByte);
        options.insert(options.end(), {"--status", harness::HexOf(record.data(), record.size())});
        return snmpd_.Start(options);
    }

    harness::ProcessResult RunMarkerlevel(const std::string& queue) {
        return harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), queue});
    }

    harness::PrivateCupsd cupsd_;
    harness::PrivateSnmpd snmpd_;
};

TEST_F(MarkerlevelNetwork, ReportsLikeTheUsbPath) {
    ASSERT_TRUE(StartPrinter(0xB2));
    // Scheme, its letter case, host form, port and path all vary while the report must stay the
    // same.
    const std::pair<const char*, const char*> queues[] = {
        {"Socket", "socket://127.0.0.1:9100"},
        {"IppSix", "ipp://[::1]:631/ipp/print"},
        {"LpdName", "LPD://localhost/queue"},
    };
    for (const auto& [queue, uri] : queues) {
        ASSERT_TRUE(cupsd_.AddQueue(queue, uri));
        const auto result = RunMarkerlevel(queue);
        EXPECT_EQ(result.exitCode, 0) << uri;
        EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport(kDescription, 50)) << uri;
    }
}

TEST_F(MarkerlevelNetwork, SnmpV3OnlyPrinterGivesTheSameReport) {
    ASSERT_TRUE(StartPrinter(0x3C, {"--v3-only", "yes"}));
    ASSERT_TRUE(cupsd_.AddQueue("Socket", "socket://127.0.0.1:9100"));
    const auto result = RunMarkerlevel("Socket");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport(kDescription, 60));
}

TEST_F(MarkerlevelNetwork, SilentPrinterFailsEveryCandidate) {
    // StartPrinter is deliberately not called, so the queue has an address but no agent behind it.
    ASSERT_TRUE(cupsd_.AddQueue("Socket", "socket://127.0.0.1:9100"));
    const auto result = RunMarkerlevel("Socket");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "");
    // One line for a person at a terminal: what the SNMP layers wrote is discarded.
    EXPECT_EQ(result.err, "markerlevel: the printer of the queue \"Socket\" did not answer\n");
}

// A scheme without addresses ends at once: not one datagram leaves.
TEST_F(MarkerlevelNetwork, UnhandledSchemeSendsNothing) {
    // Bound before the program runs, so a datagram sent to loopback port 161 would wait in this
    // socket.
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(161);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(cupsd_.AddQueue("Share", "smb://127.0.0.1/share", ""));

    const auto result = RunMarkerlevel("Share");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "markerlevel: no address to try for the printer of the queue \"Share\"\n");
    char datagram[64];
    // MSG_DONTWAIT makes an empty queue return -1 at once; even a zero-length datagram would
    // return 0 and fail.
    EXPECT_LT(recv(listener, datagram, sizeof datagram, MSG_DONTWAIT), 0);
    close(listener);
}

}  // namespace
