// The desktop side: one freedesktop notification per printer, shown and
// replaced through libnotify on the session bus.
#pragma once

#include <map>
#include <string>

#include "orvan-notify/Messages.h"

// libnotify's type, declared under the library's own name so that this
// header need not include the library's.
typedef struct
    _NotifyNotification  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
        NotifyNotification;

namespace orvan::notify {

class DesktopNotifier {
public:
    // Initialises libnotify once for the process under `appName`; it is
    // ended when the last notifier goes, after that notifier's
    // notifications (one ended earlier would make a notification released
    // later connect anew, and keep that connection for the process).
    // Notifiers are made and destroyed on one thread.
    explicit DesktopNotifier(const char* appName);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows `message` for the printer `queue`, replacing (same notification
    // id) what was shown for it before. Every notification names the
    // application entry (hint "desktop-entry"); a persistent message never
    // expires by itself, any other takes the service's default expiry. False with `error` set when
    // the notification service could not be reached; the caller may try again.
    bool Show(const std::string& queue, const Message& message, std::string* error);

    // Closes the printer's notification, if one was shown, and forgets it.
    // Failures are ignored: the printer is gone either way.
    void Forget(const std::string& queue);

private:
    std::map<std::string, NotifyNotification*> shown_;
};

}  // namespace orvan::notify
