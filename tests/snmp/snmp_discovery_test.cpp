// SNMPv1 and SNMPv3 discovery against simulated printers: net-snmp agents in
// peer network namespaces, each behind its own veth pair and subnet, with
// different sysObjectIDs. Also the request bytes (seen by a socket on
// 127.0.0.1:161), the sysObjectID capture and the interface list helpers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Settings.h"
#include "tests/harness/avahi.h"
#include "tests/harness/harness.h"
#include "tests/harness/snmpd.h"

#include <net/if.h>
#undef ifr_name

namespace {

using namespace orvan::ml;

// Runs the CNetIO searches end to end and checks what they report, what they send and what they
// leave in the process globals scope_id and g_ifsName. The Discovery fixture resets those globals
// and sets the two target OIDs; a test then starts PeerPrinter objects and passes Record with a
// Hits map, so results are read as a count of reports per address. DiscoveryV3 adds a settings
// file named by an environment variable. Where the request itself matters, a RequestCatcher has to
// be bound before the search runs, and it never answers. The parser and interface list tests use
// plain TEST and start no agent.
constexpr char kTarget1[] = "1.3.6.1.4.1.40713.886.300.369.8531";
constexpr char kTarget2[] = "1.3.6.1.4.1.40713.886.300.369.8532";
// Shares the first five encoded octets (2B 06 01 04 01) with the targets and differs from the
// sixth on: 8072 encodes as BF 08, 40713 as 82 BE 09.
constexpr char kForeign[] = "1.3.6.1.4.1.8072.3.2.10";
constexpr char kShort[] = "1.3.6";  // 2 octets, the start of both targets
constexpr char kAnyOid[] = "1.3.6.1.2.1.1.2.0";

// Every reported address, with its count.
using Hits = std::map<std::string, int>;

// Search callback. `context` must point to a Hits map whenever a hit can occur, since it is
// dereferenced unchecked. A new address starts at 0, so the count is the number of times it was
// reported.
bool Record(char* address, char* unused, void* context) {
    EXPECT_EQ(unused, nullptr);
    ++(*static_cast<Hits*>(context))[address];
    return true;
}

// A printer on its own link: peer namespace n behind veth pair vl<n>/vp<n>,
// 169.254.2<n>.0/24 and fd00::2<n>:0/64, snmpd on every address.
struct PeerPrinter {
    // Declared before the agent, so it is destroyed after it: the agent goes away while its
    // namespace still exists.
    harness::PeerHost host;
    harness::PrivateSnmpd agent;
    std::string v4, v6, localIf;

    bool Start(int n, const std::string& sysObjectId, std::vector<std::string> extra = {}) {
        const std::string k = std::to_string(20 + n);
        localIf = "vl" + std::to_string(n);
        v4 = "169.254." + k + ".2";
        v6 = "fd00::" + k + ":2";
        if (!host.Start({"--local-if", localIf, "--peer-if", "vp" + std::to_string(n), "--local-v4",
                         "169.254." + k + ".1/24", "--peer-v4", v4 + "/24", "--local-v6",
                         "fd00::" + k + ":1/64", "--peer-v6", v6 + "/64"}))
            return false;
        // The host must be up by now because the prefix uses host.dir(), and the prefix must be
        // set before agent.Start so that snmpd is launched inside the peer namespace.
        agent.SetCommandPrefix({harness::SourcePath("tools/netns-pair"), "exec", host.dir()});
        std::vector<std::string> options = {"--sysobjectid", sysObjectId, "--listen",
                                            "udp:0.0.0.0:161,udp6:[::]:161"};
        options.insert(options.end(), extra.begin(), extra.end());
        return agent.Start(options);
    }
};

// Each test gets a fresh CNetIO and its own printers, but the scope globals outlive a test, so
// SetUp has to clear them.
class Discovery : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
        // 0 stands for "no scope found yet"; several tests rely on it to tell whether a search has
        // set the scope.
        scope_id = 0;
        // The doubled percent sign yields "%en0". Tests read the interface name at g_ifsName + 1
        // to skip that leading '%'.
        std::snprintf(g_ifsName, sizeof g_ifsName, "%%en0");
        io_.InitTargetOID(kTarget1, kTarget2);
    }

    // Printers 1 (target 1), 2 (target 2), 3 (foreign), 4 (short).
    void StartFourPrinters() {
        // The last two must stay unreported for different reasons: kForeign differs from the
        // targets, while kShort encodes to 2B 06, which matches their start but is too short to
        // count as a match.
        const char* ids[] = {kTarget1, kTarget2, kForeign, kShort};
        for (int n = 1; n <= 4; ++n) {
            printers_.push_back(std::make_unique<PeerPrinter>());
            ASSERT_TRUE(printers_.back()->Start(n, ids[n - 1])) << "printer " << n;
        }
    }

    CNetIO io_;
    std::vector<std::unique_ptr<PeerPrinter>> printers_;
};

