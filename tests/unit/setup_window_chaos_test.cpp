// Reading the chaos entries.
#include "gui/setup_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sw = corvalen::setup_window;

namespace {

struct Case {
    const char* text;
    std::optional<int> expected;
};

TEST(SetupWindowChaos, ReadsIntegersTheWayTheEntryRulesSay) {
    const Case cases[] = {
        {"7", 7},
        {" 7 ", 7},
        {"\t\n 42 \r\n", 42},
        {"-3", -3},
        {"+15", 15},
        {"  -0  ", 0},
        {"007", 7},
        {"1_000", 1000},
        {"1_2_3", 123},
        {"-1_0", -10},
        {"250", 250},  // no range limit
        {"-1000", -1000},
        // digits of other scripts
        {"\u0663\u0665", 35},             // Arabic-Indic 3 5
        {"\u06F4\u06F2", 42},             // extended Arabic-Indic 4 2
        {"\uFF11\uFF12", 12},             // fullwidth 1 2
        {"\u0967\u0966", 10},             // Devanagari 1 0
        {"1\u0662", 12},                  // mixed scripts
        {"\U0001D7D9\U0001D7DA", 12},     // mathematical double-struck 1 2 (beyond U+FFFF)
        {"\xED\xA0\xB5\xED\xBF\x99", 1},  // U+1D7D9 as a surrogate pair, as Tcl 8.6 may hand it out
        // Unicode white space at both ends
        {"\u00A0 5\u3000", 5},
        {"\u2003-8\u2028", -8},
        // limits of int
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        // not integers
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"7a", std::nullopt},
        {"7 8", std::nullopt},
        {"7.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"- 3", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"-_1", std::nullopt},
        {"\u00B2", std::nullopt},        // superscript two is no decimal digit
        {"\u2167", std::nullopt},        // Roman numeral eight
        {"\u0665\u00BD", std::nullopt},  // vulgar fraction
        {"\u200B7", std::nullopt},       // zero width space is not white space
        {"2147483648", std::nullopt},    // beyond int
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xFF"
         "7",
         std::nullopt},                  // not UTF-8
        {"\xED\xA0\xB5", std::nullopt},  // lone surrogate
        {"\xC0\xB7", std::nullopt},      // overlong '7'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_EQ(sw::parse_int_text(c.text), c.expected);
        EXPECT_EQ(sw::parse_chaos_text(c.text, 20), c.expected.value_or(20));
    }
}

TEST(SetupWindowChaos, EmbeddedNulIsNoDigit) {
    using namespace std::string_literals;
    EXPECT_EQ(sw::parse_chaos_text("7\0"s, 35), 35);
    EXPECT_EQ(sw::parse_chaos_text("\0"s, 35), 35);
}

}  // namespace
