// netlocate's resolver: turns a DNS-SD instance name of the
// "_pdl-datastream._tcp" type into one address and writes its text into the
// `address` field of a status slot.
//
// The resolve runs on Avahi (avahi-client over the system D-Bus) with an
// AvahiSimplePoll that serves nothing but this resolve: one service resolver
// per transport (IPv4 and IPv6), whose answers are collected in arrival order.
// The resolve ends when the family the caller wants has been found (each
// resolver yields one address, so the choice cannot change after that), when
// both resolvers have answered, or after 1 s, whichever comes first; then
// MyResolveCallback runs once, picks an address and quits the loop.
// Single-threaded; program state is global.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "service/store/StatusStore.h"

struct AvahiServiceResolver;
struct AvahiTimeout;

namespace orvan::netlocate {

// Size of the texts netlocate keeps: the instance name and the address text
// (at most 255 characters of either are used).
inline constexpr std::size_t kNetlocateTextSize = 256;
inline constexpr int kResolveTimeoutSeconds = 1;

// One resolve in progress ("the service object"). `addresses` holds every
// resolved socket address in arrival order (sockaddr_in or sockaddr_in6;
// an IPv6 link-local one carries the index of the interface it came in on as
// sin6_scope_id); it is empty until an answer came.
struct ResolvedService {
    std::vector<sockaddr_storage> addresses;
    AvahiServiceResolver* resolvers[2] = {nullptr, nullptr};
    int pendingResolvers = 0;  // resolvers that have not answered yet
    AvahiTimeout* deadline = nullptr;
    bool reported = false;  // MyResolveCallback has run
};

// Program state (one per process).
extern char printername[kNetlocateTextSize];  // instance name, at most 255 characters
extern int printer_index;                     // slot to write, 0-254
extern int resloveIPv6;                       // 1: choose IPv6; else IPv4
extern int indexOfIP;                         // selection index (see the choice functions)
extern ResolvedService* gServiceBeingResolved;

// Where the address is stored: the System V store unless a test sets another.
void SetAddressStore(store::SegmentProvider* provider);

// The private answer pipe of the agent that started netlocate (-1: none):
// the chosen address is written there too, followed by a line end, before
// it goes into the slot (the agent trusts the pipe, not the shared store).
void SetAnswerDescriptor(int fd);

// Connects to Avahi through the system bus (DBUS_SYSTEM_BUS_ADDRESS) and
// starts the resolve of `name` in `type` and `domain` (the DNS-SD forms with
// a trailing "." are accepted). Returns false when the resolve cannot be
// started (no bus, no Avahi daemon, a name Avahi refuses); nothing is left
// running then. Prints the progress lines on standard output.
bool MyResolveService(const char* name, const char* type, const char* domain);

// Runs the loop until MyResolveCallback quits it. A daemon that stops
// answering cannot hold it beyond the 1 s resolve deadline.
void RunResolveLoop();

// Ends the resolve loop and the Avahi connection (after RunResolveLoop).
void CloseResolveLoop();

// The resolve's end: chooses an address by resloveIPv6, stores it, cancels the
// resolve when one was stored, and quits the loop. `error` and `info` are not
// used. Runs at most once per resolve.
void MyResolveCallback(ResolvedService* service, int error, void* info);

// First non-zero IPv4 address of the list (entry 0 when there is none, which
// must then be IPv4): stores its dotted text and returns 1 with the text and
// the port (host order, decimal) in the strings; 0 when no IPv4 address is
// chosen or there is no list. Sets indexOfIP to the chosen entry.
int MyCopyFirstIPv4Address(ResolvedService* service, std::string* addressString,
                           std::string* portString);

// Last IPv6 address of the list: stores its text, with "%" and the interface
// name for a link-local (fe80::) one, and returns 1 with the text and port;
// 0 when the list holds no IPv6 address. indexOfIP ends at the chosen entry.
int MyCopyFirstIPv6Address(ResolvedService* service, std::string* addressString,
                           std::string* portString);

// Stops and releases the resolve in progress (an assertion failure when
// there is none).
void MyCancelResolve();

// Prints "Monwick_Net/BonjourHelp:<line>: failed assertion `<condition>'"
// on standard error and aborts.
[[noreturn]] void FailAssertion(const char* condition, unsigned line);

}  // namespace orvan::netlocate
