// Notification texts: summary and body name the printer and its level.
#include "orvan-notify/Messages.h"

#include <glib.h>
#include <libintl.h>

#include "common/Text.h"
#include "orvan_paths.h"

namespace orvan::notify {
namespace {

// Builds the translated text and look of each notification. TextOf picks a fixed row of
// untranslated texts for an event, and MessageFor translates it, fills in the numbers and escapes
// the body. ServiceMessage does the same for the status service without a table. Translation
// happens at the time of use, so BindMessageCatalog has to run before the first message for the
// installed catalogs to be found.
const char* Tr(const char* text) {
    return dgettext(kTextDomain, text);
}

// GLib returns a newly allocated string, which is copied and then released with g_free.
std::string Escaped(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

}  // namespace

void BindMessageCatalog() {
    bindtextdomain(kTextDomain, paths::kLocaleDir);
    // Without this, gettext would convert to the locale's character set, while libnotify expects
    // UTF-8 in every locale.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string CleanDisplayName(std::string_view name) {
    // A line break or tab in a name reads as a space in a notification.
    return ShowableText(name, ' ', kMaxDisplayName);
}

namespace {

// What an event shows. The summary names the printer; the body does not
// repeat it, and shows the black level when `withLevel` (N_ only marks
// texts for the catalog). The numbers take a no-break space before "%" in
// every catalog, so that no line breaks between them.
#define N_(text) text
// The texts are catalog keys as well as format strings: the summary takes the name as %s, and a
// body takes at most one %d.
struct EventText {
    const char* summary;
    const char* body;
    bool withLevel;
    const char* icon;
    Urgency urgency;
    bool persistent;  // stays until the user closes it
};

const EventText& TextOf(const Event& event) {
    // "%%" prints a single percent sign, so level 5 reads "Black toner at 5 %." with a no-break
    // space.
    static const EventText kLow{N_("%s: toner low"),
                                N_("Black toner at %d\u00A0%%."),
                                true,
                                "printer",
                                Urgency::kNormal,
                                false};
    static const EventText kEmpty{N_("%s: toner empty"),
                                  N_("Replace the toner cartridge to continue printing."),
                                  false,
                                  "printer-error",
                                  Urgency::kCritical,
                                  true};
    static const EventText kSilent{N_("%s is not answering"),
                                   N_("No status, so the toner level is unknown. Check that the "
                                      "printer is switched on and connected."),
                                   false,
                                   "printer-error",
                                   Urgency::kNormal,
                                   true};
    // The %d here is the status code, not a level, so withLevel is false and MessageFor fills it
    // in a branch of its own.
    static const EventText kAttention{N_("%s needs attention"),
                                      N_("The printer reports status code %d. Check the printer."),
                                      false,
                                      "printer-error",
                                      Urgency::kNormal,
                                      true};
    static const EventText kReady{N_("%s is ready again"),
                                  N_("Black toner at %d\u00A0%%."),
                                  true,
                                  "printer",
                                  Urgency::kLow,
                                  false};
    // Used when the level is unknown, so that no made-up number is shown.
    static const EventText kReadyNoLevel{N_("%s is ready again"), "",   false, "printer",
                                         Urgency::kLow,           false};
    switch (event.kind) {
        case EventKind::kTonerLow:
            return kLow;
        case EventKind::kTonerEmpty:
            return kEmpty;
        case EventKind::kNotAnswering:
            return kSilent;
        case EventKind::kNeedsAttention:
            return kAttention;
        case EventKind::kReadyAgain:
        // Listed to keep the switch complete; kGone is not meant to be shown and would get the
        // "ready again" text.
        case EventKind::kGone:
            break;
    }
    return event.blackPercent ? kReady : kReadyNoLevel;
}
#undef N_

}  // namespace

Message MessageFor(const Event& event) {
    const std::string name = CleanDisplayName(event.displayName);
    const EventText& text = TextOf(event);
    Message message;
    // The summary is plain text and is not escaped; escaping it would show the entities to the
    // user.
    message.summary = Format(Tr(text.summary), name.c_str());
    if (text.withLevel) {
        // Formatting comes before escaping, so that inserted text is escaped too. The tracker
        // sends kTonerLow only with a known level, and kReady is chosen only with one, so the 0 is
        // a mere fallback for them.
        message.body = Escaped(Format(Tr(text.body), event.blackPercent.value_or(0)));
    } else if (event.kind == EventKind::kNeedsAttention) {
        message.body = Escaped(Format(Tr(text.body), event.statusCode));
    } else if (*text.body != '\0') {
        message.body = Escaped(Tr(text.body));
    }
    message.icon = text.icon;
    message.urgency = text.urgency;
    message.persistent = text.persistent;
    return message;
}

Message ServiceMessage(bool running, const std::string& since) {
    Message message;
    if (running) {
        message.summary = Tr("ORVAN status service is running again");
        message.body = Escaped(Tr("Printer states are current again."));
        message.icon = "printer";
        message.urgency = Urgency::kLow;
        // `persistent` keeps its default of false, so the good news expires by itself while the
        // stop notice below stays.
        return message;
    }
    message.summary = Tr("ORVAN status service stopped");
    // `since` goes into the text before escaping, so markup characters in it are covered as well.
    message.body =
        Escaped(since.empty()
                    ? std::string(Tr("Printer states are no longer updated."))
                    : Format(Tr("Printer states have not been updated since %s."), since.c_str()));
    message.icon = "printer-error";
    message.urgency = Urgency::kNormal;
    message.persistent = true;
    return message;
}

}  // namespace orvan::notify
