// The two options every program of the package answers alike: --help and
// --version, each on standard output with exit status 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// One line: "PROGRAM (orvan-printer-status) VERSION".
std::string VersionLine(std::string_view program);

// For a program whose arguments are otherwise fixed: when `argv` holds
// exactly one argument and it is "--help" (or "-h") or "--version", writes
// `usage` or VersionLine(program) to standard output and returns 0, the
// exit status to end with. Nothing otherwise (other arguments are the
// program's own business, even "--help" beside them).
std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view program,
                                    std::string_view usage);

// For a program that parses its own options (and answers --help itself):
// when `argv` holds exactly one argument and it is "--version", writes
// VersionLine(program) to standard output and returns 0 (1 when standard
// output cannot be written). Nothing otherwise.
std::optional<int> AnswerVersionOption(int argc, char** argv, std::string_view program);

}  // namespace orvan
