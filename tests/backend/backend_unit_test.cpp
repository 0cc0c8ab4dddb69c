// The orvan backend's rules: which program serves a wrapped URI and what it
// sees, the messages to cupsd, the real backend as a child; orvan-setup's
// URI changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "backend/BackendUri.h"
#include "backend/MarkerReport.h"
#include "orvan-setup/QueueSetup.h"
#include "backend/RealBackend.h"

namespace {

using namespace orvan::backend;

TEST(BackendUri, RealBackendPathTakesOnlyPlainSchemes) {
    struct Case {
        const char* uri;
        const char* path;  // null: refused
    };
    const Case cases[] = {
        {"socket://192.0.2.7:9100", "/b/socket"},
        {"usb://ORVAN/LX%20210SU?serial=A1", "/b/usb"},
        {"dnssd://My%20Printer._pdl-datastream._tcp.local./", "/b/dnssd"},
        {"x-y+z.1:rest", "/b/x-y+z.1"},
        {"USB://ORVAN/LX", "/b/USB"},
        {"../../bin/sh:x", nullptr},
        {"..:x", nullptr},
        {"a/b:x", nullptr},
        {"/bin/sh", nullptr},
        {":socket", nullptr},
        {"1socket://x", nullptr},
        {"so cket://x", nullptr},
        {"orvan:/socket://x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto path = RealBackendPath("/b", c.uri, &reason);
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.uri;
            EXPECT_FALSE(reason.empty()) << c.uri;
        } else {
            EXPECT_EQ(path.value_or("(refused: " + reason + ")"), c.path) << c.uri;
        }
    }
    EXPECT_FALSE(IsPlainScheme(std::string(65, 'a')));
    EXPECT_TRUE(IsPlainScheme(std::string(64, 'a')));
}

TEST(BackendUri, OnlySocketUrisLoseSupplyPolling) {
    const std::pair<const char*, const char*> cases[] = {
        {"socket://192.0.2.7:9100", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7", "socket://192.0.2.7/?snmp=false"},
        {"socket://192.0.2.7:9100/", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7:9100/?waitof=false",
         "socket://192.0.2.7:9100/?waitof=false&snmp=false"},
        {"socket://192.0.2.7:9100/?", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7:9100?contimeout=5", "socket://192.0.2.7:9100?contimeout=5&snmp=false"},
        {"socket://192.0.2.7:9100/?snmp=true", "socket://192.0.2.7:9100/?snmp=true"},
        {"socket://192.0.2.7:9100/?a=1+snmp=no", "socket://192.0.2.7:9100/?a=1+snmp=no"},
        {"socket://[fe80::1%25eth0]:9100", "socket://[fe80::1%25eth0]:9100/?snmp=false"},
        {"socket://192.0.2.7:9100/?snmpx=1", "socket://192.0.2.7:9100/?snmpx=1&snmp=false"},
        {"usb://ORVAN/LX%20210SU?serial=A1", "usb://ORVAN/LX%20210SU?serial=A1"},
        {"ipp://192.0.2.7/ipp/print", "ipp://192.0.2.7/ipp/print"},
        {"lpd://192.0.2.7/queue", "lpd://192.0.2.7/queue"},
    };
    for (const auto& [uri, expected] : cases) EXPECT_EQ(UriForRealBackend(uri), expected) << uri;
}

TEST(MarkerReport, LowLevelComesFromTheJobOptions) {
    const std::pair<const char*, int> cases[] = {
        {nullptr, 10},
        {"", 10},
        {"finishings=3 orvan-low-level=20 number-up=1", 20},
        {"orvan-low-level=0", 0},
        {"orvan-low-level=100", 100},
        {"orvan-low-level=101", 10},
        {"orvan-low-level=-1", 10},
        {"orvan-low-level=20x", 10},
        {"orvan-low-level=", 10},
        {"orvan-low-level=99999999999999999999", 10},
        {"other-low-level=20", 10},
    };
    for (const auto& [options, expected] : cases)
        EXPECT_EQ(LowLevelFromOptions(options), expected) << (options ? options : "(null)");
}

TEST(MarkerReport, AttributesLine) {
    EXPECT_EQ(MarkerAttributes(8, 10, true),
              "ATTR: marker-colors=#000000 marker-names=\"Black Toner\" marker-types=toner "
              "marker-levels=8 marker-low-levels=10 marker-high-levels=100\n");
    EXPECT_EQ(MarkerAttributes(-2, 25, false),
              "ATTR: marker-colors=#000000 marker-types=toner marker-levels=-2 "
              "marker-low-levels=25 marker-high-levels=100\n");
}

TEST(MarkerReport, ReasonsFollowTheLevel) {
    struct Case {
        int level, lowLevel;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {60, 10, {"STATE: -toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {11, 10, {"STATE: -toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {10, 10, {"STATE: +toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {1, 10, {"STATE: +toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {0, 10, {"STATE: +toner-low-warning\n", "STATE: +toner-empty-warning\n"}},
        {0, 0, {"STATE: +toner-low-warning\n", "STATE: +toner-empty-warning\n"}},
        {-2, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReasonMessages(c.level, c.lowLevel), c.messages) << c.level;
}

TEST(MarkerReport, EachMessageIsOneWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string message = MarkerAttributes(8, 10, true);
    ASSERT_TRUE(WriteMessage(fds[1], message));
    close(fds[1]);
    char buffer[512];
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), static_cast<ssize_t>(message.size()));
    close(fds[0]);
    EXPECT_FALSE(WriteMessage(-1, message));
}

TEST(RealBackend, EndsAsTheChildEnded) {
    struct Case {
        const char* script;
        int exitStatus, termSignal;
    };
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 4", 4, 0},
        {"test \"$DEVICE_URI\" = 'socket://h/?snmp=false' && test \"$0\" = arg0", 0, 0},
        {"kill -9 $$", 1, 9},
    };
    for (const Case& c : cases) {
        const BackendEnd end =
            RunRealBackend("/bin/sh", {"sh", "-c", c.script, "arg0"}, "socket://h/?snmp=false");
        EXPECT_EQ(end.exitStatus, c.exitStatus) << c.script;
        EXPECT_EQ(end.termSignal, c.termSignal) << c.script;
    }
    testing::internal::CaptureStderr();
    const BackendEnd missing = RunRealBackend("/nonexistent/backend", {"x"}, "x:");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(err.rfind("ERROR: orvan: cannot run /nonexistent/backend: ", 0), 0u) << err;
}

TEST(SetupUri, WrapsOnceAndUnwrapsExactly) {
    using orvan::setup::Change;
    struct Case {
        const char* uri;
        Change change;
        const char* result;  // null: nothing to do
        bool refused;
    };
    const Case cases[] = {
        {"socket://192.0.2.7:9100", Change::kWrap, "orvan:/socket://192.0.2.7:9100", false},
        {"usb://ORVAN/LX%20210SU?serial=A1", Change::kWrap,
         "orvan:/usb://ORVAN/LX%20210SU?serial=A1", false},
        {"orvan:/socket://192.0.2.7:9100", Change::kWrap, nullptr, false},
        {"orvan:/socket://192.0.2.7:9100", Change::kUnwrap, "socket://192.0.2.7:9100", false},
        {"socket://192.0.2.7:9100", Change::kUnwrap, nullptr, false},
        {"orvan:/", Change::kUnwrap, nullptr, false},
        {"orvan:socket", Change::kWrap, nullptr, true},
        {"no-scheme", Change::kWrap, nullptr, true},
        {"a/b://x", Change::kWrap, nullptr, true},
    };
    for (const Case& c : cases) {
        bool refused = true;
        const auto changed = orvan::setup::ChangedUri(c.uri, c.change, &refused);
        EXPECT_EQ(changed.value_or("(none)"), c.result ? c.result : "(none)") << c.uri;
        EXPECT_EQ(refused, c.refused) << c.uri;
    }
}

}  // namespace
