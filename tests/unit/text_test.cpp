/*
 * Pins exact results for the UTF-8 decoder and encoder, the number formatting and the path
 * conversion. The decoding table runs through both policies and the code point visitor, which must
 * agree with the replacing policy.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvalen::text {
namespace {

TEST(Text, DecodingFollowsItsPolicyForInvalidBytes) {
    struct Case {
        std::string bytes;
        std::u32string replaced;  // Invalid::Replace
        bool valid;               // Invalid::Reject accepts it
    };
    // Replacement goes byte by byte, not once per bad sequence: the three bytes of the surrogate
    // half give three U+FFFD.
    const Case cases[] = {
        {"", U"", true},
        {"a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", U"a\u00E9\u2014\U0001F600", true},
        {"a\xFFz", U"a\uFFFDz", false},
        {"\xC3", U"\uFFFD", false},                                // cut short at the end
        {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // a surrogate half
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
        {"\xEF\xBF\xBF", U"\uFFFF", true},                         // a non-character is still text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8(c.bytes, Invalid::Replace), c.replaced) << c.bytes;
        EXPECT_EQ(decode_utf8(c.bytes, Invalid::Reject).has_value(), c.valid) << c.bytes;
        std::u32string seen;
        for_each_code_point(c.bytes, [&](char32_t cp) { seen += cp; });
        EXPECT_EQ(seen, c.replaced);
    }
}

TEST(Text, SurrogateHalvesEncodedOneByOneJoinOnlyWhenAsked) {
    // The halves are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const std::string halves = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as two halves
    EXPECT_EQ(decode_utf8(halves, Invalid::Reject, true), U"\U0001F600");
    EXPECT_FALSE(decode_utf8(halves, Invalid::Reject).has_value());
    EXPECT_FALSE(decode_utf8("\xED\xA0\xBDx", Invalid::Reject, true).has_value());  // lone high
    EXPECT_FALSE(decode_utf8("\xED\xB8\x80", Invalid::Reject, true).has_value());   // lone low
}

TEST(Text, EncodingRoundTripsAndReplacesWhatIsNoCodePoint) {
    const std::u32string all = U"a\u00E9\u0416\u2014\uFFFF\U0001F600\U0010FFFF";
    EXPECT_EQ(decode_utf8(encode_utf8(all), Invalid::Reject), all);
    // Built from numbers because a character literal cannot name these values. Each becomes
    // U+FFFD, three bytes.
    EXPECT_EQ(encode_utf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}),
              "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, RoundingAndOneDecimalTexts) {
    // Ties go to the even neighbour: 1.5 and 2.5 both give 2.
    const std::pair<double, int> rounds[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {2.6, 3}};
    for (const auto& [v, r] : rounds) EXPECT_EQ(round_half_even(v), r) << v;
    // The stored binary value decides. 8.25 is exact, a true tie, and goes to the even 8.2; 8.35
    // is stored slightly below and 0.05 slightly above. A negative that rounds to zero keeps its
    // sign.
    const std::pair<double, const char*> texts[] = {
        {8.25, "8.2"}, {8.35, "8.3"}, {0.05, "0.1"}, {-0.04, "-0.0"}, {12.0, "12.0"}};
    for (const auto& [v, t] : texts) EXPECT_EQ(one_decimal(v), t) << v;
    // The largest double has 309 digits before the point, plus ".0", so a short fixed buffer would
    // not hold it.
    EXPECT_EQ(one_decimal(std::numeric_limits<double>::max()).size(), 311u);
}

TEST(Text, PathsAsUtf8) {
    // The expected text is spelled as bytes, two for each Cyrillic letter, so it doesn't depend on
    // how ordinary literals are encoded.
    EXPECT_EQ(path_utf8(std::filesystem::path(u8"C:/Программа é/Promt.txt")),
              "C:/\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0 "
              "\xC3\xA9/Promt.txt");
}

}  // namespace
}  // namespace corvalen::text
