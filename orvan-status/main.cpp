// orvan-status: every supported ORVAN queue's state and black toner at a
// glance, as a table, as JSON, or as textfile-collector metrics.
#include <langinfo.h>
#include <libintl.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include <vector>

#include "common/ProgramInfo.h"
#include "common/Text.h"
#include "orvan-status/StatusReport.h"
#include "orvan_paths.h"
#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"

namespace {

using orvan::view::ExitStatus;

// Turns the command line into Options, then takes one reading of the queues, or repeats it under
// --watch, and shows it in the chosen form. ParseArguments runs first and stops at the first
// mistake, which ends the run before anything is read. ShowOnce handles one reading: read, select
// the queues, derive the exit status, render. main owns the WatchState and hands it to each
// ShowOnce call, so that one reading can build on the last. The status of the last reading becomes
// the program's exit status.
constexpr char kTextDomain[] = "orvan-status";
constexpr int kDefaultWatchSeconds = 5;
constexpr int kMaxWatchSeconds = 86400;

// dgettext gives back the text it was passed when there is no translation, so the result can be
// used directly. It must not be changed or freed.
const char* Tr(const char* text) {
    return dgettext(kTextDomain, text);
}

// The defaults are those of a run without arguments. An empty watchSeconds means a single reading,
// and an empty prometheusFile means that no metrics file is written.
struct Options {
    bool json = false;
    bool check = false;  // the monitoring-plugin line
    bool all = false;    // the other queues too
    bool version = false;
    std::optional<int> watchSeconds;
    std::string prometheusFile;
    orvan::view::Thresholds thresholds;
    int timeoutSeconds = orvan::view::kDefaultTimeoutSeconds;
    std::vector<std::string> queues;    // --queue: only these
    std::vector<std::string> excluded;  // --exclude: not these
};

void PrintUsage(std::FILE* stream) {
    std::fputs(
        Tr("Usage: orvan-status [--json | --check] [--all] [--low PERCENT] [--watch [SECONDS]]\n"
           "                    [--prometheus FILE] [--queue NAME]... [--exclude NAME]...\n"
           "                    [--critical PERCENT] [--not-answering warning|critical]\n"
           "                    [--timeout SECONDS]\n"
           "Shows every ORVAN printer queue with its last polled state and black toner.\n"
           "\n"
           "  --json             one JSON object instead of the table\n"
           "  --check            monitoring-plugin output with performance data\n"
           "  --all              also the print system's other queues, and why they\n"
           "                     do not count\n"
           "  --low PERCENT      black toner at or below PERCENT is low (default 10)\n"
           "  --critical PERCENT\n"
           "                     black toner at or below PERCENT is critical (default: none)\n"
           "  --not-answering warning|critical\n"
           "                     what a printer that does not answer gives (default critical)\n"
           "  --queue NAME       only this queue (may be repeated)\n"
           "  --exclude NAME     leave this queue out (may be repeated)\n"
           "  --timeout SECONDS  give up on the print system after SECONDS (default 10)\n"
           "  --watch [SECONDS]  show again every SECONDS (default 5) until interrupted\n"
           "  --prometheus FILE  write the metrics to FILE for node_exporter's textfile\n"
           "                     collector (replaced atomically), instead of the table\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 all ready or printing, 1 toner low or empty, 2 a printer not\n"
           "ready, 3 unknown: the print system or the status store could not be read,\n"
           "or the status service is not running (the states are stale).\n"),
        stream);
}

// A whole decimal number within [low, high], or nullopt.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    // from_chars accepts no leading blank or plus sign and reports an overflow through ec.
    // Comparing `end` refuses trailing characters: "20%" yields 20 but stops before the percent
    // sign, so the result is nullopt. Empty text fails through ec.
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A mistake on the command line, in the user's language: `format` (a
// translated text) with `args` put in.
template <typename... Args>
std::string Mistake(const char* format, Args... args) {
    if constexpr (sizeof...(args) == 0)
        return format;  // nothing to put in: never a format without arguments
    else
        return orvan::Format(format, args...);
}

// One command-line word split into its option and the value given with
// "=" ("--low=20"), if any.
struct Word {
    // Both are views into the argv word and copy nothing. An empty `attached` text ("--low=")
    // differs from none at all ("--low"), where the next word is used.
    std::string_view option;
    std::optional<std::string_view> attached;
};

Word SplitWord(std::string_view word) {
    const std::size_t equals = word.find('=');
    // Words starting with two dashes are split at their first equals sign: "--queue=a=b" gives
    // "--queue" and "a=b". Anything else, such as "-h=x", stays whole.
    if (word.substr(0, 2) != "--" || equals == std::string_view::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

// Parses the command line into `options`; the mistake, if any.
std::optional<std::string> ParseArguments(int argc, char** argv, Options* options, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const Word word = SplitWord(argv[i]);
        const std::string option(word.option);
        // The option's value: attached with "=", else the next word.
        auto value = [&]() -> std::optional<std::string> {
            if (word.attached) return std::string(*word.attached);
            // The next word is taken whatever it looks like, so "--queue --all" asks for a queue
            // named "--all". Moving `i` here keeps the loop from reading the value as an option,
            // so call value() once per option.
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        // Returns the mistake, or nullopt on success. After a success *out holds a number, which
        // is why --low can dereference its result without a further test.
        auto percent = [&](std::optional<int>* out) -> std::optional<std::string> {
            const auto text = value();
            if (!text) return Mistake(Tr("%s needs a percentage"), option.c_str());
            *out = ParseNumber(*text, 0, 100);
            if (!*out)
                return Mistake(Tr("%s takes a whole percentage from 0 to 100, not \"%s\""),
                               option.c_str(), text->c_str());
            return std::nullopt;
        };
        // Options without a value match only when nothing is attached, so "--json=1" falls through
        // to the unknown-argument mistake.
        const bool flag = !word.attached;
        if (flag && (option == "--help" || option == "-h")) {
            *help = true;
        } else if (flag && option == "--version") {
            options->version = true;
        } else if (flag && option == "--json") {
            options->json = true;
        } else if (flag && option == "--check") {
            options->check = true;
        } else if (flag && option == "--all") {
            options->all = true;
        } else if (option == "--low") {
            std::optional<int> low;
            if (auto mistake = percent(&low)) return mistake;
            options->thresholds.lowPercent = *low;
        } else if (option == "--critical") {
            if (auto mistake = percent(&options->thresholds.criticalPercent)) return mistake;
        } else if (option == "--not-answering") {
            const auto text = value();
            if (!text || (*text != "warning" && *text != "critical"))
                return Mistake(Tr("--not-answering takes \"warning\" or \"critical\""));
            options->thresholds.notAnsweringIsWarning = *text == "warning";
        } else if (option == "--timeout") {
            const auto text = value();
            const auto seconds =
                text ? ParseNumber(*text, 1, orvan::view::kMaxTimeoutSeconds) : std::nullopt;
            if (!seconds)
                return Mistake(Tr("--timeout takes whole seconds from 1 to 3600, not \"%s\""),
                               text.value_or("").c_str());
            options->timeoutSeconds = *seconds;
        } else if (option == "--queue" || option == "--exclude") {
            const auto text = value();
            if (!text || text->empty()) return Mistake(Tr("%s needs a queue name"), option.c_str());
            (option == "--queue" ? options->queues : options->excluded).push_back(*text);
        } else if (option == "--watch") {
            // The value is optional, so the default goes in first. A separate word counts as the
            // value unless it starts with a dash: "--watch 30" waits 30 seconds, while "--watch
            // --json" waits 5 and leaves --json to the loop. An attached value is parsed even when
            // empty, so "--watch=" is a mistake.
            options->watchSeconds = kDefaultWatchSeconds;
            std::optional<std::string> text;
            if (word.attached)
                text = std::string(*word.attached);
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                text = std::string(argv[++i]);
            if (text) {
                options->watchSeconds = ParseNumber(*text, 1, kMaxWatchSeconds);
                if (!options->watchSeconds)
                    return Mistake(Tr("--watch takes whole seconds from 1 to 86400, not \"%s\""),
                                   text->c_str());
            }
        } else if (option == "--prometheus") {
            const auto text = value();
            if (!text || text->empty()) return Mistake(Tr("%s needs a file name"), option.c_str());
            options->prometheusFile = *text;
        } else {
            return Mistake(Tr("unknown argument \"%s\" (see --help)"), argv[i]);
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (options->json && options->check)
        return Mistake(Tr("%s cannot be combined with --json"), "--check");
    return std::nullopt;
}

// The check was asked for, whatever else the command line holds: its
// failures are told on standard output as well.
bool AsksForCheck(int argc, char** argv) {
    // Scans argv itself because ParseArguments may have stopped at a mistake before it reached
    // --check, with options.check still false.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check") == 0) return true;
    return false;
}

// nl_langinfo answers for the current locale, so main's setlocale call has to come first.
bool Utf8Codeset() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// What a run remembers from one reading to the next: since when the
// service has been seen stopped, and the print system's failure last told.
struct WatchState {
    // Set when a reading finds the service stopped after an earlier one saw it running. A service
    // already down at the first reading leaves this empty, since its stop time is not known.
    std::optional<std::time_t> stoppedSince;
    bool sawRunning = false;
    std::string printSystemErrorTold;
};

// The terminal's width in columns (0 when not known).
int TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// Tells on standard error why the print system could not be read, once
// until the reason changes.
void TellPrintSystemError(const orvan::view::StatusReading& reading, WatchState* watch) {
    if (reading.cupsRead) {
        // Forgetting the text after a good reading lets the same failure be told again when it
        // returns.
        watch->printSystemErrorTold.clear();
        return;
    }
    const std::string why = orvan::status::PrintSystemErrorText(reading);
    if (why == watch->printSystemErrorTold) return;
    std::fprintf(stderr, "orvan-status: %s\n", why.c_str());
    watch->printSystemErrorTold = why;
}

// Takes one reading and shows it as the options say; returns its exit status.
ExitStatus ShowOnce(const Options& options, bool terminal, bool redraw, WatchState* watch) {
    orvan::view::ReadOptions readOptions;
    readOptions.otherQueues = options.all;
    readOptions.timeoutSeconds = options.timeoutSeconds;
    orvan::view::StatusReading reading = orvan::view::ReadStatus(readOptions);
    // SelectQueues works on the reading through a pointer and runs before ExitStatusFor, so the
    // status is derived from the reading as the selection left it.
    const std::vector<std::string> missing =
        orvan::status::SelectQueues(options.queues, options.excluded, &reading);
    ExitStatus status = orvan::view::ExitStatusFor(reading, options.thresholds);
    if (reading.serviceRunning) {
        watch->sawRunning = true;
        // A running service ends the stopped period, so a later stop gets its own time. While it
        // stays stopped, the first time noted is kept.
        watch->stoppedSince.reset();
    } else if (watch->sawRunning && !watch->stoppedSince) {
        watch->stoppedSince = std::time(nullptr);  // seen stopping: the time is known
    }
    TellPrintSystemError(reading, watch);
    // A name counts as missing only when the print system was read; without that its absence
    // proves nothing. The first missing name is told and the call returns before a metrics file or
    // table is written. Under --watch the loop still goes on to the next reading.
    if (reading.cupsRead && !missing.empty()) {
        const std::string why =
            orvan::Format(Tr("no supported ORVAN queue is named \"%s\""), missing.front().c_str());
        std::fprintf(stderr, "orvan-status: %s\n", why.c_str());
        if (options.check) std::fputs(orvan::status::RenderCheckFailure(why).c_str(), stdout);
        std::fflush(stdout);
        return orvan::view::kExitUnreadable;
    }
    orvan::status::TableStyle style;
    style.terminal = terminal;
    style.lowPercent = options.thresholds.lowPercent;
    style.utf8 = Utf8Codeset();
    style.staleSince = watch->stoppedSince;
    style.columns = terminal ? TerminalColumns() : 0;
    std::string out;
    if (!options.prometheusFile.empty()) {
        std::string error;
        if (!orvan::status::WriteFileAtomically(
                options.prometheusFile,
                orvan::status::RenderPrometheus(reading, options.thresholds), &error)) {
            std::fprintf(stderr, "orvan-status: %s\n", error.c_str());
            status = orvan::view::kExitUnreadable;
        }
        // With --prometheus alone nothing more is printed, and the status is the reading's own or,
        // after a failed write, kExitUnreadable. With --json or --check that output follows as
        // well.
        if (!options.json && !options.check) return status;
    }
    if (options.check) {
        out = orvan::status::RenderCheck(reading, options.thresholds);
    } else if (options.json) {
        out = orvan::status::RenderJson(reading, options.thresholds);
    } else {
        if (redraw) out = "\x1b[H\x1b[J";  // home, clear the screen
        // Queues in the reading are still shown when the print system could not be read; with
        // neither, the table is left out.
        if (reading.cupsRead || !reading.queues.empty())
            out += orvan::status::RenderTable(reading, style);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output to a pipe or file is buffered, and under --watch the next reading can be a day away,
    // so each one is pushed out now.
    std::fflush(stdout);
    return status;
}

// Waits `seconds` for SIGINT or SIGTERM (blocked by the caller); true when
// one arrived.
bool Interrupted(const sigset_t& stopSignals, int seconds) {
    // The signals must already be blocked, or their default action would end the program before
    // sigtimedwait could return them. The call leaves `wait` unchanged, so after an EINTR the full
    // interval starts again.
    timespec wait{seconds, 0};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal > 0) return true;
        if (errno != EINTR) return false;  // EAGAIN: the interval passed
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the first Tr or Utf8Codeset call: until then the program runs in the "C"
    // locale, where texts stay untranslated.
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, orvan::paths::kLocaleDir);
    // gettext answers in the locale's own character set, like the rest of
    // the table (ASCII bars where that is not UTF-8).

    Options options;
    bool help = false;
    // The whole line has to parse before --help or --version is acted on, so a mistake after
    // either of them still wins.
    if (const auto mistake = ParseArguments(argc, argv, &options, &help)) {
        std::fprintf(stderr, "orvan-status: %s\n", mistake->c_str());
        if (AsksForCheck(argc, argv))
            std::fputs(orvan::status::RenderCheckFailure(*mistake).c_str(), stdout);
        return orvan::view::kExitUnreadable;
    }
    if (help) {
        PrintUsage(stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(orvan::VersionLine("orvan-status").c_str(), stdout);
        return 0;
    }
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    WatchState watch;
    if (!options.watchSeconds) return ShowOnce(options, terminal, false, &watch);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the first reading, so a signal that arrives during ShowOnce stays pending
    // until Interrupted takes it. The output is completed and the loop then ends with that
    // reading's status.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ExitStatus status = orvan::view::kExitOk;
    bool first = true;
    do {
        // Parts successive tables with a blank line in a pipe or file; on a terminal the screen is
        // cleared before each one instead.
        if (!first && !terminal && !options.json && !options.check &&
            options.prometheusFile.empty())
            std::fputc('\n', stdout);
        status = ShowOnce(options, terminal, terminal, &watch);
        first = false;
    } while (!Interrupted(stopSignals, *options.watchSeconds));
    return status;
}
