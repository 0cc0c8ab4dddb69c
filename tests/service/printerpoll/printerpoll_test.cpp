// printerpoll end to end: a real cupsd for the device URIs and printer
// states, net-snmp's snmpd as the printer, Avahi across a veth pair for
// Bonjour names, a fake usbprobe for USB Device IDs, and the real store.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "service/usbprobe/UsbProbe.h"
#include "tests/harness/avahi.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

namespace {

using orvan::PRINTER_STATUS;
using orvan::store::FieldText;
using orvan::store::StatusSlot;

constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};

std::array<unsigned char, 108> Record(unsigned char tonerK, unsigned char statusCode) {
    std::array<unsigned char, 108> record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7);
    record[0] = tonerK;
    record[9] = statusCode;
    return record;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Printerpoll : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        RemoveLeftovers();
        ASSERT_TRUE(cupsd_.Start());
        harness::InstallAt(orvan::paths::kUsbprobe, harness::BuildPath("tests/fake_usbprobe"));
        // The network route runs as cupsd's user: it must reach the stand-ins
        // and the files they write.
        harness::RunChecked({"chmod", "0777", files_.path()});
    }
    void TearDown() override {
        if (!harness::InNamespace()) return;
        RemoveLeftovers();
        // Stand-ins a case put at the agents' fixed paths go.
        harness::InstallAt(orvan::paths::kNetlocate,
                           harness::BuildPath("service/netlocate/netlocate"));
    }
    // Each case starts with no store and no slot semaphores, as on a fresh
    // machine.
    static void RemoveLeftovers() {
        harness::RemoveStore();
        harness::RemoveSemaphores();
    }

    harness::ProcessResult Poll(const std::string& queue, int slot,
                                std::map<std::string, std::string> env = {}) {
        env["FAKE_USBPROBE_DEVICE_ID"] = files_.path() + "/deviceid";
        env["FAKE_USBPROBE_ARGS"] = files_.path() + "/usbprobe.args";
        harness::RunOptions options;
        options.env = std::move(env);
        options.timeout = std::chrono::seconds(40);
        auto result =
            harness::RunProcess({orvan::paths::kPrinterpoll, queue, std::to_string(slot)}, options);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result;
    }

    // Polls as the daemon does, with the private answer pipe, and returns the
    // report the agent wrote on it ("published 3 68\n", "unchanged\n", ...).
    std::string PollForReport(const std::string& queue, int slot,
                              std::map<std::string, std::string> env = {}) {
        env["FAKE_USBPROBE_DEVICE_ID"] = files_.path() + "/deviceid";
        env["FAKE_USBPROBE_ARGS"] = files_.path() + "/usbprobe.args";
        env["ORVAN_ANSWER_FD"] = "3";
        harness::RunOptions options;
        options.env = std::move(env);
        options.timeout = std::chrono::seconds(40);
        // The agent's own output is dropped; its answer pipe is the output read.
        auto result = harness::RunProcess({"/bin/sh", "-c", "\"$0\" \"$@\" 3>&1 >/dev/null | cat",
                                           orvan::paths::kPrinterpoll, queue, std::to_string(slot)},
                                          options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    static StatusSlot Slot(int n) {
        StatusSlot slot{};
        EXPECT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), n,
                                              {0, sizeof(StatusSlot)}, &slot, kTestMessages),
                  orvan::store::AccessResult::kDone);
        return slot;
    }

    static void WriteSlot(int n, const StatusSlot& slot) {
        ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), n,
                                               {0, sizeof(StatusSlot)}, &slot, kTestMessages),
                  orvan::store::AccessResult::kDone);
    }

    // A slot with recognisable contents, for checks that a poll left it alone.
    static StatusSlot MarkedSlot(int n) {
        StatusSlot slot{};
        orvan::store::StoreText(slot.name, "earlier");
        std::memset(&slot.status, 0x33, sizeof slot.status);
        slot.settings.scheme = 2;
        orvan::store::StoreText(slot.settings.community, "kept");
        slot.settingsInitialised = 1;
        WriteSlot(n, slot);
        return slot;
    }

    static void SetStatusCode(int n, unsigned char code) {
        ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), n,
                                               orvan::store::kSlotStatusCode, &code, kTestMessages),
                  orvan::store::AccessResult::kDone);
    }

    void UsbprobeWrites(const std::string& deviceId) { files_.Write("deviceid", deviceId); }
    std::string UsbprobeArguments() const { return ReadText(files_.path() + "/usbprobe.args"); }

    // A netlocate stand-in that records its arguments and writes nothing.
    std::string InstallRecordingNetlocate() {
        const std::string log = files_.path() + "/netlocate.args";
        const std::string script =
            files_.Write("netlocate", "#!/bin/sh\necho netlocate-output\nprintf '%s|' \"$@\" >> " +
                                          log + "\necho >> " + log + "\n");
        harness::RunChecked({"chmod", "0755", script});
        harness::InstallAt(orvan::paths::kNetlocate, script);
        return log;
    }

    static void ExpectRecord(const StatusSlot& slot, const std::array<unsigned char, 108>& record) {
        EXPECT_EQ(std::memcmp(&slot.status, record.data(), record.size()), 0);
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir files_;
};

