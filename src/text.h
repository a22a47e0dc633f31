// Text helpers shared by every layer: UTF-8 is the program's one encoding inside,
// and these are its one home for code points, paths as text, rounding and the
// one-decimal numbers the windows show.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::text {

// What a malformed UTF-8 sequence (or a lone surrogate) becomes.
enum class Invalid {
    Replace,  // U+FFFD for its first byte; decoding goes on after it
    Reject,   // the whole text is refused
};

// The code points of a UTF-8 text. With Invalid::Reject, nothing when the text is
// not valid UTF-8. With join_surrogates, a surrogate pair whose halves are encoded
// one at a time (as Tcl 8.6 hands out characters past U+FFFF) reads as the one
// character it stands for.
std::optional<std::u32string> decode_utf8(std::string_view text, Invalid policy,
                                          bool join_surrogates = false);
// The same into `out` (emptied first); false when the text was refused.
bool decode_utf8_into(std::u32string& out, std::string_view text, Invalid policy,
                      bool join_surrogates = false);

// Calls fn(char32_t) for each code point of a UTF-8 text, malformed sequences
// replaced by U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& fn) {
    std::u32string code_points;
    decode_utf8_into(code_points, text, Invalid::Replace);
    for (const char32_t cp : code_points) fn(cp);
}

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past
// U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// A path as UTF-8 text, whatever the platform's native form.
std::string path_utf8(const std::filesystem::path& path);

// A colour "#rrggbb" (also "rrggbb" or "0xrrggbb", any letter case) as its red,
// green and blue bytes; further characters after the six digits are not read.
// Nothing when six hexadecimal digits are not there.
std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text);

// The nearest whole number, ties to even (2.5 gives 2, 3.5 gives 4).
int round_half_even(double value);

// The value with one decimal, rounded from the exact double ("8.2"); std::to_chars
// makes it, so it never depends on the locale.
std::string one_decimal(double value);

}  // namespace corvalen::text
