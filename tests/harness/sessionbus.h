// A private D-Bus session bus with python-dbusmock's notification daemon as
// the desktop notification service (tools/session-bus-up), and the calls
// that service received, read from its log.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

// One Notify call as the service received it.
struct NotifyCall {
    std::string app;
    unsigned replacesId = 0;
    unsigned id = 0;  // the id the service answered (it counts up from 1)
    std::string icon;
    std::string summary;
    std::string body;
    int urgency = -1;          // 0 low, 1 normal, 2 critical; -1 when not given
    std::string desktopEntry;  // the "desktop-entry" hint; "" when not given
    int timeout = -2;          // expire_timeout: -1 the server's default, 0 never, else ms
};

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the bus (with the service unless `withService` is false) and sets
    // DBUS_SESSION_BUS_ADDRESS in this process, so that programs started
    // afterwards, and libnotify here, use it. False (test failure added) on error.
    bool Start(bool withService = true);
    bool StartService();  // on the running bus; its log starts empty
    void StopService();
    void Stop();

    // The address clients use.
    std::string address() const;

    // Every Notify call logged so far, in order. Texts holding '"' cannot be
    // told apart from the log's quoting and are not supported.
    std::vector<NotifyCall> Notifications() const;
    // The ids of every CloseNotification call logged so far.
    std::vector<unsigned> Closed() const;

    const std::string& dir() const { return dir_.path(); }

private:
    std::vector<std::string> LogLines() const;

    TempDir dir_;
    bool running_ = false;
};

}  // namespace harness
