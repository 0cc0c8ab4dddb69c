// netlocate's resolver on Avahi, the address choice and the store write.
#include "service/netlocate/BonjourHelp.h"

#include "common/WriteAll.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orvan::netlocate {

// Resolves a service instance through two Avahi resolvers, gathers their addresses in one
// ResolvedService, and writes the chosen one to the answer descriptor and the status slot.
// MyResolveService sets the resolve up, RunResolveLoop delivers Avahi's events, and
// CloseResolveLoop releases what is left. Resolver answers, the deadline and a lost daemon all end
// in ReportOnce, which lets MyResolveCallback choose an address and quit the loop. The callbacks
// and these functions share the globals without locks, so they must stay on one thread.
char printername[kNetlocateTextSize];
int printer_index = 0;
int resloveIPv6 = 0;
int indexOfIP = 0;
ResolvedService* gServiceBeingResolved = nullptr;

namespace {

constexpr char kAssertionSource[] = "Monwick_Net/BonjourHelp";
constexpr std::size_t kMaxAddressLength = kNetlocateTextSize - 1;

store::SegmentProvider* addressStore = nullptr;
int answerDescriptor = -1;

// The run loop of the resolve and the connection to the daemon.
AvahiSimplePoll* resolvePoll = nullptr;
// Outlives a single resolve: MyCancelResolve leaves it connected, ConnectClient reuses it, and
// CloseResolveLoop frees it.
AvahiClient* avahiClient = nullptr;

constexpr AvahiProtocol kTransports[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};

// Avahi takes "_pdl-datastream._tcp" and "local": no trailing dot.
std::string WithoutTrailingDot(const char* text) {
    std::string result(text);
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

// Tests the ten-bit prefix fe80::/10: the mask keeps the top two bits of the second byte, so 0xBF
// gives 0x80 and passes, while 0xC0 gives 0xC0 and fails.
bool IsLinkLocalV6(const in6_addr& address) {
    return address.s6_addr[0] == 0xFE && (address.s6_addr[1] & 0xC0) == 0x80;
}

sockaddr_storage SocketAddressOf(const AvahiAddress& address, uint16_t port,
                                 AvahiIfIndex interface) {
    sockaddr_storage storage{};
    if (address.proto == AVAHI_PROTO_INET) {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        // Avahi gives the port in host order but the address in network order, so only the port is
        // converted.
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = address.data.ipv4.address;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(in6->sin6_addr.s6_addr, address.data.ipv6.address, 16);
        // A link-local address can be reached only together with its interface, and IPv6Text later
        // needs the index to find the name. The test for a positive index keeps out
        // AVAHI_IF_UNSPEC, which is negative.
        if (IsLinkLocalV6(in6->sin6_addr) && interface > 0)
            in6->sin6_scope_id = static_cast<uint32_t>(interface);
    }
    return storage;
}

void ReportOnce(ResolvedService* service) {
    if (service->reported) return;
    // Set before the call, because MyResolveCallback may delete the service; nothing here may
    // touch it afterwards.
    service->reported = true;
    MyResolveCallback(service, 0, nullptr);
}

void OnResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                     AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                     const AvahiAddress* address, uint16_t port, AvahiStringList*,
                     AvahiLookupResultFlags, void* context) {
    auto* service = static_cast<ResolvedService*>(context);
    // The pointer is compared before `reported` is read, so an event for a service that is no
    // longer current is dropped without reading its memory.
    if (service != gServiceBeingResolved || service->reported) return;
    bool wantedFamily = false;
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr &&
        (address->proto == AVAHI_PROTO_INET || address->proto == AVAHI_PROTO_INET6)) {
        service->addresses.push_back(SocketAddressOf(*address, port, interface));
        // Only the value 1 asks for IPv6. With resloveIPv6 at 0, an IPv4 answer compares false
        // with false and so is the wanted one.
        wantedFamily = (address->proto == AVAHI_PROTO_INET6) == (resloveIPv6 == 1);
    }
    // Each resolver counts once, at its first answer.
    for (auto*& slot : service->resolvers) {
        // A failure event counts as an answer too, so two failures end the resolve before the
        // deadline. Clearing the slot keeps ReleaseService from freeing the resolver a second
        // time. If IPv4 is wanted and IPv6 answers first, the count drops from 2 to 1 and the loop
        // goes on; the IPv4 answer then ends it.
        if (slot != resolver) continue;
        avahi_service_resolver_free(slot);
        slot = nullptr;
        --service->pendingResolvers;
    }
    // The choice is settled once the wanted family has answered: no other
    // address of that family can follow.
    if (wantedFamily || service->pendingResolvers <= 0) ReportOnce(service);
}

