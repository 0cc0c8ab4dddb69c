// Texts from outside made fit for a terminal: printable, valid UTF-8, width.

#include "tests/orvan-status/report_test_util.h"

namespace orvan_status_test {
namespace {

TEST(OrvanStatusText, PrintableShowsControlCharactersAsQuestionMarks) {
    const TextCase cases[] = {
        {"Queue", "Queue"},
        {"\x1b[2Jwipe", "?[2Jwipe"},
        {"C1\xC2\x9B"
         "31m",
         "C1?31m"},
        {"del\x7f", "del?"},
        {"B\xC3\xBCro", "B\xC3\xBCro"},
        {"\xFE", "\xEF\xBF\xBD"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(detail::Printable(c.input), c.expected);
        EXPECT_EQ(detail::DisplayWidth(detail::Printable(c.input)),
                  detail::DisplayWidth(c.expected));
    }
    EXPECT_EQ(detail::DisplayWidth("B\xC3\xBCro"), 4u);
    EXPECT_EQ(detail::DisplayWidth("\x1b[31m60 %\x1b[0m"), 4u);  // colours take no columns
}

// Valid UTF-8 keeps control characters (JSON and metrics escape them
// their own way) and replaces each stray byte.
TEST(OrvanStatusText, ValidUtf8ReplacesOnlyInvalidBytes) {
    const TextCase cases[] = {
        {"Queue", "Queue"},
        {"tab\there\x1b", "tab\there\x1b"},
        {"B\xC3\xBCro", "B\xC3\xBCro"},
        {"\xFE"
         "a\xC3",
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    ExpectEach(cases, detail::ValidUtf8);
}

}  // namespace
}  // namespace orvan_status_test
