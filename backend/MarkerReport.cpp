// The backend's marker and reason messages to cupsd.
#include "backend/MarkerReport.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvan::backend {
namespace {

// Builds the toner messages for cupsd as text and, separately, writes such a text to a descriptor.
// Negative levels yield no message, so an unreadable status changes nothing. This constant is both
// the reported high level and the largest threshold accepted.
constexpr int kHighLevel = 100;

std::string StateLine(char sign, std::string_view reason) {
    std::string line = "STATE: ";
    line += sign;
    line += reason;
    line += '\n';
    return line;
}

}  // namespace

int LowLevelFromText(std::string_view text) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // Requiring stop to equal end rejects trailing text: "10" gives 10, but "10%" and "101" give
    // -1.
    if (text.empty() || error != std::errc{} || stop != end || number < 0 || number > kHighLevel)
        return -1;
    return number;
}

std::string MarkerAttributes(int level, int lowLevel, bool withNames) {
    if (level < 0) return {};
    std::string line = "ATTR: marker-colors=#000000";
    if (withNames) {
        line += " marker-names=\"";
        line += kMarkerName;
        line += '"';
    }
    line += " marker-types=toner marker-levels=" + std::to_string(level) +
            " marker-low-levels=" + std::to_string(lowLevel) +
            " marker-high-levels=" + std::to_string(kHighLevel) + "\n";
    return line;
}

std::vector<std::string> ReasonMessages(int level, int lowLevel) {
    if (level < 0) return {};
    const bool empty = level == 0;
    // With lowLevel 10, level 10 sets toner-low, and level 0 removes it while setting toner-empty.
    const bool low = !empty && level <= lowLevel;
    return {StateLine(low ? '+' : '-', kTonerLowReason),
            StateLine(empty ? '+' : '-', kTonerEmptyReason)};
}

bool WriteMessage(int fd, std::string_view message) {
    ssize_t written;
    do {
        written = write(fd, message.data(), message.size());
    } while (written < 0 && errno == EINTR);
    // A short write counts as failure and is not resumed, since a second write() could land after
    // another writer's line.
    return written == static_cast<ssize_t>(message.size());
}

}  // namespace orvan::backend
