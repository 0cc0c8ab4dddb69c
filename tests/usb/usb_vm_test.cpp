// The USB path on a real kernel USB stack: run by tools/usb-vm inside a
// virtual machine whose printer is a configfs gadget (usb_f_printer on
// dummy_hcd, driven by tests/usb/vm/gadget) and whose host side is the
// kernel's own usblp and usbfs. The agents read the gadget's Device ID through
// usblp and, with usblp unbound, through libusb; markerlevel, printerpoll and
// orvan-status see its toner; a job on a wrapped queue goes through CUPS's own
// usb backend to the gadget, byte for byte, and polls during it keep the
// reading; unplugging mid-poll and mid-job, replugging, and hostile Device
// IDs. Skipped where there is no such gadget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "markerlevel/SupplyReport.h"
#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/cupsclient.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The URI CUPS's usb backend gives the gadget (make, model and serial).
constexpr char kUri[] = "usb://ORVAN/LX%20210SU?serial=VMTEST0001";
constexpr char kPrefix[] = "MFG:ORVAN;CMD:PCL,PJL;MDL:LX 210SU;CLS:PRINTER;";
constexpr char kGadgetNode[] = "/dev/g_printer0";
constexpr char kUsblpDriver[] = "/sys/bus/usb/drivers/usblp";
constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};

std::string DeviceId(unsigned char levelByte, unsigned char statusCode = 0) {
    const auto record = harness::StatusRecord(levelByte, statusCode);
    return harness::DeviceIdWithStatus(record.data(), kPrefix);
}

std::string Gadget() {
    return harness::SourcePath("tests/usb/vm/gadget");
}

bool GadgetAvailable() {
    return access("/sys/kernel/config/usb_gadget", F_OK) == 0 &&
           access("/sys/class/udc/dummy_udc.0", F_OK) == 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Waits (at most `limit`) until `done` holds.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Reads what the host sent the gadget: `size` bytes, or fewer when none came
// for `quiet` (or the node could not be opened).
std::string ReadPrinted(std::size_t size, std::chrono::seconds quiet = 30s) {
    std::string bytes;
    const int fd = open(kGadgetNode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[16384];
    while (bytes.size() < size) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(quiet.count() * 1000));
        if (ready <= 0) break;
        const std::size_t wanted = std::min(sizeof buffer, size - bytes.size());
        const ssize_t n = read(fd, buffer, wanted);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

// Bytes a printer would get: escapes, zero bytes and high bytes included.
std::string JobBytes(char mark, std::size_t size = 3000) {
    std::string bytes = "\x1b%-12345X@PJL JOB\r\n";
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>((i * 37 + static_cast<unsigned char>(mark)) & 0xff);
    }
    bytes += std::string(
        "\0\xff\x1b"
        "E",
        4);
    return bytes;
}

class UsbVm : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        if (!GadgetAvailable()) GTEST_SKIP() << "no printer gadget here: run it with tools/usb-vm";
        Plug(DeviceId(0xB2));  // 50 %, flag set
    }

    void TearDown() override {
        if (!GadgetAvailable()) return;
        RunGadget({"remove"});
    }

    static void RunGadget(const std::vector<std::string>& args) {
        std::vector<std::string> argv{Gadget()};
        argv.insert(argv.end(), args.begin(), args.end());
        harness::RunOptions options;
        options.timeout = 60s;
        const auto result = harness::RunProcess(argv, options);
        ASSERT_EQ(result.exitCode, 0) << "gadget " << args[0] << ": " << result.err;
    }
    static void Plug(const std::string& deviceId) { RunGadget({"plug", deviceId}); }
    static void Unplug() { RunGadget({"unplug"}); }
    static void SetDeviceId(const std::string& deviceId) { RunGadget({"id", deviceId}); }

    // The host side's name of the gadget's printer interface ("1-1:1.0").
    static std::string PrinterInterface() {
        auto device = harness::RunProcess({Gadget(), "host-device"}).out;
        while (!device.empty() && device.back() == '\n') device.pop_back();
        return device.empty() ? device : device + ":1.0";
    }

    static harness::ProcessResult UsbDeviceId(const std::string& uri = kUri) {
        return harness::RunProcess({orvan::paths::kUsbDeviceId, "LX210", uri});
    }

    static orvan::store::StatusSlot Slot(long n) {
        orvan::store::StatusSlot slot{};
        EXPECT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), n, {0, sizeof slot},
                                              &slot, kTestMessages),
                  orvan::store::AccessResult::kDone);
        return slot;
    }

    static harness::ProcessResult Markerlevel(const std::string& queue) {
        return harness::RunProcess({harness::BuildPath("markerlevel/markerlevel"), queue});
    }

    static harness::ProcessResult Poll(const std::string& queue, long slot) {
        harness::RunOptions options;
        options.timeout = 60s;
        return harness::RunProcess({orvan::paths::kPrinterpoll, queue, std::to_string(slot)},
                                   options);
    }

    // The device URIs CUPS's own backends list.
    static std::string ListedDevices() {
        harness::RunOptions options;
        options.timeout = 90s;
        return harness::RunProcess({"lpinfo", "--timeout", "30", "-v"}, options).out;
    }

    void Print(const std::string& queue, const std::string& bytes) {
        const std::string file = files_.Write("job-" + std::to_string(++jobs_), bytes);
        ASSERT_EQ(harness::RunChecked({"lp", "-d", queue, "-o", "raw", file}).exitCode, 0);
    }

    static bool QueueEmpty(const std::string& queue) {
        return harness::RunProcess({"lpstat", "-o", queue}).out.empty();
    }

    static std::string MarkerLevel(const std::string& queue) {
        return harness::IppValue(harness::IppAttributes(queue).out, "marker-levels");
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
    int jobs_ = 0;
};

