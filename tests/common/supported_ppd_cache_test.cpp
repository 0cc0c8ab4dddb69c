// The supported-printer walk with a PPD cache (as the daemon's rebuilds use
// it) against a private cupsd: the same list as a walk without one, PPDs
// replaced or queues re-added between two walks picked up at the next walk,
// and an unchanged PPD not read again. Every case runs twice: with the PPDs
// read from cupsd's own folder (a local server) and downloaded over HTTP
// (libcups finds no local copy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/SupportedPrinters.h"
#include "orvan_paths.h"
#include "service/monwickd/QueueWalk.h"
#include "tests/harness/harness.h"

namespace {

using orvan::PpdProductCache;
using orvan::SupportedQueue;

constexpr char kUri[] = "socket://127.0.0.1:9100";

enum class PpdSource { kLocalFolder, kHttp };

class SupportedPpdCache : public testing::TestWithParam<PpdSource> {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        ASSERT_TRUE(cupsd_.Start());
        if (GetParam() == PpdSource::kHttp) {
            // libcups looks for a local copy under CUPS_SERVERROOT; an empty
            // folder makes it download every PPD.
            serverRoot_ = std::getenv("CUPS_SERVERROOT");
            setenv("CUPS_SERVERROOT", empty_.path().c_str(), 1);
        }
    }
    void TearDown() override {
        if (serverRoot_) setenv("CUPS_SERVERROOT", serverRoot_->c_str(), 1);
    }

    // libcups reads its settings once per thread: each walk gets a new one.
    template <typename Work>
    static auto InNewThread(Work work) {
        decltype(work()) result;
        std::thread([&] { result = work(); }).join();
        return result;
    }
    static std::vector<SupportedQueue> Walk(PpdProductCache* cache) {
        return InNewThread([cache] { return orvan::ListSupportedQueues(255, cache); });
    }
    // "name=product*" per queue, the default marked with "*".
    static std::vector<std::string> Texts(const std::vector<SupportedQueue>& queues) {
        std::vector<std::string> texts;
        for (const SupportedQueue& queue : queues) {
            texts.push_back(queue.name + "=" + queue.product + (queue.isDefault ? "*" : ""));
        }
        return texts;
    }
    // Replaces the queue's PPD with `lpadmin -P`.
    void ReplacePpd(const std::string& queue, const std::string& product) {
        const std::string ppd = cupsd_.dir() + "/replacement.ppd";
        harness::RunChecked({harness::SourcePath("tools/make-ppd"), product, ppd});
        harness::RunChecked({"lpadmin", "-p", queue, "-P", ppd});
    }
    // The requests cupsd has logged so far, one line each.
    std::vector<std::string> Requests() const {
        std::ifstream log(cupsd_.dir() + "/cups/log/access_log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
    std::string ServerPpd(const std::string& queue) const {
        return cupsd_.dir() + "/cups/etc/ppd/" + queue + ".ppd";
    }

    harness::PrivateCupsd cupsd_;
    harness::TempDir empty_;
    std::optional<std::string> serverRoot_;
};

TEST_P(SupportedPpdCache, ListsWhatAWalkWithoutCacheLists) {
    ASSERT_TRUE(cupsd_.AddQueue("Beta", kUri, "(ORVAN LX 210)"));
    ASSERT_TRUE(cupsd_.AddQueue("Alpha", kUri, "(ORVAN LX 210SUw)"));
    ASSERT_TRUE(cupsd_.AddQueue("Near", kUri, "(ORVAN LX 210) "));
    ASSERT_TRUE(cupsd_.AddQueue("Raw", kUri, ""));
    ASSERT_TRUE(cupsd_.AddQueue("Gamma", kUri, "(ORVAN LX 211w)"));
    ASSERT_TRUE(cupsd_.AddInstance("Gamma", "duplex"));
    ASSERT_TRUE(cupsd_.SetDefault("Gamma"));
    const std::vector<std::string> expected = {"Alpha=(ORVAN LX 210SUw)", "Beta=(ORVAN LX 210)",
                                               "Gamma=(ORVAN LX 211w)*"};
    ASSERT_EQ(Texts(Walk(nullptr)), expected);

    PpdProductCache cache;
    EXPECT_EQ(Texts(Walk(&cache)), expected);  // fills the cache
    EXPECT_EQ(cache.size(), 4u);               // every queue with a PPD
    EXPECT_EQ(Texts(Walk(&cache)), expected);  // answered from it
    EXPECT_EQ(cache.size(), 4u);
}

TEST_P(SupportedPpdCache, ReplacedPpdIsPickedUpAtTheNextWalk) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 210SU)"));
    ASSERT_TRUE(cupsd_.AddQueue("Lab", kUri, "(Other Printer)"));
    PpdProductCache cache;
    ASSERT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Office=(ORVAN LX 210SU)"});

    // Replaced right after the walk: the kept time must not hide it.
    ReplacePpd("Office", "(ORVAN LX 211SUw)");
    ReplacePpd("Lab", "(ORVAN LX 210w)");
    EXPECT_EQ(Texts(Walk(&cache)),
              (std::vector<std::string>{"Lab=(ORVAN LX 210w)", "Office=(ORVAN LX 211SUw)"}));
    ReplacePpd("Office", "(Other Printer)");
    EXPECT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Lab=(ORVAN LX 210w)"});
}

