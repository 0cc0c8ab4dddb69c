// usbprobe on a memory image of the status store and a fixture sysfs tree:
// what it leaves in the slot's deviceId field, its exit status and messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "service/store/MemorySegments.h"
#include "service/usbprobe/UsbProbe.h"
#include "tests/harness/harness.h"
#include "tests/usb/usb_fixture.h"

namespace {

using orvan::store::MemorySegments;
using orvan::store::SegmentId;

// The model text holds a space that kUri spells as %20, and SetUp gives this printer the serial
// A1B2C3 that kUri asks for. A change to one of them has to be carried into the others, or the
// lookup stops matching.
constexpr char kTargetId[] = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:TARGET;";
constexpr char kUri[] = "usb://ORVAN/LX%20210SU?serial=A1B2C3";

// A usblp node that never opens: the route uses the text usblp cached.
class ClosedNode final : public orvan::usb::UsblpNode {
public:
    long ReadDeviceId(const std::string&, unsigned char*, std::size_t) override { return -1; }
};

class UsbProbe : public testing::Test {
protected:
    void SetUp() override { Printers({{"lp0", "1-1", kTargetId, "A1B2C3", 0}}); }

    // ASSERT_TRUE leaves only this helper when the tree cannot be built. From SetUp that failure
    // still keeps the test body from running, but a test that calls Printers itself goes on to its
    // next line.
    void Printers(const std::vector<usbfixture::UsblpPrinter>& printers) {
        std::string error;
        ASSERT_TRUE(usbfixture::BuildUsblpTree(sysfs_.path(), printers, &error)) << error;
    }

    // Runs usbprobe with `args` (program name added); returns the exit status.
    int Run(std::vector<const char*> args) {
        // `args` is a copy, so a row of a test table stays as it was. Three arguments give an argc
        // of 4, and the array has no null pointer at its end, so argc alone bounds it.
        args.insert(args.begin(), "usbprobe");
        const orvan::usb::DeviceIdReader reader(sysfs_.path(), "/dev", node_, nullptr);
        testing::internal::CaptureStderr();
        const int status = orvan::usbprobe::RunUsbProbe(static_cast<int>(args.size()), args.data(),
                                                        store_, reader);
        // Ends the capture begun before the call, so both must stay paired around it. The text
        // replaces that of the previous run, which lets tests check errText_ after each Run.
        errText_ = testing::internal::GetCapturedStderr();
        return status;
    }

    std::string DeviceIdField(int slot) {
        return std::string(orvan::store::FieldText(store_.slot(slot).deviceId));
    }

    // True when every byte of the field behind the text is zero.
    bool FieldZeroFilled(int slot) {
        const char* field = store_.slot(slot).deviceId;
        const std::size_t length = DeviceIdField(slot).size();
        // Starts at the terminator itself, so stale bytes that a shorter text left behind it are
        // found as well.
        for (std::size_t i = length; i < orvan::store::kDeviceIdSize; ++i) {
            if (field[i] != 0) return false;
        }
        return true;
    }