TEST_F(Discovery, IPv4BroadcastPerInterfaceReportsEveryHit) {
    StartFourPrinters();
    Hits hits;
    // The null community goes out as "public". Comparing the whole map also proves that printers 3
    // and 4, or any other address, were not reported.
    EXPECT_TRUE(io_.FindSnmpAgent(nullptr, "255.255.255.255", kAnyOid, Record, &hits, true));
    // Three copies each, every one answered and reported.
    EXPECT_EQ(hits, (Hits{{printers_[0]->v4, 3}, {printers_[1]->v4, 3}}));
}

TEST_F(Discovery, IPv6MulticastPerInterfaceFixesTheScope) {
    StartFourPrinters();
    Hits hits;
    EXPECT_TRUE(io_.FindSnmpAgent("public", "ff02::1", kAnyOid, Record, &hits, false));
    // Each printer answers on its global and its link-local address entry.
    EXPECT_EQ(hits.count(printers_[0]->v6), 1u);
    EXPECT_EQ(hits.count(printers_[1]->v6), 1u);
    EXPECT_EQ(hits.count(printers_[2]->v6), 0u);
    EXPECT_EQ(hits.count(printers_[3]->v6), 0u);
    // Link-local addresses are not known beforehand, so they are recognised by prefix alone.
    for (const auto& [address, count] : hits) {
        EXPECT_TRUE(address.starts_with("fd00::21:2") || address.starts_with("fd00::22:2") ||
                    address.starts_with("fe80::"))
            << address;
    }
    ASSERT_GT(scope_id, 0);
    // The two globals must describe the same link: the name after '%' has to resolve to the index
    // in scope_id.
    EXPECT_EQ(static_cast<int>(if_nametoindex(g_ifsName + 1)), scope_id) << g_ifsName;
}

TEST_F(Discovery, ScopeProbingStopsAtTheFirstAnsweringLink) {
    StartFourPrinters();
    Hits hits;
    EXPECT_TRUE(io_.FindSnmpAgentV6(nullptr, "ff02::1", kAnyOid, Record, &hits, false));
    ASSERT_GT(scope_id, 0);
    const std::string name = g_ifsName + 1;
    EXPECT_EQ(static_cast<int>(if_nametoindex(name.c_str())), scope_id) << g_ifsName;
    // The lowest-numbered printer link answered; it is a target (1 or 2) or
    // not, but only one link was asked.
    if (name == "vl1" || name == "vl2") {
        // One target link gives one address, reported once for each of the three copies sent.
        EXPECT_EQ(hits.size(), 1u);
        for (const auto& [address, count] : hits) EXPECT_EQ(count, 3) << address;
    } else {
        // A foreign or short answer still ends the probing and fixes the scope, although it is not
        // reported.
        EXPECT_TRUE(hits.empty());
    }
}

TEST_F(Discovery, ScopeProbingWithoutAgentsEndsSoon) {
    // Only lo: every scope but 1 refuses the send and costs no wait.
    Hits hits;
    // True here means that the search ran, not that it found a printer; only the callback tells
    // that.
    EXPECT_TRUE(io_.FindSnmpAgentV6(nullptr, "ff02::1", kAnyOid, Record, &hits, false));
    EXPECT_TRUE(io_.FindSnmpAgent3Times(nullptr, kAnyOid, Record, &hits));
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(scope_id, 0);
}

TEST_F(Discovery, ThreeTimesSearchRemembersTheScope) {
    auto printer = std::make_unique<PeerPrinter>();
    ASSERT_TRUE(printer->Start(1, kTarget1));
    // The first call's probe answer only finds the scope; it is not examined.
    Hits first;
    EXPECT_TRUE(io_.FindSnmpAgent3Times("public", kAnyOid, Record, &first));
    // The scope found by the probe is not published yet, so the global keeps the 0 from SetUp. The
    // order of the two calls is what this test is about.
    EXPECT_EQ(scope_id, 0);
    // The second call sends three copies at once at the remembered scope
    // (the first that answered: Linux already sends a scope-less ff02::1
    // out of the link, so that may be 0), which becomes the process-wide one.
    Hits second;
    EXPECT_TRUE(io_.FindSnmpAgent3Times("public", kAnyOid, Record, &second));
    if (scope_id != 0) {
        EXPECT_EQ(scope_id, static_cast<int>(if_nametoindex("vl1")));
        EXPECT_EQ(std::string(g_ifsName), "%vl1");
    }
    int overIPv6 = 0;
    // IPv4 hits are allowed but not counted. IPv6 reports are summed over the fe80:: entries, and
    // three copies must give exactly three.
    for (const auto& [address, count] : second) {
        EXPECT_TRUE(address.starts_with("fe80::") || address == printer->v4) << address;
        if (address.starts_with("fe80::")) overIPv6 += count;
    }
    EXPECT_EQ(overIPv6, 3);
}

