// CUPS's snmp.conf for the device listing's SNMP discovery.
#include "backend/SnmpConf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/Text.h"

namespace orvan::backend {
namespace {

// Turns configuration text into the settings the SNMP searches run with. The file is read into
// memory first, then parsed line by line into one settings object, each line losing its comment
// and outer blanks before it is split into a name and a value. Defaults are filled in only after
// the last line, so an address in the file replaces the default instead of adding to it. The debug
// level from the environment is applied last and wins over the file.
constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024;
constexpr std::size_t kMaxLineBytes = 1023;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A debug level: digits only, capped at 3; 0 for anything else.
int DebugLevelOf(std::string_view text) {
    // At most three digits keep the sum far from int overflow: "12" runs through 1 and 12 and
    // comes out as 3, while "2x" gives 0.
    if (text.empty() || text.size() > 3) return 0;
    int level = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        level = level * 10 + (c - '0');
    }
    return level > 3 ? 3 : level;
}

void Apply(std::string_view name, std::string_view value, SnmpSettings* settings) {
    if (value.empty()) return;
    if (EqualsIgnoringCase(name, "Address")) {
        if (settings->addresses.size() < kMaxSnmpConfValues)
            settings->addresses.emplace_back(value);
    } else if (EqualsIgnoringCase(name, "Community")) {
        if (value.size() <= kMaxCommunityBytes && settings->communities.size() < kMaxSnmpConfValues)
            settings->communities.emplace_back(value);
    } else if (EqualsIgnoringCase(name, "DebugLevel")) {
        settings->debugLevel = DebugLevelOf(value);
    }
}

void ApplyLine(std::string_view line, SnmpSettings* settings) {
    const std::size_t comment = line.find('#');
    // Without a '#', find gives npos and substr keeps the whole line.
    line = Trim(line.substr(0, comment));
    if (line.empty()) return;
    std::size_t split = 0;
    while (split < line.size() && !IsBlank(line[split])) ++split;
    // "Community office # old" arrives here as "Community office" and splits into "Community" and
    // "office". A name alone has an empty value, which Apply ignores, so a bare "DebugLevel" does
    // not reset an earlier one.
    Apply(line.substr(0, split), Trim(line.substr(split)), settings);
}

}  // namespace

SnmpSettings ParseSnmpConf(std::string_view text) {
    SnmpSettings settings;
    text = text.substr(0, kMaxTextBytes);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() <= kMaxLineBytes) ApplyLine(line, &settings);
    }
    if (settings.addresses.empty()) settings.addresses.emplace_back("@LOCAL");
    if (settings.communities.empty()) settings.communities.emplace_back("public");
    return settings;
}

SnmpSettings LoadSnmpConf() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    const std::string path =
        std::string(root != nullptr && root[0] != '\0' ? root : "/etc/cups") + "/snmp.conf";
    std::string text;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        char buffer[4096];
        // The last read may pass the limit by less than one buffer; ParseSnmpConf cuts the rest
        // off.
        while (text.size() < kMaxTextBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    SnmpSettings settings = ParseSnmpConf(text);
    if (const char* level = std::getenv("CUPS_DEBUG_LEVEL"); level != nullptr)
        settings.debugLevel = DebugLevelOf(level);
    return settings;
}

}  // namespace orvan::backend
