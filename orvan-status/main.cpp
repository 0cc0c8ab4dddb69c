// orvan-status: every supported ORVAN queue's state and black toner at a
// glance, as a table, as JSON, or as textfile-collector metrics.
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

#include "service/view/QueueStatus.h"
#include "orvan-status/StatusReport.h"
#include "orvan_paths.h"

namespace {

using orvan::status::ExitStatus;

constexpr char kTextDomain[] = "orvan-status";
constexpr int kDefaultWatchSeconds = 5;
constexpr int kMaxWatchSeconds = 86400;

const char* Tr(const char* text) { return dgettext(kTextDomain, text); }

struct Options {
    bool json = false;
    std::optional<int> watchSeconds;
    std::string prometheusFile;
    int lowPercent = orvan::view::kDefaultLowPercent;
};

void PrintUsage(std::FILE* stream) {
    std::fputs(Tr("Usage: orvan-status [--json] [--low PERCENT] [--watch [SECONDS]] "
                  "[--prometheus FILE]\n"
                  "Shows every ORVAN printer queue with its last polled state and black toner.\n"
                  "\n"
                  "  --json             one JSON object instead of the table\n"
                  "  --low PERCENT      black toner at or below PERCENT is low (default 10)\n"
                  "  --watch [SECONDS]  show again every SECONDS (default 5) until interrupted\n"
                  "  --prometheus FILE  write the metrics to FILE for node_exporter's textfile\n"
                  "                     collector (replaced atomically), instead of the table\n"
                  "  --help             show this help\n"
                  "\n"
                  "Exit status: 0 all ready or printing, 1 toner low, 2 a printer not ready,\n"
                  "3 the print system or the status store could not be read.\n"),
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
        } else if (word == "--low") {
            if (!hasNext) return Fail(Tr("%s needs a percentage"), argv[i]);
            auto value = ParseNumber(argv[++i], 0, 100);
            if (!value) return Fail(Tr("--low takes a whole percentage from 0 to 100, not \"%s\""), argv[i]);
            options->lowPercent = *value;
        } else if (word == "--watch") {
            options->watchSeconds = kDefaultWatchSeconds;
            if (hasNext && argv[i + 1][0] != '-') {
                auto value = ParseNumber(argv[++i], 1, kMaxWatchSeconds);
                if (!value) return Fail(Tr("--watch takes whole seconds from 1 to 86400, not \"%s\""), argv[i]);
                options->watchSeconds = *value;
            }
        } else if (word == "--prometheus") {
            if (!hasNext || argv[i + 1][0] == '\0') return Fail(Tr("%s needs a file name"), argv[i]);
            options->prometheusFile = argv[++i];
        } else {
            return Fail(Tr("unknown argument \"%s\" (see --help)"), argv[i]);
        }
    }
    return true;
}

// Takes one reading and shows it as the options say; returns its exit status.
ExitStatus ShowOnce(const Options& options, bool terminal, bool redraw) {
    const orvan::view::StatusReading reading = orvan::view::ReadStatus();
    ExitStatus status = orvan::status::ExitStatusFor(reading, options.lowPercent);
    std::string out;
    if (!options.prometheusFile.empty()) {
        std::string error;
        if (!orvan::status::WriteFileAtomically(options.prometheusFile,
                                                orvan::status::RenderPrometheus(reading), &error)) {
            std::fprintf(stderr, "orvan-status: %s\n", error.c_str());
            status = orvan::status::kExitUnreadable;
        }
        if (!options.json) return status;
    }
    if (options.json) {
        out = orvan::status::RenderJson(reading, options.lowPercent);
        if (!reading.cupsRead)
            std::fprintf(stderr, "orvan-status: %s",
                         orvan::status::RenderTable(reading, {false, options.lowPercent}).c_str());
    } else {
        if (redraw) out = "\x1b[H\x1b[J";  // home, clear the screen
        out += orvan::status::RenderTable(reading, {terminal, options.lowPercent});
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
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    Options options;
    bool help = false;
    if (!ParseArguments(argc, argv, &options, &help)) return orvan::status::kExitUnreadable;
    if (help) {
        PrintUsage(stdout);
        return 0;
    }
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (!options.watchSeconds) return ShowOnce(options, terminal, false);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ExitStatus status = orvan::status::kExitOk;
    bool first = true;
    do {
        if (!first && !terminal && !options.json && options.prometheusFile.empty()) std::fputc('\n', stdout);
        status = ShowOnce(options, terminal, terminal);
        first = false;
    } while (!Interrupted(stopSignals, *options.watchSeconds));
    return status;
}
