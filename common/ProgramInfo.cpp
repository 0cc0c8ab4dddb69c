// --help and --version.
#include "common/ProgramInfo.h"

#include <cstdio>
#include <cstring>

#include "orvan_version.h"

namespace orvan {

// Answers --help and --version when one of them is the sole argument, building the text first and
// passing it to WriteAnswer, whose exit status goes back to the caller; an empty result means the
// program should carry on.
std::string VersionLine(std::string_view program) {
    return std::string(program) + " (" + kPackageName + ") " + kPackageVersion + "\n";
}

namespace {

// Output is buffered, so a full disk may show up only at the flush; ferror also catches an earlier
// failed write. Either gives 1.
int WriteAnswer(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view program,
                                    std::string_view usage) {
    if (argc != 2 || argv[1] == nullptr) return std::nullopt;
    const char* option = argv[1];
    std::string text;
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0)
        text = usage;
    else if (std::strcmp(option, "--version") == 0)
        text = VersionLine(program);
    else
        return std::nullopt;
    return WriteAnswer(text);
}

std::optional<int> AnswerVersionOption(int argc, char** argv, std::string_view program) {
    if (argc != 2 || argv[1] == nullptr || std::strcmp(argv[1], "--version") != 0)
        return std::nullopt;
    return WriteAnswer(VersionLine(program));
}

}  // namespace orvan
