// shmquery end to end on a real store: the built program in a private IPC
// namespace, the segments prepared and inspected through the store library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"

namespace {

using orvan::PRINTER_STATUS;
using orvan::store::Attachment;
using orvan::store::PrinterListEntry;
using orvan::store::SegmentId;
using orvan::store::StatusSlot;

// Texts for failures of the test's own attachments. The word "test" sets them apart from the
// program's reports, which begin with "[shmquery]".
constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};

class Shmquery : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);  // no print system here
        RemoveLeftovers();
    }
    void TearDown() override {
        if (harness::InNamespace()) RemoveLeftovers();
    }

    // The store, the slot semaphores, the error log and what the cases
    // plant beside it: each case starts without them.
    static void RemoveLeftovers() {
        harness::RemoveStore();
        harness::RemoveSemaphores();
        harness::RemovePaths({"/tmp/shmquery.err", "/tmp/victim"});
    }

    // The words are taken by value because the program path is put in front of them; the caller's
    // list stays as it was and can still be printed in a failure message. The exit status is left
    // to the caller, which may expect a failure.
    static harness::ProcessResult Run(std::vector<std::string> words) {
        words.insert(words.begin(), harness::BuildPath("service/shmquery/shmquery"));
        return harness::RunProcess(words);
    }

    // Runs and expects exit status 0 and nothing on standard error.
    static std::string Output(std::vector<std::string> words) {
        // These checks are EXPECT, not ASSERT, because gtest's ASSERT cannot leave a function that
        // returns a value. After a bad exit status the output is still returned and compared.
        harness::ProcessResult result = Run(words);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(words);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // Runs on a store that cannot be read: exit status 1 (the values shown
    // are fallbacks), the reasons in the log, nothing on standard error.
    static std::string Unread(std::vector<std::string> words) {
        harness::ProcessResult result = Run(words);
        EXPECT_EQ(result.exitCode, 1) << testing::PrintToString(words);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // Runs `edit` on slot or entry n of the real store.
    template <typename Edit>
    static void EditSlot(int n, Edit edit) {
        // Without an access argument the attachment is writable and creates a missing segment, so
        // a test can prepare a slot before the program has run once. It detaches when the function
        // ends, before the next child starts.
        Attachment attachment(orvan::store::SystemVSegments(), SegmentId::kStatus, kTestMessages);
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(attachment.attached());
        // slot() gives null outside 0 to 254 and the result is dereferenced at once, so n must be
        // in that range.
        edit(*attachment.slot(n));
    }
    // Same contract as EditSlot, on the list segment. Entry 0 is a printer's record and also
    // carries the header numbers, so an edit of entry 0 can change both.
    template <typename Edit>
    static void EditEntry(int n, Edit edit) {
        Attachment attachment(orvan::store::SystemVSegments(), SegmentId::kList, kTestMessages);
        ASSERT_TRUE(attachment.attached());
        edit(*attachment.entry(n));
    }
    // Returns a copy, so the segment is already detached when the caller compares. If the
    // attachment fails, the copy stays zero.
    static StatusSlot Slot(int n) {
        StatusSlot slot{};
        EditSlot(n, [&](StatusSlot& stored) { slot = stored; });
        return slot;
    }
    static PrinterListEntry Entry(int n) {
        PrinterListEntry entry{};
        EditEntry(n, [&](PrinterListEntry& stored) { entry = stored; });
        return entry;
    }
    // Replaces the whole status record and leaves the slot's names and settings as they are.
    static void SetStatus(int n, const PRINTER_STATUS& status) {
        EditSlot(n, [&](StatusSlot& slot) { slot.status = status; });
    }

    // `word` is neither a command nor a slot, and no listed queue is named
    // so: nothing printed, exit status 2, the caller told why.
    static void ExpectNotListed(const std::string& word) {
        harness::ProcessResult result = Run({word});
        EXPECT_EQ(result.exitCode, 2) << word;
        EXPECT_EQ(result.out, "") << word;
        EXPECT_NE(result.err.find("is not a command, a slot (0-254) or a listed queue"),
                  std::string::npos)
            << result.err;
        EXPECT_LT(result.err.size(), 200u) << "the word is shown cut short";
    }

    static bool SegmentExists(SegmentId id) {
        // Size 0 without IPC_CREAT makes this a pure lookup: it matches a segment of whatever size
        // and does not create the one it asks about.
        return shmget(orvan::store::SegmentKey(id), 0, 0) != -1;
    }

    // Gives an empty text when the log does not exist, so a search in it fails as a normal
    // expectation.
    static std::string ErrorLog() {
        std::ifstream file("/tmp/shmquery.err");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

TEST_F(Shmquery, FreshStoreReadsZero) {
    for (const char* command : {"size", "printRfTimer", "defaultidx", "last"}) {
        EXPECT_EQ(Output({command}), "0") << command;
    }
    // An index alone prints the name of that entry, which is empty in a zeroed store. That still
    // counts as success, with exit status 0.
    EXPECT_EQ(Output({"7"}), "");
    // The fields are the scheme directly after "shmget", the translated status code, the levels C,
    // M, Y and K, and the detail. Status code 0 translates to 134217729, so a zeroed slot does not
    // give a line of zeros.
    EXPECT_EQ(Output({"7", "data"}), "shmget0;134217729;0;0;0;0;0");
}

TEST_F(Shmquery, HeaderCommandsReadAndWriteEntryZero) {
    EXPECT_EQ(Output({"RfTimer", "30"}), "");
    EXPECT_EQ(Output({"printRfTimer"}), "30");
    EXPECT_EQ(Output({"setlast", "-4"}), "");
    EXPECT_EQ(Output({"last"}), "-4");
    EXPECT_EQ(Output({"rftimer", "+12"}), "");
    EXPECT_EQ(Output({"PRINTRFTIMER"}), "12");
    EXPECT_EQ(Output({"RfTimer", "0"}), "");  // a rebuild request
    EXPECT_EQ(Output({"printRfTimer"}), "0");
    EXPECT_EQ(Output({"RfTimer", "2147483647"}), "");
    EXPECT_EQ(Output({"printRfTimer"}), "2147483647");

    EditEntry(0, [](PrinterListEntry& entry) {
        entry.count = 2;
        entry.defaultIndex = -7;
    });
    EXPECT_EQ(Output({"SIZE"}), "2");
    EXPECT_EQ(Output({"DefaultIdx"}), "-7");
    PrinterListEntry header = Entry(0);
    EXPECT_EQ(+header.refreshInterval, 2147483647);
    EXPECT_EQ(+header.lastIndex, -4);
}

// A value that is not a whole number in the int range changes nothing (read
// as 0 it would ask the daemon to rebuild every few seconds), and says so.
TEST_F(Shmquery, ValuesThatAreNotWholeNumbersChangeNothing) {
    EXPECT_EQ(Output({"RfTimer", "30"}), "");
    EXPECT_EQ(Output({"setlast", "7"}), "");
    for (const char* command : {"RfTimer", "setlast", "rftimer"}) {
        for (const char* value : {"abc", "12abc", "", " 5", "5 ", "1.5", "0x10", "+", "-", "--3",
                                  "99999999999", "2147483648", "-2147483649"}) {
            harness::ProcessResult result = Run({command, value});
            EXPECT_EQ(result.exitCode, 2) << command << " \"" << value << "\"";
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(std::string(command) + ": not a whole number"),
                      std::string::npos)
                << result.err;
        }
    }
    EXPECT_EQ(Output({"printRfTimer"}), "30");
    EXPECT_EQ(Output({"last"}), "7");
}

// --help and --version answer on standard output and touch nothing, not even
// the error log; an unknown option is a mistake said to the caller.
TEST_F(Shmquery, HelpVersionAndUnknownOptions) {
    harness::ProcessResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: shmquery ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    harness::ProcessResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("shmquery (orvan-printer-status) ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    struct stat info;
    EXPECT_EQ(lstat("/tmp/shmquery.err", &info), -1) << "--help or --version made the log";

    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--frob"}, {"--help", "size"}, {"-h", "1"}, {"-0"}, {"--version", "x"}}) {
        harness::ProcessResult result = Run(words);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(words);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("[shmquery] unknown option \"" + words[0] + "\""),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("see shmquery --help"), std::string::npos);
    }
    EXPECT_FALSE(SegmentExists(SegmentId::kStatus));
    EXPECT_FALSE(SegmentExists(SegmentId::kList));
}

// A name looked up in a store nobody made: no queue is listed there, and the
// lookup makes no segment (a mistyped command changes nothing).
TEST_F(Shmquery, NameLookupOnAFreshStoreCreatesNothing) {
    ExpectNotListed("NoSuchQueue");
    ExpectNotListed("sise");
    EXPECT_FALSE(SegmentExists(SegmentId::kList));
    EXPECT_FALSE(SegmentExists(SegmentId::kStatus));
}

// What the store leaves open: nothing is touched, nothing printed, exit 2.
TEST_F(Shmquery, MissingOrUnusableWordsTouchNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"setlast"},
        {"RfTimer"},
        {"unlock"},
        {"255"},
        {"-1", "data"},
        {"300", "status"},
        {"99999999999", "name"},
        {"2", "setsnmp", std::string(1028, 'c')},
        {"2", "data", std::string(5000, 'c')},
    };
    for (const auto& words : cases) {
        harness::ProcessResult result = Run(words);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(words);
        EXPECT_EQ(result.out, "");
        // Said to the caller too, not only in the log.
        EXPECT_NE(result.err.find("(see shmquery --help)\n"), std::string::npos)
            << testing::PrintToString(words) << ": " << result.err;
        EXPECT_FALSE(SegmentExists(SegmentId::kStatus));
        EXPECT_FALSE(SegmentExists(SegmentId::kList));
    }
    EXPECT_NE(ErrorLog().find("[shmquery] slot index out of range (0-254): 255"),
              std::string::npos);
    EXPECT_NE(ErrorLog().find("[shmquery] RfTimer: missing value"), std::string::npos);
}

