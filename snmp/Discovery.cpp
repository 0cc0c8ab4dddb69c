// CNetIO: SNMPv1 discovery of supported printers by broadcast, multicast and
// IPv6 scope probing; the interface list helpers.
#include "snmp/NetIO.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/Ber.h"
#include "snmp/DiscoveryCommon.h"
#include "snmp/UdpExchange.h"

// <net/if.h> defines ifr_name for struct ifreq, which is not used here.
#undef ifr_name

namespace orvan::ml {

// Broadcasts one SNMP request and reports each sender whose reply carries a matching sysObjectID
// through the caller's callback. A search builds the request, sends it over one or more sockets,
// and passes each datagram it listens to through Examine, which asks parseForOID for a verdict.
// That verdict travels through sysObjId and sysObjIdLen, which outputOidValue fills during the
// parse, so a second parse running at the same time would overwrite them. The IPv6 searches also
// share scope_id and g_ifsName: once a scope has been learnt, later sends reuse it. A true result
// says the search ran, not that a printer was found.
unsigned char sysObjId[kSysObjIdSize];
// Zero means no value is held; parseForOID resets it before each reply.
int sysObjIdLen = 0;

namespace {

constexpr long kCopyPauseMicros = 30;
constexpr int kReplySize = 256;
// The largest community for which the message still fits a one-octet length: 27 octets of PDU, 2 +
// 95 of community and 3 of version make 127, the highest short-form BER length.
constexpr int kMaxCommunity = 95;
constexpr int kMaxProbe = 65535;

// GetRequest PDU for sysObjectID.0 with a NULL value, request-id 0.
constexpr unsigned char kRequestTemplate[27] = {
    0xA0, 0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30,
    0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x05, 0x00};
constexpr unsigned char kSysObjIdOid[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00};

// The discovery request; empty when the oid does not encode or the
// community does not fit the one-octet message length.
std::vector<unsigned char> BuildDiscoveryRequest(const char* community, const char* oid) {
    // The encoding only tests that `oid` is valid; the octets are not sent, as the request always
    // carries the object in kRequestTemplate.
    unsigned char encoded[detail::kMaxEncodedOid];
    if (CNetIO::oidEncode(oid, encoded) <= 0) return {};
    // Null and "" both fall back to "public", so an empty community never reaches the wire.
    if (community == nullptr || community[0] == '\0') community = "public";
    const std::size_t n = std::strlen(community);
    if (n > kMaxCommunity) return {};
    // At most 95 community octets keep every length in one octet.
    unsigned char area[2 + 3 + 2 + kMaxCommunity + sizeof kRequestTemplate];
    // The parts go in from last to first: PDU, community, version, then the sequence header around
    // them. On the wire SNMP has the version first, so changing the order of these calls changes
    // the message.
    detail::BerWriter w(area, sizeof area);
    const std::size_t mark = w.size();
    w.Put(kRequestTemplate, sizeof kRequestTemplate);
    w.Element(detail::kTagOctetString, community, n);
    w.ZeroInteger();  // version-1
    w.Wrap(detail::kTagSequence, mark);
    // An empty vector is the failure signal here too; the callers test for it before they open a
    // socket.
    if (!w.ok()) return {};
    return {w.data(), w.data() + w.size()};
}

long SendTo(int fd, const std::vector<unsigned char>& request, const sockaddr* to, socklen_t size) {
    return ::sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, to, size);
}

// `copies` sends with 30 us pauses; the last send's result. A failed send
// ends the series at once (the destination refuses; waiting gains nothing).
long SendCopiesTo(int fd, const std::vector<unsigned char>& request, const sockaddr* to,
                  socklen_t size, int copies) {
    // Stays -1 when `copies` is zero or less, which callers read as a failed send.
    long result = -1;
    for (int i = 0; i < copies; ++i) {
        result = SendTo(fd, request, to, size);
        if (result <= 0) break;
        ::usleep(kCopyPauseMicros);
    }
    return result;
}

// One datagram of at most kReplySize bytes from anyone, within the socket's
// time-out; the sender goes to `from`.
long ReceiveAny(int fd, unsigned char* buffer, sockaddr_storage* from) {
    return ml::ReceiveAny(fd, buffer, kReplySize, from);
}

// Gives 0 for an IPv4 sender. For an IPv6 sender it is the scope the kernel filled in, which for
// link-local addresses is the index of the interface the reply came in on.
int ScopeOf(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET6) return 0;
    return static_cast<int>(reinterpret_cast<const sockaddr_in6&>(address).sin6_scope_id);
}

