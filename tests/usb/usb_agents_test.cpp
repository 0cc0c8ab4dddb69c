// The USB agents end to end: usbdeviceid and usbprobe at their installed
// paths, reading a usblp sysfs fixture mounted over /sys in the test's own
// mount namespace; markerlevel on a usb:// queue of a private cupsd with the
// real usbdeviceid; printerpoll on such a queue with the real usbprobe.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "markerlevel/SupplyReport.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"
#include "tests/usb/usb_fixture.h"

namespace {

// Two printers in the fixture carry the serial A1B2C3, lp1 and lp2, so this URI names lp1 through
// make and serial together.
constexpr char kUri[] = "usb://ORVAN/LX%20210SU?serial=A1B2C3";
constexpr char kUsbdeviceidUsage[] =
    "usage: usbdeviceid PRINTER_ID DEVICE_URI\n"
    "Prints the IEEE 1284 Device ID of the USB printer DEVICE_URI names, followed by a\n"
    "line end. markerlevel starts it; see usbdeviceid(8).\n"
    "Exit status: 0 printed; 1 printer not found or URI not usable; 2 usage.\n";

using Record = std::array<unsigned char, 108>;

// Builds a record whose bytes differ by position, so that a shifted or cut copy does not compare
// equal. Bytes 0 and 9 are set after the fill, because the loop would otherwise overwrite them
// with 0 and 45.
Record RecordWithLevel(unsigned char levelByte) {
    Record record{};
    // The cast keeps the low eight bits: index 51 gives 255 and index 52 gives 260, stored as 4.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 5);
    record[0] = levelByte;
    record[9] = 7;
    return record;
}

// The temporary record lives until the return statement ends, so the pointer from data() is valid
// for the whole call.
std::string DeviceIdWithLevel(unsigned char levelByte, std::string_view prefix) {
    return harness::DeviceIdWithStatus(RecordWithLevel(levelByte).data(), prefix);
}

// This ID and kTargetId differ in the level byte alone. Make and model cannot tell the two
// printers apart, and a result that carries the wrong ID shows that the serial was not honoured.
const std::string kOtherId = DeviceIdWithLevel(0x11, "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;");
const std::string kTargetId = DeviceIdWithLevel(0xB2, "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;");
const std::string kAcmeId = DeviceIdWithLevel(0x22, "MFG:ACME;MDL:LX 210SU;");
constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};

// SetUp puts the same three printers under /sys for each test; the agents then run as real
// processes and find them there.
class UsbAgents : public testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the first mount; outside the private namespace the
        // mounts below would cover the host's own /sys.
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        // Only this namespace sees the fixture; the host's USB devices stay hidden.
        ASSERT_EQ(mount("usb-fixture", "/sys", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        // Empty file systems hide real device nodes, which leaves the Device ID text in the
        // fixture as the source of the answers. A directory that does not exist is passed over,
        // since mount needs an existing target.
        for (const char* dir : {"/dev/bus/usb", "/dev/usb"}) {
            struct stat info;
            if (stat(dir, &info) == 0) {
                ASSERT_EQ(mount("no-usb", dir, "tmpfs", 0, "mode=0755"), 0) << dir;
            }
        }
        std::string error;
        // The text of lp1 ends in a line end, while the tests expect the ID without it. lp2
        // repeats the serial of lp1 under another make, and lp0 has the make and model of lp1
        // under another serial.
        ASSERT_TRUE(usbfixture::BuildUsblpTree("/sys",
                                               {{"lp0", "1-1", kOtherId, "OTHER1", 0},
                                                {"lp1", "1-2", kTargetId + "\n", "A1B2C3", 0},
                                                {"lp2", "1-3", kAcmeId, "A1B2C3", 0}},
                                               &error))
            << error;
    }

    // Reads slot n whole, from offset 0. The check is an EXPECT because ASSERT macros cannot be
    // used in a function that returns a value; after a failed read the caller still gets a slot.
    static orvan::store::StatusSlot Slot(long n) {
        orvan::store::StatusSlot slot{};
        EXPECT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), n, {0, sizeof slot},
                                              &slot, kTestMessages),
                  orvan::store::AccessResult::kDone);
        return slot;
    }

    // The text is copied into a string while the temporary slot still exists, so the result does
    // not depend on it.
    static std::string SlotDeviceId(long n) {
        return std::string(orvan::store::FieldText(Slot(n).deviceId));
    }
};