// An unknown sub-command is an answer, "-1" with exit status 0, unlike an index out of range,
// which exits with 2. The toner words need a known colour letter: a wrong letter and a missing one
// are both unknown.
TEST_F(Shmquery, UnknownSubCommandPrintsMinusOneAndReadsNothing) {
    EXPECT_EQ(Output({"4", "bogus"}), "-1");
    EXPECT_EQ(Output({"4", "tonerlevelX"}), "-1");
    EXPECT_EQ(Output({"4", "tonersize"}), "-1");
    EXPECT_FALSE(SegmentExists(SegmentId::kStatus));
    EXPECT_FALSE(SegmentExists(SegmentId::kList));
}

TEST_F(Shmquery, StatusCodeTable) {
    struct Row {
        // Code and bits are int here, though the record stores bytes, so that a failure message
        // prints them as numbers and not as characters.
        int statusCode;
        int conditionBits;
        long expected;
    };
    // A code found in the table ignores conditionBits: 255 gives 150994947 with bits 0x00 and with
    // 0x0F. For other codes the low four bits are tested. 205 with 0x03 has some set and gives
    // 33554433; 187 with 0xF0 leaves 0xF0 & 0x0F = 0 and gives 150994947.
    const Row rows[] = {
        {0, 0, 134217729},
        {1, 0, 27262992},
        {2, 0, 27262989},
        {3, 0, 27262990},
        {4, 0, 27262988},
        {7, 0, 27262977},
        {96, 0, 27262977},
        {98, 0, 27262977},
        {99, 0, 27262977},
        {100, 0, 27262977},
        {106, 0, 27262977},
        {107, 0, 27262977},
        {108, 0, 27262977},
        {97, 0, 100663298},
        {127, 0, 50331649},
        {128, 0, 50331649},
        {197, 0, 50331649},
        {129, 0, 83886081},
        {130, 0, 27262991},
        {131, 0, 27262982},
        {188, 0, 16777217},
        {189, 0, 16777217},
        {190, 0, 16777217},
        {191, 0, 16777217},
        {192, 0, 16777217},
        {193, 0, 33554433},
        {194, 0, 27262981},
        {195, 0, 67108865},
        {196, 0, 27262983},
        {199, 0, 27262984},
        {200, 0, 27262985},
        {201, 0, 27262986},
        {202, 0, 27262987},
        {204, 0, 27262978},
        {207, 0, 27262980},
        {255, 0, 150994947},
        {255, 0x0F, 150994947},
        // Codes outside the table: bits 0-3 of conditionBits decide.
        {205, 0x10, 150994947},
        {205, 0x03, 33554433},
        {5, 0x08, 33554433},
        {6, 0x00, 150994947},
        {187, 0xF0, 150994947},
        {198, 0x01, 33554433},
        {203, 0x02, 33554433},
        {206, 0x00, 150994947},
        {254, 0x04, 33554433},
    };
    for (const Row& row : rows) {
        PRINTER_STATUS status{};
        status.statusCode = static_cast<std::uint8_t>(row.statusCode);
        status.conditionBits = static_cast<std::uint8_t>(row.conditionBits);
        // A detail other than zero shows that "status" prints the translated code alone.
        status.statusDetail = 17;
        // The record is built from zero for each row and stored whole, so nothing of the previous
        // row remains in slot 9.
        SetStatus(9, status);
        EXPECT_EQ(Output({"9", "status"}), std::to_string(row.expected))
            << "statusCode " << row.statusCode << " conditionBits " << row.conditionBits;
    }
}

