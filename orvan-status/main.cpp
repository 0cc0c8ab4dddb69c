// orvan-status: every supported ORVAN queue's state and black toner at a
// glance, as a table, as JSON, or as textfile-collector metrics.
#include <langinfo.h>
#include <libintl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/ProgramInfo.h"
#include "orvan-status/StatusReport.h"
#include "orvan_paths.h"
#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"

namespace {

using orvan::view::ExitStatus;

constexpr char kTextDomain[] = "orvan-status";
constexpr int kDefaultWatchSeconds = 5;
constexpr int kMaxWatchSeconds = 86400;

const char* Tr(const char* text) {
    return dgettext(kTextDomain, text);
}

struct Options {
    bool json = false;
    bool check = false;  // the monitoring-plugin line
    bool all = false;    // the other queues too
    std::optional<int> watchSeconds;
    std::string prometheusFile;
    int lowPercent = orvan::view::kDefaultLowPercent;
};

void PrintUsage(std::FILE* stream) {
    std::fputs(
        Tr("Usage: orvan-status [--json | --check] [--all] [--low PERCENT] [--watch [SECONDS]]\n"
           "                    [--prometheus FILE]\n"
           "Shows every ORVAN printer queue with its last polled state and black toner.\n"
           "\n"
           "  --json             one JSON object instead of the table\n"
           "  --check            one monitoring-plugin line with performance data\n"
           "  --all              also the print system's other queues, and why they\n"
           "                     do not count\n"
           "  --low PERCENT      black toner at or below PERCENT is low (default 10)\n"
           "  --watch [SECONDS]  show again every SECONDS (default 5) until interrupted\n"
           "  --prometheus FILE  write the metrics to FILE for node_exporter's textfile\n"
           "                     collector (replaced atomically), instead of the table\n"
           "  --help             show this help\n"
           "\n"
           "Exit status: 0 all ready or printing, 1 toner low or empty, 2 a printer not\n"
           "ready, 3 unknown: the print system or the status store could not be read,\n"
           "or the status service is not running (the states are stale).\n"),
        stream);
}

// A whole decimal number within [low, high], or nullopt.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool Fail(const char* format, const char* argument) {
    std::fprintf(stderr, "orvan-status: ");
    std::fprintf(stderr, format, argument);
    std::fputc('\n', stderr);
    return false;
}

// Parses the command line into `options`; false after reporting a mistake.
bool ParseArguments(int argc, char** argv, Options* options, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const bool hasNext = i + 1 < argc;
        if (word == "--help" || word == "-h") {
            *help = true;
        } else if (word == "--json") {
            options->json = true;
        } else if (word == "--check") {
            options->check = true;
        } else if (word == "--all") {
            options->all = true;
        } else if (word == "--low") {
            if (!hasNext) return Fail(Tr("%s needs a percentage"), argv[i]);
            auto value = ParseNumber(argv[++i], 0, 100);
            if (!value)
                return Fail(Tr("--low takes a whole percentage from 0 to 100, not \"%s\""),
                            argv[i]);
            options->lowPercent = *value;
        } else if (word == "--watch") {
            options->watchSeconds = kDefaultWatchSeconds;
            if (hasNext && argv[i + 1][0] != '-') {
                auto value = ParseNumber(argv[++i], 1, kMaxWatchSeconds);
                if (!value)
                    return Fail(Tr("--watch takes whole seconds from 1 to 86400, not \"%s\""),
                                argv[i]);
                options->watchSeconds = *value;
            }
        } else if (word == "--prometheus") {
            if (!hasNext || argv[i + 1][0] == '\0')
                return Fail(Tr("%s needs a file name"), argv[i]);
            options->prometheusFile = argv[++i];
        } else {
            return Fail(Tr("unknown argument \"%s\" (see --help)"), argv[i]);
        }
    }
    if (options->json && options->check)
        return Fail(Tr("%s cannot be combined with --json"), "--check");
    return true;
}

bool Utf8Codeset() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// What a run remembers from one reading to the next: since when the
// service has been seen stopped.
struct WatchState {
    std::optional<std::time_t> stoppedSince;
    bool sawRunning = false;
};

// Takes one reading and shows it as the options say; returns its exit status.
ExitStatus ShowOnce(const Options& options, bool terminal, bool redraw, WatchState* watch) {
    orvan::view::ReadOptions readOptions;
    readOptions.otherQueues = options.all;
    const orvan::view::StatusReading reading = orvan::view::ReadStatus(readOptions);
    ExitStatus status = orvan::view::ExitStatusFor(reading, options.lowPercent);
    if (reading.serviceRunning) {
        watch->sawRunning = true;
        watch->stoppedSince.reset();
    } else if (watch->sawRunning && !watch->stoppedSince) {
        watch->stoppedSince = std::time(nullptr);  // seen stopping: the time is known
    }
    orvan::status::TableStyle style;
    style.terminal = terminal;
    style.lowPercent = options.lowPercent;
    style.utf8 = Utf8Codeset();
    style.staleSince = watch->stoppedSince;
    std::string out;
    if (!options.prometheusFile.empty()) {
        std::string error;
        if (!orvan::status::WriteFileAtomically(options.prometheusFile,
                                                orvan::status::RenderPrometheus(reading), &error)) {
            std::fprintf(stderr, "orvan-status: %s\n", error.c_str());
            status = orvan::view::kExitUnreadable;
        }
        if (!options.json && !options.check) return status;
    }
    if (options.check) {
        out = orvan::status::RenderCheck(reading, options.lowPercent);
    } else if (options.json) {
        out = orvan::status::RenderJson(reading, options.lowPercent);
        if (!reading.cupsRead)
            std::fprintf(stderr, "orvan-status: %s\n",
                         orvan::status::PrintSystemErrorText(reading).c_str());
    } else {
        if (redraw) out = "\x1b[H\x1b[J";  // home, clear the screen
        if (!reading.cupsRead)
            std::fprintf(stderr, "orvan-status: %s",
                         orvan::status::RenderTable(reading, style).c_str());
        else
            out += orvan::status::RenderTable(reading, style);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return status;
}

// Waits `seconds` for SIGINT or SIGTERM (blocked by the caller); true when
// one arrived.
bool Interrupted(const sigset_t& stopSignals, int seconds) {
    timespec wait{seconds, 0};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal > 0) return true;
        if (errno != EINTR) return false;  // EAGAIN: the interval passed
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, orvan::paths::kLocaleDir);
    // gettext answers in the locale's own character set, like the rest of
    // the table (ASCII bars where that is not UTF-8).

    if (const auto status = orvan::AnswerVersionOption(argc, argv, "orvan-status")) return *status;
    Options options;
    bool help = false;
    if (!ParseArguments(argc, argv, &options, &help)) return orvan::view::kExitUnreadable;
    if (help) {
        PrintUsage(stdout);
        return 0;
    }
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    WatchState watch;
    if (!options.watchSeconds) return ShowOnce(options, terminal, false, &watch);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ExitStatus status = orvan::view::kExitOk;
    bool first = true;
    do {
        if (!first && !terminal && !options.json && !options.check &&
            options.prometheusFile.empty())
            std::fputc('\n', stdout);
        status = ShowOnce(options, terminal, terminal, &watch);
        first = false;
    } while (!Interrupted(stopSignals, *options.watchSeconds));
    return status;
}
