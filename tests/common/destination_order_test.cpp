// libcups's destination order and default, computed from a listing and the
// user's settings: a table of listings, lpoptions texts and environments
// with the destinations each gives, as cupsGetDests gives them.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/DestinationOrder.h"

namespace {

using orvan::DestinationSettings;
using orvan::ListedQueue;
using orvan::OrderDestinations;

// "beta Alpha* m": the queues in the server's order, "*" marking the
// server's default.
std::vector<ListedQueue> Listing(const std::string& text) {
    std::vector<ListedQueue> listed;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const bool isDefault = word.back() == '*';
        if (isDefault) word.pop_back();
        listed.push_back({word, isDefault});
    }
    return listed;
}

// The destinations as "name[/instance][*]" separated by spaces, each
// checked to point back at its queue in the listing.
std::string Shown(const std::vector<ListedQueue>& listed, const DestinationSettings& settings) {
    std::string text;
    for (const auto& dest : OrderDestinations(listed, settings)) {
        EXPECT_LT(dest.listed, listed.size());
        if (dest.listed < listed.size()) {
            EXPECT_EQ(listed[dest.listed].name, dest.name);
        }
        if (!text.empty()) text += ' ';
        text += dest.name + (dest.instance.empty() ? "" : "/" + dest.instance) +
                (dest.isDefault ? "*" : "");
    }
    return text;
}

struct OrderCase {
    const char* what;
    const char* listing;
    std::optional<std::string> lpdest;
    std::optional<std::string> printer;
    const char* serverOptions;
    const char* userOptions;
    const char* expected;
};

const OrderCase kCases[] = {
    {"empty server", "", {}, {}, "", "", ""},
    {"order folds ASCII case, byte by byte",
     "beta Alpha _first Zed9 zed10 alpha_2 m",
     {},
     {},
     "",
     "",
     "_first Alpha alpha_2 beta m zed10 Zed9"},
    {"a name before its longer forms", "ab a abc", {}, {}, "", "", "a ab abc"},
    {"bytes above ASCII sort first, as signed chars",
     "b \xc3\xa9t a",
     {},
     {},
     "",
     "",
     "\xc3\xa9t a b"},
    {"names differing in case: the first listed stays",
     "Office office OFFICE2",
     {},
     {},
     "",
     "",
     "Office OFFICE2"},
    {"no default anywhere", "a b", {}, {}, "", "", "a b"},
    {"the server's default", "a b*", {}, {}, "", "", "a b*"},
    {"the server's lpoptions default", "a b*", {}, {}, "Default a\n", "", "a* b"},
    {"the user's lpoptions default wins over the server's",
     "a b c",
     {},
     {},
     "Default a\n",
     "Default c\n",
     "a b c*"},
    {"the last Default line of a file wins",
     "a b c",
     {},
     {},
     "",
     "Default a\nDefault b\n",
     "a b* c"},
    {"keywords and names in any case", "Alpha beta", {}, {}, "", "DEFAULT ALPHA\n", "Alpha* beta"},
    {"an lpoptions default of a queue gone: the server's",
     "a* b",
     {},
     {},
     "",
     "Default gone\n",
     "a* b"},
    {"instances follow their queue, sorted",
     "m a z",
     {},
     {},
     "Dest m/zz\n",
     "Dest m/draft duplex=1\nDest a/x\n",
     "a a/x m m/draft m/zz z"},
    {"an instance is listed once", "m", {}, {}, "Dest m/x\n", "Dest M/X\nDest m/x\n", "m m/x"},
    {"an instance of a queue not listed is left out", "a", {}, {}, "", "Dest gone/x\n", "a"},
    {"a default instance: no queue is the default",
     "m* n",
     {},
     {},
     "",
     "Default m/draft\n",
     "m m/draft* n"},
    {"LPDEST first", "a* b c", "c", "b", "", "Default a\n", "a b c*"},
    {"LPDEST is matched without case", "Zed9 a*", "zed9", {}, "", "", "a Zed9*"},
    {"LPDEST naming no queue: no default at all", "a* b", "gone", {}, "", "Default b\n", "a b"},
    {"LPDEST naming an instance", "m n*", "m/draft", {}, "Dest m/draft\n", "", "m m/draft* n"},
    {"empty LPDEST: PRINTER", "a b*", "", "a", "", "", "a* b"},
    {"PRINTER naming no queue: no default at all", "a b*", {}, "gone", "", "", "a b"},
    {"PRINTER=lp counts for nothing", "a b*", {}, "lp", "", "Default a\n", "a* b"},
    {"malformed lpoptions lines",
     "a b*",
     {},
     {},
     "Default\n\n  \nDest\n",
     "Defaultish a\n",
     "a b*"},
};

class DestinationOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(DestinationOrder, GivesLibcupsListAndDefault) {
    const OrderCase& c = GetParam();
    DestinationSettings settings;
    settings.lpdest = c.lpdest;
    settings.printer = c.printer;
    settings.serverOptions = c.serverOptions;
    settings.userOptions = c.userOptions;
    EXPECT_EQ(Shown(Listing(c.listing), settings), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationOrder, testing::ValuesIn(kCases));

}  // namespace