TEST_F(Shmquery, DataLineIsExact) {
    struct Row {
        int scheme;
        std::uint8_t statusCode;
        std::uint8_t levels[4];  // K, C, M, Y as stored
        std::uint8_t detail;
        const char* expected;
    };
    // Levels lose their top bit and change order: stored as K, C, M, Y, printed as C, M, Y, K. In
    // the first row K is 0xBC = 188, and 188 & 0x7F = 60 comes last of the four. In the second row
    // C is 0x81, which prints first as 1. The detail is printed unmasked, up to 255.
    const Row rows[] = {
        {2, 7, {0xBC, 0, 0, 0}, 17, "shmget2;27262977;0;0;0;60;17"},
        {1, 193, {0x7F, 0x81, 0x02, 0xFF}, 200, "shmget1;33554433;1;2;127;127;200"},
        // An unknown status reports detail 0 whatever the record holds.
        {2, 255, {50, 40, 30, 20}, 9, "shmget2;150994947;40;30;20;50;0"},
        {-3, 0, {0, 0, 0, 0}, 255, "shmget-3;134217729;0;0;0;0;255"},
    };
    for (const Row& row : rows) {
        EditSlot(2, [&](StatusSlot& slot) {
            slot.settings.scheme = row.scheme;
            // Clears what the previous row left in the fields that are not set below.
            slot.status = PRINTER_STATUS{};
            slot.status.statusCode = row.statusCode;
            slot.status.tonerLevelK = row.levels[0];
            slot.status.tonerLevelC = row.levels[1];
            slot.status.tonerLevelM = row.levels[2];
            slot.status.tonerLevelY = row.levels[3];
            slot.status.statusDetail = row.detail;
        });
        EXPECT_EQ(Output({"2", "data"}), row.expected);
        // "schem" prints the first field of the data line by itself, with its closing semicolon
        // and with the sign of a negative scheme.
        EXPECT_EQ(Output({"2", "schem"}), "shmget" + std::to_string(row.scheme) + ";");
    }
}

