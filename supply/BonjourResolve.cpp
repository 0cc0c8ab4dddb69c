// Bonjour resolution of a printer instance through Avahi, bounded by a deadline.
//
// The Avahi client talks to the daemon over the system bus with blocking
// calls that a hung daemon can stretch to 25 s, so the whole resolution runs
// in a child process on its own AvahiSimplePoll. The child reports each
// address as one line "<4|6> <address>\n" on a pipe; the parent reads until
// its deadline or two addresses and then ends the child.
#include "supply/BonjourResolve.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/simple-watch.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "common/ChildProcess.h"

namespace orvan::supply {
namespace {

constexpr char kServiceType[] = "_printer._tcp";
constexpr char kDomain[] = "local";
// More than the child ever reports.
constexpr std::size_t kMaxReportBytes = 4096;

struct ChildContext {
    AvahiSimplePoll* poll = nullptr;
    int reportFd = -1;
    int pendingResolvers = 0;
};

void ReportAddress(int fd, const AvahiAddress& address) {
    char text[AVAHI_ADDRESS_STR_MAX];
    if (avahi_address_snprint(text, sizeof text, &address) == nullptr) return;
    char line[AVAHI_ADDRESS_STR_MAX + 4];
    const int length = std::snprintf(line, sizeof line, "%c %s\n",
                                     address.proto == AVAHI_PROTO_INET6 ? '6' : '4', text);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
        [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
    }
}

void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                const AvahiAddress* address, uint16_t, AvahiStringList*, AvahiLookupResultFlags,
                void* userdata) {
    auto* context = static_cast<ChildContext*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr)
        ReportAddress(context->reportFd, *address);
    avahi_service_resolver_free(resolver);
    if (--context->pendingResolvers == 0) avahi_simple_poll_quit(context->poll);
}

void OnClientState(AvahiClient*, AvahiClientState state, void* userdata) {
    if (state == AVAHI_CLIENT_FAILURE)
        avahi_simple_poll_quit(static_cast<ChildContext*>(userdata)->poll);
}

// One resolver per transport, each asking for addresses of its own family.
[[noreturn]] void RunResolverChild(const std::string& name, int reportFd) {
    ChildContext context;
    context.reportFd = reportFd;
    context.poll = avahi_simple_poll_new();
    if (context.poll == nullptr) _exit(1);
    int error = 0;
    AvahiClient* client =
        avahi_client_new(avahi_simple_poll_get(context.poll), static_cast<AvahiClientFlags>(0),
                         OnClientState, &context, &error);
    if (client == nullptr) _exit(1);
    for (const AvahiProtocol protocol : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
        if (avahi_service_resolver_new(
                client, AVAHI_IF_UNSPEC, protocol, name.c_str(), kServiceType, kDomain, protocol,
                static_cast<AvahiLookupFlags>(0), OnResolved, &context) != nullptr) {
            ++context.pendingResolvers;
        }
    }
    if (context.pendingResolvers > 0) avahi_simple_poll_loop(context.poll);
    _exit(0);
}

// The valid addresses of the complete lines in `lines`, in order.
std::vector<ResolvedAddress> ParseLines(std::string_view lines) {
    std::vector<ResolvedAddress> addresses;
    for (std::size_t end; (end = lines.find('\n')) != std::string_view::npos;
         lines.remove_prefix(end + 1)) {
        const std::string_view line = lines.substr(0, end);
        if (line.size() < 3 || line[1] != ' ') continue;
        const int family = line[0] == '6' ? AF_INET6 : AF_INET;
        unsigned char binary[sizeof(in6_addr)];
        const std::string text(line.substr(2));
        if (inet_pton(family, text.c_str(), binary) == 1) addresses.push_back({family, text});
    }
    return addresses;
}

}  // namespace

std::vector<ResolvedAddress> ResolvePrinterInstance(const std::string& name,
                                                    std::chrono::milliseconds deadline) {
    // One address of each family at best: two are all a caller can use.
    const ChildOutput out =
        RunInChild([&name](int fd) { RunResolverChild(name, fd); }, deadline, kMaxReportBytes,
                   [](std::string_view lines) { return ParseLines(lines).size() > 1; });
    return ParseLines(out.bytes);
}

}  // namespace orvan::supply