TEST_F(UsbVm, AgentsReadTheGadgetsDeviceIdThroughUsblp) {
    const std::string expected = DeviceId(0xB2);
    ASSERT_EQ(access("/dev/usb/lp0", F_OK), 0) << "usblp did not bind the gadget";
    EXPECT_EQ(ReadText("/sys/class/usbmisc/lp0/device/ieee1284_id"), expected);

    const auto read = UsbDeviceId();
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, expected + "\n");
    std::cout << "usbdeviceid read from the gadget: " << read.out;

    const auto probe = harness::RunProcess({orvan::paths::kUsbprobe, "LX210", "3", kUri});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(orvan::store::FieldText(Slot(3).deviceId), expected);

    const auto other = UsbDeviceId("usb://ORVAN/LX%20210SU?serial=OTHER");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.err, "usbdeviceid: LX210: no such USB printer\n");
}

TEST_F(UsbVm, AgentsReadTheGadgetsDeviceIdThroughLibusbWithUsblpUnbound) {
    const std::string interface = PrinterInterface();
    ASSERT_FALSE(interface.empty());
    ASSERT_TRUE(WriteText(std::string(kUsblpDriver) + "/unbind", interface));
    ASSERT_TRUE(WaitFor([] { return access("/sys/class/usbmisc/lp0", F_OK) != 0; }));

    const std::string expected = DeviceId(0xB2);
    const auto read = UsbDeviceId();
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, expected + "\n");
    const auto probe = harness::RunProcess({orvan::paths::kUsbprobe, "LX210", "3", kUri});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(orvan::store::FieldText(Slot(3).deviceId), expected);
    // A changed Device ID is read fresh (the change replugs the printer, and
    // usblp takes it again).
    SetDeviceId(DeviceId(0x94));
    ASSERT_EQ(access("/sys/class/usbmisc/lp0", F_OK), 0);
    ASSERT_TRUE(WriteText(std::string(kUsblpDriver) + "/unbind", PrinterInterface()));
    EXPECT_EQ(UsbDeviceId().out, DeviceId(0x94) + "\n");
}

