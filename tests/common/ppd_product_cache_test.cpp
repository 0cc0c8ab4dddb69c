// The cache of PPD products: what a walk keeps, what still stands for a
// queue's PPD (the same configuration time, the server's own copy not
// newer), and the user's file: kept across runs, garbage ignored, folders
// of another user neither read nor written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/PpdProductCache.h"
#include "tests/harness/harness.h"

namespace {

using orvan::PpdProductCache;
using Entry = PpdProductCache::Entry;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder, and the server's folder the local PPD copies are looked
// for in (CUPS_SERVERROOT, set back when the case ends).
class PpdProductCacheTest : public testing::Test {
protected:
    PpdProductCacheTest() {
        if (const char* root = std::getenv("CUPS_SERVERROOT")) savedRoot_ = root;
        setenv("CUPS_SERVERROOT", dir_.path().c_str(), 1);
        mkdir((dir_.path() + "/ppd").c_str(), 0755);
    }
    ~PpdProductCacheTest() override {
        if (savedRoot_.empty()) {
            unsetenv("CUPS_SERVERROOT");
        } else {
            setenv("CUPS_SERVERROOT", savedRoot_.c_str(), 1);
        }
    }
    std::string CachePath() const { return dir_.path() + "/cache/orvan-status/ppd-products"; }

    harness::TempDir dir_;
    std::string savedRoot_;
};

TEST_F(PpdProductCacheTest, CompleteWalkReplacesAndPartialWalkAdds) {
    PpdProductCache cache;
    cache.Finish({{"A", Entry{5, 10, "(ORVAN LX 210)"}}, {"B", Entry{6, 11, std::nullopt}}}, true);
    cache.Finish({{"C", Entry{7, 12, "(X)"}}}, false);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.Find("B"), (Entry{6, 11, std::nullopt}));
    cache.Finish({{"C", Entry{8, 13, "(Y)"}}}, true);
    EXPECT_EQ(cache.Entries(), (std::map<std::string, Entry>{{"C", Entry{8, 13, "(Y)"}}}));
    EXPECT_FALSE(cache.Find("A"));
}

// Valid: the same, known configuration time, and the server's own copy of
// the PPD not modified after the time kept.
TEST_F(PpdProductCacheTest, ValidOnlyWhileTheEntryStandsForThePpd) {
    PpdProductCache cache;
    cache.Finish({{"Office", Entry{2000, 1000, "(ORVAN LX 210SU)"}},
                  {"Unknown", Entry{2000, 0, "(ORVAN LX 210)"}},
                  {"a/b", Entry{2000, 1000, "(ORVAN LX 210)"}}},
                 true);
    EXPECT_TRUE(cache.Valid("Office", 1000));      // no local copy to look at
    EXPECT_FALSE(cache.Valid("Office", 1001));     // configuration changed
    EXPECT_FALSE(cache.Valid("Office", 0));        // time not known
    EXPECT_FALSE(cache.Valid("Unknown", 0));       // kept without a time
    EXPECT_FALSE(cache.Valid("Elsewhere", 1000));  // never kept
    EXPECT_TRUE(cache.Valid("a/b", 1000));         // no file of that name
    const std::string ppd = dir_.Write("ppd/Office.ppd", "*PPD-Adobe: \"4.3\"\n");
    EXPECT_EQ(orvan::LocalPpdPath("Office"), ppd);
    EXPECT_FALSE(cache.Valid("Office", 1000));  // the file is newer than the fetch
    timespec times[2] = {{1500, 0}, {1500, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ppd.c_str(), times, 0), 0);
    EXPECT_TRUE(cache.Valid("Office", 1000));
    times[0] = times[1] = {2001, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, ppd.c_str(), times, 0), 0);
    EXPECT_FALSE(cache.Valid("Office", 1000));
}

TEST_F(PpdProductCacheTest, FileKeepsOnlyWhatStillHolds) {
    {
        PpdProductCache cache;
        cache.Load(CachePath());
        EXPECT_EQ(cache.size(), 0u);
        cache.Finish({{"Office", Entry{2000, 1000, "(ORVAN LX 210SU)"}},
                      {"Raw", Entry{2000, 1001, std::nullopt, false}},
                      {"Bare", Entry{2000, 1002, std::nullopt}},
                      {"Unknown", Entry{2000, 0, "(ORVAN LX 210)"}},  // no time: not kept
                      {"Two words", Entry{2000, 1003, "(ORVAN LX 210)"}},
                      {"Broken", Entry{2000, 1004, "(ORVAN\nLX 210)"}}},
                     true);
        cache.Save(CachePath());
    }
    struct stat info {};
    ASSERT_EQ(stat(CachePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ofstream(CachePath(), std::ios::app)
        << "garbage\n1 2 3 4\n5 6 0 1 NoPpdButProduct (X)\n-1 5 1 1 Neg (X)\n"
        << std::string(5000, 'y') << "\n";
    PpdProductCache cache;
    cache.Load(CachePath());
    EXPECT_EQ(cache.Entries(), (std::map<std::string, Entry>{
                                   {"Office", Entry{2000, 1000, "(ORVAN LX 210SU)"}},
                                   {"Raw", Entry{2000, 1001, std::nullopt, false}},
                                   {"Bare", Entry{2000, 1002, std::nullopt}},
                               }));
    cache.Load("");  // none
    EXPECT_EQ(cache.size(), 0u);
}

// A folder of another user is neither read nor written.
TEST_F(PpdProductCacheTest, FileInAnotherUsersFolderIsLeftAlone) {
    const std::string foreign = dir_.path() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((foreign + "/orvan-status").c_str(), 0777), 0);
    ASSERT_EQ(chown((foreign + "/orvan-status").c_str(), 65534, 65534), 0);
    const std::string planted = foreign + "/orvan-status/ppd-products";
    const std::string text = "orvan-status ppd-products 1\n1000 2000 1 1 Office (ORVAN LX 210)\n";
    std::ofstream(planted) << text;
    PpdProductCache refused;
    refused.Load(planted);
    EXPECT_FALSE(refused.Valid("Office", 1000));
    refused.Finish({{"Office", Entry{2000, 1000, "(ORVAN LX 210SU)"}}}, true);
    refused.Save(planted);
    EXPECT_EQ(ReadAll(planted), text);
}

TEST(PpdProductCacheTime, KeptTimeIsAtLeastOneSecondOld) {
    EXPECT_EQ(orvan::PpdTimeToKeep(1000), 1000);
    const std::time_t before = std::time(nullptr);
    const std::time_t future = orvan::PpdTimeToKeep(before + 100);
    const std::time_t unknown = orvan::PpdTimeToKeep(0);  // not known: the fetch's time
    const std::time_t after = std::time(nullptr);
    for (const std::time_t kept : {future, unknown}) {
        EXPECT_GE(kept, before - 1);
        EXPECT_LE(kept, after - 1);
    }
}

}  // namespace
