// The texts of the desktop notifications, translated through gettext (text
// domain "orvan-notify").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvan-notify/ConditionTracker.h"

namespace orvan::notify {

inline constexpr char kTextDomain[] = "orvan-notify";

enum class Urgency { kLow, kNormal, kCritical };

// What one notification shows. `summary` is plain text; `body` is already
// escaped for the body markup that notification services may interpret.
struct Message {
    std::string summary;
    std::string body;
    std::string icon;  // freedesktop icon name
    Urgency urgency = Urgency::kNormal;
    // Stays on screen until the user closes it (expiry "never"); otherwise
    // the notification service's default expiry.
    bool persistent = false;
};

// The application entry the notifications name in their "desktop-entry"
// hint (share/applications/orvan-notify.desktop), so that desktops list
// the program in their notification settings.
inline constexpr char kDesktopEntry[] = "orvan-notify";

// Binds the text domain to the installed catalogs, answering in UTF-8.
void BindMessageCatalog();

// A display name fit for a notification: valid UTF-8 (invalid bytes
// replaced), no control characters, at most kMaxDisplayName characters.
inline constexpr std::size_t kMaxDisplayName = 127;
std::string CleanDisplayName(std::string_view name);

// The notification for an event (not for kGone, which shows nothing). The
// summary names the printer; the body does not repeat the name.
Message MessageFor(const Event& event);

// The notification that the status service stopped (`running` false;
// `since`, a local time text, may be empty when not known) or runs again.
Message ServiceMessage(bool running, const std::string& since);

}  // namespace orvan::notify
