// netlocate end to end: Avahi on both sides of a veth pair, a printer
// announced from the peer, the address written into the real store; and the
// run-time bound when there is no daemon or a daemon that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "orvan_paths.h"
#include "service/store/StatusStore.h"
#include "tests/harness/avahi.h"
#include "tests/harness/harness.h"

namespace {

constexpr orvan::store::AccessMessages kTestMessages{"test shmget", "test shmat", "test shmdt"};
constexpr int kSlot = 3;

std::string SlotAddress() {
    char address[orvan::store::kAddressSize] = {};
    EXPECT_EQ(orvan::store::ReadSlotField(orvan::store::SystemVSegments(), kSlot,
                                          orvan::store::kSlotAddress, address, kTestMessages),
              orvan::store::AccessResult::kDone);
    return std::string(orvan::store::FieldText(address));
}

void SetSlotAddress(const std::string& text) {
    char address[orvan::store::kAddressSize];
    orvan::store::StoreText(address, text);
    ASSERT_EQ(orvan::store::WriteSlotField(orvan::store::SystemVSegments(), kSlot,
                                           orvan::store::kSlotAddress, address, kTestMessages),
              orvan::store::AccessResult::kDone);
}

struct TimedRun {
    harness::ProcessResult result;
};

// Runs netlocate, stopped (result.timedOut) after 15 s: well past its own
// deadline of a second or two however loaded the machine, and well short of
// the 25 s a D-Bus call that never gets an answer blocks for.
TimedRun Netlocate(const std::vector<std::string>& arguments, const std::string& busAddress) {
    std::vector<std::string> argv = {orvan::paths::kNetlocate};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    harness::RunOptions options;
    options.env["DBUS_SYSTEM_BUS_ADDRESS"] = busAddress;
    options.timeout = std::chrono::seconds(15);
    return TimedRun{harness::RunProcess(argv, options)};
}

// The peer's fe80:: address on its end of the pair.
std::string PeerLinkLocal(const harness::PeerHost& peer) {
    const auto shown =
        peer.Run({"ip", "-6", "-o", "addr", "show", "dev", peer.peerInterface(), "scope", "link"});
    std::istringstream words(shown.out);
    for (std::string word; words >> word;) {
        if (word == "inet6" && words >> word) return word.substr(0, word.find('/'));
    }
    return {};
}

class NetlocateAvahi : public testing::Test {
protected:
    void SetUp() override {
        if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    }

    // Both responders up and "My Printer" announced from the peer.
    void StartHosts(const std::vector<std::string>& pairOptions) {
        ASSERT_TRUE(peer_.Start(pairOptions));
        ASSERT_TRUE(local_.Start(peer_.localInterface()));
        ASSERT_TRUE(remote_.Start(peer_.peerInterface(), &peer_));
        ASSERT_TRUE(remote_.Publish({"-s", "My Printer", "_pdl-datastream._tcp", "9100"}));
    }

    harness::PeerHost peer_;
    harness::PrivateAvahi local_, remote_;
};

// IPv4 with flag 0; the link-local IPv6 address with "%" and the interface
// it came in on with flag 1.
TEST_F(NetlocateAvahi, StoresAddressOfEachFamily) {
    StartHosts({"--peer-v6", "none"});
    TimedRun run = Netlocate({"My Printer", std::to_string(kSlot), "0", "2"}, local_.busAddress());
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(SlotAddress(), peer_.peerIPv4());
    EXPECT_NE(run.result.out.find("ipv4= " + peer_.peerIPv4() + "\n"), std::string::npos)
        << run.result.out;

    run = Netlocate({"My Printer", std::to_string(kSlot), "1", "2"}, local_.busAddress());
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string linkLocal = PeerLinkLocal(peer_);
    ASSERT_FALSE(linkLocal.empty());
    EXPECT_EQ(SlotAddress(), linkLocal + "%" + peer_.localInterface());
}

TEST_F(NetlocateAvahi, StoresGlobalIPv6) {
    StartHosts({});
    const TimedRun run =
        Netlocate({"My Printer", std::to_string(kSlot), "1", "2"}, local_.busAddress());
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(SlotAddress(), peer_.Setting("PEER_V6"));
}

// An unknown instance: nothing written, within about the 1 s deadline.
TEST_F(NetlocateAvahi, UnknownNameWritesNothing) {
    StartHosts({"--peer-v6", "none"});
    SetSlotAddress("stale");
    for (const char* flag : {"0", "1"}) {
        const TimedRun run =
            Netlocate({"Nobody Here", std::to_string(kSlot), flag, "2"}, local_.busAddress());
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_FALSE(run.result.timedOut);
        EXPECT_EQ(SlotAddress(), "stale");
    }
}

// Without a usable daemon the program still ends at once or within the
// deadline, and writes nothing.
TEST(Netlocate, EndsWithoutUsableDaemon) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    SetSlotAddress("stale");
    harness::TempDir dir;
    // A bus socket that accepts connections and never says a word.
    const std::string silentBus = dir.path() + "/silent.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silentBus.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    for (const std::string& bus :
         {"unix:path=" + dir.path() + "/none.sock", "unix:path=" + silentBus}) {
        SCOPED_TRACE(bus);
        const TimedRun run = Netlocate({"My Printer", std::to_string(kSlot), "0", "2"}, bus);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_FALSE(run.result.timedOut);
        EXPECT_EQ(SlotAddress(), "stale");
    }
    close(listener);
}

TEST(Netlocate, RefusesBadCommandLine) {
    if (!harness::InNamespace()) GTEST_SKIP() << "needs tools/nsrun";
    SetSlotAddress("stale");
    const std::vector<std::string> rows[] = {
        {"My Printer", "3", "0"},
        {"My Printer", "255", "0", "2"},
        {"My Printer", "-1", "0", "2"},
        {"My Printer", "3x", "0", "2"},
    };
    for (const auto& arguments : rows) {
        const TimedRun run = Netlocate(arguments, "unix:path=/nonexistent");
        EXPECT_EQ(run.result.exitCode, 1) << testing::PrintToString(arguments);
    }
    EXPECT_EQ(SlotAddress(), "stale");
}

}  // namespace
