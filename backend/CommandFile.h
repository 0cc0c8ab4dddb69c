// CUPS command files (application/vnd.cups-command) that a wrapped queue
// answers itself instead of sending them to the printer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::backend {

inline constexpr char kCommandFileType[] = "application/vnd.cups-command";
inline constexpr char kCommandFileMark[] = "#CUPS-COMMAND";
inline constexpr char kReportLevelsCommand[] = "ReportLevels";
// Longest command file read; the rest of a longer one is not looked at.
inline constexpr std::size_t kMaxCommandFileSize = std::size_t{64} * 1024;

// The commands of a command file's text: nothing when it does not start
// with the line "#CUPS-COMMAND"; else the first word of each further line
// that is neither empty nor a "#" comment, in order.
std::optional<std::vector<std::string>> CommandsOf(std::string_view text);

// The commands of the job, when it is a command file handed over unchanged:
// its CONTENT_TYPE (`contentType`) is kCommandFileType, and its data is the
// file `file` (not null) or else standard input with `finalType` (the
// job's FINAL_CONTENT_TYPE) kCommandFileType too, so that no filter's output
// is taken for one. Such a job is never for the printer: data that is not a
// command file gives no commands. Nothing for any other job, and then
// standard input is untouched.
std::optional<std::vector<std::string>> JobCommands(const char* contentType, const char* finalType,
                                                    const char* file);

}  // namespace orvan::backend
