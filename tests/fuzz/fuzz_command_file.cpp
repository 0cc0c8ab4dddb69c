// Feeds arbitrary bytes to the backend as a CUPS command file (any user who
// can print writes them). The commands are the first words of the lines
// after the "#CUPS-COMMAND" line, never empty, never a comment, never
// holding a blank; a job handed over as a file gives what its text gives.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/CommandFile.h"

namespace backend = orvan::backend;

namespace {

void CheckCommands(const std::vector<std::string>& commands, std::string_view text) {
    if (commands.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
        std::abort();
    for (const std::string& command : commands) {
        if (command.empty() || command[0] == '#' ||
            command.find_first_of(" \t\n") != std::string::npos)
            std::abort();
    }
}

// The input as a job file, in a folder of this run's own.
std::string JobFile(std::string_view text) {
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_command_file.XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        return std::string(name);
    }();
    const std::string path = folder + "/job";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    close(fd);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto commands = backend::CommandsOf(text);
    if (commands) {
        if (text.substr(0, std::string_view(backend::kCommandFileMark).size()) !=
            backend::kCommandFileMark)
            std::abort();
        CheckCommands(*commands, text);
    }
    const std::string file = JobFile(text);
    const auto job = backend::JobCommands(backend::kCommandFileType, nullptr, file.c_str());
    const auto expected = backend::CommandsOf(text.substr(0, backend::kMaxCommandFileSize));
    if (!job || *job != expected.value_or(std::vector<std::string>{})) std::abort();
    if (backend::JobCommands("application/pdf", nullptr, file.c_str())) std::abort();
    return 0;
}