TEST_F(UsbVm, MarkerlevelPrinterpollAndOrvanStatusSeeTheGadgetsToner) {
    ASSERT_TRUE(cupsd_.Start());
    const std::string listed = ListedDevices();
    EXPECT_NE(listed.find(std::string("direct ") + kUri + "\n"), std::string::npos) << listed;
    ASSERT_TRUE(cupsd_.AddQueue("LX210", kUri));

    const auto report = Markerlevel("LX210");
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_EQ(report.out, orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 50));

    // The first supported queue's slot, where orvan-status looks for it.
    const auto polled = Poll("LX210", 0);
    EXPECT_EQ(polled.exitCode, 0) << polled.out << polled.err;
    const orvan::store::StatusSlot slot = Slot(0);
    EXPECT_EQ(orvan::store::FieldText(slot.name), "LX210");
    EXPECT_EQ(orvan::store::FieldText(slot.deviceId), DeviceId(0xB2));
    const int scheme = slot.settings.scheme;  // packed: copied before comparing
    EXPECT_EQ(scheme, orvan::store::kSchemeUsb);

    harness::RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}};
    const auto status =
        harness::RunProcess({harness::BuildPath("orvan-status/orvan-status")}, options);
    EXPECT_NE(status.out.find("\nLX210  ORVAN LX 210SU  usb         ready (stale)  50\xC2\xA0%\n"),
              std::string::npos)
        << status.out << status.err;
}

TEST_F(UsbVm, WrappedJobsReachTheGadgetByteForByteAndCupsHoldsTheLevel) {
    ASSERT_TRUE(cupsd_.Start());
    ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
    ASSERT_TRUE(cupsd_.AddQueue("LX210", kUri));
    const auto wrapped = harness::OrvanSetup({"wrap", "LX210"});
    ASSERT_EQ(wrapped.exitCode, 0) << wrapped.err;
    EXPECT_EQ(harness::DeviceUriOf("LX210"), std::string("orvan:/") + kUri);

    const std::string first = JobBytes('a');
    Print("LX210", first);
    EXPECT_EQ(ReadPrinted(first.size()), first);
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the job did not end";
    EXPECT_EQ(MarkerLevel("LX210"), "50");

    // The printer reports less toner: the next job says so.
    SetDeviceId(DeviceId(0x8C));  // 12 %
    const std::string second = JobBytes('b', 20000);
    Print("LX210", second);
    EXPECT_EQ(ReadPrinted(second.size()), second);
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the job did not end";
    EXPECT_EQ(MarkerLevel("LX210"), "12");

    // The dialogs' "Refresh" (a ReportLevels command job) reads the printer
    // and sends it nothing: the next job's bytes are the first it gets.
    SetDeviceId(DeviceId(0xA1));  // 33 %
    const std::string refresh = files_.Write("refresh", "#CUPS-COMMAND\nReportLevels\n");
    ASSERT_EQ(harness::RunChecked({"lp", "-d", "LX210", "-o",
                                   "document-format=application/vnd.cups-command", refresh})
                  .exitCode,
              0);
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the command job did not end";
    EXPECT_EQ(MarkerLevel("LX210"), "33");
    const std::string third = JobBytes('c');
    Print("LX210", third);
    EXPECT_EQ(ReadPrinted(third.size()), third);
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the job did not end";
}

TEST_F(UsbVm, UnplugMidJobNeitherCrashesNorHangsAndReplugPrintsTheJob) {
    // A job that could not be sent is tried again a second later, not 30.
    ASSERT_TRUE(cupsd_.Start({"JobRetryInterval 1"}));
    ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
    ASSERT_TRUE(cupsd_.AddQueue("LX210", std::string("orvan:/") + kUri));

    // More than the gadget and the host side buffer: the backend is still
    // writing when the printer goes.
    const std::string big = JobBytes('u', 1 << 20);
    Print("LX210", big);
    const std::string start = ReadPrinted(65536);
    ASSERT_EQ(start.size(), 65536u) << "the job never reached the printer";
    ASSERT_EQ(start, big.substr(0, start.size()));
    Unplug();

    // CUPS's usb backend gives up on the vanished device and the job waits
    // for the printer; the scheduler keeps answering and nothing crashed.
    const auto waiting = [] {
        const std::string state = harness::RunProcess({"lpstat", "-l", "-p", "LX210"}).out;
        return state.find("Unable to send data to printer") != std::string::npos ||
               state.find("Waiting for printer to become available") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(waiting)) << harness::RunProcess({"lpstat", "-l", "-p", "LX210"}).out;
    EXPECT_FALSE(QueueEmpty("LX210")) << "the job was taken as printed";
    EXPECT_EQ(harness::RunProcess({"lpstat", "-r"}).out, "scheduler is running\n");
    // The queue still has its job, but the printer is not there: the poll
    // says it is not answering.
    const auto gone = Poll("LX210", 4);
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_EQ(Slot(4).status.statusCode, 255) << gone.out << gone.err;

    // Plugged in again: the job is sent again, whole, and ends.
    Plug(DeviceId(0xB2));
    EXPECT_EQ(ReadPrinted(big.size()), big);
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the job did not end";
    EXPECT_EQ(MarkerLevel("LX210"), "50");
    const std::string log = ReadText(cupsd_.dir() + "/cups/log/error_log");
    EXPECT_EQ(log.find("crashed"), std::string::npos) << log;
}