void OnDeadline(AvahiTimeout*, void* context) {
    auto* service = static_cast<ResolvedService*>(context);
    if (service != gServiceBeingResolved) return;
    // Reports with whatever has arrived; the list may be empty, in which case no address is stored
    // but the loop still quits.
    ReportOnce(service);
}

// A non-null deadline marks a resolve that StartResolvers has fully set up. A failure before that,
// even one raised inside avahi_client_new, is left to the return values of ConnectClient and
// StartResolvers.
void OnClientState(AvahiClient*, AvahiClientState state, void*) {
    // A daemon that goes away ends a running resolve with what has arrived.
    if (state == AVAHI_CLIENT_FAILURE && gServiceBeingResolved != nullptr &&
        gServiceBeingResolved->deadline != nullptr)
        ReportOnce(gServiceBeingResolved);
}

// Must run while the client and the poll still exist, since the resolvers belong to the one and
// the timer to the other. It leaves gServiceBeingResolved alone; the callers clear it.
void ReleaseService(ResolvedService* service) {
    for (auto*& resolver : service->resolvers) {
        if (resolver != nullptr) avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
    if (service->deadline != nullptr && resolvePoll != nullptr)
        avahi_simple_poll_get(resolvePoll)->timeout_free(service->deadline);
    service->deadline = nullptr;
    delete service;
}

// Connects the client on the resolve loop; false (and prints why) when there
// is no bus or no daemon.
bool ConnectClient() {
    if (avahiClient != nullptr) return true;
    if (resolvePoll == nullptr) resolvePoll = avahi_simple_poll_new();
    if (resolvePoll == nullptr) return false;
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL the call fails at once when no daemon runs, instead of waiting
    // for one to appear.
    avahiClient = avahi_client_new(avahi_simple_poll_get(resolvePoll),
                                   AVAHI_CLIENT_IGNORE_USER_CONFIG, OnClientState, nullptr, &error);
    if (avahiClient == nullptr) {
        std::printf("NET: avahi_client_new: %s\n", avahi_strerror(error));
        return false;
    }
    return true;
}

// Starts one resolver per transport; true when at least one runs.
bool StartResolvers(ResolvedService* service, const std::string& name, const std::string& type,
                    const std::string& domain) {
    for (int i = 0; i < 2; ++i) {
        // The transport is given twice, as the protocol to query over and as the address family to
        // ask for, so each resolver answers for its own family.
        service->resolvers[i] =
            avahi_service_resolver_new(avahiClient, AVAHI_IF_UNSPEC, kTransports[i], name.c_str(),
                                       type.c_str(), domain.c_str(), kTransports[i],
                                       static_cast<AvahiLookupFlags>(0), OnResolverEvent, service);
        if (service->resolvers[i] != nullptr) ++service->pendingResolvers;
    }
    // On a false return from here on, whatever was started stays in the service for
    // MyResolveService to release.
    if (service->pendingResolvers == 0) return false;
    timeval when{};
    // Gives an absolute time, now plus 1 * 1000 ms with no random delay, which is the form
    // timeout_new takes.
    avahi_elapse_time(&when, kResolveTimeoutSeconds * 1000, 0);
    service->deadline =
        avahi_simple_poll_get(resolvePoll)
            ->timeout_new(avahi_simple_poll_get(resolvePoll), &when, OnDeadline, service);
    return service->deadline != nullptr;
}

// Writes `text` (cut to 255 characters, zero-filled to the field's end) into
// the slot's `address`. A store failure ends the program with status 0.
void StoreAddressText(const char* text) {
    // The address is written whole: a time-out signal waits until it is done.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    sigprocmask(SIG_BLOCK, &block, &previous);
    const std::string_view value(text, strnlen(text, kMaxAddressLength));
    if (answerDescriptor != -1) {
        WriteAll(answerDescriptor, std::string(value) + "\n");
        // The descriptor serves for one answer: once it is closed and reset to -1, a later call
        // writes to the slot only.
        close(answerDescriptor);
        answerDescriptor = -1;
    }
    store::SegmentProvider& provider =
        addressStore != nullptr ? *addressStore : store::SystemVSegments();
    store::Attachment attachment(provider, store::SegmentId::kStatus, {"shmget", "shmat", "shmdt"});
    if (!attachment.attached()) std::exit(0);
    store::StatusSlot* slot = attachment.slot(printer_index);
    if (slot != nullptr) store::StoreText(slot->address, value);
    // Detached by hand rather than left to the destructor, so that a failure can be seen and acted
    // on.
    if (attachment.Detach() != store::AccessResult::kDone) std::exit(0);
    // A SIGALRM that came in meanwhile is delivered here, when the address is already complete in
    // the slot.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Hands the caller the chosen address text and its port (host order, decimal).
void HandBack(const char* text, const sockaddr_storage& entry, std::string* addressString,
              std::string* portString) {
    // Entries other than AF_INET are read as IPv6, so callers check the family first. The port is
    // still in network order here; ntohs below turns the bytes 0x23 0x8C into 9100.
    const uint16_t port = entry.ss_family == AF_INET
                              ? reinterpret_cast<const sockaddr_in*>(&entry)->sin_port
                              : reinterpret_cast<const sockaddr_in6*>(&entry)->sin6_port;
    *addressString = text;
    *portString = std::to_string(ntohs(port));
}

bool IsNonZeroIPv4(const sockaddr_storage& entry) {
    return entry.ss_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(&entry)->sin_addr.s_addr != 0;
}

// IPv6 text of `entry` into `text` (kNetlocateTextSize bytes, zeroed), with
// "%" and the interface name for an fe80:: address; false when it cannot be
// converted.
bool IPv6Text(const sockaddr_in6& entry, char* text) {
    if (inet_ntop(AF_INET6, &entry.sin6_addr, text, kNetlocateTextSize) == nullptr) return false;
    if (entry.sin6_addr.s6_addr[0] != 0xFE || entry.sin6_addr.s6_addr[1] != 0x80) return true;
    char interfaceName[IF_NAMESIZE + 1] = {};
    // Without a known interface the plain address stands and still counts as converted.
    if (if_indextoname(entry.sin6_scope_id, interfaceName) == nullptr) return true;
    const std::size_t used = std::strlen(text);
    // The format's "%%" yields one percent sign, so "fe80::1" on eth0 is extended from offset 7 to
    // "fe80::1%eth0".
    std::snprintf(text + used, kNetlocateTextSize - used, "%%%s", interfaceName);
    return true;
}

}  // namespace

void SetAddressStore(store::SegmentProvider* provider) {
    // Kept as a bare pointer and not owned, so the provider must outlive the resolves that use it;
    // null goes back to the System V segments.
    addressStore = provider;
}

void SetAnswerDescriptor(int fd) {
    // Ownership passes to this code: StoreAddressText closes the descriptor after writing the
    // answer.
    answerDescriptor = fd;
}

// `line` is a fixed number chosen by the caller and does not follow the line numbering of this
// file.
void FailAssertion(const char* condition, unsigned line) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", kAssertionSource, line, condition);
    std::fflush(stderr);
    std::abort();
}