void SetInterfaceName(const char* name) {
    // Stores the name with a leading percent sign, ready to append to a link-local address: "eth0"
    // becomes "%eth0". A name too long for the buffer is cut, and stays terminated.
    std::snprintf(g_ifsName, sizeof g_ifsName, "%%%s", name);
}

sockaddr_in6 IPv6Destination(const char* address, int scope) {
    sockaddr_in6 destination{};
    destination.sin6_family = AF_INET6;
    destination.sin6_port = htons(orvan::detail::kSnmpPort);
    ::inet_pton(AF_INET6, address, &destination.sin6_addr);
    // Link-local and ff02:: destinations exist on each link, so the scope is what selects the
    // interface; 0 leaves the choice to the kernel.
    destination.sin6_scope_id = static_cast<std::uint32_t>(scope);
    return destination;
}

}  // namespace

// parseForOID hands this to parseGetResponse as its variable callback. It keeps the value's raw
// BER octets, since the targets are compared in that form, and returns false for a variable it
// does not accept.
bool outputOidValue(const unsigned char* oid, int oidLength, unsigned char tag,
                    const unsigned char* value, int valueLength) {
    if (oid == nullptr || oidLength < static_cast<int>(sizeof kSysObjIdOid)) return false;
    if (std::memcmp(oid, kSysObjIdOid, sizeof kSysObjIdOid) != 0 || tag != detail::kTagOid)
        return false;
    // The length comes from the network, so it must be bounded before the copy into the fixed
    // array. A zero length passes, with or without a pointer, and parseForOID then rejects it.
    if (valueLength < 0 || valueLength > kSysObjIdSize || (valueLength > 0 && value == nullptr))
        return false;
    if (valueLength > 0) std::memcpy(sysObjId, value, static_cast<std::size_t>(valueLength));
    sysObjIdLen = valueLength;
    return true;
}

bool CNetIO::parseForOID(const unsigned char* reply, int length, unsigned char*, int) {
    // Clears what the previous reply left, so a reply without a sysObjectID cannot match on an old
    // value.
    sysObjIdLen = 0;
    if (reply == nullptr || length <= 0) return false;
    if (parseGetResponse(reply, length, nullptr, nullptr, nullptr, nullptr, nullptr,
                         outputOidValue) != 1)
        return false;
    // Accepts 5 octets up to the size of mTargetOid1. The upper bound also keeps the comparison
    // below inside that array.
    if (sysObjIdLen <= 4 || sysObjIdLen > static_cast<int>(sizeof mTargetOid1)) return false;
    const auto n = static_cast<std::size_t>(sysObjIdLen);
    // Compares just the n octets received, so a value shorter than a target matches when it is the
    // target's beginning.
    return std::memcmp(sysObjId, mTargetOid1, n) == 0 || std::memcmp(sysObjId, mTargetOid2, n) == 0;
}