TEST_F(Shmquery, TonerLevelsAndSizes) {
    PRINTER_STATUS status{};
    status.tonerLevelK = 0xBC;
    status.tonerLevelC = 0x05;
    status.tonerLevelM = 0x80;
    status.tonerLevelY = 0xFF;
    SetStatus(3, status);
    EditEntry(3, [](PrinterListEntry& entry) {
        // Sizes are stored in the order Y, M, C, K, the reverse of the levels. The bytes are
        // copied as a block of four 32-bit numbers.
        const std::int32_t sizes[4] = {1000, -2000, 3000, 2147483647};  // Y, M, C, K
        std::memcpy(entry.tonerSize, sizes, sizeof sizes);
    });
    // Levels are masked to seven bits, so 0x80 reads as 0 and 0xFF as 127. Sizes are printed as
    // full signed numbers. The colour letter ignores case like the rest of the word.
    const std::pair<const char*, const char*> cases[] = {
        {"tonerlevelK", "60"},   {"tonerlevelC", "5"},   {"tonerlevelM", "0"},
        {"tonerlevelY", "127"},  {"TONERLEVELk", "60"},  {"tonersizeY", "1000"},
        {"tonersizeM", "-2000"}, {"tonersizeC", "3000"}, {"TonerSizeK", "2147483647"},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(Output({"3", command}), expected) << command;
    }
}

