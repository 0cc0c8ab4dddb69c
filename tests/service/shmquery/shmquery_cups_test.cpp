// shmquery against a private cupsd: "reflush" and the enumeration it shares
// with the daemon, and "name" through the queue's display name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/SupportedPrinters.h"
#include "service/store/StatusStore.h"
#include "tests/harness/harness.h"

namespace {

using orvan::store::Attachment;
using orvan::store::FieldText;
using orvan::store::PrinterListEntry;
using orvan::store::SegmentId;

// Labels for the three shared memory steps, given to the attachments the cases open themselves.
constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};
constexpr char kUri[] = "socket://127.0.0.1:9100";

// Each case runs the built shmquery as a child process against its own cupsd and a freshly removed
// store. Results are also checked without the tool: EditEntry and Entry attach the list segment
// from the test process to plant or read entries.
class ShmqueryCups : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so outside the private namespace neither the store
        // removal nor the cupsd start below is reached.
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        harness::RemoveStore();
        ASSERT_TRUE(cupsd_.Start());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has skipped, so the check is repeated to
        // leave a store outside the namespace alone.
        if (harness::InNamespace()) harness::RemoveStore();
    }

    // libcups reads its settings (the server of this case's cupsd) once per
    // thread: each in-process walk gets a new one.
    template <typename Work>
    static auto InNewThread(Work work) {
        // The result exists before the thread runs, so Work must return a default-constructible
        // type. Joining before the return keeps the captured references valid and the value
        // complete.
        decltype(work()) result;
        std::thread([&] { result = work(); }).join();
        return result;
    }
    static std::vector<orvan::SupportedQueue> Walk(std::size_t limit) {
        return InNewThread([limit] { return orvan::ListSupportedQueues(limit); });
    }

    // Both checks are EXPECTs, so the output is still returned and compared after a bad exit
    // status. A run that is meant to fail has to call RunProcess directly.
    static std::string Output(std::vector<std::string> words) {
        words.insert(words.begin(), harness::BuildPath("service/shmquery/shmquery"));
        harness::ProcessResult result = harness::RunProcess(words);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(words);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // ASSERT_TRUE needs a void function and leaves this helper, not the calling case. Values
    // therefore come back through the lambda's captures, as in Entry.
    template <typename Edit>
    static void EditEntry(int n, Edit edit) {
        Attachment attachment(orvan::store::SystemVSegments(), SegmentId::kList, kTestMessages);
        ASSERT_TRUE(attachment.attached());
        edit(*attachment.entry(n));
    }
    static PrinterListEntry Entry(int n) {
        // Zeroed first: if attaching fails the lambda does not run, and the caller gets a zero
        // entry beside the recorded failure.
        PrinterListEntry entry{};
        EditEntry(n, [&](PrinterListEntry& stored) { entry = stored; });
        return entry;
    }
    // Files directly in /tmp (private to the namespace), the error log aside.
    static int TmpFiles() {
        int count = 0;
        for (const auto& item : std::filesystem::directory_iterator("/tmp")) {
            // A run of shmquery may create its log between two counts, which would look like a PPD
            // copy left behind.
            if (!item.is_directory() && item.path().filename() != "shmquery.err") ++count;
        }
        return count;
    }
    static bool AllZero(const PrinterListEntry& entry) {
        static const PrinterListEntry zero{};
        // Compares raw bytes, so leftovers behind a text's terminating zero are found too.
        return std::memcmp(&entry, &zero, sizeof entry) == 0;
    }
    // Fills every field of an entry with recognisable leftovers.
    static void Scribble(PrinterListEntry& entry) {
        std::memset(&entry, 0x5A, sizeof entry);
        orvan::store::StoreText(entry.name, "stale");
    }

    harness::PrivateCupsd cupsd_;
};

