// monwickd's settings.
#include "service/monwickd/Settings.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orvan::monwickd {
namespace {

constexpr int kMaxInterval = 86400;

// The whole number in `name`, when set and within [low, high]; `value`
// stays otherwise (said on `errors` when set but unusable).
void ReadNumber(const EnvironmentReader& environment, const char* name, int low, int high,
                int* value, std::FILE* errors) {
    const char* text = environment(name);
    if (text == nullptr || *text == '\0') return;
    const std::string_view digits(text);
    int parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (error == std::errc() && end == digits.data() + digits.size() && parsed >= low &&
        parsed <= high) {
        *value = parsed;
        return;
    }
    std::fprintf(errors, "[monwickd] %s=\"%.64s\" is not a whole number from %d to %d; using %d\n",
                 name, text, low, high, *value);
}

// A yes/no setting: "yes", "true", "on", "1" or "no", "false", "off", "0";
// anything else is said on `errors` and `value` stays.
void ReadSwitch(const EnvironmentReader& environment, const char* name, bool* value,
                std::FILE* errors) {
    const char* text = environment(name);
    if (text == nullptr || *text == '\0') return;
    const std::string_view word(text);
    for (const std::string_view yes : {"yes", "true", "on", "1"}) {
        if (word == yes) {
            *value = true;
            return;
        }
    }
    for (const std::string_view no : {"no", "false", "off", "0"}) {
        if (word == no) {
            *value = false;
            return;
        }
    }
    std::fprintf(errors, "[monwickd] %s=\"%.64s\" is neither yes nor no; using %s\n", name, text,
                 *value ? "yes" : "no");
}

}  // namespace

long UsableProcessors() {
    // The processors this process may run on (a container or a CPU
    // affinity may allow fewer than the machine has).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(CPU_COUNT(&allowed), 1);
    return std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
}

int DefaultMaxAgents() {
    return static_cast<int>(std::clamp<long>(32 * UsableProcessors(), 1, 255));
}

DaemonSettings ReadDaemonSettings(const EnvironmentReader& environment, std::FILE* errors) {
    DaemonSettings settings;
    ReadNumber(environment, "ORVAN_POLL_INTERVAL", 1, kMaxInterval, &settings.pollInterval, errors);
    ReadNumber(environment, "ORVAN_MIN_POLL_INTERVAL", 1, kMaxInterval, &settings.minPollInterval,
               errors);
    ReadNumber(environment, "ORVAN_MAX_AGENTS", 0, 255, &settings.maxAgents, errors);
    ReadNumber(environment, "ORVAN_RELIST_INTERVAL", 10, kMaxInterval, &settings.relistSeconds,
               errors);
    ReadNumber(environment, "ORVAN_AGENT_DEADLINE", 5, 600, &settings.agentDeadline, errors);
    ReadNumber(environment, "ORVAN_REPORT_SPACING", 10, kMaxInterval, &settings.reportSpacing,
               errors);
    ReadSwitch(environment, "ORVAN_WRAP_QUEUES", &settings.wrapQueues, errors);
    ReadSwitch(environment, "ORVAN_REPORT_LEVELS", &settings.reportLevels, errors);
    if (settings.maxAgents == 0) settings.maxAgents = DefaultMaxAgents();
    const char* debug = environment("ORVAN_DEBUG");
    settings.debug = debug != nullptr && *debug != '\0' && std::strcmp(debug, "0") != 0;
    return settings;
}

int EffectiveInterval(int stored, const DaemonSettings& settings) {
    // The administrator's own interval may be shorter than the floor.
    const int floor = std::min(settings.minPollInterval, settings.pollInterval);
    if (stored < 1) return floor;
    return std::clamp(stored, floor, kMaxInterval);
}

}  // namespace orvan::monwickd