// For the length of a job CUPS's usb backend detaches usblp and claims the
// printer's interface: neither route can ask the printer, but it is there, so
// printerpoll keeps the slot's reading (not "not answering"); once the job is
// done the next poll reads the printer again.
TEST_F(UsbVm, PollsDuringAJobKeepTheReadingAndTheNextPollReadsAgain) {
    ASSERT_TRUE(cupsd_.Start());
    ASSERT_TRUE(cupsd_.InstallBackend("orvan", harness::BuildPath("backend/orvan")));
    ASSERT_TRUE(cupsd_.AddQueue("LX210", std::string("orvan:/") + kUri));
    const auto before = Poll("LX210", 0);
    ASSERT_EQ(before.exitCode, 0) << before.out << before.err;
    const orvan::store::StatusSlot read = Slot(0);
    ASSERT_EQ(orvan::store::FieldText(read.deviceId), DeviceId(0xB2));
    ASSERT_EQ(read.status.tonerLevelK, 0xB2);
    ASSERT_EQ(read.status.statusCode, 0);

    // A job larger than what the gadget and the host side buffer: while the
    // printer side reads only its start, the backend holds the printer.
    const std::string big = JobBytes('j', 1 << 20);
    Print("LX210", big);
    const std::string start = ReadPrinted(65536);
    ASSERT_EQ(start.size(), 65536u) << "the job never reached the printer";
    ASSERT_TRUE(WaitFor([] { return access("/sys/class/usbmisc/lp0", F_OK) != 0; }))
        << "the usb backend left usblp bound";
    for (int poll = 0; poll < 2; ++poll) {
        SCOPED_TRACE(poll);
        const auto during = Poll("LX210", 0);
        EXPECT_EQ(during.exitCode, 0) << during.err;
        EXPECT_NE(during.out.find("the printer is in use by another program"), std::string::npos)
            << during.out << during.err;
        const orvan::store::StatusSlot kept = Slot(0);
        EXPECT_EQ(std::memcmp(&kept, &read, sizeof kept), 0) << "the slot changed mid-job";
    }
    harness::RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}};
    const auto status =
        harness::RunProcess({harness::BuildPath("orvan-status/orvan-status")}, options);
    EXPECT_NE(status.out.find("LX210  ORVAN LX 210SU  usb         ready (stale)  50\xC2\xA0%\n"),
              std::string::npos)
        << status.out << status.err;
    EXPECT_EQ(status.out.find("not answering"), std::string::npos) << status.out;

    // The rest of the job, whole; then the printer is read again (the code a
    // local user could have left in the slot is replaced by the printer's).
    EXPECT_EQ(ReadPrinted(big.size() - start.size()), big.substr(start.size()));
    ASSERT_TRUE(WaitFor([] { return QueueEmpty("LX210"); })) << "the job did not end";
    EXPECT_EQ(MarkerLevel("LX210"), "50");
    const unsigned char unknown = 255;
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), 0,
                                           orvan::store::kSlotStatusCode, &unknown, kTestMessages),
              orvan::store::AccessResult::kDone);
    const auto after = Poll("LX210", 0);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out.find("in use by another program"), std::string::npos) << after.out;
    const orvan::store::StatusSlot again = Slot(0);
    EXPECT_EQ(orvan::store::FieldText(again.deviceId), DeviceId(0xB2));
    EXPECT_EQ(again.status.statusCode, 0);
    EXPECT_EQ(again.status.tonerLevelK, 0xB2);
}