bool MyResolveService(const char* name, const char* type, const char* domain) {
    std::printf("NET: MyResolveService: name=%s, type=%s, domain=%s >>\n", name, type, domain);
    if (gServiceBeingResolved != nullptr) {
        std::printf("NET: gServiceBeingResolved");
        MyCancelResolve();
    }
    std::printf("NET: CFNetServiceCreate>>");
    // The global is set before anything starts, because the callbacks ignore a service that is not
    // the current one.
    gServiceBeingResolved = new ResolvedService;
    std::printf("NET: CFNetServiceResolveWithTimeout (duration=%d)\n", kResolveTimeoutSeconds);
    // Flushed before the bus is contacted: a time-out handler that ends the program with _exit
    // would lose buffered output.
    std::fflush(stdout);
    if (!ConnectClient() || !StartResolvers(gServiceBeingResolved, name, WithoutTrailingDot(type),
                                            WithoutTrailingDot(domain))) {
        std::printf("NET: CFNetServiceResolveWithTimeout returns false");
        // Releases the service only; a poll or client already made stays until CloseResolveLoop,
        // which is therefore needed after a failed start too.
        ReleaseService(gServiceBeingResolved);
        gServiceBeingResolved = nullptr;
        std::printf("NET: CFNetServiceResolveWithTimeout returns");
        return false;
    }
    std::printf("NET: CFNetServiceResolveWithTimeout returns");
    return true;
}

void RunResolveLoop() {
    if (resolvePoll == nullptr) return;
    // The -1 waits without limit for the next event, so with no answers it is the deadline timer
    // that wakes the loop. A quit request or a poll error gives a nonzero result and ends it.
    while (avahi_simple_poll_iterate(resolvePoll, -1) == 0) {
    }
}

