// Command-line parsing for orvan-notify.
#include "orvan-notify/NotifyOptions.h"

#include <libintl.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "common/Text.h"
#include "orvan-notify/Messages.h"

namespace orvan::notify {
namespace {

// Reads the command line into NotifyOptions and supplies the usage text. ParseNotifyOptions walks
// the words once, splits off an attached value, and sends numbers through WholeNumber for syntax
// and range. It stops at the first mistake with a translated error. Options are stored as they are
// met, so a repeated one takes its last value, and those before a mistake remain set.
const char* Tr(const char* text) {
    return dgettext(kTextDomain, text);
}

std::optional<int> WholeNumber(std::string_view text, int lowest, int highest) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and accepts no plus sign. It stops at the first character that
    // does not fit, so "10s" fails because `stop` is not at the end; a number too large for int
    // fails through `failure`.
    if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// Splits "--name=value" into name and value; other words are all name.
std::pair<std::string_view, std::optional<std::string_view>> SplitOption(std::string_view word) {
    const auto equals = word.find('=');
    // rfind with position 0 tests only the start of the word. The split is at the first equals
    // sign: "--low=5=6" gives the value "5=6", which WholeNumber then refuses.
    if (word.rfind("--", 0) != 0 || equals == std::string_view::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

}  // namespace

bool ParseNotifyOptions(const std::vector<std::string>& args, NotifyOptions* options,
                        std::string* error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Both views point into args[i], which is not changed here, so they stay valid while the
        // option is handled.
        const auto [name, attached] = SplitOption(args[i]);
        const bool takesValue = name == "--interval" || name == "--low";
        // Runs before the names are checked, so an unknown "--foo=1" is also answered with "takes
        // no value".
        if (!takesValue && attached) {
            *error = Format(Tr("option %s takes no value"), std::string(name).c_str());
            return false;
        }
        if (name == "--once") {
            options->once = true;
        } else if (name == "--no-startup-report") {
            options->startupReport = false;
        } else if (name == "--help" || name == "-h") {
            options->help = true;
        } else if (name == "--version") {
            options->version = true;
        } else if (takesValue) {
            std::optional<std::string_view> value = attached;
            // Takes the next word as the value and moves past it, whatever it looks like: "--low
            // --once" tries "--once" as a number and fails. An attached but empty value, as in
            // "--low=", counts as given, so it is refused as a bad number and not as missing.
            if (!value && i + 1 < args.size()) value = args[++i];
            if (!value) {
                *error = Format(Tr("option %s needs a value"), std::string(name).c_str());
                return false;
            }
            const bool interval = name == "--interval";
            // Both limits belong to the accepted range: 0 and 100 are valid for --low, while
            // --interval starts at 1.
            const auto number =
                interval ? WholeNumber(*value, 1, kMaxInterval) : WholeNumber(*value, 0, 100);
            if (!number) {
                *error = interval ? Format(Tr("--interval needs whole seconds from 1 to %d, not "
                                              "\"%s\""),
                                           kMaxInterval, std::string(*value).c_str())
                                  : Format(Tr("--low needs a whole percentage from 0 to 100, "
                                              "not \"%s\""),
                                           std::string(*value).c_str());
                return false;
            }
            (interval ? options->intervalSeconds : options->lowPercent) = *number;
        } else {
            *error = Format(Tr("unknown argument \"%s\""), args[i].c_str());
            return false;
        }
    }
    return true;
}

// The whole text is one catalog key, so changing any character means updating the translations
// too. The defaults in it are written out by hand and have to follow the real ones.
std::string NotifyUsage() {
    return Tr(
        "Usage: orvan-notify [--interval SECONDS] [--low PERCENT] [--once]\n"
        "                    [--no-startup-report]\n"
        "Tells the desktop user when an ORVAN printer's black toner runs low or\n"
        "empty, or when the printer stops answering, and when it is ready again.\n"
        "\n"
        "  --interval SECONDS   read the status every SECONDS (default 10)\n"
        "  --low PERCENT        toner at or below PERCENT is low (default 10)\n"
        "  --once               read once, tell every condition present, exit\n"
        "  --no-startup-report  do not tell conditions already present at start\n"
        "  --help               show this help\n"
        "  --version            show the package version\n"
        "\n"
        "Exit status of --once: 0 every printer ready or printing and none low;\n"
        "1 some toner low or empty; 2 some printer not answering or in another\n"
        "state; 3 the print system or the status store could not be read, or the\n"
        "status service is not running (the states are stale).\n");
}

}  // namespace orvan::notify
