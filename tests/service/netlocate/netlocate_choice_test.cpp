// netlocate's address choice over resolved address lists, stored into a
// memory image of the status store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "service/netlocate/BonjourHelp.h"
#include "service/store/MemorySegments.h"

namespace {

using namespace orvan::netlocate;

sockaddr_storage V4(const char* text, uint16_t port = 9100) {
    sockaddr_storage storage{};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    inet_pton(AF_INET, text, &in4->sin_addr);
    return storage;
}

// The scope is an interface index in host byte order, unlike the port; 0 names no interface.
sockaddr_storage V6(const char* text, unsigned scope = 0, uint16_t port = 9100) {
    sockaddr_storage storage{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    return storage;
}

class NetlocateChoice : public testing::Test {
protected:
    void SetUp() override {
        SetAddressStore(&store_);
        // The choice writes to the slot this global selects, so it must agree with the slot(3)
        // that Stored, Untouched and the tests read.
        printer_index = 3;
        // The fill holds no zero byte, so both a missing write and a missing terminator show.
        std::memset(store_.slot(3).address, 'x', orvan::store::kAddressSize);
    }
    // The pointer is global and would otherwise outlive store_, which goes with the fixture.
    void TearDown() override { SetAddressStore(nullptr); }

    // Runs the choice for `flag` with selection index 2 (as printerpoll passes
    // it); returns the result, the standard output and the strings handed back.
    int Choose(std::vector<sockaddr_storage> addresses, int flag, std::string* out,
               std::string* address = nullptr, std::string* port = nullptr) {
        ResolvedService service;
        service.addresses = std::move(addresses);
        // Set anew for each call because the choice overwrites it with the index of the entry it
        // took.
        indexOfIP = 2;
        std::string addressString, portString;
        testing::internal::CaptureStdout();
        const int result = flag == 1
                               ? MyCopyFirstIPv6Address(&service, &addressString, &portString)
                               : MyCopyFirstIPv4Address(&service, &addressString, &portString);
        *out = testing::internal::GetCapturedStdout();
        if (address != nullptr) *address = addressString;
        if (port != nullptr) *port = portString;
        return result;
    }

    std::string Stored() { return std::string(orvan::store::FieldText(store_.slot(3).address)); }
    // One byte is enough: an address text starts with a digit, a letter up to f or a colon, never
    // with x.
    bool Untouched() { return store_.slot(3).address[0] == 'x'; }

    orvan::store::MemorySegments store_;
};

TEST_F(NetlocateChoice, ChoosesByFamily) {
    const unsigned loopback = if_nametoindex("lo");
    struct Row {
        const char* what;
        std::vector<sockaddr_storage> addresses;
        int flag;
        const char* stored;  // null: nothing stored
    };
    // For IPv4 the first non-zero entry wins, with entry 0 as the fallback; for IPv6 the later of
    // two global ones does. The "%" suffix needs both the fe80 prefix and a scope that has an
    // interface name, so fe81::9 stays bare even with loopback's index.
    const Row rows[] = {
        {"link-local first, IPv4 asked",
         {V6("fe80::1", loopback), V4("169.254.20.2")},
         0,
         "169.254.20.2"},
        {"link-local first, IPv6 asked",
         {V6("fe80::1", loopback), V4("169.254.20.2")},
         1,
         "fe80::1%lo"},
        {"two global IPv6: the last", {V6("fd00::1"), V6("fd00::2"), V4("10.1.1.1")}, 1, "fd00::2"},
        {"only IPv6, IPv4 asked", {V6("fd00::1"), V6("fe80::2", loopback)}, 0, nullptr},
        {"only IPv4, IPv6 asked", {V4("10.1.1.1")}, 1, nullptr},
        {"first non-zero IPv4", {V4("0.0.0.0"), V4("10.0.0.7"), V4("10.0.0.8")}, 0, "10.0.0.7"},
        {"all IPv4 zero: entry 0", {V4("0.0.0.0")}, 0, "0.0.0.0"},
        {"no scope name: bare text", {V6("fe80::9", 0)}, 1, "fe80::9"},
        {"fe80 prefix only", {V6("fe81::9", loopback)}, 1, "fe81::9"},
        {"no list", {}, 0, nullptr},
        {"no list, IPv6", {}, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one slot, so an address stored by an earlier row would make Untouched
        // fail.
        std::memset(store_.slot(3).address, 'x', orvan::store::kAddressSize);
        std::string out;
        const int result = Choose(row.addresses, row.flag, &out);
        EXPECT_EQ(result, row.stored != nullptr ? 1 : 0);
        if (row.stored != nullptr)
            EXPECT_EQ(Stored(), row.stored);
        else
            EXPECT_TRUE(Untouched());
    }
    // Checked once after all rows: a segment left attached on any path, including those that store
    // nothing, would still be counted here.
    EXPECT_EQ(store_.attachedCount(), 0);
}

TEST_F(NetlocateChoice, LinesAndHandedBackStrings) {
    std::string out, address, port;
    // Port 631 differs from the IPv6 entry's default 9100, so a port taken from the wrong entry
    // would show.
    EXPECT_EQ(Choose({V6("fd00::1"), V4("169.254.20.2", 631)}, 0, &out, &address, &port), 1);
    EXPECT_EQ(out,
              "NET: MyCopyFirstIPv4Address>>NET: indexOfIP=2, CFArrayGetCount(addresses)=2\n"
              "ipv4= 169.254.20.2\n");
    EXPECT_EQ(address, "169.254.20.2");
    EXPECT_EQ(port, "631");
    // The printed line has the index as passed in, 2; afterwards it is the position of the chosen
    // entry, here 1.
    EXPECT_EQ(indexOfIP, 1);

    EXPECT_EQ(Choose({}, 0, &out), 0);
    EXPECT_EQ(out, "NET: MyCopyFirstIPv4Address>>NET: addresses == NULL>>");

    // Each of the two IPv4 entries passed over adds one family message, without a newline, hence
    // the doubled text.
    EXPECT_EQ(Choose({V6("fd00::1"), V4("10.0.0.1"), V4("10.0.0.2")}, 1, &out, &address, &port), 1);
    EXPECT_EQ(out,
              "NET: MyCopyFirstIPv6Address>>NET: indexOfIP=2, CFArrayGetCount(addresses)=3\n"
              "socketAddress->sin6_family == AF_INETsocketAddress->sin6_family == AF_INET");
    EXPECT_EQ(address, "fd00::1");
    EXPECT_EQ(indexOfIP, 0);
}

// The text is stored with its terminating zero and the field's last two
// bytes cleared, whatever the field held before.
TEST_F(NetlocateChoice, StoredTextIsTerminated) {
    std::string out;
    ASSERT_EQ(Choose({V4("169.254.200.200")}, 0, &out), 1);
    const char* field = store_.slot(3).address;
    // Built with an explicit length of 16, so the comparison covers the 15 characters and the zero
    // after them.
    EXPECT_EQ(std::string(field, 16), std::string("169.254.200.200") + '\0');
    EXPECT_EQ(field[255], '\0');
    EXPECT_EQ(field[256], '\0');
}

TEST_F(NetlocateChoice, StoreFailureEndsWithStatusZero) {
    // Set before EXPECT_EXIT, whose statement runs in a child process that inherits the failure.
    // The pattern is matched against the child's standard error, so the capture of standard output
    // in Choose does not hide the message.
    store_.FailGet(orvan::store::SegmentId::kStatus, EACCES);
    EXPECT_EXIT(
        {
            std::string out;
            Choose({V4("10.0.0.1")}, 0, &out);
        },
        testing::ExitedWithCode(0), "shmget: Permission denied");
}

}  // namespace