TEST_P(SupportedPpdCache, QueueRemovedAndAddedAgainUnderTheSameName) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 210SU)"));
    ASSERT_TRUE(cupsd_.AddQueue("Lab", kUri, "(ORVAN LX 210)"));
    PpdProductCache cache;
    ASSERT_EQ(Walk(&cache).size(), 2u);

    harness::RunChecked({"lpadmin", "-x", "Office"});
    EXPECT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Lab=(ORVAN LX 210)"});
    EXPECT_EQ(cache.size(), 1u);  // the removed queue is forgotten

    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 211w)"));
    EXPECT_EQ(Texts(Walk(&cache)),
              (std::vector<std::string>{"Lab=(ORVAN LX 210)", "Office=(ORVAN LX 211w)"}));

    // Added again without a PPD: no longer listed.
    harness::RunChecked({"lpadmin", "-x", "Office"});
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, ""));
    EXPECT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Lab=(ORVAN LX 210)"});
}

TEST_P(SupportedPpdCache, UnchangedPpdIsNotReadAgain) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 210SU)"));
    // An old time, so that the first walk's kept time is later than it.
    harness::RunChecked({"touch", "-d", "2020-01-01", ServerPpd("Office")});
    PpdProductCache cache;
    ASSERT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Office=(ORVAN LX 210SU)"});

    // The file's text changes behind cupsd's back, its time does not: a walk
    // with the cache keeps what it read, one without reads the new text.
    harness::RunChecked(
        {harness::SourcePath("tools/make-ppd"), "(ORVAN LX 211w)", ServerPpd("Office")});
    harness::RunChecked({"touch", "-d", "2020-01-01", ServerPpd("Office")});
    EXPECT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Office=(ORVAN LX 210SU)"});
    EXPECT_EQ(Texts(Walk(nullptr)), std::vector<std::string>{"Office=(ORVAN LX 211w)"});
}

// A queue whose configuration is unchanged costs no request of its own:
// the walk's one listing gives every queue with its configuration time,
// whatever the number of queues.
TEST_P(SupportedPpdCache, UnchangedQueuesCostNoRequestOfTheirOwn) {
    for (const char* name : {"A", "B", "C", "D"})
        ASSERT_TRUE(cupsd_.AddQueue(name, kUri, "(ORVAN LX 210SU)"));
    PpdProductCache cache;
    ASSERT_EQ(Walk(&cache).size(), 4u);
    harness::WaitForNextSecond();        // past the second of the walk
    ASSERT_EQ(Walk(&cache).size(), 4u);  // the kept times are now trusted

    const std::size_t before = Requests().size();
    EXPECT_EQ(Texts(Walk(&cache)).size(), 4u);
    const std::vector<std::string> all = Requests();
    const std::vector<std::string> walk(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    std::string text;
    for (const std::string& line : walk) text += line + "\n";
    for (const std::string& line : walk) {
        EXPECT_EQ(line.find(".ppd"), std::string::npos) << text;
        EXPECT_EQ(line.find("Get-Printer-Attributes"), std::string::npos) << text;
    }
    EXPECT_GE(walk.size(), 1u) << "the access log shows no walk";
    // One line more: the walk before may be logged only now.
    EXPECT_LE(walk.size(), 2u) << text;
}

// Only a local server has a copy of the PPD to look at.
class LocalSupportedPpdCache : public SupportedPpdCache {};

// A PPD edited in place on a local server (its configuration time stays)
// is seen by its newer file time.
TEST_P(LocalSupportedPpdCache, PpdEditedInPlaceOnALocalServerIsPickedUp) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 210SU)"));
    PpdProductCache cache;
    ASSERT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Office=(ORVAN LX 210SU)"});
    harness::WaitForNextSecond();
    harness::RunChecked(
        {harness::SourcePath("tools/make-ppd"), "(ORVAN LX 211w)", ServerPpd("Office")});
    EXPECT_EQ(Texts(Walk(&cache)), std::vector<std::string>{"Office=(ORVAN LX 211w)"});
}

// The daemon's walks keep their cache between walks.
TEST_P(SupportedPpdCache, DaemonWalkPicksUpAReplacedPpd) {
    ASSERT_TRUE(cupsd_.AddQueue("Office", kUri, "(ORVAN LX 210SU)"));
    ASSERT_TRUE(cupsd_.AddQueue("Lab", kUri, "(ORVAN LX 210)"));
    PpdProductCache ppds;
    const auto first =
        orvan::monwickd::WalkQueues(ppds, orvan::paths::kFindSupported, std::chrono::seconds(30));
    ASSERT_TRUE(first.answer) << first.why;
    EXPECT_EQ(first.answer->queues.size(), 2u);
    EXPECT_EQ(ppds.size(), 2u);

    ReplacePpd("Office", "(Other Printer)");
    const auto second =
        orvan::monwickd::WalkQueues(ppds, orvan::paths::kFindSupported, std::chrono::seconds(30));
    ASSERT_TRUE(second.answer) << second.why;
    ASSERT_EQ(second.answer->queues.size(), 1u);
    EXPECT_EQ(second.answer->queues[0].name, "Lab");
    EXPECT_EQ(second.answer->queues[0].deviceUri, kUri);
}

std::string SourceName(const testing::TestParamInfo<PpdSource>& tested) {
    return tested.param == PpdSource::kHttp ? "Http" : "LocalFolder";
}
INSTANTIATE_TEST_SUITE_P(Sources, SupportedPpdCache,
                         testing::Values(PpdSource::kLocalFolder, PpdSource::kHttp), SourceName);
INSTANTIATE_TEST_SUITE_P(Sources, LocalSupportedPpdCache, testing::Values(PpdSource::kLocalFolder),
                         SourceName);

}  // namespace