    harness::TempDir sysfs_;
    ClosedNode node_;
    MemorySegments store_;
    std::string errText_;
};

TEST_F(UsbProbe, StoresDeviceIdInItsSlotOnly) {
    // 0 and 254 are the two ends of the range in the usage message, and 7 lies between them.
    for (int slot : {0, 7, 254}) {
        store_.slot(slot).status.statusCode = 9;
        EXPECT_EQ(Run({"LX210", std::to_string(slot).c_str(), kUri}), 0) << slot;
        EXPECT_EQ(DeviceIdField(slot), kTargetId) << slot;
        EXPECT_TRUE(FieldZeroFilled(slot)) << slot;
        EXPECT_EQ(store_.slot(slot).status.statusCode, 9) << slot;  // nothing else written
        EXPECT_EQ(errText_, "");
    }
    // Slot 1 was never a target, so it shows that a write to slot 0 does not run over into its
    // neighbour.
    EXPECT_EQ(DeviceIdField(1), "");
    // No attachment is left over after three successful runs: what a run attaches, it also
    // detaches.
    EXPECT_EQ(store_.attachedCount(), 0);
}

TEST_F(UsbProbe, EmptiesFieldWhenPrinterNotFound) {
    const std::pair<const char*, const char*> rows[] = {
        {"usb://ORVAN/LX%20210SU?serial=NOSUCH", "[usbprobe] LX210: no such USB printer\n"},
        {"socket://127.0.0.1:9100", "[usbprobe] LX210: not a usb:// device URI\n"},
        {"usb://ORVAN/LX%00", "[usbprobe] LX210: bad escape in make or model\n"},
    };
    for (const auto& [uri, message] : rows) {
        // Fills the field to its last byte without a terminator. A run that merely put a zero in
        // front would give an empty text yet fail the FieldZeroFilled check below.
        std::memset(store_.slot(3).deviceId, 'x',
                    orvan::store::kDeviceIdSize);  // an earlier poll's
        EXPECT_EQ(Run({"LX210", "3", uri}), 1) << uri;
        EXPECT_EQ(DeviceIdField(3), "") << uri;
        EXPECT_TRUE(FieldZeroFilled(3)) << uri;
        EXPECT_EQ(errText_, message) << uri;
    }
}

TEST_F(UsbProbe, LongDeviceIdIsCutToTheField) {
    // The text is 31 + 2000 = 2031 characters long. The fixture gets an empty serial for this
    // printer, so serial=LONG in the URI can match only through the SN: part of the text.
    const std::string longId = "MFG:ORVAN;MDL:LX 210SU;SN:LONG;" + std::string(2000, 'D');
    Printers({{"lp1", "1-2", longId, "", 0}});
    EXPECT_EQ(Run({"LX210", "5", "usb://ORVAN/LX%20210SU?serial=LONG"}), 0);
    // One byte of the field is kept for the terminator, hence the size less one.
    EXPECT_EQ(DeviceIdField(5), longId.substr(0, orvan::store::kDeviceIdSize - 1));
    EXPECT_EQ(store_.slot(6).name[0], 0);  // the next slot is left alone
}

TEST_F(UsbProbe, BadArgumentsLeaveStoreAlone) {
    const std::vector<std::vector<const char*>> rows = {
        {},
        {"LX210", "1"},
        {"LX210", "1", kUri, "extra"},
        {"LX210", "255", kUri},
        {"LX210", "-1", kUri},
        {"LX210", "", kUri},
        {"LX210", "1x", kUri},
        {"LX210", " 1", kUri},
        {"LX210", "+1", kUri},
        {"LX210", "0001", kUri},
    };
    // Most of the bad slot texts would come out as 1 under a lenient number parser, so this is the
    // slot such a parser would overwrite. Ten bytes are enough to show a write or a clearing.
    std::memset(store_.slot(1).deviceId, 'x', 10);
    for (const auto& args : rows) {
        EXPECT_EQ(Run(args), 2) << args.size();
        EXPECT_EQ(errText_, "usage: usbprobe QUEUE SLOT(0-254) DEVICE_URI\n");
        EXPECT_EQ(DeviceIdField(1), "xxxxxxxxxx");
    }
}

TEST_F(UsbProbe, StoreFailuresAreReported) {
    const struct {
        const char* name;
        // A pointer to member lets one loop arm a different failing step for each row.
        void (MemorySegments::*fail)(SegmentId, int);
        const char* message;
        bool written;
    } rows[] = {
        {"get", &MemorySegments::FailGet, "[usbprobe] deviceId shmget: No space left on device\n",
         false},
        {"attach", &MemorySegments::FailAttach,
         "[usbprobe] deviceId shmat: No space left on device\n", false},
        {"detach", &MemorySegments::FailDetach,
         "[usbprobe] deviceId shmdt: No space left on device\n", true},
    };
    for (const auto& row : rows) {
        // Clears what an earlier row may have stored, so that the check of the field speaks for
        // this row alone.
        std::memset(store_.slot(2).deviceId, 0, orvan::store::kDeviceIdSize);
        (store_.*row.fail)(SegmentId::kStatus, ENOSPC);
        EXPECT_EQ(Run({"LX210", "2", kUri}), 1) << row.name;
        EXPECT_EQ(errText_, row.message) << row.name;
        (store_.*row.fail)(SegmentId::kStatus, 0);
        // A failed detach comes after the text was stored: the run still exits with 1, but the
        // field keeps the new Device ID. After a failed get or attach it stays empty.
        EXPECT_EQ(DeviceIdField(2), row.written ? kTargetId : "") << row.name;
    }
}

}  // namespace
