// findsupported --watch: CUPS's queue events for monwickd.
#include "service/findsupported/CupsWatch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "common/CupsLibrary.h"
#include "common/SupportedPrinters.h"
#include "common/WriteAll.h"

namespace orvan::findsupported {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps a pull subscription to the print server's queue events and reports on standard output with
// the lines "changed", "restarted" and "unreachable" plus a reason. RunCupsWatch alternates
// Watch::Round with Pause until the reader is gone or a stop is asked for. A round reuses the
// connection and subscription of the last one and makes anew what is missing. Subscribe, Renew and
// CollectEvents send through Ask, which drops the connection when no answer comes, so the next
// round connects again. The subscription id outlives a lost connection.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kRequestTimeoutSeconds = 10;
const char* const kEvents[] = {"printer-added", "printer-deleted", "printer-modified",
                               "printer-config-changed"};

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested.store(true);
}

// libcups calls this when the server has been silent for kRequestTimeoutSeconds; 0 tells it to
// give up the request rather than wait on.
int GiveUp(http_t*, void*) {
    return 0;
}

// One line to monwickd; false when nobody reads any more.
bool Say(const std::string& line) {
    return WriteAll(STDOUT_FILENO, line + "\n");
}

// Waits up to `seconds`; false when standard output was closed or a stop
// was asked for.
bool Pause(int seconds) {
    // No events are requested because poll reports POLLHUP and POLLERR regardless, so a closed
    // reader is noticed even when there is nothing to say. A signal makes poll return -1, and the
    // stop flag then decides.
    pollfd out{STDOUT_FILENO, 0, 0};
    const int ready = poll(&out, 1, seconds * 1000);
    if (ready > 0 && (out.revents & (POLLHUP | POLLERR)) != 0) return false;
    return !stopRequested.load();
}

class Watch {
public:
    explicit Watch(const CupsLibrary& cups) : cups_(cups) {}
    // Cancelling here spares the server a subscription that would otherwise last until its lease
    // ends.
    ~Watch() { Disconnect(true); }

    // One round: connect, subscribe, collect events. False when monwickd no
    // longer listens. After a new connection the queues count as changed:
    // the server may have restarted with another configuration.
    bool Round() {
        bool changed = false;
        if (http_ == nullptr) {
            if (!Connect()) return ReportDown();
            changed = true;
        }
        // After a reconnection the old id is tried first through CollectEvents; Subscribe runs
        // only when there is no id.
        if (subscription_ == 0) {
            if (!Subscribe()) return ReportDown();
            changed = true;
        } else if (!CollectEvents(&changed)) {
            return ReportDown();
        }
        // Skipped when CollectEvents has just found the subscription gone; the next round
        // subscribes again.
        if (subscription_ != 0 && Clock::now() >= renewAt_ && !Renew()) return ReportDown();
        down_ = false;
        if (restarted_) {
            restarted_ = false;
            if (!Say("restarted")) return false;
        }
        return !changed || Say("changed");
    }

private:
    bool Connect() {
        http_ = cups_.httpConnect2(cups_.server(), cups_.port(), nullptr, AF_UNSPEC,
                                   cups_.encryption(), 1, kConnectTimeoutMs, nullptr);
        if (http_ != nullptr) cups_.httpSetTimeout(http_, kRequestTimeoutSeconds, GiveUp, nullptr);
        return http_ != nullptr;
    }

