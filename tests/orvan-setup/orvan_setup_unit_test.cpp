// orvan-setup's parts that need no server: reading CUPS's printers.conf as
// cupsd does, what cupsd hides of a device URI, and which state reasons
// unwrap takes away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "backend/MarkerReport.h"
#include "common/QueueSetup.h"
#include "common/ServerConfig.h"

namespace {

using namespace std::string_literals;
using Uris = std::map<std::string, std::string>;

TEST(ServerConfig, DeviceUrisAsCupsdReadsThem) {
    const std::string longLine = "Info " + std::string(orvan::kMaxServerConfigLine, 'i');
    const struct {
        const char* name;
        std::string text;
        Uris uris;
    } cases[] = {
        {"as cupsd writes it",
         "# Printer configuration file for CUPS v2.4.2\n# Written by cupsd\nNextPrinterId 3\n"
         "<Printer Cred>\nPrinterId 1\nInfo Office # 2\nDeviceURI ipp://user:pass@h:631/p\n"
         "State Idle\n</Printer>\n<DefaultPrinter Plain>\nDeviceURI socket://h:9100\n"
         "</DefaultPrinter>\n",
         {{"Cred", "ipp://user:pass@h:631/p"}, {"Plain", "socket://h:9100"}}},
        {"an escaped hash is a hash, a bare one a comment",
         "<Printer A>\nDeviceURI ipp://u:p\\#w@h/x # note\n</Printer>\n",
         {{"A", "ipp://u:p#w@h/x"}}},
        {"blanks around",
         "<Printer A>\n  DeviceURI \t socket://h:9100  \r\n</Printer>\n",
         {{"A", "socket://h:9100"}}},
        {"no line end at the end", "<Printer A>\nDeviceURI x:/y\n</Printer>", {{"A", "x:/y"}}},
        {"section without end", "<Printer A>\nDeviceURI x:/y\n", {}},
        {"outside a section", "DeviceURI x:/y\n<Printer A>\n</Printer>\n", {}},
        {"named twice", "<Printer A>\nDeviceURI x:/y\nDeviceURI x:/z\n</Printer>\n", {}},
        {"a control byte spoils the section",
         "<Printer A>\nDeviceURI x:/y\x01\n</Printer>\n<Printer B>\nDeviceURI x:/b\n</Printer>\n",
         {{"B", "x:/b"}}},
        {"a line too long spoils the section",
         "<Printer A>\n" + longLine + "\nDeviceURI x:/y\n</Printer>\n",
         {}},
        {"similar directive", "<Printer A>\nDeviceURIs x:/y\n</Printer>\n", {}},
        {"class sections have none", "<Class C>\nPrinter A\n</Class>\n", {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(orvan::ParseDeviceUris(row.text), row.uris) << row.name;
    }
}

TEST(ServerConfig, CredentialsAreWhatCupsdHides) {
    const struct {
        const char* uri;
        const char* shown;  // cupsd's device-uri over IPP
        bool credentials;
    } cases[] = {
        // As a real cupsd shows them (lpadmin -v, then lpstat -v).
        {"ipp://user:password@printer.example/ipp/print", "ipp://printer.example/ipp/print", true},
        {"ipps://user@printer.example:8443/x", "ipps://printer.example:8443/x", true},
        {"ipp://u:p%23w@h/x", "ipp://h/x", true},
        {"lpd://u@h/q", "lpd://h/q", true},
        {"socket://u:p@h", "socket://h", true},
        {"ipp://h/x@y", "ipp://h/x@y", false},
        {"socket://192.0.2.7:9100", "socket://192.0.2.7:9100", false},
        {"usb://ORVAN/LX%20210SU?serial=A1", "usb://ORVAN/LX%20210SU?serial=A1", false},
        {"orvan:/ipp://user:password@h/x", "orvan:/ipp://user:password@h/x", false},
        {"file:///dev/null", "file:///dev/null", false},
        {"nocolon", "nocolon", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(orvan::SanitizedUri(row.uri), row.shown) << row.uri;
        EXPECT_EQ(orvan::HasCredentials(row.uri), row.credentials) << row.uri;
    }
    const std::string longUri = "socket://h/" + std::string(2000, 'x');
    EXPECT_EQ(orvan::SanitizedUri(longUri), longUri.substr(0, 1023));
}

TEST(ServerConfig, ReadOnlyWhereOnlyRootCouldHaveWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (file owners)";
    char pattern[] = "/tmp/server-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string path = root + "/printers.conf";
    const auto put = [&](mode_t mode) {
        std::filesystem::remove_all(path);
        std::ofstream(path) << "<Printer A>\nDeviceURI x:/y\n</Printer>\n";
        chmod(path.c_str(), mode);
    };
    std::string why;
    EXPECT_EQ(orvan::ReadServerConfig(root, &why), std::optional<std::string>(""));
    put(0600);
    EXPECT_TRUE(orvan::ReadServerConfig(root, &why)) << why;
    const struct {
        const char* name;
        std::function<void()> make;
    } unsafe[] = {
        {"group-writable", [&] { put(0620); }},
        {"someone else's",
         [&] {
             put(0600);
             ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
         }},
        {"a symbolic link",
         [&] {
             std::filesystem::remove(path);
             std::ofstream(root + "/real") << "x";
             std::filesystem::create_symlink(root + "/real", path);
         }},
        {"a folder others may write to",
         [&] {
             put(0600);
             chmod(root.c_str(), 0777);
         }},
        {"no folder", [&] { std::filesystem::remove_all(root); }},
    };
    for (const auto& row : unsafe) {
        chmod(root.c_str(), 0755);
        row.make();
        why.clear();
        EXPECT_FALSE(orvan::ReadServerConfig(root, &why)) << row.name;
        EXPECT_FALSE(why.empty()) << row.name;
    }
    std::filesystem::remove_all(root);
}

TEST(Unwrap, TakesAwayOnlyTheBackendsReasons) {
    EXPECT_NE(std::find(orvan::kProductReasons.begin(), orvan::kProductReasons.end(),
                        orvan::backend::kTonerLowReason),
              orvan::kProductReasons.end());
    EXPECT_NE(std::find(orvan::kProductReasons.begin(), orvan::kProductReasons.end(),
                        orvan::backend::kTonerEmptyReason),
              orvan::kProductReasons.end());
    using List = std::vector<std::string>;
    EXPECT_EQ(orvan::ReasonsWithoutOurs({"toner-low-warning", "toner-empty-warning"}),
              List{"none"});
    EXPECT_EQ(orvan::ReasonsWithoutOurs({"media-jam-error", "toner-low-warning", "paused"}),
              (List{"media-jam-error", "paused"}));
    EXPECT_EQ(orvan::ReasonsWithoutOurs({"none"}), List{"none"});
    EXPECT_EQ(orvan::ReasonsWithoutOurs({"toner-low-report"}), List{"toner-low-report"});
}

}  // namespace
