// The settings window.
#include "gui/setup_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "config.h"

namespace corvalen::setup_window {
namespace {

// The first code point (digit zero) of every run of ten decimal digits
// (general category Nd) up to Unicode 15.0. Each run holds 0 to 9 in order.
constexpr std::array<char32_t, 68> DIGIT_ZEROS = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

// White space as Unicode defines it (category Zs, and the controls of
// bidirectional class WS, B or S).
constexpr std::array<char32_t, 29> WHITE_SPACE = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_space(char32_t c) {
    return std::binary_search(WHITE_SPACE.begin(), WHITE_SPACE.end(), c);
}

std::optional<int> digit_value(char32_t c) {
    auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), c);
    if (it == DIGIT_ZEROS.begin()) return std::nullopt;
    const char32_t zero = *(it - 1);
    if (c - zero > 9) return std::nullopt;
    return static_cast<int>(c - zero);
}

// UTF-8 to code points; nothing when the bytes are not UTF-8. Surrogate pairs
// encoded one half at a time (as Tcl 8.6 hands out characters beyond U+FFFF)
// are joined; a lone surrogate is refused.
std::optional<std::vector<char32_t>> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    auto next = [&]() -> std::optional<char32_t> {
        const unsigned char b = *p++;
        int extra;
        char32_t c;
        if (b < 0x80) return b;
        if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; }
        else return std::nullopt;
        if (end - p < extra) return std::nullopt;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += extra;
        static constexpr char32_t MIN_FOR[4] = {0, 0x80, 0x800, 0x10000};
        if (c < MIN_FOR[extra] || c > 0x10FFFF) return std::nullopt;
        return c;
    };
    while (p < end) {
        auto c = next();
        if (!c) return std::nullopt;
        if (*c >= 0xD800 && *c <= 0xDBFF) {
            if (p >= end) return std::nullopt;
            auto low = next();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *c = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*c >= 0xDC00 && *c <= 0xDFFF) {
            return std::nullopt;
        }
        out.push_back(*c);
    }
    return out;
}

}  // namespace

std::optional<int> parse_int_text(std::string_view text) {
    const auto decoded = decode(text);
    if (!decoded) return std::nullopt;
    const std::vector<char32_t>& s = *decoded;
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;

    bool negative = false;
    if (begin < end && (s[begin] == U'+' || s[begin] == U'-')) {
        negative = s[begin] == U'-';
        ++begin;
    }
    if (begin == end) return std::nullopt;

    // Accumulate as a negative number so that the most negative int fits.
    constexpr long long LOWEST = std::numeric_limits<int>::min();
    long long value = 0;
    bool previous_was_digit = false;
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] == U'_') {
            // One underscore, and only between two digits.
            if (!previous_was_digit || i + 1 == end || !digit_value(s[i + 1])) return std::nullopt;
            previous_was_digit = false;
            continue;
        }
        const auto d = digit_value(s[i]);
        if (!d) return std::nullopt;
        value = value * 10 - *d;
        if (value < LOWEST) return std::nullopt;
        previous_was_digit = true;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

int parse_chaos_text(std::string_view text, int fallback) {
    return parse_int_text(text).value_or(fallback);
}

namespace {

int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

// Paths as UTF-8 text, on every platform.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

int clamp_gen_pos(int pos) {
    return std::clamp(pos, config::GEN_VALUES.begin()->first, (config::GEN_VALUES.end() - 1)->first);
}
int clamp_speed_pos(int pos) {
    return std::clamp(pos, config::SPEED_VALUES.begin()->first,
                      (config::SPEED_VALUES.end() - 1)->first);
}

}  // namespace

std::string _format_gen_value(int pos) {
    pos = clamp_gen_pos(pos);
    std::string text = std::to_string(config::GEN_VALUES.at(pos));
    if (pos == config::GEN_DEFAULT_POS) text += " (Rec)";
    return text;
}

std::string _format_speed_value(int pos) {
    return std::string(config::SPEED_LABELS.at(clamp_speed_pos(pos)));
}

std::string _scale_text(double scale) {
    return std::to_string(round_half_even(scale * 100.0)) + "%";
}

std::string _nothing_to_run_text(const std::filesystem::path& prompts_file) {
    return "The prompts file doesn't contain any usable prompts yet.\n\nFile: " +
           utf8(prompts_file) +
           "\n\nPlease open it, add at least one prompt (a line with more than 3 words), save "
           "the file, and then click Start again.";
}

SessionParams _derive_session_params(const Choices& choices) {
    SessionParams p;
    p.target_cycles = config::GEN_VALUES.at(clamp_gen_pos(choices.gen_pos));
    p.speed_modifier = config::SPEED_VALUES.at(clamp_speed_pos(choices.speed_pos));
    p.target_m3 = std::max(1, round_half_even(p.target_cycles / config::M3_DIVISOR));
    p.target_m4 = std::max(1, round_half_even(p.target_cycles / config::M4_DIVISOR));
    p.aspect_ratio = choices.aspect_ratio;
    p.chaos_min = parse_chaos_text(choices.chaos_min, config::DEFAULT_CHAOS_MIN);
    p.chaos_max = parse_chaos_text(choices.chaos_max, config::DEFAULT_CHAOS_MAX);
    p.sleep_enabled = choices.sleep_enabled;
    p.additional_protection_enabled = choices.additional_protection_enabled;
    return p;
}

}  // namespace corvalen::setup_window
