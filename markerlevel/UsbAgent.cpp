// Running the USB Device ID agent.
#include "markerlevel/UsbAgent.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/ChildProcess.h"

namespace orvan::markerlevel {
namespace {

// A Device ID is at most 65535 bytes; an agent that writes far more than
// that is ended.
constexpr std::size_t kMaxAgentOutputBytes = std::size_t{1024} * 1024;

// Appends `output` to the text in `buffer` line by line, as a line reader
// with the room left would: each line (or the part of it that fits) goes to
// the current end of the text, until the output ends or the buffer is full.
void AppendLines(std::string_view output, char (&buffer)[kAgentBufferSize]) {
    std::size_t length = 0;
    while (length < kAgentBufferSize - 1 && !output.empty()) {
        std::size_t take = std::min(kAgentBufferSize - 1 - length, output.size());
        const std::size_t lineEnd = output.substr(0, take).find('\n');
        if (lineEnd != std::string_view::npos) take = lineEnd + 1;
        std::memcpy(buffer + length, output.data(), take);
        buffer[length + take] = '\0';
        output.remove_prefix(take);
        length = std::strlen(buffer);
    }
}

}  // namespace

bool ReadUsbAgentOutput(const char* agentPath, const char* printerId, const char* deviceUri,
                        char (&buffer)[kAgentBufferSize]) {
    std::memset(buffer, 0, kAgentBufferSize);
    const ChildOutput out =
        RunProgram({agentPath, printerId, deviceUri}, "",
                   std::chrono::seconds(kAgentDeadlineSeconds), kMaxAgentOutputBytes);
    if (!out.started) return false;
    AppendLines(out.bytes, buffer);
    return true;
}

}  // namespace orvan::markerlevel