TEST_F(Shmquery, CommunityRules) {
    struct Row {
        std::vector<std::string> words;
        std::string stored;
    };
    // The longest text that fits: 1027 characters and the terminating zero fill the 1028 bytes.
    const std::string longest(1027, 'x');
    // The rows run in order on one slot, and each expected text differs from the one before. A
    // command that wrote nothing would therefore be noticed. An empty third word is a value of its
    // own and does not turn into "public".
    const Row rows[] = {
        {{"2", "setsnmp", "private"}, "private"},
        {{"2", "data"}, "public"},  // no third word: "public", replacing what was set
        {{"2", "SetSnmp", "other"}, "other"},
        {{"2", "data", "secret"}, "secret"},
        {{"2", "data", "a", "b"}, "public"},  // more than three words: "public"
        {{"2", "setsnmp", "c1"}, "c1"},
        {{"2", "setsnmp"}, "public"},
        {{"2", "setsnmp", longest}, longest},
        {{"2", "setsnmp", ""}, ""},
    };
    for (const Row& row : rows) {
        Output(row.words);
        // The text is checked twice: in the segment itself, then through the program's own
        // printsnmp.
        StatusSlot slot = Slot(2);
        EXPECT_EQ(orvan::store::FieldText(slot.settings.community), row.stored)
            << testing::PrintToString(row.words);
        EXPECT_EQ(Output({"2", "printsnmp"}), row.stored);
    }
    // Only the text and its terminating zero are written.
    EditSlot(2, [](StatusSlot& slot) { std::memset(slot.settings.community, 'z', 1028); });
    Output({"2", "setsnmp", "ab"});
    StatusSlot slot = Slot(2);
    // The length is given because the text holds a zero. Three bytes were written, 'a', 'b' and
    // the terminator, so the fourth is still the 'z' of the fill.
    EXPECT_EQ(std::string(slot.settings.community, 4), std::string("ab\0z", 4));
    EXPECT_EQ(Slot(3).settings.community[0], '\0');  // other slots untouched
}

TEST_F(Shmquery, IndexAndNameLookup) {
    const char* names[] = {"First", "00", "Third", "4th", "third"};
    EditEntry(0, [](PrinterListEntry& entry) { entry.count = 5; });
    for (int i = 0; i < 5; ++i) {
        EditEntry(i,
                  [&](PrinterListEntry& entry) { orvan::store::StoreText(entry.name, names[i]); });
    }
    EditEntry(5, [](PrinterListEntry& entry) { orvan::store::StoreText(entry.name, "Unlisted"); });
    const std::pair<const char*, const char*> cases[] = {
        {"0", "First"},                                     // exactly "0": the index
        {"00", "1"},                                        // reads 0 but is not "0": a name
        {"First", "0"}, {"Third", "2"}, {"third", "4"},     // case-sensitive
        {"2", "Third"}, {"3", "4th"},   {"5", "Unlisted"},  // index alone: entry name
        {"3x", "4th"},                                      // read as far as it is a number
    };
    for (const auto& [word, expected] : cases) {
        EXPECT_EQ(Output({word}), expected) << word;
    }
    // A name no listed queue has (case-sensitive; beyond count) prints
    // nothing and fails: a misspelt command or a queue that is not listed.
    for (const char* word : {"THIRD", "Unlisted", "sise"}) {
        ExpectNotListed(word);
    }
}

TEST_F(Shmquery, ProductAndVendorFromTheEntry) {
    // Both texts are printed as stored, brackets included.
    EditEntry(6, [](PrinterListEntry& entry) {
        orvan::store::StoreText(entry.product, "(ORVAN LX 210w)");
        orvan::store::StoreText(entry.vendorId, "ORVAN");
    });
    EXPECT_EQ(Output({"6", "prodID"}), "(ORVAN LX 210w)");
    EXPECT_EQ(Output({"6", "PRODid"}), "(ORVAN LX 210w)");
    EXPECT_EQ(Output({"6", "vendorID"}), "ORVAN");
}

