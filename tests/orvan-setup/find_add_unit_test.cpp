// orvan-setup find's matching of a found printer with the queues that
// already reach it (unit): by the same URI, or by the same network host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orvan-setup/FindAndAdd.h"

namespace {

using orvan::setup::QueuesServing;

TEST(QueuesServing, SameRealUriOrSameNetworkHost) {
    const std::map<std::string, std::string> queues = {
        {"Wrapped", "orvan:/socket://192.0.2.7:9100"},
        {"PlainPort", "socket://192.0.2.7"},
        {"OtherCase", "SOCKET://192.0.2.7:9100/?snmp=false"},
        {"Ipp", "ipp://192.0.2.7/ipp/print"},
        {"OtherHost", "socket://192.0.2.8:9100"},
        {"Usb", "usb://ORVAN/LX%20210SU?serial=A1"},
        {"UsbOther", "usb://ORVAN/LX%20210SU?serial=B2"},
        {"File", "file:///dev/null"},
    };
    struct Case {
        const char* found;
        std::vector<std::string> serving;
    } const cases[] = {
        {"orvan:/socket://192.0.2.7:9100", {"Ipp", "OtherCase", "PlainPort", "Wrapped"}},
        {"orvan:/usb://ORVAN/LX%20210SU?serial=A1", {"Usb"}},
        {"orvan:/usb://ORVAN/LX%20210SU?serial=C3", {}},
        {"orvan:/dnssd://LX._pdl-datastream._tcp.local/", {}},
        {"orvan:/file:///dev/zero", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(QueuesServing(c.found, queues), c.serving) << c.found;
}

}  // namespace
