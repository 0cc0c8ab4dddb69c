// Why markerlevel wrote no report, said to a person who runs it by hand.
// Its standard error is discarded (so nothing any layer writes reaches the
// printing system); these lines go to the standard error it was started with.
#pragma once

#include <string>
#include <string_view>

namespace orvan::markerlevel {

// Binds markerlevel's message catalog (the locale must be set first).
void BindMarkerlevelCatalog();

// The translated --help text: the usage line, what it does, the exit statuses.
const char* MarkerlevelUsage();

// Keeps a copy of the current standard error for Say(); call before
// standard error is redirected. Without one (standard error closed), Say()
// writes nothing.
void KeepReasonStream();

// Why the run failed, for the queue `printerId`.
enum class Reason {
    kNoSuchQueue,       // the print system knows no queue of that name
    kNoPrintSystem,     // the print system cannot be asked (`detail`: where, `why`: why not)
    kNoDeviceUri,       // the queue has no device URI
    kNoScheme,          // its device URI has no scheme
    kAgentNotStarted,   // the USB agent cannot be started (`detail`: its path)
    kNoDeviceId,        // the USB agent gave no usable Device ID
    kNoAddress,         // no address to try for a network printer
    kNoAnswer,          // no address answered with a usable status
    kReportNotWritten,  // standard output could not be written
};

// The translated line for `reason` ("markerlevel: ...\n"); `printerId`,
// `detail` and `why` are shown with control characters replaced.
std::string ReasonText(Reason reason, std::string_view printerId, std::string_view detail = {},
                       std::string_view why = {});

// Writes ReasonText() to the kept standard error.
void Say(Reason reason, std::string_view printerId, std::string_view detail = {},
         std::string_view why = {});

}  // namespace orvan::markerlevel