// Queues of every kind; CUPS returns destinations sorted by name.
TEST_F(ShmqueryCups, ReflushListsSupportedPrimaryQueuesInOrder) {
    struct Queue {
        const char* name;
        const char* product;  // "" = no PPD
    };
    // A, E and F are the ones to be listed. The others show that the product must match as a
    // whole: a trailing blank, another letter case, a missing PPD, a foreign product or a missing
    // closing bracket each rule a queue out. The initials fix the sorted order, and so the
    // expected indexes 0, 1 and 2.
    const Queue queues[] = {
        {"A_Supported", "(ORVAN LX 210SU)"}, {"B_TrailingBlank", "(ORVAN LX 210SU) "},
        {"C_OtherCase", "(orvan lx 210su)"}, {"D_NoPpd", ""},
        {"E_Default", "(ORVAN LX 211w)"},    {"F_WithInstance", "(ORVAN LX 210w)"},
        {"G_Foreign", "(Other Printer)"},    {"H_Prefix", "(ORVAN LX 210"},
    };
    for (const Queue& queue : queues) ASSERT_TRUE(cupsd_.AddQueue(queue.name, kUri, queue.product));
    // The instance shares its queue's name; the size of 3 below shows that it gets no entry of its
    // own.
    ASSERT_TRUE(cupsd_.AddInstance("F_WithInstance", "duplex"));
    ASSERT_TRUE(cupsd_.SetDefault("E_Default"));

    EXPECT_EQ(Output({"RfTimer", "45"}), "");
    EXPECT_EQ(Output({"setlast", "3"}), "");
    EditEntry(0, [](PrinterListEntry& entry) {
        orvan::store::StoreText(entry.vendorId, "kept");
        entry.tonerSize[orvan::store::kTonerK] = 1500;
        // Deliberately wrong, so the 3 and 1 read later can come from nothing but the reflush.
        entry.count = 9;
        entry.defaultIndex = 8;
    });
    // Entries 1 and 2 will be overwritten, 3 will be cleared as the one after the list, and 4
    // shows where reflush stops writing.
    for (int n = 1; n <= 4; ++n) EditEntry(n, Scribble);

    EXPECT_EQ(Output({"reflush"}), "");

    EXPECT_EQ(Output({"size"}), "3");
    // The index counts listed queues: E_Default is fifth of the eight added but second in the
    // list, hence 1.
    EXPECT_EQ(Output({"defaultidx"}), "1");
    EXPECT_EQ(Output({"printRfTimer"}), "45");
    EXPECT_EQ(Output({"last"}), "3");
    const std::pair<const char*, const char*> listed[] = {
        {"A_Supported", "(ORVAN LX 210SU)"},
        {"E_Default", "(ORVAN LX 211w)"},
        {"F_WithInstance", "(ORVAN LX 210w)"},
    };
    for (int n = 0; n < 3; ++n) {
        PrinterListEntry entry = Entry(n);
        EXPECT_EQ(FieldText(entry.name), listed[n].first);
        EXPECT_EQ(FieldText(entry.product), listed[n].second);
        EXPECT_EQ(Output({std::to_string(n), "prodID"}), listed[n].second);
        EXPECT_EQ(Output({listed[n].first}), std::to_string(n));
    }
    // Entry 0 keeps its other fields; entries 1..count-1 hold only name and
    // product; entry count is all zero; the ones after it are left alone.
    PrinterListEntry header = Entry(0);
    EXPECT_EQ(FieldText(header.vendorId), "kept");
    // The unary plus makes a temporary, so EXPECT_EQ, which takes references, does not bind to the
    // stored field itself.
    EXPECT_EQ(+header.tonerSize[orvan::store::kTonerK], 1500);
    for (int n = 1; n < 3; ++n) {
        PrinterListEntry entry = Entry(n);
        // With the two fields reflush fills blanked in this copy, a 0x5A left by Scribble in
        // another field makes AllZero fail.
        orvan::store::StoreText(entry.name, "");
        orvan::store::StoreText(entry.product, "");
        EXPECT_TRUE(AllZero(entry)) << "entry " << n;
    }
    EXPECT_TRUE(AllZero(Entry(3)));
    EXPECT_EQ(FieldText(Entry(4).name), "stale");
    // An unsupported queue is not listed: nothing printed, and a failure.
    const harness::ProcessResult unlisted =
        harness::RunProcess({harness::BuildPath("service/shmquery/shmquery"), "B_TrailingBlank"});
    EXPECT_EQ(unlisted.exitCode, 2);
    EXPECT_EQ(unlisted.out, "");
}

