// A private session bus with a notification service for integration tests.
#include "tests/harness/sessionbus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace harness {
namespace {

// Runs the session-bus-up and session-bus-down tools on a private directory and reads back, from
// the log kept there, the calls the notification service received. A successful Start sets
// running_, without which Stop does nothing; StartService and StopService leave that flag alone.
// Notifications and Closed re-read the log from disk on each call and pick out their own lines by
// regex, so a result covers only what was written by then. FileText yields an empty string for an
// unreadable file, so failure messages can append service.err unconditionally.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

PrivateSessionBus::~PrivateSessionBus() {
    Stop();
}

bool PrivateSessionBus::Start(bool withService) {
    std::vector<std::string> argv = {SourcePath("tools/session-bus-up"), dir()};
    if (!withService) argv.push_back("--no-service");
    const ProcessResult result = RunProcess(argv);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "session-bus-up failed: " << result.err
                      << FileText(dir() + "/service.err");
        return false;
    }
    running_ = true;
    // The final 1 overwrites an inherited address; without it, programs started later could reach
    // the user's own bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), 1);
    return true;
}

bool PrivateSessionBus::StartService() {
    const ProcessResult result =
        RunProcess({SourcePath("tools/session-bus-up"), dir(), "--service-only"});
    if (result.exitCode == 0) return true;
    ADD_FAILURE() << "session-bus-up --service-only failed: " << result.err
                  << FileText(dir() + "/service.err");
    return false;
}

void PrivateSessionBus::StopService() {
    RunProcess({SourcePath("tools/session-bus-down"), dir(), "--service-only"});
}

void PrivateSessionBus::Stop() {
    if (!running_) return;
    RunProcess({SourcePath("tools/session-bus-down"), dir()});
    running_ = false;
}

std::string PrivateSessionBus::address() const {
    return "unix:path=" + dir() + "/bus.socket";
}

std::vector<std::string> PrivateSessionBus::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir() + "/notifications.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<NotifyCall> PrivateSessionBus::Notifications() const {
    // TIME Notify "app" REPLACES "icon" "summary" "body" [actions] {hints} TIMEOUT
    static const std::regex kNotify(
        R"re(^\S+ Notify "([^"]*)" (\d+) "([^"]*)" "([^"]*)" "([^"]*)" \[.*\] \{(.*)\} (-?\d+)$)re");
    static const std::regex kUrgency(R"("urgency": (\d+))");
    static const std::regex kDesktopEntry(R"re("desktop-entry": "([^"]*)")re");
    std::vector<NotifyCall> calls;
    unsigned nextId = 1;
    for (const std::string& line : LogLines()) {
        std::smatch m;
        // The pattern must match the whole line, so entries for other methods, such as
        // CloseNotification, are passed over.
        if (!std::regex_match(line, m, kNotify)) continue;
        NotifyCall call;
        call.app = m[1];
        call.replacesId = static_cast<unsigned>(std::stoul(m[2]));
        // The id is worked out here, not read from the log: a replacing call keeps the id it names
        // and leaves the counter alone. Replaces values 0, 1, 0 give ids 1, 1, 2.
        call.id = call.replacesId != 0 ? call.replacesId : nextId++;
        call.icon = m[3];
        call.summary = m[4];
        call.body = m[5];
        // A named copy is needed because the smatch below holds iterators into the string it
        // searched.
        const std::string hints = m[6];
        std::smatch u;
        if (std::regex_search(hints, u, kUrgency)) call.urgency = std::stoi(u[1]);
        if (std::regex_search(hints, u, kDesktopEntry)) call.desktopEntry = u[1];
        call.timeout = std::stoi(m[7]);
        calls.push_back(call);
    }
    return calls;
}

std::vector<unsigned> PrivateSessionBus::Closed() const {
    static const std::regex kClose(R"(^\S+ CloseNotification (\d+)$)");
    std::vector<unsigned> ids;
    for (const std::string& line : LogLines()) {
        std::smatch m;
        if (std::regex_match(line, m, kClose))
            ids.push_back(static_cast<unsigned>(std::stoul(m[1])));
    }
    return ids;
}

}  // namespace harness