class DiscoveryV3 : public Discovery {
protected:
    void SetUp() override {
        Discovery::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so the skip has to be
        // checked again here.
        if (IsSkipped()) return;
        // setenv copies the value, so the temporary path string may die at the end of this
        // statement.
        setenv(kSnmpV3SettingsEnv,
               dir_.Write("snmpv3.conf",
                          "user = orvanusr\n"
                          "auth_password = AuthPass-0123456789x\n"
                          "priv_password = PrivPass-0123456789y\n"
                          "engine_id_prefix = 80009F09\n")
                   .c_str(),
               1);
    }
    // Also runs after a skipped SetUp, where unsetting a variable that is not set has no effect.
    void TearDown() override { unsetenv(kSnmpV3SettingsEnv); }

    // 1: v3-only target; 2: target with a foreign engine ID; 3: own engine,
    // foreign sysObjectID.
    void StartThreePrinters() {
        // Printers 2 and 3 each fail one condition: printer 2 has a target sysObjectID but an
        // engine ID that does not begin with the configured prefix, and printer 3 has the reverse.
        // A wrong report thus shows which check let it through.
        const std::vector<std::string> options[] = {
            {"--v3-only", "yes"},
            {"--v3-only", "yes", "--engine-id", "80001f8803aabbccddeeff"},
            {}};
        const char* ids[] = {kTarget1, kTarget2, kForeign};
        for (int n = 1; n <= 3; ++n) {
            printers_.push_back(std::make_unique<PeerPrinter>());
            ASSERT_TRUE(printers_.back()->Start(n, ids[n - 1], options[n - 1])) << n;
        }
    }

    harness::TempDir dir_;
};

TEST_F(DiscoveryV3, FindsTheV3OnlyPrinterOverIPv4) {
    StartThreePrinters();
    Hits hits;
    // The community and oid have no effect, not even an unusable oid.
    EXPECT_TRUE(io_.FindSnmpV3Agent("ignored", "255.255.255.255", "", Record, &hits, true));
    // The count is 1, unlike the 3 of the SNMPv1 search: an address is reported once.
    EXPECT_EQ(hits, (Hits{{printers_[0]->v4, 1}}));
    // SNMPv1 finds nothing: the targets answer only SNMPv3.
    Hits v1;
    EXPECT_TRUE(io_.FindSnmpAgent(nullptr, "255.255.255.255", kAnyOid, Record, &v1, true));
    // Printer 3 is not limited to SNMPv3, but its sysObjectID is foreign, so it adds no hit
    // either.
    EXPECT_TRUE(v1.empty());
}

TEST_F(DiscoveryV3, FindsTheV3OnlyPrinterOverIPv6AndFixesTheScope) {
    StartThreePrinters();
    Hits hits;
    EXPECT_TRUE(io_.FindSnmpV3Agent(nullptr, "ff02::1", kAnyOid, Record, &hits, false));
    EXPECT_EQ(hits.count(printers_[0]->v6), 1u);
    for (const auto& [address, count] : hits) {
        EXPECT_TRUE(address == printers_[0]->v6 || address.starts_with("fe80::")) << address;
        EXPECT_EQ(count, 1) << address;
    }
    EXPECT_LE(hits.size(), 2u);  // its global and its link-local address
    ASSERT_GT(scope_id, 0);
    EXPECT_EQ(static_cast<int>(if_nametoindex(g_ifsName + 1)), scope_id) << g_ifsName;
}

TEST_F(DiscoveryV3, UnresolvableAddressOrMissingSettingsSendNothing) {
    Hits hits;
    // Capturing must begin before the call and ends with GetCapturedStderr, so the second search
    // below writes to the real stderr.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(io_.FindSnmpV3Agent(nullptr, "no such host", kAnyOid, Record, &hits, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error in getaddrinfo: "),
              std::string::npos);
    // Replaces the path set by SetUp with a file that does not exist; TearDown removes the
    // variable in either case.
    setenv(kSnmpV3SettingsEnv, (dir_.path() + "/missing.conf").c_str(), 1);
    const std::uint16_t before = SNMPv3MsgID;
    EXPECT_TRUE(io_.FindSnmpV3Agent(nullptr, "127.0.0.1", kAnyOid, Record, &hits, false));
    // An unchanged message ID serves as the sign that no request was built. The return value
    // cannot show it, as it is true in both cases.
    EXPECT_EQ(SNMPv3MsgID, before);
    EXPECT_TRUE(hits.empty());
}

