// Writing an output file atomically, and why it failed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

// Writes twice to the same path, so that the second call has to replace a file that already
// exists.
TEST_F(OrvanStatusFiles, AtomicWriteReplacesWithMode0644) {
    const std::string path = dir_.path() + "/orvan.prom";
    // Under this mask a newly created file would lose its group and other bits and end as 0600, so
    // finding 0644 shows that the mode does not depend on the caller's umask. The mask belongs to
    // the whole process and is put back before the checks.
    const mode_t oldMask = umask(077);
    std::string error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "first\n", &error)) << error;
    EXPECT_TRUE(orvan::status::WriteFileAtomically(path, "second\n", &error)) << error;
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"orvan.prom"});  // no temporary left
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    // "second\n" is 7 bytes and "first\n" only 6. The zeroed buffer keeps its last byte, so the
    // text stays terminated.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 7u);
    std::fclose(file);
    EXPECT_STREQ(text, "second\n");
}

// Covers a folder that does not exist and a target that cannot be replaced. The error has to name
// the system's reason in the first case and the path in the second.
TEST_F(OrvanStatusFiles, AtomicWriteFailuresSayWhy) {
    std::string error;
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/missing/x.prom", "x", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A folder in the way of the rename: the temporary file is removed.
    ASSERT_EQ(mkdir((dir_.path() + "/taken").c_str(), 0755), 0);
    // With something in it, the folder could not be cleared away by a plain rmdir either.
    ASSERT_EQ(mkdir((dir_.path() + "/taken/sub").c_str(), 0755), 0);
    EXPECT_FALSE(orvan::status::WriteFileAtomically(dir_.path() + "/taken", "x", &error));
    EXPECT_NE(error.find(dir_.path() + "/taken"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        ++entries;
    // The iterator does not descend, so "taken" is the one entry. A temporary file left behind
    // would make it two.
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace orvan_status_test