// Every network URI form reaches the agent and publishes the decoded record,
// scheme 2 and, on a fresh slot, the default community.
TEST_F(Printerpoll, NetworkPollPublishesDecodedRecord) {
    const auto record = Record(0x50, 3);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start({"--status", harness::HexOf(record.data(), record.size())}));
    struct Row {
        const char* queue;
        const char* uri;
        const char* checkedHost;
    };
    const Row rows[] = {
        {"Socket4", "socket://127.0.0.1:9100", "127.0.0.1"},
        {"Ipp6", "ipp://[::1]:631/printers/x", "::1"},
        {"LpdName", "lpd://localhost/q", "localhost"},
        {"Blank", "socket://127.0.0.%201:9100", "127.0.0.1"},  // the blank is removed
    };
    int slotIndex = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        ASSERT_TRUE(cupsd_.AddQueue(row.queue, row.uri));
        const auto result = Poll(row.queue, slotIndex);
        EXPECT_NE(result.out.find(std::string("[check] hostname=") + row.checkedHost + "\n"),
                  std::string::npos)
            << result.out;
        const StatusSlot slot = Slot(slotIndex);
        EXPECT_EQ(FieldText(slot.name), row.queue);
        ExpectRecord(slot, record);
        EXPECT_EQ(+slot.settings.scheme, 2);
        EXPECT_EQ(FieldText(slot.settings.community), "public");
        EXPECT_EQ(+slot.settingsInitialised, 1);
        ++slotIndex;
    }
}

// The community sent is the administrator's, from the settings file by queue
// name: never the store's, which any local user can write, and never shown
// in it; a change of the file counts at the next poll.
TEST_F(Printerpoll, CommunityComesFromTheSettingsFileAlone) {
    const auto record = Record(0x20, 3);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start({"--status", harness::HexOf(record.data(), record.size()), "--v3-only",
                             "yes", "--community", "s3cret"}));
    ASSERT_TRUE(cupsd_.AddQueue("Net", "socket://127.0.0.1:9100"));
    ASSERT_TRUE(cupsd_.AddQueue("Other", "socket://127.0.0.1:9100"));
    const std::string settings = orvan::paths::kPrinterSettings;
    WriteText(settings, "Net s3cret\n");
    const std::string shmquery = harness::BuildPath("service/shmquery/shmquery");
    Poll("Net", 5);
    EXPECT_EQ(Slot(5).status.statusCode, 3);
    EXPECT_EQ(FieldText(Slot(5).settings.community), "public");
    // What a local user writes into the slot changes nothing.
    harness::RunChecked({shmquery, "5", "setsnmp", "junk"});
    SetStatusCode(5, 0);
    Poll("Net", 5);
    EXPECT_EQ(Slot(5).status.statusCode, 3);
    EXPECT_EQ(FieldText(Slot(5).settings.community), "junk");
    // Another queue polled in that slot (after a rebuild) gets its own.
    SetStatusCode(5, 0);
    Poll("Other", 5);
    EXPECT_EQ(Slot(5).status.statusCode, 255);
    // The community taken out of the file: "public" at once.
    WriteText(settings, "# none\n");
    Poll("Net", 5);
    EXPECT_EQ(Slot(5).status.statusCode, 255);
    unlink(settings.c_str());
}