namespace {

// Examines one reply and reports a hit.
void Examine(CNetIO& io, const unsigned char* reply, long length, const std::string& sender,
             AgentFoundCallback callback, void* context, bool logHit = false) {
    if (!io.parseForOID(reply, static_cast<int>(length), nullptr, 0)) return;
    if (logHit) std::printf("szAddr=%s\n", sender.c_str());
    if (callback == nullptr) return;
    // The callback receives its own terminated, writable copy of the address. It is destroyed when
    // this function returns, so a callback that wants to keep the text must copy it.
    std::vector<char> text(sender.begin(), sender.end());
    text.push_back('\0');
    callback(text.data(), nullptr, context);
}

// The interface search of FindSnmpAgent and FindSnmpAgentV6_ without its
// send step: every reply is examined.
InterfaceSearch Searching(CNetIO& io, int family, bool broadcast, AgentFoundCallback callback,
                          void* context) {
    InterfaceSearch search;
    search.family = family;
    search.broadcast = broadcast;
    search.replySize = kReplySize;
    search.handle = [&io, callback, context](unsigned char* reply, long n,
                                             const sockaddr_storage& from, const sockaddr*) {
        Examine(io, reply, n, AddressText(from), callback, context);
    };
    return search;
}

}  // namespace

bool CNetIO::FindSnmpAgent(const char* community, const char* address, const char* oid,
                           AgentFoundCallback callback, void* context, bool broadcast) {
    if (address == nullptr) return true;
    const int family = ResolvedFamily(address);
    if (family == -1) return true;
    if (family == AF_INET6)
        return FindSnmpAgentV6_(community, address, oid, callback, context, broadcast);

    const std::vector<unsigned char> request = BuildDiscoveryRequest(community, oid);
    if (request.empty()) return false;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(orvan::detail::kSnmpPort);
    if (::inet_pton(AF_INET, address, &destination.sin_addr) != 1) return true;
    InterfaceSearch search = Searching(*this, AF_INET, broadcast, callback, context);
    search.send = [&](int fd, std::uint32_t) {
        return SendCopiesTo(fd, request, reinterpret_cast<sockaddr*>(&destination),
                            sizeof destination, 3) > 0
                   ? SendStep::kSent
                   : SendStep::kSkipInterface;
    };
    SearchInterfaces(search);
    return true;
}

bool CNetIO::FindSnmpAgentV6_(const char* community, const char* address, const char* oid,
                              AgentFoundCallback callback, void* context, bool broadcast) {
    const std::vector<unsigned char> request = BuildDiscoveryRequest(community, oid);
    if (request.empty()) return false;
    // Anything but IPv6 text would be sent to "::", which is this host.
    in6_addr parsed{};
    if (address == nullptr || ::inet_pton(AF_INET6, address, &parsed) != 1) return false;
    InterfaceSearch search = Searching(*this, AF_INET6, broadcast, callback, context);
    search.send = [&](int fd, std::uint32_t scope) {
        const sockaddr_in6 destination = IPv6Destination(address, static_cast<int>(scope));
        std::printf("tmpip=%s%%en0\n", address);
        if (SendTo(fd, request, reinterpret_cast<const sockaddr*>(&destination),
                   sizeof destination) > 0)
            return SendStep::kSent;
        std::perror("[ipv6 BC] snedto failed");
        return SendStep::kSkipInterface;
    };
    search.received = [](long n, const sockaddr_storage&) {
        std::fprintf(stderr, "[ipv6 BC] nRecv = %d", static_cast<int>(n));
    };
    SearchInterfaces(search);
    return true;
}

