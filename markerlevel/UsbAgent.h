// The USB Device ID agent: started with the printer id and device URI, its
// standard output is the printer's IEEE 1284 Device ID.
#pragma once

#include <cstddef>

namespace orvan::markerlevel {

inline constexpr std::size_t kAgentBufferSize = 4096;
// How long the agent may take before it is killed and its output so far used.
inline constexpr unsigned kAgentDeadlineSeconds = 30;

// Starts `agentPath` with exactly the two arguments `printerId` and `deviceUri`
// (no shell; its standard input at end of file) and collects its output line
// by line into `buffer` (at most kAgentBufferSize - 1 characters and a NUL);
// output beyond that is read and dropped (up to 1 MiB) so the agent never
// blocks on a full pipe. Waits for the agent; an agent still running after
// kAgentDeadlineSeconds is killed. Returns false only when the agent cannot
// be started (the buffer is then empty).
bool ReadUsbAgentOutput(const char* agentPath, const char* printerId, const char* deviceUri,
                        char (&buffer)[kAgentBufferSize]);

}  // namespace orvan::markerlevel
