// The device URI split: the same scheme and host as libcups's own
// httpSeparateURI, for the URIs queues carry and for malformed ones.
#include "common/DeviceUriParts.h"

#include <cups/http.h>
#include <gtest/gtest.h>

#include <string>

namespace orvan {
namespace {

DeviceUriParts LibcupsSplit(const std::string& uri) {
    char scheme[255] = {}, user[1024] = {}, host[1024] = {}, resource[1024] = {};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                    host, sizeof host, &port, resource, sizeof resource);
    return {scheme, host};
}

TEST(DeviceUriSplit, PartsOfTheUrisQueuesCarry) {
    const struct {
        const char* uri;
        const char* scheme;
        const char* host;
    } cases[] = {
        {"socket://192.0.2.5:9100", "socket", "192.0.2.5"},
        {"socket://[fe80::1%25eth0]:9100", "socket", "fe80::1%eth0"},
        {"socket://[v1.fe80::1+eth0]:9100", "socket", "fe80::1%eth0"},
        {"ipp://user:pass@printer.example/ipp/print", "ipp", "printer.example"},
        {"dnssd://My%20Printer._pdl-datastream._tcp.local./?uuid=1", "dnssd",
         "My Printer._pdl-datastream._tcp.local."},
        {"usb://ORVAN/LX%20210SU?serial=A1", "usb", "ORVAN"},
        {"file:/dev/null", "file", ""},
        {"file://elsewhere/dev/null", "file", ""},
        {"socket://ho st/", "socket", ""},
        {"socket://host%zz/", "socket", ""},
        {"socket://a%00b/", "socket", "a"},
        {".x://host/", "", ""},
        {"lpd://host:99999/queue", "lpd", "host"},
    };
    for (const auto& c : cases) {
        const DeviceUriParts parts = SplitDeviceUri(c.uri);
        EXPECT_EQ(parts.scheme, c.scheme) << c.uri;
        EXPECT_EQ(parts.host, c.host) << c.uri;
    }
}

TEST(DeviceUriSplit, AgreesWithLibcups) {
    const std::string longHost(1500, 'h');
    const std::string cases[] = {
        "socket://[fe80::1+eth0]:9100",
        "socket://[fe80::1%25eth 0]:9100",
        "socket://[::1",
        "socket://[::g]/",
        "x://[v1x.fe80::1]/",
        "x://[v.fe80::1]/",
        "a://b@c@d/",
        "socket://@h/",
        "smb://DOM\\user@host/share",
        "//host/x",
        "/dev/null",
        ":x",
        "",
        "socket://" + longHost + "/",
        "socket://" + longHost + "%zz/",
        std::string(300, 's') + "://host/",
        "socket://%41%42c/",
        "ipp://us%40er@host/x",
    };
    for (const std::string& uri : cases) {
        const DeviceUriParts ours = SplitDeviceUri(uri);
        const DeviceUriParts theirs = LibcupsSplit(uri);
        EXPECT_EQ(ours.scheme, theirs.scheme) << uri;
        EXPECT_EQ(ours.host, theirs.host) << uri;
    }
}

}  // namespace
}  // namespace orvan
