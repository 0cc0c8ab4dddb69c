// What the unit tests of orvan-status's outputs share: readings built from
// records, text cases, a folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "orvan-status/StatusReport.h"
#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"
#include "tests/harness/harness.h"

namespace orvan_status_test {

using orvan::view::QueueState;
using orvan::view::QueueStatus;
using orvan::view::StatusReading;
namespace detail = orvan::status::detail;

struct TextCase {
    std::string input;
    std::string expected;
};

// The array is taken by reference so that N is deduced from the table. EXPECT_EQ lets the loop go
// on after a mismatch, so one run reports every failing case.
template <std::size_t N, typename Fn>
inline void ExpectEach(const TextCase (&cases)[N], Fn convert) {
    for (const TextCase& c : cases) {
        // PrintToString escapes control bytes, so a failing input such as "\x1b[2Jwipe" is shown
        // as text and does not act on the terminal.
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(convert(c.input), c.expected);
    }
}

inline QueueStatus Polled(const char* name, int statusCode, std::int32_t monitor,
                          std::optional<int> black) {
    QueueStatus queue;
    queue.queue = name;
    queue.model = "ORVAN LX 210SU";
    queue.polled = true;
    queue.statusCode = statusCode;
    queue.monitorStatus = monitor;
    // Derived from the same two codes stored above, so a record's state cannot contradict them.
    queue.state = orvan::view::StateFor(statusCode, monitor);
    queue.blackPercent = black;
    return queue;
}

// Starts from a readable system with the service running; a test of another condition changes the
// returned copy.
inline StatusReading Reading(std::vector<QueueStatus> queues) {
    StatusReading reading;
    reading.cupsRead = true;
    reading.storeExists = true;
    reading.serviceRunning = true;
    reading.refreshInterval = 30;
    reading.queues = std::move(queues);
    return reading;
}

inline orvan::status::TableStyle Style(bool terminal, bool utf8 = true) {
    orvan::status::TableStyle style;
    style.terminal = terminal;
    style.utf8 = utf8;
    return style;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files.
class OrvanStatusFiles : public testing::Test {
protected:
    harness::TempDir dir_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace orvan_status_test