// Hostile contents: unterminated texts, counts and values out of range.
TEST_F(Shmquery, HostileStoreContentsStayBounded) {
    EditEntry(0, [](PrinterListEntry& entry) { entry.count = 100000; });
    EditEntry(1, [](PrinterListEntry& entry) {
        std::memset(&entry, 'A', sizeof entry);  // nothing terminated, every number odd
    });
    EditSlot(1, [](StatusSlot& slot) { std::memset(&slot, 'B', sizeof slot); });
    EXPECT_EQ(Output({"1"}), std::string(1024, 'A'));
    EXPECT_EQ(Output({"1", "prodID"}), std::string(1024, 'A'));
    EXPECT_EQ(Output({"1", "vendorID"}), std::string(1024, 'A'));
    EXPECT_EQ(Output({"1", "printsnmp"}), std::string(1028, 'B'));
    EXPECT_EQ(Output({"1", "tonersizeK"}), "1094795585");  // 0x41414141
    EXPECT_EQ(Output({"1", "schem"}), "shmget1111638594;");
    EXPECT_EQ(Output({"1", "name"}), std::string(1024, 'A'));  // unknown to the print system
    // count 100000: every one of the 255 entries is compared, none beyond.
    ExpectNotListed("NoSuchQueue");
    EXPECT_EQ(Output({std::string(1024, 'A')}), "1");
    ExpectNotListed(std::string(1030, 'A'));
    EditEntry(0, [](PrinterListEntry& entry) { entry.count = -5; });
    EXPECT_EQ(Output({"size"}), "-5");
    ExpectNotListed(std::string(1024, 'A'));
}

TEST_F(Shmquery, ErrorsAreAppendedToTheLogWithoutFollowingLinks) {
    // A list segment of the wrong size makes every list access fail.
    ASSERT_NE(shmget(orvan::store::kListSegmentKey, 64, IPC_CREAT | 0666), -1);
    EXPECT_EQ(Unread({"size"}), "0");
    EXPECT_EQ(Unread({"3", "data"}), "shmget0;134217729;0;0;0;0;0");
    std::string log = ErrorLog();
    EXPECT_NE(log.find("[shmquery] load() shmget: Invalid argument\n"), std::string::npos);
    EXPECT_EQ(Run({"size"}).exitCode, 1);
    std::string twice = ErrorLog();
    EXPECT_GT(twice.size(), log.size());
    EXPECT_EQ(twice.substr(0, log.size()), log);  // appended, not replaced

    // A planted link is not followed: errors then stay on standard error.
    ASSERT_EQ(unlink("/tmp/shmquery.err"), 0);
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/shmquery.err"), 0);
    harness::ProcessResult result = Run({"size"});
    EXPECT_EQ(result.out, "0");
    EXPECT_NE(result.err.find("[shmquery] load() shmget"), std::string::npos);
    struct stat info;
    EXPECT_EQ(lstat("/tmp/victim", &info), -1);
}

TEST_F(Shmquery, ErrorLogMadeByRootTakesEveryUsersErrors) {
    // Root's shmquery (the service's rescan) makes the log first, under the
    // usual umask; a desktop user's shmquery then appends to it.
    ASSERT_NE(shmget(orvan::store::kListSegmentKey, 64, IPC_CREAT | 0666), -1);
    const mode_t mask = umask(022);
    EXPECT_EQ(Unread({"size"}), "0");
    umask(mask);
    struct stat info {};
    ASSERT_EQ(lstat("/tmp/shmquery.err", &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    const std::string before = ErrorLog();
    const auto user =
        harness::RunProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             harness::BuildPath("service/shmquery/shmquery"), "size"});
    EXPECT_EQ(user.out, "0");
    EXPECT_EQ(user.err, "");
    EXPECT_GT(ErrorLog().size(), before.size()) << "the user's errors were not appended";

    // A hard link at the log's name is not appended to.
    ASSERT_EQ(unlink("/tmp/shmquery.err"), 0);
    std::ofstream("/tmp/victim") << "keep";
    ASSERT_EQ(link("/tmp/victim", "/tmp/shmquery.err"), 0);
    const harness::ProcessResult result = Run({"size"});
    EXPECT_NE(result.err.find("[shmquery] load() shmget"), std::string::npos);
    std::ifstream victim("/tmp/victim");
    std::stringstream text;
    text << victim.rdbuf();
    EXPECT_EQ(text.str(), "keep");
}