TEST_F(ShmqueryCups, EverySupportedModelIsListedAndNoDefaultGivesZero) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < orvan::kSupportedProducts.size(); ++i) {
        // Name order equals table order only while the index has one digit: "Q10" would sort
        // before "Q2" and break the comparison at the end.
        names.push_back("Q" + std::to_string(i));
        ASSERT_TRUE(cupsd_.AddQueue(names.back(), kUri, std::string(orvan::kSupportedProducts[i])));
    }
    ASSERT_TRUE(cupsd_.AddQueue("Unsupported", kUri, "(ORVAN LX 999)"));
    ASSERT_TRUE(cupsd_.SetDefault("Unsupported"));
    // A stale index, so the 0 expected below must have been written by reflush: the default queue
    // exists but is not listed.
    EditEntry(0, [](PrinterListEntry& entry) { entry.defaultIndex = 4; });

    // Counted after the queues are set up, so that only the reflush lies between the two counts.
    int filesBefore = TmpFiles();
    EXPECT_EQ(Output({"reflush"}), "");
    EXPECT_EQ(TmpFiles(), filesBefore) << "temporary PPD copies are removed";
    // The literal pins the size of kSupportedProducts; a model added there needs this number
    // raised.
    EXPECT_EQ(Output({"size"}), "6");
    EXPECT_EQ(Output({"defaultidx"}), "0");
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Output({std::to_string(i)}), names[i]);
        EXPECT_EQ(Output({std::to_string(i), "prodID"}), orvan::kSupportedProducts[i]);
    }
}

TEST_F(ShmqueryCups, ReflushWithNoQueuesEmptiesTheList) {
    // Without these leftovers a reflush that wrote nothing would pass as well.
    EditEntry(0, [](PrinterListEntry& entry) {
        entry.count = 3;
        entry.defaultIndex = 2;
    });
    EXPECT_EQ(Output({"reflush"}), "");
    EXPECT_EQ(Output({"size"}), "0");
    EXPECT_EQ(Output({"defaultidx"}), "0");
}

// The enumeration the daemon reuses, called directly.
TEST_F(ShmqueryCups, EnumerationReportsQueuesInOrderWithTheDefault) {
    // Added out of order, so the sorted result is not just the order of creation; Delta has no PPD
    // and must be missing.
    ASSERT_TRUE(cupsd_.AddQueue("Beta", kUri, "(ORVAN LX 210)"));
    ASSERT_TRUE(cupsd_.AddQueue("Alpha", kUri, "(ORVAN LX 210SUw)"));
    ASSERT_TRUE(cupsd_.AddQueue("Gamma", kUri, "(ORVAN LX 211SUw)"));
    ASSERT_TRUE(cupsd_.AddQueue("Delta", kUri, ""));
    ASSERT_TRUE(cupsd_.SetDefault("Beta"));

    std::vector<orvan::SupportedQueue> queues = Walk(255);
    ASSERT_EQ(queues.size(), 3u);
    EXPECT_EQ(queues[0].name, "Alpha");
    EXPECT_EQ(queues[0].product, "(ORVAN LX 210SUw)");
    EXPECT_FALSE(queues[0].isDefault);
    EXPECT_EQ(queues[1].name, "Beta");
    EXPECT_TRUE(queues[1].isDefault);
    EXPECT_EQ(queues[2].name, "Gamma");
    EXPECT_FALSE(queues[2].isDefault);

    // The limit cuts the list short, and 0 means no queues rather than no limit.
    EXPECT_EQ(Walk(2).size(), 2u);
    EXPECT_TRUE(Walk(0).empty());
    const int visited = InNewThread([] {
        int count = 0;
        orvan::ForEachSupportedQueue([&](const orvan::SupportedQueue&) {
            ++count;
            return false;  // stop after the first
        });
        return count;
    });
    EXPECT_EQ(visited, 1);
}

TEST_F(ShmqueryCups, NameShowsTheDisplayName) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri));
    ASSERT_TRUE(cupsd_.SetInfo("Office", "Office Laser, 2nd floor"));
    ASSERT_TRUE(cupsd_.AddQueue("Plain", kUri));
    // An empty display name falls back to the queue name, hence "Plain" below.
    ASSERT_TRUE(cupsd_.SetInfo("Plain", ""));
    // Must come before the edit: reflush clears the entry just after the list, here entry 2, and
    // would wipe "Gone".
    EXPECT_EQ(Output({"reflush"}), "");

    // A queue the print system does not know prints its stored name.
    EditEntry(2, [](PrinterListEntry& entry) { orvan::store::StoreText(entry.name, "Gone"); });
    EXPECT_EQ(Output({"0", "name"}), "Office Laser, 2nd floor");
    EXPECT_EQ(Output({"1", "NAME"}), "Plain");
    EXPECT_EQ(Output({"2", "name"}), "Gone");
    // Slots 2 and 3 lie beyond the count of 2 and can still be asked for; an entry without a name
    // prints nothing.
    EXPECT_EQ(Output({"3", "name"}), "");
    // The display name lives in the tool's own copy only.
    EXPECT_EQ(FieldText(Entry(0).name), "Office");
}

}  // namespace
