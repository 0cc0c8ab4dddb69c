// markerlevel end to end over USB: a real cupsd queue, the fake Device ID
// agent at its installed path, and the report on standard output.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "markerlevel/SupplyReport.h"
#include "orvan_paths.h"
#include "tests/harness/harness.h"

namespace {

// Runs the built markerlevel program on USB queues of a private cupsd, with a fake agent installed
// where the program looks for the real one. A case first chooses what the agent prints, then runs
// the program and checks its exit status and both output streams. Files in a temporary folder link
// the two sides: the agent learns their paths from the environment, prints one and records its
// arguments in the other. Successful cases come first, and a table of failures follows, each with
// its exit status and exact message.
constexpr char kUsbUri[] = "usb://ORVAN/LX%20210SU?serial=A1B2C3";

class MarkerlevelUsb : public testing::Test {
protected:
    // The order matters: the queue can be added only once cupsd runs. The agent is installed
    // afresh for each test, so a case that removes it does not affect the next.
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
        ASSERT_TRUE(cupsd_.AddQueue("LX210", kUsbUri));
        harness::InstallAt(orvan::paths::kUsbDeviceId,
                           harness::SourcePath("tools/fake-usbdeviceid"));
    }

    // Makes the fake agent print `output`.
    void AgentPrints(const std::string& output) {
        // Only the path is kept, and RunMarkerlevel hands it on, so call this before running the
        // program.
        agentOutput_ = files_.Write("agent.out", output);
    }

    // The caller's variables are taken by value and the two agent variables are set last, so a
    // case cannot override them by accident.
    harness::ProcessResult RunMarkerlevel(const std::string& printerId,
                                          std::map<std::string, std::string> env = {}) {
        env["FAKE_USBDEVICEID_OUTPUT"] = agentOutput_;
        env["FAKE_USBDEVICEID_ARGS"] = files_.path() + "/agent.args";
        harness::RunOptions options;
        options.env = std::move(env);
        return harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), printerId},
                                   options);
    }

    // Gives the text recorded by the latest run; if the file cannot be opened, the result is an
    // empty string.
    std::string AgentArguments() const {
        std::ifstream in(files_.path() + "/agent.args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Wraps a zeroed record carrying this level byte in a Device ID and ends it with a newline. A
    // set bit 7 does not count: 0xB2 reports 50.
    static std::string DeviceIdWithLevel(unsigned char levelByte) {
        std::array<unsigned char, 108> record{};
        record[0] = levelByte;
        record[9] = 7;
        return harness::DeviceIdWithStatus(record.data()) + "\n";
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
    std::string agentOutput_;
};

TEST_F(MarkerlevelUsb, ReportsLevelOfUsbQueue) {
    AgentPrints(DeviceIdWithLevel(0xB2));
    const auto result = RunMarkerlevel("LX210");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 50));
    EXPECT_EQ(result.err, "");  // standard error goes to /dev/null
    // Exactly two arguments: the printer id and the URI as CUPS holds it.
    EXPECT_EQ(AgentArguments(), std::string("2\nLX210\n") + kUsbUri + "\n");
}

TEST_F(MarkerlevelUsb, SchemeInAnyCaseTakesUsbPath) {
    // A second queue beside LX210, differing in the case of its scheme; 0x40 has bit 7 clear and
    // reads as 64.
    ASSERT_TRUE(cupsd_.AddQueue("Upper", "USB://ORVAN/LX%20210SU?serial=9"));
    AgentPrints(DeviceIdWithLevel(0x40));
    const auto result = RunMarkerlevel("Upper");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 64));
}

TEST_F(MarkerlevelUsb, DescriptionFollowsLanguage) {
    AgentPrints(DeviceIdWithLevel(0x0A));
    const std::pair<const char*, const char*> rows[] = {
        {"de_DE.UTF-8", "Schwarze Druckkassette"},
        {"fr_FR.UTF-8", "Cartouche d'impression noire"},
        {"es_ES.UTF-8", "Cartucho de impresi\xC3\xB3n negro"},
        {"C", "Black Print Cartridge"},
    };
    for (const auto& [locale, description] : rows) {
        // LANGUAGE is emptied because gettext prefers it to LC_ALL, so a value inherited from the
        // tester's shell could change the description.
        const auto result = RunMarkerlevel("LX210", {{"LC_ALL", locale}, {"LANGUAGE", ""}});
        EXPECT_EQ(result.exitCode, 0) << locale;
        EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport(description, 10)) << locale;
    }
}

TEST_F(MarkerlevelUsb, AgentOutputLongerThanBufferIsDrained) {
    // The status field lies within the first 4095 characters; what follows
    // (outside the base64 alphabet) is read and dropped, never blocking the agent.
    AgentPrints(DeviceIdWithLevel(0x21) + std::string(200000, ';') + "\n");
    const auto result = RunMarkerlevel("LX210");
    // The 200000 extra characters exceed the usual Linux pipe capacity of 65536 bytes, so an agent
    // whose output was not drained would hang in its write and show up here as a timeout.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 33));
}