// A printer that does not answer: statusCode 255, scheme 2, name published.
TEST_F(Printerpoll, SilentPrinterPublishesUnknownStatus) {
    ASSERT_TRUE(cupsd_.AddQueue("Silent", "socket://127.0.0.1:9100"));
    const auto result = Poll("Silent", 7);
    const StatusSlot slot = Slot(7);
    EXPECT_EQ(FieldText(slot.name), "Silent");
    EXPECT_EQ(slot.status.statusCode, 255);
    EXPECT_EQ(slot.status.tonerLevelK, 0);
    EXPECT_EQ(+slot.settings.scheme, 2);
    EXPECT_NE(result.out.find("NetworkReadStatusV6(127.0.0.1)\n"), std::string::npos) << result.out;
}

// No device URI for the queue: only statusCode becomes 255. A host that is
// neither resolvable nor a Bonjour name: the slot stays as it was. No print
// server to ask is no fault of the printer: the slot stays as it was too.
TEST_F(Printerpoll, UnusableQueues) {
    ASSERT_TRUE(cupsd_.AddQueue("Smb", "smb://server/share"));
    struct Row {
        const char* queue;
        std::map<std::string, std::string> env;
        bool statusCodeSet;
    };
    const Row rows[] = {
        {"NoSuchQueue", {}, true},
        {"Smb", {}, false},
        {"Smb", {{"CUPS_SERVER", files_.path() + "/no-server.sock"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.queue);
        StatusSlot expected = MarkedSlot(20);
        Poll(row.queue, 20, row.env);
        if (row.statusCodeSet) expected.status.statusCode = 255;
        const StatusSlot slot = Slot(20);
        EXPECT_EQ(std::memcmp(&slot, &expected, sizeof slot), 0);
    }
}

// A device URI handed over by the daemon is polled without asking CUPS (a
// print server that is down does not stop it); a wrapped one by its real URI.
TEST_F(Printerpoll, DeviceUriHandedOverByTheDaemon) {
    const auto record = Record(0x30, 3);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start({"--status", harness::HexOf(record.data(), record.size())}));
    Poll("NotInCups", 3,
         {{"ORVAN_DEVICE_URI", "orvan:/socket://127.0.0.1:9100"},
          {"CUPS_SERVER", files_.path() + "/no-server.sock"}});
    const StatusSlot slot = Slot(3);
    EXPECT_EQ(FieldText(slot.name), "NotInCups");
    ExpectRecord(slot, record);
}

// A poll writes back the name, the record and the scheme, never a settings
// block it read before: a repair of the community made meanwhile stays.
TEST_F(Printerpoll, RepairMadeDuringAPollIsKept) {
    const std::string shmquery = harness::BuildPath("service/shmquery/shmquery");
    const std::string script =
        files_.Write("netlocate", "#!/bin/sh\n" + shmquery + " \"$2\" setsnmp repaired\n");
    harness::RunChecked({"chmod", "0755", script});
    harness::InstallAt(orvan::paths::kNetlocate, script);
    ASSERT_TRUE(cupsd_.AddQueue("Silent", "socket://127.0.0.1:9100"));
    MarkedSlot(11);
    Poll("Silent", 11);  // netlocate runs after the IPv4 read found nobody
    const StatusSlot slot = Slot(11);
    EXPECT_EQ(FieldText(slot.settings.community), "repaired");
    EXPECT_EQ(slot.status.statusCode, 255);
    EXPECT_EQ(+slot.settings.scheme, 2);
}

// Root never polls an address from the store: one a local user left in the
// slot of a Bonjour queue whose name does not resolve is not read.
TEST_F(Printerpoll, AddressLeftInTheSlotIsNeverPolled) {
    InstallRecordingNetlocate();  // answers nothing
    const auto record = Record(0x03, 3);
    harness::PrivateSnmpd snmpd;
    ASSERT_TRUE(snmpd.Start({"--status", harness::HexOf(record.data(), record.size())}));
    ASSERT_TRUE(cupsd_.AddQueue("Bonjour", "dnssd://P._pdl-datastream._tcp.local./"));
    StatusSlot planted = MarkedSlot(14);
    orvan::store::StoreText(planted.address, "127.0.0.1");
    WriteSlot(14, planted);
    Poll("Bonjour", 14);
    EXPECT_EQ(Slot(14).status.statusCode, 255);
    EXPECT_EQ(FieldText(Slot(14).name), "earlier");
}

// The network read (and the helpers it starts) run as cupsd's unprivileged
// account, as CUPS runs its network backends.
TEST_F(Printerpoll, NetworkReadRunsAsCupsdUser) {
    const std::string log = files_.path() + "/netlocate.uid";
    const std::string script = files_.Write("netlocate", "#!/bin/sh\nid -u > " + log + "\n");
    harness::RunChecked({"chmod", "0755", script});
    harness::InstallAt(orvan::paths::kNetlocate, script);
    ASSERT_TRUE(cupsd_.AddQueue("Bonjour", "dnssd://P._pdl-datastream._tcp.local./"));
    Poll("Bonjour", 15);
    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(ReadText(log), std::to_string(lp->pw_uid) + "\n");
}

// A Bonjour URI: the instance name (blank included) goes to netlocate, whose
// output is discarded; no IPv4 address in the slot afterwards gives 255.
TEST_F(Printerpoll, BonjourNameWithoutAddress) {
    const std::string log = InstallRecordingNetlocate();
    ASSERT_TRUE(cupsd_.AddQueue("Bonjour",
                                "dnssd://My%20Printer._pdl-datastream._tcp.local./"
                                "?uuid=0e9a3c1a-0000-1000-8000-001122334455"));
    MarkedSlot(4);
    const auto result = Poll("Bonjour", 4);
    EXPECT_EQ(ReadText(log), "My Printer|4|0|2|\n");
    EXPECT_EQ(result.out.find("netlocate-output"), std::string::npos);
    const StatusSlot slot = Slot(4);
    EXPECT_EQ(slot.status.statusCode, 255);
    EXPECT_EQ(FieldText(slot.name), "earlier");
}

// A bracketed link-local address with a zone keeps its zone, is polled over
// IPv6 with that text after the IPv4 read and netlocate's retry.
TEST_F(Printerpoll, LinkLocalHostWithZone) {
    const std::string log = InstallRecordingNetlocate();
    ASSERT_TRUE(cupsd_.AddQueue("Zone", "socket://[fe80::1%25lo]:9100"));
    const auto result = Poll("Zone", 6);
    for (const char* line : {"[check] hostname=fe80::1%lo\n", "It's IPv6 xx. Keep it.\n",
                             "hostname= fe80::1%lo\n", "NetworkReadStatusV6(fe80::1%lo)\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    EXPECT_EQ(ReadText(log), "fe80::1%lo|6|1|2|\n");
    EXPECT_EQ(Slot(6).status.statusCode, 255);
}

// USB: usbprobe gets the queue, slot text and URI exactly as CUPS holds it,
// with DEVICE_URI set; the decoded record is published with scheme 1 and the
// slot's community untouched.
TEST_F(Printerpoll, UsbRoutePublishesDeviceIdRecord) {
    const std::string uri = "usb://ORVAN/LX%20210SU?serial=X";
    ASSERT_TRUE(cupsd_.AddQueue("Usb", uri));
    const auto record = Record(0x44, 3);
    UsbprobeWrites(harness::DeviceIdWithStatus(record.data()));
    MarkedSlot(8);
    Poll("Usb", 8);
    EXPECT_EQ(UsbprobeArguments(), "3\nUsb\n8\n" + uri + "\nDEVICE_URI=" + uri + "\n");
    StatusSlot slot = Slot(8);
    EXPECT_EQ(FieldText(slot.name), "Usb");
    ExpectRecord(slot, record);
    EXPECT_EQ(+slot.settings.scheme, 1);
    EXPECT_EQ(FieldText(slot.settings.community), "kept");

    // No "STS:" field: an all-zero record with statusCode 255.
    UsbprobeWrites("MFG:ORVAN;MDL:LX 210SU;");
    Poll("Usb", 8);
    slot = Slot(8);
    std::array<unsigned char, 108> expected{};
    expected[9] = 255;
    ExpectRecord(slot, expected);

    // The Device ID is usbprobe's answer: one a local user left in the slot
    // is not decoded when usbprobe found none.
    StatusSlot planted = Slot(8);
    orvan::store::StoreText(planted.deviceId, harness::DeviceIdWithStatus(record.data()));
    WriteSlot(8, planted);
    unlink((files_.path() + "/deviceid").c_str());
    Poll("Usb", 8);
    ExpectRecord(Slot(8), expected);
}

// A USB printer that another program holds (CUPS's usb backend does for a
// whole job) is there but cannot be asked: its slot keeps the reading it had
// and the daemon is told that nothing changed. One that usbprobe does not
// find at all is not answering.
TEST_F(Printerpoll, UsbPrinterInUseKeepsItsReading) {
    ASSERT_TRUE(cupsd_.AddQueue("Usb", "usb://ORVAN/LX%20210SU?serial=X"));
    const auto record = Record(0x44, 3);
    UsbprobeWrites(harness::DeviceIdWithStatus(record.data()));
    ASSERT_EQ(PollForReport("Usb", 8), "published 3 68\n");
    const StatusSlot before = Slot(8);
    ExpectRecord(before, record);

    const std::string busy = std::to_string(orvan::usbprobe::kExitBusy);
    EXPECT_EQ(PollForReport("Usb", 8, {{"FAKE_USBPROBE_EXIT", busy}}), "in-use\n");
    const StatusSlot kept = Slot(8);
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof kept), 0);
    EXPECT_EQ(UsbprobeArguments(),
              "3\nUsb\n8\nusb://ORVAN/LX%20210SU?serial=X\n"
              "DEVICE_URI=usb://ORVAN/LX%20210SU?serial=X\n");
    const auto said = Poll("Usb", 8, {{"FAKE_USBPROBE_EXIT", busy}});
    EXPECT_NE(said.out.find("[printerpoll] Usb: the printer is in use by another program; its "
                            "reading is kept\n"),
              std::string::npos)
        << said.out;

    // Not there: usbprobe's "not found" (no Device ID) publishes no status.
    const std::string notFound = std::to_string(orvan::usbprobe::kExitNotFound);
    EXPECT_EQ(PollForReport("Usb", 8, {{"FAKE_USBPROBE_EXIT", notFound}}), "published 255 0\n");
    EXPECT_EQ(Slot(8).status.statusCode, 255);

    // Free again: the next poll reads it.
    EXPECT_EQ(PollForReport("Usb", 8), "published 3 68\n");
    ExpectRecord(Slot(8), record);
}

// A processing USB printer reports 7 unless its code is 197 or 255, or its
// tonerLevelK byte is 0 or 128 and above.
TEST_F(Printerpoll, ProcessingUsbPrinter) {
    // A backend that never ends keeps the queue processing its job (mode 0700:
    // cupsd runs it as root, who can reach the private directory); the
    // upper-case scheme also takes the USB route.
    const std::string backend = cupsd_.dir() + "/cups/serverbin/backend/USB";
    files_.Write("backend", "#!/bin/sh\nexec sleep 60\n");
    harness::RunChecked({"install", "-m", "0700", files_.path() + "/backend", backend});
    ASSERT_TRUE(cupsd_.AddQueue("Busy", "USB://ORVAN/LX%20210SU?serial=Y"));
    const std::string job = files_.Write("job.txt", "hello\n");
    harness::RunChecked({"lp", "-d", "Busy", "-o", "raw", job});
    bool processing = false;
    for (int i = 0; i < 100 && !processing; ++i) {
        processing = harness::RunProcess({"lpstat", "-p", "Busy"}).out.find("now printing") !=
                     std::string::npos;
        if (!processing) usleep(50000);
    }
    ASSERT_TRUE(processing) << harness::RunProcess({"lpstat", "-l", "-o"}).out;

    struct Row {
        unsigned char tonerK;
        unsigned char statusCode;
        unsigned char expected;
    };
    const Row rows[] = {
        {0x50, 3, 7}, {0x01, 0, 7}, {0x7F, 254, 7}, {0x50, 197, 197},
        {0x00, 3, 3}, {0x80, 3, 3}, {0xD0, 3, 3},   {0x50, 255, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "tonerK " << int(row.tonerK) << " code " << int(row.statusCode));
        const auto record = Record(row.tonerK, row.statusCode);
        UsbprobeWrites(harness::DeviceIdWithStatus(record.data()));
        Poll("Busy", 9);
        EXPECT_EQ(Slot(9).status.statusCode, row.expected);
    }
    harness::RunChecked({"cancel", "-a", "Busy"});
}

// Texts other processes left in the slot without a terminating zero are read
// within their fields: the Device ID, the address and the community.
TEST_F(Printerpoll, UnterminatedSlotTexts) {
    InstallRecordingNetlocate();  // writes nothing
    ASSERT_TRUE(cupsd_.AddQueue("Usb", "usb://ORVAN/LX%20210SU?serial=X"));
    ASSERT_TRUE(cupsd_.AddQueue("Bonjour", "dnssd://P._pdl-datastream._tcp.local./"));
    ASSERT_TRUE(cupsd_.AddQueue("Net", "socket://127.0.0.1:9100"));
    StatusSlot filled{};
    std::memcpy(filled.deviceId, "STS:", 4);
    std::memset(filled.deviceId + 4, 'A', sizeof filled.deviceId - 4);
    std::memset(filled.address, '7', sizeof filled.address);
    std::memset(filled.settings.community, 'c', sizeof filled.settings.community);
    filled.settingsInitialised = 1;
    for (const char* queue : {"Usb", "Bonjour", "Net"}) {
        SCOPED_TRACE(queue);
        WriteSlot(1, filled);
        Poll(queue, 1);  // no usbprobe output: the slot's Device ID stays
        EXPECT_EQ(Slot(1).status.statusCode, 255);
    }
}

// A status segment that cannot be got (one of another size holds the key):
// each route reports its own message and publishes nothing.
TEST_F(Printerpoll, StoreFailureMessages) {
    InstallRecordingNetlocate();
    ASSERT_TRUE(cupsd_.AddQueue("Usb", "usb://ORVAN/LX%20210SU?serial=X"));
    ASSERT_TRUE(cupsd_.AddQueue("Bonjour", "dnssd://P._pdl-datastream._tcp.local./"));
    ASSERT_TRUE(cupsd_.AddQueue("Net", "socket://127.0.0.1:9100"));
    ASSERT_NE(shmget(orvan::store::kStatusSegmentKey, 1, IPC_CREAT | 0666), -1);
    const std::pair<const char*, const char*> rows[] = {
        {"NoSuchQueue", " fetchstateerror() shmget: Invalid argument\n"},
        {"Usb", "[cmd] save status and setting shmget: Invalid argument\n"},
        {"Net", "[cmd] read snmp name shmget: Invalid argument\n"},
        {"Bonjour", " fetchstateerror() shmget: Invalid argument\n"},
    };
    for (const auto& [queue, messages] : rows) EXPECT_EQ(Poll(queue, 1).err, messages) << queue;
}

// A crash (here a SIGSEGV while the agent waits for usbprobe) ends the poll
// with one line of the kept arguments on standard error and status 0,
// publishing nothing.
TEST_F(Printerpoll, CrashReportKeepsArguments) {
    const std::string script = files_.Write("crashing-usbprobe", "#!/bin/sh\nkill -SEGV $PPID\n");
    harness::RunChecked({"chmod", "0755", script});
    harness::InstallAt(orvan::paths::kUsbprobe, script);
    ASSERT_TRUE(cupsd_.AddQueue("Usb", "usb://ORVAN/LX%20210SU?serial=X"));
    const StatusSlot before = MarkedSlot(2);
    const auto result = Poll("Usb", 2);
    EXPECT_EQ(result.err, std::string(orvan::paths::kPrinterpoll) + " Usb 2 \n");
    const StatusSlot after = Slot(2);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Bonjour across two hosts: netlocate resolves the instance through Avahi and
// the agent polls the resolved IPv4 address. An address of 7 characters is
// replaced by the host text (the instance name), which cannot be read.
TEST_F(Printerpoll, BonjourPrinterOnPeerHost) {
    harness::PeerHost peer;
    ASSERT_TRUE(peer.Start());
    harness::PrivateAvahi localAvahi, peerAvahi;
    ASSERT_TRUE(localAvahi.Start(peer.localInterface()));
    ASSERT_TRUE(peerAvahi.Start(peer.peerInterface(), &peer));
    const auto record = Record(0x3C, 3);
    harness::TempDir snmpDir;
    const auto snmpd = peer.Run({harness::SourcePath("tools/snmpd-up"), snmpDir.path(), "--status",
                                 harness::HexOf(record.data(), record.size()), "--listen",
                                 "udp:" + peer.peerIPv4() + ":161"});
    ASSERT_EQ(snmpd.exitCode, 0) << snmpd.err;
    ASSERT_TRUE(peerAvahi.Publish({"-s", "My Printer", "_pdl-datastream._tcp", "9100"}));
    ASSERT_TRUE(peerAvahi.Publish({"-a", "-R", "short.local", "1.2.3.4"}));
    ASSERT_TRUE(peerAvahi.Publish(
        {"-s", "-H", "short.local", "Short Printer", "_pdl-datastream._tcp", "9100"}));
    ASSERT_TRUE(cupsd_.AddQueue("Found", "dnssd://My%20Printer._pdl-datastream._tcp.local./"));
    ASSERT_TRUE(cupsd_.AddQueue("Short", "dnssd://Short%20Printer._pdl-datastream._tcp.local./"));

    const std::map<std::string, std::string> env = {
        {"DBUS_SYSTEM_BUS_ADDRESS", localAvahi.busAddress()}};
    Poll("Found", 12, env);
    StatusSlot slot = Slot(12);
    EXPECT_EQ(FieldText(slot.address), peer.peerIPv4());
    ExpectRecord(slot, record);
    EXPECT_EQ(+slot.settings.scheme, 2);

    const auto result = Poll("Short", 13, env);
    // The IPv6 retry's own answer (none here), never an address left in the slot.
    EXPECT_NE(result.out.find("af.addr = \n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("NetworkReadStatusV6(Short Printer)\n"), std::string::npos);
    EXPECT_EQ(Slot(13).status.statusCode, 255);
    harness::RunProcess({harness::SourcePath("tools/snmpd-down"), snmpDir.path()});
}

}  // namespace