    // Forgets the connection (and, when `cancel`, first cancels the
    // subscription, as far as the server can be asked).
    void Disconnect(bool cancel) {
        if (http_ == nullptr) return;
        if (cancel && subscription_ != 0) {
            ipp_t* request = NewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
            cups_.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                                "notify-subscription-id", subscription_);
            // cupsDoRequest frees the request itself, so only the answer is deleted. Its status is
            // not looked at, as the connection closes next either way.
            cups_.ippDelete(cups_.cupsDoRequest(http_, request, "/"));
        }
        cups_.httpClose(http_);
        http_ = nullptr;
    }

    // Starts a request with the target and user attributes, to which the callers append their own.
    // The request is theirs until cupsDoRequest takes and frees it.
    ipp_t* NewRequest(ipp_op_t operation) {
        ipp_t* request = cups_.ippNewRequest(operation);
        char uri[HTTP_MAX_URI];
        if (cups_.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr,
                                   "localhost", cups_.port(), "/") < HTTP_URI_STATUS_OK)
            std::strcpy(uri, "ipp://localhost/");
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                           nullptr, cups_.user());
        return request;
    }

    // Sends `request`; the answer, or null (the connection is dropped; the
    // subscription is tried again on the next one) when none came.
    ipp_t* Ask(ipp_t* request) {
        ipp_t* answer = cups_.cupsDoRequest(http_, request, "/");
        if (answer == nullptr) Disconnect(false);
        return answer;
    }

    bool Subscribe() {
        ipp_t* request = NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
        cups_.ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                            static_cast<int>(std::size(kEvents)), nullptr, kEvents);
        cups_.ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method",
                           nullptr, "ippget");
        cups_.ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                            kWatchLeaseSeconds);
        ipp_t* answer = Ask(request);
        if (answer == nullptr) return false;
        ipp_attribute_t* id =
            cups_.ippFindAttribute(answer, "notify-subscription-id", IPP_TAG_INTEGER);
        subscription_ = id != nullptr ? cups_.ippGetInteger(id, 0) : 0;
        cups_.ippDelete(answer);
        // A missing id, or one not above 0, counts as a refusal. The connection stays open, the
        // zero id makes the next round subscribe again, and refusal_ gives ReportDown its reason
        // without a probe.
        if (subscription_ <= 0) {
            subscription_ = 0;
            refusal_ = "the print system refuses a subscription to its queue events";
            return false;
        }
        nextSequence_ = 1;
        // A subscription made again: the server forgot the last one.
        restarted_ = subscribedBefore_;
        subscribedBefore_ = true;
        // Renewing at half the lease leaves the other half for further attempts if the server does
        // not answer.
        renewAt_ = Clock::now() + std::chrono::seconds(kWatchLeaseSeconds / 2);
        return true;
    }

    bool Renew() {
        ipp_t* request = NewRequest(IPP_OP_RENEW_SUBSCRIPTION);
        cups_.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                            subscription_);
        cups_.ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                            kWatchLeaseSeconds);
        ipp_t* answer = Ask(request);
        if (answer == nullptr) return false;
        // A refused renewal is still an answer: the id is cleared for the next round to subscribe,
        // and true is returned. False means that no answer came.
        if (cups_.ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE) subscription_ = 0;
        cups_.ippDelete(answer);
        renewAt_ = Clock::now() + std::chrono::seconds(kWatchLeaseSeconds / 2);
        return true;
    }

    // New events since the last round; a subscription the server forgot
    // (a restart, an expired lease) is made again, as a change.
    bool CollectEvents(bool* changed) {
        ipp_t* request = NewRequest(IPP_OP_GET_NOTIFICATIONS);
        cups_.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                            subscription_);
        cups_.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                            nextSequence_);
        // Without notify-wait the server answers at once, so Pause sets the pace.
        cups_.ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", 0);
        ipp_t* answer = Ask(request);
        if (answer == nullptr) return false;
        if (cups_.ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            subscription_ = 0;
            *changed = true;
        }
        for (ipp_attribute_t* attribute = cups_.ippFirstAttribute(answer); attribute != nullptr;
             attribute = cups_.ippNextAttribute(answer)) {
            const char* name = cups_.ippGetName(attribute);
            if (name == nullptr || std::strcmp(name, "notify-sequence-number") != 0 ||
                cups_.ippGetValueTag(attribute) != IPP_TAG_INTEGER)
                continue;
            const int sequence = cups_.ippGetInteger(attribute, 0);
            // Moves past the highest number seen. With nextSequence_ at 4, events 4 and 5 make it
            // 6 and count as a change; a number below 4 was counted before and does not.
            if (sequence >= nextSequence_) {
                nextSequence_ = sequence + 1;
                *changed = true;
            }
        }
        cups_.ippDelete(answer);
        return true;
    }

    // Tells an outage once: down_ holds back repeats until a round gets through and clears it.
    // True means that the reader is still there and the loop should keep trying, not that the
    // server is up.
    bool ReportDown() {
        if (down_) return true;
        down_ = true;
        std::string why = refusal_;
        if (why.empty()) {
            const auto unreachable = ProbePrintServer();
            why = unreachable ? unreachable->Message() : "the print system does not answer";
        }
        refusal_.clear();
        return Say("unreachable " + why);
    }

    const CupsLibrary& cups_;
    http_t* http_ = nullptr;
    int subscription_ = 0;
    int nextSequence_ = 1;
    Clock::time_point renewAt_;
    bool down_ = false;
    bool subscribedBefore_ = false;
    bool restarted_ = false;
    std::string refusal_;
};

}  // namespace

int RunCupsWatch() {
    // With SIGPIPE ignored, writing to a closed pipe fails instead of killing the process, so Say
    // can return false and ~Watch still runs.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) {
        Say("unreachable cannot load the print system's library");
        return 1;
    }
    Watch watch(*cups);
    while (watch.Round() && Pause(kWatchPollSeconds)) {
    }
    return 0;
}

}  // namespace orvan::findsupported
