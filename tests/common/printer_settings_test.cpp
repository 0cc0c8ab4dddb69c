// The per-printer settings file: what a line means (comments, blanks, long
// lines, duplicate queues, bad bytes), editing that keeps every other line,
// and reading and writing the file only where root alone could have put it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/PrinterSettings.h"
#include "snmp/Ber.h"
#include "snmp/SnmpV1Builds.h"

namespace {

using namespace std::string_literals;
using Communities = std::map<std::string, std::string>;

TEST(PrinterSettings, LinesMeanWhatTheFormatSays) {
    const std::string longLine = "Q " + std::string(orvan::kMaxSettingsLineBytes, 'c');
    const std::string longest = std::string(orvan::kMaxCommunityBytes, 'c');
    const struct {
        const char* name;
        std::string text;
        Communities communities;
        std::vector<std::string> problems;
    } cases[] = {
        {"empty", "", {}, {}},
        {"one queue", "Office sekret\n", {{"Office", "sekret"}}, {}},
        {"no final line end", "Office sekret", {{"Office", "sekret"}}, {}},
        {"comments and blank lines", "# Office x\n\n   \n\t# y\nLab  c\n", {{"Lab", "c"}}, {}},
        {"blanks around, inside kept", "  Lab \t two words \t \r\n", {{"Lab", "two words"}}, {}},
        {"crlf", "A a\r\nB b\r\n", {{"A", "a"}, {"B", "b"}}, {}},
        {"hash inside a community", "A a#b\n", {{"A", "a#b"}}, {}},
        {"high bytes", "A \xc3\xa9t\xe9\n", {{"A", "\xc3\xa9t\xe9"}}, {}},
        {"longest community", "A " + longest + "\n", {{"A", longest}}, {}},
        {"community too long",
         "A " + longest + "c\nB b\n",
         {{"B", "b"}},
         {"line 1: queue A: the community is longer than 1027 bytes"}},
        {"line too long", longLine + "\nB b\n", {{"B", "b"}}, {"line 1: longer than 4096 bytes"}},
        {"queue without community",
         "A\nB   \nC c\n",
         {{"C", "c"}},
         {"line 1: queue A: no community", "line 2: queue B: no community"}},
        {"control byte",
         "A a\x01"
         "b\nB b\x7f\nC \x1b\n",
         {},
         {"line 1: a control byte", "line 2: a control byte", "line 3: a control byte"}},
        {"NUL byte", "A a\0b\nB b\n"s, {{"B", "b"}}, {"line 1: a control byte"}},
        {"carriage return inside", "A a\rb\n", {}, {"line 1: a control byte"}},
        {"duplicate queue",
         "A first\nA second\n",
         {{"A", "first"}},
         {"line 2: queue A is named again (the first line counts)"}},
        {"queue name too long",
         std::string(128, 'q') + " c\n",
         {},
         {"line 1: the queue name is longer than 127 bytes"}},
    };
    for (const auto& row : cases) {
        const orvan::ParsedSettings parsed = orvan::ParsePrinterSettings(row.text);
        EXPECT_EQ(parsed.communities, row.communities) << row.name;
        EXPECT_EQ(parsed.problems, row.problems) << row.name;
    }
}

TEST(PrinterSettings, CommunitiesAndQueueNamesThatCannotBeKept) {
    const struct {
        std::string community;
        const char* problem;  // nullptr: accepted
    } communities[] = {
        {"public", nullptr},
        {"two words", nullptr},
        {std::string(orvan::kMaxCommunityBytes, 'c'), nullptr},
        {std::string(orvan::kMaxCommunityBytes + 1, 'c'),
         "the community is longer than 1027 bytes"},
        {"", "no community"},
        {"tab\there", "the community holds a control byte"},
        {"line\nend", "the community holds a control byte"},
        {" lead", "the community starts or ends with a blank"},
        {"trail ", "the community starts or ends with a blank"},
    };
    for (const auto& row : communities) {
        const auto problem = orvan::CommunityProblem(row.community);
        EXPECT_EQ(problem.value_or("(accepted)"), row.problem ? row.problem : "(accepted)")
            << row.community;
    }
    EXPECT_FALSE(orvan::QueueNameProblem("Office_LX210"));
    for (const std::string& queue : {""s, "a b"s, "a\tb"s, "#a"s, std::string(128, 'q'), "a\x01"s})
        EXPECT_TRUE(orvan::QueueNameProblem(queue)) << queue;
    // The store's field holds the longest community and its terminating zero.
    EXPECT_EQ(orvan::kMaxCommunityBytes + 1, orvan::store::kCommunitySize);
}

// What orvan-setup takes: printable ASCII that every SNMP request carries.
TEST(PrinterSettings, NewCommunitiesArePrintableAsciiThatEveryRequestCarries) {
    const std::string longest(orvan::kMaxNewCommunityBytes, 'c');
    const struct {
        std::string community;
        const char* problem;  // nullptr: accepted
    } communities[] = {
        {"public", nullptr},
        {"two words", nullptr},
        {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", nullptr},
        {longest, nullptr},
        {longest + "c", "the community is longer than 255 bytes"},
        {std::string(orvan::kMaxCommunityBytes + 1, 'c'),
         "the community is longer than 1027 bytes"},
        {"", "no community"},
        {"caf\xc3\xa9", "the community holds a byte that is not printable ASCII"},
        {"\xff", "the community holds a byte that is not printable ASCII"},
        {"del\x7f", "the community holds a control byte"},
        {"tab\there", "the community holds a control byte"},
        {" lead", "the community starts or ends with a blank"},
    };
    for (const auto& row : communities) {
        const auto problem = orvan::NewCommunityProblem(row.community);
        EXPECT_EQ(problem.value_or("(accepted)"), row.problem ? row.problem : "(accepted)")
            << row.community;
    }
    // Every status request of both SNMP builds carries the longest one.
    for (const auto* build :
         {&orvan::detail::kMarkerlevelBuild, &orvan::detail::kStatusServiceBuild}) {
        std::vector<unsigned char> request(static_cast<std::size_t>(build->requestLimit));
        EXPECT_GT(orvan::detail::BuildGetRequest(1, build->statusOid, longest.c_str(),
                                                 request.data(), build->requestLimit),
                  0)
            << build->statusOid;
    }
}

TEST(PrinterSettings, EditingKeepsEveryOtherLineByteForByte) {
    const std::string text = "# header\r\n\nA a\nB  b  \n# A old\nA again\nC c";
    const struct {
        const char* name;
        const char* queue;
        std::optional<std::string_view> community;
        std::string expected;
    } cases[] = {
        {"replace, drop the duplicate", "A", "new", "# header\r\n\nA new\nB  b  \n# A old\nC c"},
        {"remove", "A", std::nullopt, "# header\r\n\nB  b  \n# A old\nC c"},
        {"add after a last line without end", "D", "d",
         "# header\r\n\nA a\nB  b  \n# A old\nA again\nC c\nD d\n"},
        {"remove one not there", "D", std::nullopt, text},
        {"replace the last line", "C", "x", "# header\r\n\nA a\nB  b  \n# A old\nA again\nC x\n"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(orvan::EditPrinterSettings(text, row.queue, row.community), row.expected)
            << row.name;
    }
    EXPECT_EQ(orvan::EditPrinterSettings("", "A", "a"), "A a\n");
    // A bad line that names the queue is not taken for it, and stays.
    EXPECT_EQ(orvan::EditPrinterSettings("A a\x01\n", "A", "b"), "A a\x01\nA b\n");
}

// A folder of root's, removed by the destructor.
class SettingsFolder : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (file owners)";
        char pattern[] = "/tmp/printer-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        path_ = dir_ + "/printers.conf";
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void Put(const std::string& text, mode_t mode = 0640) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        chmod(path_.c_str(), mode);
    }
    std::string Read(std::string* why) {
        const auto text = orvan::ReadPrinterSettingsFile(path_, why);
        return text ? *text : "(refused)";
    }

    std::string dir_, path_;
};

TEST_F(SettingsFolder, ReadsOnlyAFileOnlyRootCouldHaveWritten) {
    std::string why;
    EXPECT_EQ(Read(&why), "");  // missing: no settings
    Put("A a\n");
    EXPECT_EQ(Read(&why), "A a\n");
    EXPECT_EQ(orvan::CommunityForQueue(path_, "A"), "a");
    EXPECT_EQ(orvan::CommunityForQueue(path_, "B"), "public");

    const struct {
        const char* name;
        std::function<void()> make;
    } unsafe[] = {
        {"group-writable", [&] { Put("A a\n", 0660); }},
        {"world-writable", [&] { Put("A a\n", 0666); }},
        {"someone else's",
         [&] {
             Put("A a\n");
             ASSERT_EQ(chown(path_.c_str(), 65534, 0), 0);
         }},
        {"a symbolic link",
         [&] {
             std::filesystem::remove(path_);
             std::ofstream(dir_ + "/real") << "A a\n";
             std::filesystem::create_symlink(dir_ + "/real", path_);
         }},
        {"a folder",
         [&] {
             std::filesystem::remove(path_);
             std::filesystem::create_directory(path_);
         }},
        {"too long", [&] { Put(std::string(orvan::kMaxSettingsFileBytes + 1, '#')); }},
    };
    for (const auto& row : unsafe) {
        std::filesystem::remove_all(path_);
        row.make();
        why.clear();
        EXPECT_EQ(Read(&why), "(refused)") << row.name;
        EXPECT_FALSE(why.empty()) << row.name;
        EXPECT_EQ(orvan::CommunityForQueue(path_, "A"), "public") << row.name;
    }
}

TEST_F(SettingsFolder, WritesAtomicallyKeepingOwnerAndMode) {
    std::string why;
    ASSERT_TRUE(orvan::WritePrinterSettingsFile(path_, "A a\n", &why)) << why;
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    const group* lp = getgrnam("lp");
    EXPECT_EQ(info.st_gid, lp != nullptr ? lp->gr_gid : 0);

    ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    ASSERT_TRUE(orvan::WritePrinterSettingsFile(path_, "B b\n", &why)) << why;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(Read(&why), "B b\n");
    // Nothing else is left in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) entries += entry.exists();
    EXPECT_EQ(entries, 1);

    // A symbolic link in its place is not followed, and stays.
    std::filesystem::remove(path_);
    std::filesystem::create_symlink("/etc/passwd", path_);
    EXPECT_FALSE(orvan::WritePrinterSettingsFile(path_, "C c\n", &why));
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    std::filesystem::remove(path_);

    // A folder others may write to is refused.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    why.clear();
    EXPECT_FALSE(orvan::WritePrinterSettingsFile(path_, "C c\n", &why));
    EXPECT_NE(why.find("not owned by root or writable by others"), std::string::npos) << why;
}

}  // namespace
