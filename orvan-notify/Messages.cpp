// Notification texts: summary and body name the printer and its level.
#include "Messages.h"

#include <glib.h>
#include <libintl.h>

#include <cstdarg>
#include <cstdio>

#include "orvan_paths.h"

namespace orvan::notify {
namespace {

const char* Tr(const char* text) { return dgettext(kTextDomain, text); }

std::string Escaped(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

}  // namespace

void BindMessageCatalog() {
    bindtextdomain(kTextDomain, paths::kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

std::string CleanDisplayName(std::string_view name) {
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string clean;
    std::size_t characters = 0;
    for (const gchar* p = valid; *p != '\0' && characters < kMaxDisplayName;
         p = g_utf8_next_char(p), ++characters) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_iscntrl(c)) {
            clean += ' ';
            continue;
        }
        clean.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    g_free(valid);
    return clean;
}

Message MessageFor(const Event& event) {
    const std::string name = CleanDisplayName(event.displayName);
    const char* printer = name.c_str();
    const int level = event.blackPercent.value_or(0);
    Message message;
    switch (event.kind) {
    case EventKind::kTonerLow:
        message.summary = Format(Tr("%s: toner low"), printer);
        message.body = Format(Tr("The black toner of %s is at %d %%."), printer, level);
        message.icon = "printer";
        message.urgency = Urgency::kNormal;
        break;
    case EventKind::kTonerEmpty:
        message.summary = Format(Tr("%s: toner empty"), printer);
        message.body = Format(Tr("The black toner of %s is at %d %%. Replace the toner "
                                 "cartridge to go on printing."),
                              printer, level);
        message.icon = "printer-error";
        message.urgency = Urgency::kCritical;
        break;
    case EventKind::kNotAnswering:
        message.summary = Format(Tr("%s is not answering"), printer);
        message.body = Format(Tr("%s gives no status; its toner level is unknown. Check that "
                                 "the printer is switched on and connected."),
                              printer);
        message.icon = "printer-error";
        message.urgency = Urgency::kNormal;
        break;
    case EventKind::kReadyAgain:
        message.summary = Format(Tr("%s is ready again"), printer);
        message.body = event.blackPercent
                           ? Format(Tr("The black toner of %s is at %d %%."), printer, level)
                           : Format(Tr("%s is ready."), printer);
        message.icon = "printer";
        message.urgency = Urgency::kLow;
        break;
    case EventKind::kGone:
        break;
    }
    message.body = Escaped(message.body);
    return message;
}

}  // namespace orvan::notify