TEST_F(UsbVm, UnplugMidPollNeitherCrashesNorHangsAndReplugRecovers) {
    ASSERT_TRUE(cupsd_.Start());
    ASSERT_TRUE(cupsd_.AddQueue("LX210", kUri));

    // The agents run again and again while the printer goes away.
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    std::mutex lock;
    std::vector<harness::ProcessResult> runs;
    std::thread poller([&] {
        while (!stop) {
            auto probe = harness::RunProcess({orvan::paths::kUsbprobe, "LX210", "7", kUri});
            auto report = Markerlevel("LX210");
            const std::lock_guard<std::mutex> held(lock);
            runs.push_back(std::move(probe));
            runs.push_back(std::move(report));
            ++finished;
        }
    });
    const bool started = WaitFor([&] { return finished > 0; });
    Unplug();
    stop = true;
    poller.join();
    ASSERT_TRUE(started);
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
        EXPECT_EQ(run.termSignal, 0) << run.err;
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 255)
            << run.exitCode << ": " << run.err;
    }

    // Unplugged: the poll publishes no status ("not answering").
    const auto gone = Poll("LX210", 7);
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_EQ(orvan::store::FieldText(Slot(7).deviceId), "");
    EXPECT_EQ(Slot(7).status.statusCode, 255);
    EXPECT_EQ(Markerlevel("LX210").exitCode, 255);

    Plug(DeviceId(0xA8));  // 40 %
    const auto back = Poll("LX210", 7);
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(orvan::store::FieldText(Slot(7).deviceId), DeviceId(0xA8));
    EXPECT_EQ(Markerlevel("LX210").out,
              orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", 40));
}

// What hostile Device IDs make the agents do, through usblp and through libusb.
TEST_F(UsbVm, HostileDeviceIdsAreBoundedAndNeverCrashAnAgent) {
    const std::string oversize = std::string(kPrefix) + "XXX:" + std::string(3000, 'x') + ";";
    const std::string noTerminator = std::string(kPrefix) + "STS:AAAA";
    const std::string invalidUtf8 = "MFG:ORVAN;MDL:LX 210SU;DES:\xff\xfe\xc3(\xe2\x82;";
    const std::string notBase64 = std::string(kPrefix) + "STS:%%%%;";
    const struct {
        const char* what;
        std::string deviceId;
        bool throughUsblp;  // false: usblp refuses the answer (the agent finds no printer)
        int level;          // what markerlevel reports; -1: no report (exit 255)
    } cases[] = {
        // The printer function answers more than usblp's 1023-byte request
        // asks for: usblp takes no Device ID; libusb asks for 4096 bytes.
        {"oversize", oversize, false, -1},
        {"no terminator", noTerminator, true, -1},
        {"invalid UTF-8", invalidUtf8, true, -1},
        // The decoder's rule: the black level is byte 0 with bit 7 cleared.
        {"status out of range", DeviceId(0xFF, 0xFF), true, 127},
        {"status not base64", notBase64, true, -1},
    };
    ASSERT_TRUE(cupsd_.Start());
    ASSERT_TRUE(cupsd_.AddQueue("LX210", kUri));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(c.deviceId);
        for (const bool usblp : {true, false}) {
            SCOPED_TRACE(usblp ? "usblp" : "libusb");
            if (!usblp) {
                ASSERT_TRUE(WriteText(std::string(kUsblpDriver) + "/unbind", PrinterInterface()));
            }
            const bool readable = !usblp || c.throughUsblp;
            const auto read = UsbDeviceId();
            EXPECT_EQ(read.termSignal, 0);
            EXPECT_EQ(read.exitCode, readable ? 0 : 1) << read.err;
            EXPECT_EQ(read.out, readable ? c.deviceId + "\n" : "");

            const auto report = Markerlevel("LX210");
            EXPECT_EQ(report.termSignal, 0);
            const int level = readable ? c.level : -1;
            if (level < 0) {
                EXPECT_EQ(report.exitCode, 255) << report.out;
                EXPECT_EQ(report.out, "");
            } else {
                EXPECT_EQ(report.exitCode, 0);
                EXPECT_EQ(report.out,
                          orvan::markerlevel::BuildSupplyReport("Black Print Cartridge", level));
            }

            const auto polled = Poll("LX210", 9);
            EXPECT_EQ(polled.termSignal, 0);
            EXPECT_EQ(polled.exitCode, 0) << polled.err;
            // The slot's field keeps at most its size less the terminator.
            EXPECT_EQ(orvan::store::FieldText(Slot(9).deviceId),
                      readable ? c.deviceId.substr(0, orvan::store::kDeviceIdSize - 1) : "");
        }
        Unplug();
    }
}

}  // namespace
