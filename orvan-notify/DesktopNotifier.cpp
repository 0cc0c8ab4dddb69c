// libnotify behind DesktopNotifier: a NotifyNotification object per printer,
// kept so that an update reuses its notification id.
#include "orvan-notify/DesktopNotifier.h"

#include <libnotify/notify.h>

namespace orvan::notify {
namespace {

// Shows, replaces and closes desktop notifications through libnotify, holding one reference per
// printer queue in shown_. Show creates the object at first and updates it afterwards; Forget and
// the destructor release it. The process-wide counter ties the library's lifetime to the notifiers
// and has no lock, so they must stay on one thread.
NotifyUrgency ToLibnotify(Urgency urgency) {
    switch (urgency) {
        case Urgency::kLow:
            return NOTIFY_URGENCY_LOW;
        case Urgency::kCritical:
            return NOTIFY_URGENCY_CRITICAL;
        case Urgency::kNormal:
            break;
    }
    return NOTIFY_URGENCY_NORMAL;
}

// The notifiers alive in this process: libnotify is initialised while there
// is one.
int liveNotifiers = 0;

}  // namespace

DesktopNotifier::DesktopNotifier(const char* appName) {
    // The increment stands first so that it happens for every notifier, even when the library is
    // already initialised and notify_init is skipped.
    if (liveNotifiers++ == 0 && !notify_is_initted()) notify_init(appName);
}

DesktopNotifier::~DesktopNotifier() {
    for (auto& [queue, notification] : shown_) g_object_unref(notification);
    shown_.clear();
    if (--liveNotifiers == 0) notify_uninit();
}

bool DesktopNotifier::Show(const std::string& queue, const Message& message, std::string* error) {
    // A reference into the map: for a new queue the entry starts as null, and the assignment below
    // stores the object in it. The object stays there even if showing fails, so a retry updates
    // it.
    NotifyNotification*& notification = shown_[queue];
    if (notification == nullptr) {
        notification = notify_notification_new(message.summary.c_str(), message.body.c_str(),
                                               message.icon.c_str());
        notify_notification_set_category(notification, "device");
    } else {
        notify_notification_update(notification, message.summary.c_str(), message.body.c_str(),
                                   message.icon.c_str());
    }
    // Urgency and timeout are set on every call, because a reused object would otherwise keep
    // those of the previous message.
    notify_notification_set_urgency(notification, ToLibnotify(message.urgency));
    notify_notification_set_timeout(
        notification, message.persistent ? NOTIFY_EXPIRES_NEVER : NOTIFY_EXPIRES_DEFAULT);
    notify_notification_set_hint_string(notification, "desktop-entry", kDesktopEntry);

    GError* failure = nullptr;
    if (notify_notification_show(notification, &failure)) return true;
    // The text is copied before g_clear_error frees it. The error pointer may be null, as may
    // `failure`, hence both tests.
    if (error != nullptr) {
        *error = failure != nullptr ? failure->message : "unknown error";
    }
    g_clear_error(&failure);
    return false;
}

void DesktopNotifier::Forget(const std::string& queue) {
    const auto it = shown_.find(queue);
    if (it == shown_.end()) return;
    // The id property stays 0 until the service has accepted the notification.
    gint id = 0;
    g_object_get(it->second, "id", &id, nullptr);
    if (id != 0) {  // never shown: nothing to close
        GError* failure = nullptr;
        notify_notification_close(it->second, &failure);
        g_clear_error(&failure);
    }
    g_object_unref(it->second);
    shown_.erase(it);
}

}  // namespace orvan::notify