// The order matters: resolvers and timer first, then the client that runs on the poll, and the
// poll last. Cleared pointers make a second call harmless.
void CloseResolveLoop() {
    if (gServiceBeingResolved != nullptr) {
        ReleaseService(gServiceBeingResolved);
        gServiceBeingResolved = nullptr;
    }
    if (avahiClient != nullptr) avahi_client_free(avahiClient);
    avahiClient = nullptr;
    if (resolvePoll != nullptr) avahi_simple_poll_free(resolvePoll);
    resolvePoll = nullptr;
}

void MyResolveCallback(ResolvedService* service, int, void*) {
    std::printf("NET: MyResolveCallback>>");
    std::string addressString;
    std::string portString;
    // Both strings are dropped on return; the lasting result is what StoreAddressText wrote.
    const int result = resloveIPv6 == 1
                           ? MyCopyFirstIPv6Address(service, &addressString, &portString)
                           : MyCopyFirstIPv4Address(service, &addressString, &portString);
    // After this `service` is deleted and must not be used. With result 0 it stays until
    // CloseResolveLoop, but the loop quits either way.
    if (result == 1) MyCancelResolve();
    if (resolvePoll != nullptr) avahi_simple_poll_quit(resolvePoll);
}

int MyCopyFirstIPv4Address(ResolvedService* service, std::string* addressString,
                           std::string* portString) {
    std::printf("NET: MyCopyFirstIPv4Address>>");
    if (service == nullptr) FailAssertion("service != NULL", 134);
    if (addressString == nullptr) FailAssertion("addressString != NULL", 135);
    if (portString == nullptr) FailAssertion("portString != NULL", 136);
    const auto& addresses = service->addresses;
    if (addresses.empty()) {
        std::printf("NET: addresses == NULL>>");
        return 0;
    }
    std::printf("NET: indexOfIP=%d, CFArrayGetCount(addresses)=%d\n", indexOfIP,
                static_cast<int>(addresses.size()));
    // The value set from outside is only printed, then replaced. For a list of IPv6, zero IPv4 and
    // non-zero IPv4 the search ends at 2. With IPv6 alone the index stays 0 and the family check
    // below returns 0.
    indexOfIP = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (IsNonZeroIPv4(addresses[i])) {
            indexOfIP = static_cast<int>(i);
            break;
        }
    }
    const sockaddr_storage& chosen = addresses[static_cast<std::size_t>(indexOfIP)];
    if (chosen.ss_family != AF_INET) return 0;
    char text[kNetlocateTextSize] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&chosen)->sin_addr, text,
                  sizeof text) == nullptr)
        return 0;
    std::printf("ipv4= %s\n", text);
    StoreAddressText(text);
    HandBack(text, chosen, addressString, portString);
    return 1;
}

int MyCopyFirstIPv6Address(ResolvedService* service, std::string* addressString,
                           std::string* portString) {
    std::printf("NET: MyCopyFirstIPv6Address>>");
    if (service == nullptr) FailAssertion("service != NULL", 276);
    if (addressString == nullptr) FailAssertion("addressString != NULL", 277);
    if (portString == nullptr) FailAssertion("portString != NULL", 278);
    const auto& addresses = service->addresses;
    if (addresses.empty()) return 0;
    std::printf("NET: indexOfIP=%d, CFArrayGetCount(addresses)=%d\n", indexOfIP,
                static_cast<int>(addresses.size()));
    // Searches from the latest arrival back, so for IPv6 followed by IPv4 entry 1 is skipped and
    // entry 0 chosen. The index ends at -1 when nothing fits.
    for (indexOfIP = static_cast<int>(addresses.size()) - 1; indexOfIP >= 0; --indexOfIP) {
        const sockaddr_storage& entry = addresses[static_cast<std::size_t>(indexOfIP)];
        if (entry.ss_family == AF_INET) {
            std::printf("socketAddress->sin6_family == AF_INET");
            continue;
        }
        if (entry.ss_family != AF_INET6) {
            std::printf("something wrong.");
            continue;
        }
        char text[kNetlocateTextSize] = {};
        // An entry that cannot be converted is passed over in favour of an earlier one.
        if (!IPv6Text(*reinterpret_cast<const sockaddr_in6*>(&entry), text)) continue;
        StoreAddressText(text);
        HandBack(text, entry, addressString, portString);
        return 1;
    }
    return 0;
}

// Also runs inside Avahi's callbacks by way of MyResolveCallback, so it leaves the client and poll
// in place for the loop to finish on.
void MyCancelResolve() {
    if (gServiceBeingResolved == nullptr) FailAssertion("gServiceBeingResolved != NULL", 52);
    ReleaseService(gServiceBeingResolved);
    gServiceBeingResolved = nullptr;
}

}  // namespace orvan::netlocate
