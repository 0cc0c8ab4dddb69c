// The list of queues the wrapping policy leaves alone: what a line names,
// how an edit keeps every other line, and that only a root-owned file that
// nobody else can write is read or replaced (needs root for the last).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/LeftAlone.h"
#include "tests/harness/harness.h"

namespace {

using orvan::EditLeftAlone;
using orvan::ParseLeftAlone;

TEST(LeftAlone, LinesThatNameAQueue) {
    const struct {
        const char* text;
        std::set<std::string> queues;
    } cases[] = {
        {"", {}},
        {"Office\n", {"Office"}},
        {"  Office \t\r\nLab", {"Office", "Lab"}},
        {"# Office\n\n   # Lab\n", {}},
        {"Office Lab\n", {}},  // a blank inside: no queue name
        {"Office\nOffice\n", {"Office"}},
        {"bad\x01name\nGood\n", {"Good"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseLeftAlone(c.text), c.queues) << c.text;
}

TEST(LeftAlone, EditsKeepEveryOtherLine) {
    const struct {
        const char* before;
        const char* queue;
        bool leftAlone;
        const char* after;  // nullptr: the header and the queue
    } cases[] = {
        {"", "Office", true, nullptr},
        {"# mine\nLab\n", "Office", true, "# mine\nLab\nOffice\n"},
        {"# mine\nLab", "Office", true, "# mine\nLab\nOffice\n"},
        {"Lab\nOffice\n", "Office", true, "Lab\nOffice\n"},
        {"Lab\n Office\r\nOffice\n# x\n", "Office", false, "Lab\n# x\n"},
        {"Office\nOffice\n", "Office", true, "Office\n"},
        {"Lab\n", "Office", false, "Lab\n"},
    };
    for (const auto& c : cases) {
        const std::string edited = EditLeftAlone(c.before, c.queue, c.leftAlone);
        if (c.after != nullptr) {
            EXPECT_EQ(edited, c.after) << c.before;
        } else {
            EXPECT_EQ(edited.substr(0, 1), "#") << edited;
            EXPECT_EQ(ParseLeftAlone(edited), std::set<std::string>{c.queue});
        }
    }
}

TEST(LeftAlone, OnlyASafeFileIsReadOrReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (file owners)";
    harness::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string path = dir.path() + "/left-alone";
    std::string why;
    ASSERT_TRUE(orvan::ReadLeftAloneFile(path, &why)) << "a missing file: none";
    ASSERT_TRUE(orvan::MarkLeftAlone(path, "Office", true, &why)) << why;
    ASSERT_TRUE(orvan::MarkLeftAlone(path, "Lab", true, &why)) << why;
    ASSERT_TRUE(orvan::MarkLeftAlone(path, "Office", false, &why)) << why;
    EXPECT_EQ(*orvan::ReadLeftAloneFile(path, &why), std::set<std::string>{"Lab"});
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0022, 0u);

    // A file others could write, one owned by another user, or a link is
    // neither believed nor replaced.
    const struct {
        const char* what;
        void (*plant)(const std::string& path);
    } plants[] = {
        {"writable by others", [](const std::string& p) { chmod(p.c_str(), 0666); }},
        {"another user's", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 1, 1), 0); }},
        {"a symbolic link",
         [](const std::string& p) {
             unlink(p.c_str());
             ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0);
         }},
    };
    for (const auto& plant : plants) {
        unlink(path.c_str());
        ASSERT_TRUE(orvan::MarkLeftAlone(path, "Lab", true, &why)) << why;
        plant.plant(path);
        EXPECT_FALSE(orvan::ReadLeftAloneFile(path, &why)) << plant.what;
        EXPECT_FALSE(orvan::MarkLeftAlone(path, "Office", true, &why)) << plant.what;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find("Office"), std::string::npos) << plant.what;
    }
    unlink(path.c_str());
}

}  // namespace