bool CNetIO::FindSnmpAgentV6(const char* community, const char* address, const char* oid,
                             AgentFoundCallback callback, void* context, bool broadcast) {
    const std::vector<unsigned char> request = BuildDiscoveryRequest(community, oid);
    // Checked before the interface list is allocated, so this return has nothing to free.
    if (request.empty() || address == nullptr) return false;
    sockaddr_in6 destination = IPv6Destination(address, 0);
    std::printf("ipv6=%s%%en0\n", address);
    ifs_info* interfaces = get_ifs_info(0, 0);
    long last = 0;
    // Tries scopes from 0 to 65535 until one brings a datagram. Any reply sets `last` and ends the
    // search after the current socket is drained, even if Examine does not accept it as a
    // supported printer.
    for (int probe = 0; probe <= kMaxProbe && last <= 0; ++probe) {
        std::printf("\nfound=%d \n", static_cast<int>(last));
        // A fresh socket per probe, closed at the end of each pass, so late answers to an earlier
        // scope are not taken for answers to this one.
        Descriptor socket(OpenDiscoverySocket(AF_INET6, broadcast));
        if (socket.get() < 0) {
            std::perror("socket failed");
            // The list is a plain C allocation with no owner object, so each return after
            // get_ifs_info must free it.
            free_ifs_info(interfaces);
            return false;
        }
        if (scope_id > 0) std::printf("[if] scope_id=%d", scope_id);
        // A scope already learnt takes precedence over the probe number.
        destination.sin6_scope_id = static_cast<std::uint32_t>(scope_id > 0 ? scope_id : probe);
        const long sent =
            SendCopiesTo(socket.get(), request, reinterpret_cast<const sockaddr*>(&destination),
                         sizeof destination, 3);
        std::printf("RecvAddr.sin6_scope_id=%d", static_cast<int>(destination.sin6_scope_id));
        if (sent <= 0) {
            std::perror("sendto failed");
            std::printf(" index = %d", probe);
            continue;
        }
        unsigned char reply[kReplySize];
        sockaddr_storage from{};
        for (;;) {
            const long n = ReceiveAny(socket.get(), reply, &from);
            std::printf(" nRecv = %d", static_cast<int>(n));
            if (n <= 0) break;
            // The first reply with a nonzero scope fixes scope_id for later searches, and the
            // interface name is looked up at the same time so that both describe one interface. A
            // reply with scope 0 leaves it open for the next.
            if (scope_id <= 0) {
                if (const ifs_info* node = find_ifname(interfaces, ScopeOf(from)))
                    SetInterfaceName(node->ifr_name);
                scope_id = ScopeOf(from);
            }
            std::printf("[find] scope id=%d", scope_id);
            Examine(*this, reply, n, AddressText(from), callback, context, true);
            last = n;
        }
        // Printed after each listening loop, since that loop ends only when a receive gives
        // nothing; an ordinary time-out shows up here too.
        std::perror("nRecv failed");
    }
    free_ifs_info(interfaces);
    return true;
}

namespace {

// The scope at which a probe of FindSnmpAgent3Times last got an answer.
int index = -1;

// IPv6 part of FindSnmpAgent3Times: a socket at the remembered or probed
// scope that has sent the request, or -1.
int ProbeIPv6(const std::vector<unsigned char>& request, sockaddr_in6* destination) {
    for (int probe = 0; probe < kMaxProbe; ++probe) {
        Descriptor socket(OpenDiscoverySocket(AF_INET6, true));
        if (socket.get() < 0) {
            std::perror("socket failed");
            return -1;
        }
        destination->sin6_scope_id = static_cast<std::uint32_t>(scope_id > 0 ? scope_id : probe);
        const auto* to = reinterpret_cast<const sockaddr*>(destination);
        // After an earlier success there is no waiting: three copies go out and the caller
        // collects the replies.
        if (index != -1) {
            SendCopiesTo(socket.get(), request, to, sizeof *destination, 3);
            return socket.release();
        }
        if (SendTo(socket.get(), request, to, sizeof *destination) <= 0) {
            std::perror("sendto failed");
            continue;
        }
        unsigned char reply[kReplySize];
        sockaddr_storage from{};
        if (ReceiveAny(socket.get(), reply, &from) > 0) {
            index = probe;
            // Releasing passes the open socket to the caller, whose Descriptor closes it. On the
            // other paths the local Descriptor closes it at the end of the pass.
            return socket.release();
        }
    }
    return -1;
}

}  // namespace

