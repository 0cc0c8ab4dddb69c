// orvan-status's states, levels and reasons in words; the outputs are in
// Report*.cpp beside it.
#include "orvan-status/StatusReport.h"

#include <libintl.h>

#include <cstring>
#include <string>

#include "common/SupportedPrinters.h"
#include "common/Text.h"
#include "orvan-status/ReportDetail.h"

namespace orvan::status {
namespace {

// Turns the values of a reading into short phrases for people. Each function picks its wording by
// a switch or a chain of tests and looks it up through Tr, with no state of its own. Format fills
// in numbers and names after the lookup, so a translation must keep conversions that fit the
// arguments. Names and messages from the print system pass through Printable on the way.
constexpr std::string_view kUnknownLevel = "\xE2\x80\x93";  // en dash
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

std::string PercentText(int percent, bool utf8) {
    return std::to_string(percent) + std::string(utf8 ? kNoBreakSpace : " ") + "%";
}

std::string SupportedList() {
    std::string list;
    for (std::string_view product : kSupportedProducts) {
        if (!list.empty()) list += ", ";
        list += product;
    }
    return list;
}

}  // namespace

std::string StateText(const view::QueueStatus& queue) {
    // A state that comes without a code is shown with -1 instead of reading an empty optional.
    const int code = queue.statusCode.value_or(-1);
    switch (queue.state) {
        case view::QueueState::kReady:
            return Tr("ready");
        case view::QueueState::kPrinting:
            return Tr("printing");
        case view::QueueState::kNeedsAttention:
            return Format(Tr("needs attention (code %d)"), code);
        case view::QueueState::kBusy:
            return Format(Tr("busy (code %d)"), code);
        case view::QueueState::kNotReady:
            return Format(Tr("not ready (code %d)"), code);
        case view::QueueState::kUnknownState:
            return Format(Tr("unknown (code %d)"), code);
        case view::QueueState::kNoStatus:
            return Tr("not answering");
        // Leaves the switch for the return at the end, which also serves a value outside the
        // enumeration. There is no default case, so a compiler can warn when a new state is not
        // handled.
        case view::QueueState::kNotPolledYet:
            break;
    }
    return Tr("not polled yet");
}

std::string LevelText(const view::QueueStatus& queue, int lowPercent, bool utf8) {
    if (!queue.blackPercent) return std::string(utf8 ? kUnknownLevel : "-");
    std::string text = PercentText(*queue.blackPercent, utf8);
    // Tested before the low threshold, so a level of 0 is called "empty" and not "low".
    if (*queue.blackPercent <= 0)
        text += std::string(" ") + Tr("empty");
    else if (queue.IsLow(lowPercent))
        text += std::string(" ") + Tr("low");
    return text;
}

std::string OtherReasonText(const view::OtherQueue& other) {
    using Reason = view::OtherQueue::Reason;
    switch (other.reason) {
        case Reason::kProductNotSupported:
            return Format(Tr("PPD Product is \"%s\"; supported: %s"),
                          detail::Printable(other.product.value_or("")).c_str(),
                          SupportedList().c_str());
        case Reason::kNoProduct:
            return Format(Tr("its PPD has no Product; supported: %s"), SupportedList().c_str());
        case Reason::kClass:
            return Tr("a class of printers, not a printer");
        case Reason::kBeyondLastSlot:
            return Tr("supported, but the status store has room for 255 queues only");
        case Reason::kNoPpd:
            break;
    }
    return Tr("no PPD could be read for it");
}

std::string PrintSystemErrorText(const view::StatusReading& reading) {
    // The order matters: a timeout is named as such even when cupsErrno is set too, and the print
    // system's own message is used only when neither applies.
    if (reading.cupsTimedOut)
        return Format(Tr("the print system at %s did not answer within %d s"),
                      detail::Printable(reading.cupsServer).c_str(), reading.cupsTimeoutSeconds);
    if (reading.cupsErrno != 0)
        return Format(Tr("cannot reach the print system at %s: %s"),
                      detail::Printable(reading.cupsServer).c_str(),
                      std::strerror(reading.cupsErrno));
    return Format(Tr("the print system did not list its queues: %s"),
                  detail::Printable(reading.cupsError).c_str());
}

const char* Tr(const char* text) {
    // Naming the domain in the call makes the lookup independent of the program's current text
    // domain. Without a translation, dgettext returns `text` itself, so callers must not free or
    // change the result.
    return dgettext(kTextDomain, text);
}
}  // namespace orvan::status
