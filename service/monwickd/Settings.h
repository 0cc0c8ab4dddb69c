// monwickd's settings. They come from the daemon's environment, which the
// service's unit fills from the administrator's /etc/default/monwickd: root
// takes no setting from the shared store, which every local user can
// write. The store's refresh interval (the status monitor's) is followed
// only within the bounds set here.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

namespace orvan::monwickd {

struct DaemonSettings {
    // ORVAN_POLL_INTERVAL: seconds between two polls of each printer, 1-86400.
    int pollInterval = 30;
    // ORVAN_MIN_POLL_INTERVAL: the shortest interval the store's refresh
    // interval may ask for (a rebuild request asks for it), 1-86400.
    int minPollInterval = 5;
    // ORVAN_MAX_AGENTS: agents running at once, 1-255 (0 in the file: sized
    // to the machine, DefaultMaxAgents()).
    int maxAgents = 0;
    // ORVAN_RELIST_INTERVAL: the queues are listed again at least this often
    // (seconds, 10-86400), besides CUPS's own change events.
    int relistSeconds = 300;
    // ORVAN_AGENT_DEADLINE: seconds an agent may run before it is stopped
    // (5-600; the default covers its reads' own time-outs).
    int agentDeadline = 45;
    // ORVAN_WRAP_QUEUES: "yes" puts every supported queue behind the orvan
    // backend as `orvan-setup wrap` would, except the queues an administrator
    // took back with `orvan-setup unwrap QUEUE`; "no" wraps none (wrapped
    // queues still get their level reports). The settings file the package
    // installs says "yes"; unset, the daemon changes no queue's setup.
    bool wrapQueues = false;
    // ORVAN_REPORT_LEVELS: "yes" has CUPS told each wrapped queue's toner
    // level whenever the service sees it change (a ReportLevels command job,
    // which the orvan backend answers without the printer); "no" sends none.
    // The settings file the package installs says "yes"; unset, the daemon
    // sends CUPS no job.
    bool reportLevels = false;
    // ORVAN_REPORT_SPACING: seconds between two level reports of a queue
    // (ReportLevels command jobs) whose reading changed within its class,
    // 10-86400; a change of class (low, empty, answering again) is reported
    // at once.
    int reportSpacing = 300;
    // ORVAN_DEBUG: the agents' progress lines and messages go to standard
    // error (the journal) instead of nowhere.
    bool debug = false;
};

// Agents running at once when the settings do not say: 32 per processor
// (an agent mostly waits for its printer), at most 255.
int DefaultMaxAgents();

// The processors the daemon may run on (its CPU affinity), at least 1.
long UsableProcessors();

using EnvironmentReader = std::function<const char*(const char* name)>;

// The settings from `environment` (getenv by default). A value that is not
// a whole number in its range is said on `errors` and its default kept.
DaemonSettings ReadDaemonSettings(const EnvironmentReader& environment, std::FILE* errors);

// Rebuild requests through the store are honoured at most this often.
inline constexpr std::chrono::seconds kStoreRebuildSpacing{5};

// The pause between two polls of a printer for the store's refresh interval
// `stored`: `stored` seconds within [floor, 86400] for a value of 1 or more;
// the floor for a value below 1 (a rebuild request). The floor is
// minPollInterval, or the administrator's pollInterval when that is shorter.
int EffectiveInterval(int stored, const DaemonSettings& settings);

}  // namespace orvan::monwickd