// A socket on 127.0.0.1:161 (or [::1]:161) that collects what the searches
// send on lo.
class RequestCatcher {
public:
    explicit RequestCatcher(int family = AF_INET) {
        // Non-blocking, so that Take ends when the queue is empty instead of waiting for another
        // datagram.
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(161);
            a.sin6_addr = in6addr_loopback;
            // EXPECT rather than ASSERT, because ASSERT macros return from the function and cannot
            // be used in a constructor.
            EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(161);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RequestCatcher() { ::close(fd_); }
    std::vector<std::vector<unsigned char>> Take() {
        std::vector<std::vector<unsigned char>> all;
        unsigned char buffer[512];
        // Drains the queue, so a second Take returns only what arrived since. recv gives -1 once
        // nothing is left, which ends the loop; an empty datagram gives 0 and is kept.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
            all.emplace_back(buffer, buffer + n);
        return all;
    }

private:
    int fd_ = -1;
};

TEST_F(Discovery, RequestBytesAndRefusedArguments) {
    // The GetRequest part, the same for every accepted case, whatever oid was passed. Its length
    // 0x19 is 25: three zero integers of 3 octets each and a binding list of 16. The request ID is
    // 0 in each copy, so the copies are identical.
    const std::vector<unsigned char> pdu = {0xA0, 0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02,
                                            0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B,
                                            0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x05, 0x00};
    // 95 is the limit because the message length is 95 + 32 = 127, the largest that fits a
    // one-octet BER length; 96 would need 128.
    const std::string longest(95, 'c');
    const std::string tooLong(96, 'c');
    const struct {
        const char* community;
        const char* oid;
        bool result;
        std::string sentCommunity;  // empty: nothing sent
    } cases[] = {{nullptr, kAnyOid, true, "public"},        {"", kAnyOid, true, "public"},
                 {"private", "", true, "private"},  // checked only: it encodes
                 {longest.c_str(), kAnyOid, true, longest}, {"x", "1.3.six", false, ""},
                 {tooLong.c_str(), kAnyOid, false, ""}};
    RequestCatcher catcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentCommunity + " / " + c.oid);
        Hits hits;
        EXPECT_EQ(io_.FindSnmpAgent(c.community, "127.0.0.1", c.oid, Record, &hits, false),
                  c.result);
        const auto requests = catcher.Take();
        if (c.sentCommunity.empty()) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 3u);
        const std::size_t n = c.sentCommunity.size();
        // The 32 octets besides the community are 3 for the version, 2 for the community's tag and
        // length, and 27 for the PDU. "public" gives 6 + 32 = 38.
        std::string head = {'\x30', static_cast<char>(n + 32), 2, 1, 0, 4, static_cast<char>(n)};
        // Built from lists and iterator ranges, which keep the zero octets; a C string would end
        // at the first one.
        const std::string text = head + c.sentCommunity + std::string(pdu.begin(), pdu.end());
        const std::vector<unsigned char> expected(text.begin(), text.end());
        for (const auto& request : requests) EXPECT_EQ(request, expected);
    }
}

// `tag`, a one-octet length and the content.
std::vector<unsigned char> Tlv(unsigned char tag, const std::vector<unsigned char>& content) {
    std::vector<unsigned char> out;
    out.push_back(tag);
    // Valid up to 127 octets of content, since larger values in this octet mean a long-form
    // length. The largest message built here, with a 40-octet value, has 76 octets of content.
    out.push_back(static_cast<unsigned char>(content.size()));
    for (unsigned char c : content) out.push_back(c);
    return out;
}

std::vector<unsigned char> Joined(const std::vector<std::vector<unsigned char>>& parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts)
        for (unsigned char c : part) out.push_back(c);
    return out;
}