bool CNetIO::FindSnmpAgent3Times(const char* community, const char* oid,
                                 AgentFoundCallback callback, void* context) {
    const std::vector<unsigned char> request = BuildDiscoveryRequest(community, oid);
    if (request.empty()) return false;
    Descriptor ipv4(OpenDiscoverySocket(AF_INET, true));
    if (ipv4.get() >= 0) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(orvan::detail::kSnmpPort);
        destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        // A failed broadcast closes the socket, and the descriptor test further down then skips
        // the IPv4 listening. The IPv6 half still runs.
        if (SendCopiesTo(ipv4.get(), request, reinterpret_cast<sockaddr*>(&destination),
                         sizeof destination, 3) <= 0)
            ipv4.reset();
    }
    // ff02::1 is the link-local all-nodes group; the scope of 0 is replaced by ProbeIPv6 before
    // each send.
    sockaddr_in6 destination6 = IPv6Destination("ff02::1", 0);
    // Runs before the IPv4 replies are read; those wait in the IPv4 socket's receive buffer
    // meanwhile.
    Descriptor ipv6(ProbeIPv6(request, &destination6));

    unsigned char reply[kReplySize];
    sockaddr_storage from{};
    if (ipv4.get() >= 0) {
        // Reads until a receive fails or times out, so several printers can answer one broadcast.
        for (long n; (n = ReceiveAny(ipv4.get(), reply, &from)) > 0;)
            Examine(*this, reply, n, AddressText(from), callback, context);
        ipv4.reset();
    }
    if (ipv6.get() < 0) return true;
    ifs_info* interfaces = get_ifs_info(0, 0);
    for (long n; (n = ReceiveAny(ipv6.get(), reply, &from)) > 0;) {
        if (scope_id <= 0) {
            if (const ifs_info* node = find_ifname(interfaces, index))
                SetInterfaceName(node->ifr_name);
            scope_id = index;
        }
        Examine(*this, reply, n, AddressText(from), callback, context);
    }
    std::perror("nRecv failed");
    free_ifs_info(interfaces);
    return true;
}

// Both parameters are ignored. The caller owns the list and releases it with free_ifs_info; null,
// meaning failure or no interfaces, is accepted by the other list helpers.
ifs_info* get_ifs_info(int, int) {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) {
        std::printf("ioctl error");
        return nullptr;
    }
    ifs_info* head = nullptr;
    ifs_info** tail = &head;
    // The array has no count; an entry with index 0 and a null name ends it.
    for (const struct if_nameindex* name = names; name->if_index != 0 && name->if_name != nullptr;
         ++name) {
        auto* node = static_cast<ifs_info*>(std::calloc(1, sizeof(ifs_info)));
        // Out of memory ends the walk, and the nodes built so far are returned as a valid, shorter
        // list.
        if (node == nullptr) break;
        std::snprintf(node->ifr_name, sizeof node->ifr_name, "%s", name->if_name);
        node->ifscope_id = static_cast<int>(name->if_index);
        std::printf("ifr_name: %s, scope id: %d\n", node->ifr_name, node->ifscope_id);
        *tail = node;
        // Pointing at the last node's link keeps the system's order without walking the list
        // again; calloc has already made that link null.
        tail = &node->next;
    }
    ::if_freenameindex(names);
    return head;
}

void free_ifs_info(ifs_info* list) {
    while (list != nullptr) {
        // The link must be read before the node is freed.
        ifs_info* next = list->next;
        std::free(list);
        list = next;
    }
}

int find_ifscope_id(ifs_info* list, const char* name) {
    for (; list != nullptr && name != nullptr; list = list->next) {
        if (std::strncmp(list->ifr_name, name, sizeof list->ifr_name) == 0) return list->ifscope_id;
    }
    // No match, an empty list and a null name all give 4, which can also be a real interface
    // index.
    return 4;
}

// The result points into the list, so it is valid only until free_ifs_info; callers copy the name
// out before that.
ifs_info* find_ifname(ifs_info* list, int scopeId) {
    for (; list != nullptr; list = list->next) {
        if (list->ifscope_id == scopeId) return list;
    }
    return nullptr;
}

}  // namespace orvan::ml