// Root's shmquery does not append to a log another user made at the log's
// name (that user's file to fill): its errors stay on its standard error. A
// user's shmquery still appends to root's log.
TEST_F(Shmquery, RootAppendsOnlyToALogOfItsOwn) {
    ASSERT_NE(shmget(orvan::store::kListSegmentKey, 64, IPC_CREAT | 0666), -1);
    const int fd = open("/tmp/shmquery.err", O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);

    const harness::ProcessResult root = Run({"size"});
    EXPECT_EQ(root.exitCode, 1);
    EXPECT_EQ(root.out, "0");
    EXPECT_NE(root.err.find("[shmquery] load() shmget"), std::string::npos) << root.err;
    EXPECT_EQ(ErrorLog(), "") << "root appended to another user's file";

    const auto user =
        harness::RunProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             harness::BuildPath("service/shmquery/shmquery"), "size"});
    EXPECT_EQ(user.out, "0");
    EXPECT_EQ(user.err, "");
    EXPECT_NE(ErrorLog().find("[shmquery] load() shmget"), std::string::npos)
        << "the owner's own errors were not appended";
}

TEST_F(Shmquery, UnlockPostsTheSlotSemaphores) {
    struct Row {
        std::vector<std::string> existing;
        int exitCode;
        std::vector<int> values;  // STATUS, SETTING, BUSY afterwards (-1: absent)
    };
    // STATUS and SETTING are required, BUSY is optional. If a required one is missing, the exit
    // status is 255 and none is posted: in the third row STATUS and BUSY exist but keep 0. The
    // program must therefore find the required ones before it posts the first.
    const Row rows[] = {
        {{"SEM_STATUS_3", "SEM_SETTING_3", "SEM_BUSY_3"}, 0, {1, 1, 1}},
        {{"SEM_STATUS_3", "SEM_SETTING_3"}, 0, {1, 1, -1}},
        {{"SEM_STATUS_3", "SEM_BUSY_3"}, 255, {0, -1, 0}},
        {{"SEM_SETTING_3", "SEM_BUSY_3"}, 255, {-1, 0, 0}},
        {{}, 255, {-1, -1, -1}},
    };
    const char* names[] = {"SEM_STATUS_3", "SEM_SETTING_3", "SEM_BUSY_3"};
    for (const Row& row : rows) {
        // Named semaphores survive the processes that use them. The row before has to be cleared,
        // because O_CREAT on an existing name would keep its old value.
        for (const char* name : names) sem_unlink(name);
        for (const std::string& name : row.existing) {
            // Created with value 0, so 1 afterwards means exactly one post.
            sem_t* semaphore = sem_open(name.c_str(), O_CREAT, 0600, 0);
            ASSERT_NE(semaphore, SEM_FAILED);
            sem_close(semaphore);
        }
        harness::ProcessResult result = Run({"UNLOCK", "3"});
        EXPECT_EQ(result.exitCode, row.exitCode) << testing::PrintToString(row.existing);
        EXPECT_EQ(result.out, "");
        for (std::size_t i = 0; i < 3; ++i) {
            // Opened without O_CREAT: a semaphore the row left out must stay absent and be
            // reported as -1, not be created by the check.
            sem_t* semaphore = sem_open(names[i], 0);
            int value = -1;
            if (semaphore != SEM_FAILED) {
                sem_getvalue(semaphore, &value);
                sem_close(semaphore);
            }
            EXPECT_EQ(value, row.values[i])
                << names[i] << " with " << testing::PrintToString(row.existing);
        }
    }
    EXPECT_NE(ErrorLog().find("[shmquery] unlock() reader:unable to execute semaphore"),
              std::string::npos);
    EXPECT_FALSE(SegmentExists(SegmentId::kList));    // unlock never touches the store
    EXPECT_EQ(Run({"unlock", "3/x"}).exitCode, 255);  // a name glibc refuses
}

}  // namespace