// A GetResponse with one binding: sysObjectID.0 = `value` with `tag`.
std::vector<unsigned char> ResponseWith(const std::vector<unsigned char>& value,
                                        unsigned char tag = 0x06) {
    // Used four times: as the version, and as request ID, error status and error index.
    const std::vector<unsigned char> zero = {0x02, 0x01, 0x00};
    const std::vector<unsigned char> name =
        Tlv(0x06, {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00});
    const auto binding = Tlv(0x30, Joined({name, Tlv(tag, value)}));
    const auto pdu = Tlv(0xA2, Joined({zero, zero, zero, Tlv(0x30, binding)}));
    return Tlv(0x30, Joined({zero, Tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
}

TEST(ParseForOid, TargetTestRunsOverTheReceivedLength) {
    CNetIO io;
    io.InitTargetOID(kTarget1, kTarget2);
    unsigned char target[128];
    const int length = CNetIO::oidEncode(kTarget1, target);
    const std::vector<unsigned char> full(target, target + length);
    std::vector<unsigned char> other = full;
    // Turns the last octet 0x53 into 0x52, so the final arc reads 8530. That is neither target, as
    // 8532 ends in 0x54.
    other.back() ^= 1;
    // The comparison covers as many octets as were received, so a prefix of a target is a hit from
    // 5 octets on, and 4 are too few. The last row is longer than the 16 octets of a target.
    const struct {
        std::vector<unsigned char> value;
        unsigned char tag;
        bool hit;
    } cases[] = {{full, 0x06, true},
                 {std::vector<unsigned char>(full.begin(), full.begin() + 5), 0x06, true},
                 {std::vector<unsigned char>(full.begin(), full.begin() + 4), 0x06, false},
                 {other, 0x06, false},
                 {full, 0x04, false},  // not an OBJECT IDENTIFIER
                 {std::vector<unsigned char>(40, 0x2B), 0x06, false}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> reply = ResponseWith(c.value, c.tag);
        EXPECT_EQ(io.parseForOID(reply.data(), static_cast<int>(reply.size()), nullptr, 0), c.hit)
            << c.value.size();
    }
    // A value over 128 octets is not captured.
    const std::vector<unsigned char> big(129, 0x2B);
    unsigned char sysObjIdOid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00};
    // Cleared first, so that a length still at 0 afterwards proves the refused value was not
    // stored.
    sysObjIdLen = 0;
    EXPECT_FALSE(outputOidValue(sysObjIdOid, 8, 0x06, big.data(), 129));
    EXPECT_EQ(sysObjIdLen, 0);
    // Same buffer, one octet less: 128 is the largest length accepted.
    EXPECT_TRUE(outputOidValue(sysObjIdOid, 8, 0x06, big.data(), 128));
    EXPECT_EQ(sysObjIdLen, 128);
}

TEST(InterfaceList, LookupsByNameAndIndex) {
    // A failed lookup by name gives 4, for a null list as well as for an unknown name, whereas a
    // failed lookup by index gives nullptr.
    EXPECT_EQ(find_ifscope_id(nullptr, "lo"), 4);
    EXPECT_EQ(find_ifname(nullptr, 1), nullptr);
    free_ifs_info(nullptr);
    ifs_info* list = get_ifs_info(0, 0);
    ASSERT_NE(list, nullptr);
    const int lo = static_cast<int>(if_nametoindex("lo"));
    EXPECT_EQ(find_ifscope_id(list, "lo"), lo);
    EXPECT_EQ(find_ifscope_id(list, "no-such-if"), 4);
    ASSERT_NE(find_ifname(list, lo), nullptr);
    // <net/if.h> defines ifr_name as a macro for a nested member of ifreq; the #undef after that
    // include lets it name the field of this list's entries.
    EXPECT_STREQ(find_ifname(list, lo)->ifr_name, "lo");
    EXPECT_EQ(find_ifname(list, 65000), nullptr);
    free_ifs_info(list);
}

}  // namespace

// Uses FindSnmpAgentV6_ directly, which sends one copy per call and returns false when the address
// cannot be converted.
TEST_F(Discovery, IPv6SearchSendsNothingForAnAddressThatIsNotIPv6) {
    // An unconvertible address must not become "::" (this host).
    RequestCatcher catcher(AF_INET6);
    for (const char* address : {"127.0.0.1", "printer.local", ""}) {
        SCOPED_TRACE(address);
        Hits hits;
        EXPECT_FALSE(io_.FindSnmpAgentV6_(nullptr, address, kAnyOid, Record, &hits, false));
        EXPECT_TRUE(catcher.Take().empty());
        EXPECT_TRUE(hits.empty());
    }
    EXPECT_FALSE(io_.FindSnmpAgentV6_(nullptr, nullptr, kAnyOid, Record, nullptr, false));
    // A real IPv6 address still goes out.
    EXPECT_TRUE(io_.FindSnmpAgentV6_(nullptr, "::1", kAnyOid, Record, nullptr, false));
    EXPECT_EQ(catcher.Take().size(), 1u);
}