TEST_F(MarkerlevelUsb, ShortestDecodableOutput) {
    // Nothing but the status field: 148 characters, no line end.
    std::array<unsigned char, 108> record{};
    record[0] = 0x85;
    // 108 bytes encode to 108 / 3 * 4 = 144 characters without padding, and the four of "STS:"
    // make 148. The level byte 0x85 is 133, less 128 for bit 7, which leaves 5.
    AgentPrints("STS:" + harness::Base64Encode(record.data(), 108));
    const auto result = RunMarkerlevel("LX210");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 5));
}

// One row of the failure table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores; env adds variables for that row alone.
struct FailureCase {
    const char* name;
    std::string printerId;
    std::string agentOutput;  // "<missing>" removes the agent
    int exitCode;
    std::string err;  // the one line that says why
    std::map<std::string, std::string> env = {};
};

// Inherits the whole fixture, so each row gets its own cupsd, LX210 queue and freshly installed
// agent.
class MarkerlevelUsbFailures : public MarkerlevelUsb,
                               public testing::WithParamInterface<FailureCase> {};

// No report: the exit status says so, and one line on standard error says
// why (for a person running it by hand); nothing the agent or a library
// writes to standard error gets through.
TEST_P(MarkerlevelUsbFailures, ExitStatusAndNoOutput) {
    const FailureCase& c = GetParam();
    // Added for every row, though only the row that prints for "Network" uses it.
    ASSERT_TRUE(cupsd_.AddQueue("Network", "smb://127.0.0.1/share", ""));
    if (c.agentOutput == "<missing>") {
        harness::RemoveInstalled(orvan::paths::kUsbDeviceId);
        // Still gives the output variable a real, empty file, so the missing program is the only
        // thing wrong.
        AgentPrints("");
    } else {
        AgentPrints(c.agentOutput);
    }
    std::map<std::string, std::string> env = c.env;
    // Because standard error is compared exactly below, this text would fail the row if it came
    // through.
    env["FAKE_USBDEVICEID_STDERR"] = "agent noise";
    const auto result = RunMarkerlevel(c.printerId, env);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
}

// Shared by the rows where the agent runs but its output yields no status record.
const std::string kNoDeviceId =
    "markerlevel: the USB printer of the queue \"LX210\" gave no usable Device ID\n";

// Filler outside the base64 alphabet. It lengthens the output, so that a row does not fail merely
// for being short.
std::string TextOfLength(std::size_t length) {
    return std::string(length, ';');
}

// Exit status 1 marks a queue with no address to try; the other rows end with 255. The short row
// has 4 + 122 = 126 characters, below the 148 of a bare status field. In StatusFieldNotLast the
// field has its full 144 characters, but another field follows it. The escape byte in a queue name
// must be shown as "?", so that it cannot control the terminal.
INSTANTIATE_TEST_SUITE_P(
    Rows, MarkerlevelUsbFailures,
    testing::Values(
        FailureCase{"UnknownQueue", "NoSuchQueue", "", 255,
                    "markerlevel: no print queue \"NoSuchQueue\"\n"},
        FailureCase{"UnknownQueueShownSafely", "No\x1b[2JQueue", "", 255,
                    "markerlevel: no print queue \"No?[2JQueue\"\n"},
        FailureCase{"NoPrintSystem",
                    "LX210",
                    "",
                    255,
                    "markerlevel: cannot reach the print system at /nonexistent/cups.sock: No "
                    "such file or directory\n",
                    {{"CUPS_SERVER", "/nonexistent/cups.sock"}}},
        FailureCase{"AgentMissing", "LX210", "<missing>", 255,
                    std::string("markerlevel: cannot start the USB agent ") +
                        orvan::paths::kUsbDeviceId + "\n"},
        FailureCase{"AgentPrintsNothing", "LX210", "", 255, kNoDeviceId},
        FailureCase{"Output126Characters", "LX210", "STS:" + std::string(122, 'A'), 255,
                    kNoDeviceId},
        FailureCase{"NoStatusField", "LX210", "MFG:ORVAN;MDL:LX 210SU;" + TextOfLength(200), 255,
                    kNoDeviceId},
        FailureCase{"StatusFieldNotLast", "LX210",
                    "STS:" + std::string(144, 'A') + ";MDL:LX 210SU;" + TextOfLength(100), 255,
                    kNoDeviceId},
        FailureCase{"NetworkQueueWithoutCandidate", "Network", "", 1,
                    "markerlevel: no address to try for the printer of the queue \"Network\"\n"},
        FailureCase{"TranslatedReason",
                    "NoSuchQueue",
                    "",
                    255,
                    "markerlevel: keine Druckwarteschlange \"NoSuchQueue\"\n",
                    {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", ""}}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
