// markerlevel's usage and its reasons for writing no report.
#include "markerlevel/Reasons.h"

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include "common/Text.h"
#include "common/WriteAll.h"
#include "orvan_paths.h"

namespace orvan::markerlevel {
namespace {

// Turns a failure code into one translated line and writes it to a private duplicate of standard
// error. The code picks a format and decides whether the queue or the detail fills it; both texts
// are made showable before they are formatted. The catalog has to be bound before any text is
// looked up, or the search goes to the default directory. The duplicate's descriptor is the only
// state kept here.
constexpr char kTextDomain[] = "markerlevel";
// A queue name or URI shown in a reason is cut to this many characters.
constexpr std::size_t kShownCharacters = 200;

// -1 while no copy is held, which also silences Say().
int reasonStream = -1;

const char* Tr(const char* text) {
    return dgettext(kTextDomain, text);
}

// The first %s takes the queue or detail; only kNoPrintSystem has a second, for the why text.
// Translations must keep the number and order of these.
const char* FormatOf(Reason reason) {
    switch (reason) {
        case Reason::kNoSuchQueue:
            return Tr("no print queue \"%s\"");
        case Reason::kNoPrintSystem:
            return Tr("cannot reach the print system at %s: %s");
        case Reason::kNoDeviceUri:
            return Tr("the queue \"%s\" has no device URI");
        case Reason::kNoScheme:
            return Tr("the device URI of the queue \"%s\" has no scheme");
        case Reason::kAgentNotStarted:
            return Tr("cannot start the USB agent %s");
        case Reason::kNoDeviceId:
            return Tr("the USB printer of the queue \"%s\" gave no usable Device ID");
        case Reason::kNoAddress:
            return Tr("no address to try for the printer of the queue \"%s\"");
        case Reason::kNoAnswer:
            return Tr("the printer of the queue \"%s\" did not answer");
        case Reason::kReportNotWritten:
            return Tr("cannot write the report: %s");
    }
    // Reached only by a value that is none of the enumerators; the line then shows just the name.
    return "%s";
}

// The reasons that name something other than the queue.
bool ShowsDetail(Reason reason) {
    return reason == Reason::kNoPrintSystem || reason == Reason::kAgentNotStarted ||
           reason == Reason::kReportNotWritten;
}

}  // namespace

void BindMarkerlevelCatalog() {
    bindtextdomain(kTextDomain, paths::kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* MarkerlevelUsage() {
    return Tr(
        "usage: markerlevel PRINTER_ID\n"
        "       markerlevel --help | --version\n"
        "Writes the black toner level of the printer behind the CUPS queue\n"
        "PRINTER_ID to standard output, as a Printer-MIB supplies property list.\n"
        "\n"
        "Exit status: 0 report written; 1 a network queue with no address to try;\n"
        "255 no such queue, no print system, no device URI, or the printer did\n"
        "not answer.\n");
}

void KeepReasonStream() {
    // Asks for the lowest free descriptor from 3 up, so the copy never takes a standard stream's
    // number, and close-on-exec keeps it from programs run later. If fcntl fails, the value stays
    // -1 and a later call tries again.
    if (reasonStream == -1) reasonStream = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

std::string ReasonText(Reason reason, std::string_view printerId, std::string_view detail,
                       std::string_view why) {
    const std::string shown =
        ShowableText(ShowsDetail(reason) ? detail : printerId, '?', kShownCharacters);
    const std::string shownWhy = ShowableText(why, '?', kShownCharacters);
    // The why text is passed for every reason, as printf ignores arguments its format does not
    // use.
    return "markerlevel: " + Format(FormatOf(reason), shown.c_str(), shownWhy.c_str()) + "\n";
}

void Say(Reason reason, std::string_view printerId, std::string_view detail, std::string_view why) {
    if (reasonStream == -1) return;
    // The result is dropped: a failed write leaves nowhere else to report it.
    WriteAll(reasonStream, ReasonText(reason, printerId, detail, why));
}

}  // namespace orvan::markerlevel