// A URI without a serial takes lp0, the first printer of that make and model. Errors go to stderr
// with nothing on stdout, and a wrong argument count is told apart by exit status 2.
TEST_F(UsbAgents, UsbdeviceidPrintsDeviceIdOfNamedPrinter) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"LX210", kUri}, 0, kTargetId + "\n", ""},
        {{"LX210", "USB://orvan/LX%20210SU?serial=OTHER1"}, 0, kOtherId + "\n", ""},
        {{"LX210", "usb://ORVAN/LX%20210SU"}, 0, kOtherId + "\n", ""},
        {{"Acme", "usb://ACME/LX%20210SU?serial=A1B2C3&interface=0"}, 0, kAcmeId + "\n", ""},
        {{"LX210", "usb://ORVAN/LX%20210SU?serial=NOSUCH"},
         1,
         "",
         "usbdeviceid: LX210: no such USB printer\n"},
        {{"LX210", "socket://127.0.0.1:9100"},
         1,
         "",
         "usbdeviceid: LX210: not a usb:// device URI\n"},
        {{"LX210"}, 2, "", kUsbdeviceidUsage},
        {{"LX210", "usb://ORVAN/LX%20210SU", "extra"}, 2, "", kUsbdeviceidUsage},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{orvan::paths::kUsbDeviceId};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = harness::RunProcess(argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args.back();
        EXPECT_EQ(result.out, c.out) << c.args.back();
        EXPECT_EQ(result.err, c.err) << c.args.back();
    }
}

// The target's level byte 0xB2 is 0x80 + 0x32, and 0x32 is the 50 expected in the report. The
// other two printers have 0x11 and 0x22 there, so a mix-up would not give 50.
TEST_F(UsbAgents, MarkerlevelReportsLevelThroughRealAgent) {
    harness::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start());
    ASSERT_TRUE(cupsd.AddQueue("LX210", kUri));
    ASSERT_TRUE(cupsd.AddQueue("Absent", "usb://ORVAN/LX%20210SU?serial=NOSUCH"));
    const auto result =
        harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), "LX210"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 50));
    const auto absent =
        harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), "Absent"});
    EXPECT_EQ(absent.exitCode, 255);
    EXPECT_EQ(absent.out, "");
}

// Both runs use slot 4 and their order matters: the first leaves an ID there, and the second,
// which finds no printer, must clear it.
TEST_F(UsbAgents, UsbprobeLeavesDeviceIdInSlot) {
    const auto found = harness::RunProcess({orvan::paths::kUsbprobe, "LX210", "4", kUri});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(SlotDeviceId(4), kTargetId);

    const auto absent = harness::RunProcess(
        {orvan::paths::kUsbprobe, "LX210", "4", "usb://ORVAN/LX%20210SU?serial=NOSUCH"});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.err, "[usbprobe] LX210: no such USB printer\n");
    EXPECT_EQ(SlotDeviceId(4), "");
}

TEST_F(UsbAgents, PrinterpollPublishesRecordThroughRealUsbprobe) {
    harness::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start());
    ASSERT_TRUE(cupsd.AddQueue("LX210", kUri));
    ASSERT_TRUE(cupsd.AddQueue("Absent", "usb://ORVAN/LX%20210SU?serial=NOSUCH"));
    // The exit status is 0 for the absent printer too; its absence shows in the slot, not in the
    // status of the process.
    const auto poll = [](const char* queue) {
        const auto result = harness::RunProcess({orvan::paths::kPrinterpoll, queue, "6"});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    };

    poll("LX210");
    orvan::store::StatusSlot slot = Slot(6);
    EXPECT_EQ(orvan::store::FieldText(slot.name), "LX210");
    EXPECT_EQ(orvan::store::FieldText(slot.deviceId), kTargetId);
    const Record expected = RecordWithLevel(0xB2);
    // Compares all 108 bytes, so the record must arrive in the slot unchanged and not just with
    // the right level.
    EXPECT_EQ(std::memcmp(&slot.status, expected.data(), expected.size()), 0);
    const int scheme = slot.settings.scheme;  // packed: copied before comparing
    EXPECT_EQ(scheme, orvan::store::kSchemeUsb);

    // The printer is gone: the earlier poll's Device ID is not taken for this one.
    poll("Absent");
    // The slot has to be read again, because the first Slot(6) is a copy that the second poll does
    // not change.
    slot = Slot(6);
    EXPECT_EQ(orvan::store::FieldText(slot.name), "Absent");
    EXPECT_EQ(orvan::store::FieldText(slot.deviceId), "");
    EXPECT_EQ(slot.status.statusCode, 255);
}

}  // namespace
