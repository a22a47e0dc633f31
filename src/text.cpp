/*
 * Turns UTF-8 bytes into code points and back, and converts paths, colours and numbers to or from
 * the forms the program uses. Decoding is split in two: a strict reader takes one well-formed
 * sequence at a time, and the loop that calls it decides about surrogates, replacement and
 * refusal. Encoding runs through append_utf8 for each code point, so values that UTF-8 cannot
 * carry are replaced in one place. Nothing is remembered between calls.
 */
#include "text.h"

#include <charconv>
#include <cmath>

namespace corvalen::text {
namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One sequence from p (p < end); nothing when it is malformed. The surrogate
// range passes here: the caller judges it.
std::optional<char32_t> next_sequence(const unsigned char*& p, const unsigned char* end) {
    // p moves only when a whole sequence was accepted, so after a failure the caller still stands
    // at its first byte.
    const unsigned char b = *p;
    if (b < 0x80) {
        ++p;
        return b;
    }
    int extra = 0;
    char32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        return std::nullopt;
    }
    // Counts the bytes left instead of forming a pointer past end. A lead byte 0xE2 followed by a
    // single byte needs 2 and has 1, so it is malformed.
    if (end - p - 1 < extra) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // The smallest value each length may carry, indexed by the number of continuation bytes. C0 80
    // decodes to 0, which is below 0x80, so the overlong form is refused.
    static constexpr char32_t MIN_FOR[4] = {0, 0x80, 0x800, 0x10000};
    if (c < MIN_FOR[extra] || c > 0x10FFFF) return std::nullopt;
    p += extra + 1;
    return c;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view text, Invalid policy,
                                          bool join_surrogates) {
    std::u32string out;
    if (!decode_utf8_into(out, text, policy, join_surrogates)) return std::nullopt;
    return out;
}

bool decode_utf8_into(std::u32string& out, std::string_view text, Invalid policy,
                      bool join_surrogates) {
    out.clear();
    // Each pass of the loop consumes at least one byte and adds one code point, so the byte count
    // is an upper bound.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const auto* start = p;
        std::optional<char32_t> c = next_sequence(p, end);
        if (c && is_surrogate(*c)) {
            std::optional<char32_t> joined;
            // The halves D83D and DE00, three bytes each, join as 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (join_surrogates && *c <= 0xDBFF && p < end) {
                const auto* after_high = p;
                if (auto low = next_sequence(p, end); low && *low >= 0xDC00 && *low <= 0xDFFF)
                    joined = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
                else
                    p = after_high;
            }
            // A surrogate that found no partner becomes empty here and is treated as malformed
            // below.
            c = joined;
        }
        if (!c) {
            if (policy == Invalid::Reject) return false;
            // Stepping over one byte keeps a valid character that follows a broken lead byte. The
            // three bytes of a lone surrogate give three U+FFFD, as its continuation bytes fail on
            // their own.
            p = start + 1;
            c = 0xFFFD;
        }
        out.push_back(*c);
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (is_surrogate(cp) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: 2 from the top bits, then two groups of six bits.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) append_utf8(out, cp);
    return out;
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return {reinterpret_cast<const char*>(u.data()), u.size()};
}

std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text) {
    // The prefix goes once, then any run of '#', so "0x#12ab34" is read as well.
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() < 6) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// nearbyint rounds in the current rounding mode, which the program never changes
// from the default: to nearest, ties to even.
int round_half_even(double value) { return static_cast<int>(std::nearbyint(value)); }

std::string one_decimal(double value) {
    // Room for any finite double in fixed notation.
    char buf[400];
    // The largest double has 309 digits before the point; sign, point and decimal bring the text
    // to 312 characters at most.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) return "0.0";
    return std::string(buf, end);
}

}  // namespace corvalen::text
