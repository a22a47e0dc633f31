#include "core/prompts_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "config.h"
#include "platform/file_io.h"
#include "platform/process.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <uchardet/uchardet.h>

namespace corvalen::prompts_manager {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Decoding

// Length of the well-formed UTF-8 prefix (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
            return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
        };
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return i;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = c == 0xED ? 0x9F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2)) return i;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return i;
            i += 4;
        } else {
            return i;
        }
    }
    return n;
}

// Code points of the bytes 0x80 to 0xFF; 0 marks a byte the page does not define.
constexpr std::array<std::uint16_t, 128> CP1251_HIGH{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

constexpr std::array<std::uint16_t, 128> CP1252_HIGH = [] {
    std::array<std::uint16_t, 128> t{};
    constexpr std::uint16_t low[32] = {
        0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 88
        0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 98
    };
    for (int i = 0; i < 32; ++i) t[static_cast<std::size_t>(i)] = low[i];
    for (int i = 32; i < 128; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x80 + i);
    return t;
}();

constexpr std::array<std::uint16_t, 128> LATIN1_HIGH = [] {
    std::array<std::uint16_t, 128> t{};
    for (int i = 0; i < 128; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x80 + i);
    return t;
}();

bool page_accepts(std::string_view bytes, const std::array<std::uint16_t, 128>& high) {
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && high[b - 0x80] == 0) return false;
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends UTF-16 code units as UTF-8; an unpaired surrogate or a lone last byte
// becomes U+FFFD.
void append_utf16(std::string& out, std::string_view bytes, bool big_endian) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + bytes.size());
    auto unit = [&](std::size_t k) -> std::uint32_t {
        return big_endian ? (p[2 * k] << 8) | p[2 * k + 1] : p[2 * k] | (p[2 * k + 1] << 8);
    };
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
            ++k;
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        append_utf8(out, u);
    }
    if (bytes.size() % 2) append_utf8(out, 0xFFFD);
}

// The charset detector's answer, taken as Cyrillic or not. The detector knows
// many charsets; the file is read only in cp1251 (for every Cyrillic one) or
// cp1252, so only the script matters.
bool cyrillic_charset(std::string_view name) {
    std::string upper(name);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* family : {"1251", "KOI8", "8859-5", "IBM855", "IBM866", "CP866", "CYRILLIC"})
        if (upper.find(family) != std::string::npos) return true;
    return false;
}

class Detector {
public:
    Detector() : handle_(uchardet_new()) {
        if (!handle_) throw std::bad_alloc();
    }
    ~Detector() { uchardet_delete(handle_); }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;
    bool is_cyrillic(std::string_view bytes) {
        uchardet_reset(handle_);
        if (uchardet_handle_data(handle_, bytes.data(), bytes.size()) != 0) return false;
        uchardet_data_end(handle_);
        const char* name = uchardet_get_charset(handle_);
        return name && cyrillic_charset(name);
    }

private:
    uchardet_t handle_;
};

// How much of the text the detector sees; its answer settles long before.
constexpr std::size_t DETECTOR_SAMPLE = 256 * 1024;

bool looks_cyrillic(std::string_view bytes) {
    Detector d;
    return d.is_cyrillic(bytes);
}

// The decoder for a line that is not UTF-8: cp1251 for Cyrillic, else cp1252;
// the other page when the chosen one lacks one of its bytes; else Latin-1.
Encoding page_for(std::string_view line, bool cyrillic) {
    if (cyrillic && page_accepts(line, CP1251_HIGH)) return Encoding::Cp1251;
    if (page_accepts(line, CP1252_HIGH)) return Encoding::Cp1252;
    return Encoding::Latin1;
}

template <class F>
void for_each_byte_line(std::string_view bytes, F&& f);

// The detector's judgement of the lines that are not UTF-8, taken together:
// they were saved by one editor in one code page.
bool other_lines_look_cyrillic(std::string_view bytes) {
    std::string others;
    for_each_byte_line(bytes, [&](std::string_view line, std::size_t) {
        if (valid_utf8_prefix(line) != line.size() && others.size() < DETECTOR_SAMPLE) {
            others.append(line);
            others += '\n';
        }
    });
    return looks_cyrillic(others);
}

// Calls f(line, offset) for every piece of the bytes between CR and LF bytes.
template <class F>
void for_each_byte_line(std::string_view bytes, F&& f) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        f(bytes.substr(pos, end - pos), pos);
        pos = end + 1;
    }
}

// Appends `in` to `out` with CR LF and lone CR turned into LF.
void append_normalised(std::string& out, std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        const auto cr = in.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(in.substr(i));
            return;
        }
        out.append(in.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < in.size() && in[i] == '\n') ++i;
    }
}

// ---------------------------------------------------------------------------
// White space of the cleaning rules, on UTF-8 text.

constexpr bool ascii_ws(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// Length of the white-space character that starts at s[i], or 0.
std::size_t ws_at(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned c = p[i];
    if (c < 0x80) return ascii_ws(static_cast<unsigned char>(c)) ? 1 : 0;
    if (c == 0xC2 && i + 1 < n) return (p[i + 1] == 0x85 || p[i + 1] == 0xA0) ? 2 : 0;
    if (i + 2 >= n) return 0;
    const unsigned c1 = p[i + 1], c2 = p[i + 2];
    if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
    if (c == 0xE2) {
        if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c1 == 0x81 && c2 == 0x9F) return 3;
        return 0;
    }
    if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
    return 0;
}

// Length of the white-space character that ends just before s[end], or 0.
std::size_t ws_before(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) return ascii_ws(last) ? 1 : 0;
    if (end >= 2 && ws_at(s, end - 2) == 2) return 2;
    if (end >= 3 && ws_at(s, end - 3) == 3) return 3;
    return 0;
}

// ---------------------------------------------------------------------------
// Cleaning steps

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// How the search for a step's next match may skip ahead. Each hint holds by the
// form of its pattern; PCRE2 then matches from the one place a match can start.
enum class Search {
    Plain,       // PCRE2 searches on its own
    LineStart,   // every match starts at a line start with an optional white-space
                 // run and then a non-white-space character
    WsThenByte,  // every match is a white-space run directly followed by `bytes`
    FirstByte,   // every match starts with one of `bytes`
};
struct StepHint {
    Search search;
    std::string_view bytes;
};
// Besides skipping, the hinted steps are matched anchored: PCRE2's interpreter
// (used where JIT is unavailable) searches unanchored patterns with a caseless
// required character by scanning to the end of the text for each case at every
// try, which is quadratic on long texts. FirstByte serves only that case; the
// JIT's own search is linear and faster there.
constexpr std::array<StepHint, 10> STEP_HINTS{{
    {Search::LineStart, ""},     // Profile
    {Search::LineStart, ""},     // Return to Adobe Stock's homepage
    {Search::LineStart, ""},     // No ALT text
    {Search::WsThenByte, "\\"},  // backslash
    {Search::FirstByte, "Pp"},   // png
    {Search::FirstByte, "Tt"},   // transparent background
    {Search::Plain, ""},         // tabs and no-break spaces
    {Search::WsThenByte, "."},   // white space before a full stop
    {Search::Plain, ""},         // runs of spaces
    {Search::Plain, ""},         // spaces at line ends
}};
static_assert(STEP_HINTS.size() == config::CLEANING_REGEX_STEPS.size());

struct CompiledStep {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::string_view replacement;
    StepHint hint;
    bool jit;  // JIT-compiled
};

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buf);
}

const std::vector<CompiledStep>& compiled_steps() {
    static const std::vector<CompiledStep> steps = [] {
        std::vector<CompiledStep> out;
        for (const auto& [pattern, replacement] : config::CLEANING_REGEX_STEPS) {
            int err = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                             pattern.size(), PCRE2_UTF, &err, &offset, nullptr);
            if (!code)
                throw std::logic_error("cleaning pattern does not compile: " + pcre2_message(err) +
                                       " at " + std::to_string(offset));
            // JIT when the build has it; the interpreter gives the same matches.
            const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
            out.push_back({std::unique_ptr<pcre2_code, CodeDeleter>(code), replacement,
                           STEP_HINTS[out.size()], jit});
        }
        return out;
    }();
    return steps;
}

constexpr std::size_t NONE = std::string_view::npos;

// End of the white-space run that starts at i.
std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const auto k = ws_at(s, i);
        if (k == 0) break;
        i += k;
    }
    return i;
}

// Start of the white-space run that ends at i, not before `floor`.
std::size_t skip_ws_back(std::string_view s, std::size_t i, std::size_t floor) {
    while (i > floor) {
        const auto k = ws_before(s, i);
        if (k == 0 || i - k < floor) break;
        i -= k;
    }
    return i;
}

// The first place at or after `from` where a match of a hinted step can start.
std::size_t next_candidate(const StepHint& hint, std::string_view text, std::size_t from) {
    if (from > text.size()) return NONE;
    if (hint.search == Search::LineStart) {
        if (from == 0 || text[from - 1] == '\n') return from;
        const auto nl = text.find('\n', from);
        return nl == NONE ? NONE : nl + 1;
    }
    const auto at = hint.bytes.size() == 1 ? text.find(hint.bytes[0], from)
                                           : text.find_first_of(hint.bytes, from);
    if (at == NONE || hint.search == Search::FirstByte) return at;
    return skip_ws_back(text, at, from);
}

// Where to look next after no match starts at `candidate`. No later start inside
// the same white-space run can match either: each would meet the same character
// after the run.
std::size_t after_failure(const StepHint& hint, std::string_view text, std::size_t candidate) {
    if (hint.search == Search::LineStart) {
        const auto end = skip_ws(text, candidate);
        if (end >= text.size()) return NONE;
        const auto nl = text.find('\n', end);
        return nl == NONE ? NONE : nl + 1;
    }
    if (hint.search == Search::FirstByte) return candidate + 1;
    const auto at = text.find(hint.bytes[0], candidate);
    return at == NONE ? NONE : at + 1;
}

std::string apply_step(const CompiledStep& step, std::string_view text, pcre2_match_context* mctx,
                       bool allow_jit) {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(step.code.get(), nullptr));
    if (!md) throw std::bad_alloc();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const bool jit = allow_jit && step.jit;
    const StepHint hint = step.hint.search == Search::FirstByte && jit ? StepHint{Search::Plain, ""}
                                                                       : step.hint;
    const bool hinted = hint.search != Search::Plain;
    const std::uint32_t options = PCRE2_NO_UTF_CHECK | (hinted ? PCRE2_ANCHORED : 0) |
                                  (jit ? 0 : PCRE2_NO_JIT);
    std::string out;
    bool changed = false;
    std::size_t copied = 0;  // text before this is in `out`
    std::size_t from = 0;    // where the search goes on
    while (from <= text.size()) {
        std::size_t at = from;
        if (hinted) {
            at = next_candidate(hint, text, from);
            if (at == NONE) break;
        }
        const int rc = pcre2_match(step.code.get(), subject, text.size(), at, options, md.get(),
                                   mctx);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!hinted) break;
            from = after_failure(hint, text, at);
            if (from == NONE) break;
            continue;
        }
        if (rc < 0) throw std::runtime_error("prompt cleaning failed: " + pcre2_message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        const std::size_t start = ov[0], end = ov[1];
        if (!changed) {
            out.reserve(text.size());
            changed = true;
        }
        out.append(text.substr(copied, start - copied));
        out.append(step.replacement);
        copied = from = end;
        if (end == start) {
            // No pattern matches the empty text; should one ever, step over one
            // character so that the search always moves on.
            if (start >= text.size()) break;
            std::size_t next = start + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            out.append(text.substr(start, next - start));
            copied = from = next;
        }
    }
    if (!changed) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// The lines, each ended by LF (so a line added at the end by `>>` stands on its own).
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from = 0) {
    std::size_t total = 0;
    for (std::size_t i = from; i < lines.size(); ++i) total += lines[i].size() + 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = from; i < lines.size(); ++i) {
        out.append(lines[i]);
        out += '\n';
    }
    return out;
}

template <class F>
void for_each_clean_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const auto line = strip(text.substr(pos, nl - pos));
        if (!line.empty() && !f(line)) return;
        pos = nl + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

Encoding detect_line_encoding(std::string_view bytes) {
    return page_for(bytes, looks_cyrillic(bytes.substr(0, DETECTOR_SAMPLE)));
}

Encoding detect_encoding(std::string_view bytes) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return Encoding::Utf16Le;
    if (bytes.substr(0, 2) == "\xFE\xFF") return Encoding::Utf16Be;
    if (valid_utf8_prefix(bytes) == bytes.size()) return Encoding::Utf8Sig;
    // The decoder of the first line that is not UTF-8.
    const bool cyrillic = other_lines_look_cyrillic(bytes);
    std::optional<Encoding> first;
    for_each_byte_line(bytes, [&](std::string_view line, std::size_t) {
        if (!first && valid_utf8_prefix(line) != line.size()) first = page_for(line, cyrillic);
    });
    return first.value_or(Encoding::Utf8Sig);
}

std::string decode_as(std::string_view bytes, Encoding enc) {
    std::string out;
    switch (enc) {
        case Encoding::Utf8Sig:
            if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
            return std::string(bytes);
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            if (bytes.substr(0, 2) == (enc == Encoding::Utf16Le ? "\xFF\xFE" : "\xFE\xFF"))
                bytes.remove_prefix(2);
            append_utf16(out, bytes, enc == Encoding::Utf16Be);
            return out;
        case Encoding::Cp1251:
        case Encoding::Cp1252:
        case Encoding::Latin1: break;
    }
    const auto& high = enc == Encoding::Cp1251   ? CP1251_HIGH
                       : enc == Encoding::Cp1252 ? CP1252_HIGH
                                                 : LATIN1_HIGH;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            // A byte the page lacks (only when chosen by hand) keeps its value.
            const auto cp = high[b - 0x80];
            append_utf8(out, cp ? cp : b);
        }
    }
    return out;
}

std::string decode_prompts_bytes(std::string_view bytes) {
    std::string out;
    const Encoding whole = detect_encoding(bytes);
    if (whole == Encoding::Utf8Sig || whole == Encoding::Utf16Le || whole == Encoding::Utf16Be) {
        const std::string text = decode_as(bytes, whole);
        out.reserve(text.size());
        append_normalised(out, text);
        return out;
    }
    // Line by line: the lines (cut at CR and LF, which no page moves) that are
    // UTF-8 stay so; each other line is read in its likeliest code page.
    // Line by line: the lines (cut at CR and LF, which no page moves) that are
    // UTF-8 stay so; the others are judged together, and a line with a byte
    // that the chosen page lacks takes the next decoder.
    const bool cyrillic = other_lines_look_cyrillic(bytes);
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for_each_byte_line(bytes, [&](std::string_view line, std::size_t pos) {
        if (valid_utf8_prefix(line) == line.size()) {
            // A byte-order mark at the very start is dropped, as in a UTF-8 file.
            text.append(pos == 0 && line.substr(0, 3) == "\xEF\xBB\xBF" ? line.substr(3) : line);
        } else {
            text.append(decode_as(line, page_for(line, cyrillic)));
        }
        const auto end = pos + line.size();
        if (end < bytes.size()) text += bytes[end];
    });
    out.reserve(text.size());
    append_normalised(out, text);
    return out;
}

std::string_view strip(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e) {
        const auto k = ws_at(text, b);
        if (k == 0) break;
        b += k;
    }
    while (e > b) {
        const auto k = ws_before(text, e);
        if (k == 0) break;
        e -= k;
    }
    return text.substr(b, e - b);
}

std::size_t word_count(std::string_view line) {
    const auto stripped = strip(line);
    if (stripped.empty()) return 0;
    std::size_t spaces = 0;
    for (char c : stripped) spaces += c == ' ';
    return spaces + 1;
}

std::vector<std::string_view> split_clean_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_clean_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

std::string apply_cleaning_steps(std::string_view text, Engine engine) {
    const auto& steps = compiled_steps();
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> mctx(
        pcre2_match_context_create(nullptr));
    if (!mctx) throw std::bad_alloc();
    // Every pattern runs in linear time; the engine's work limits must not cut a
    // long text short.
    pcre2_set_match_limit(mctx.get(), UINT32_MAX);
    pcre2_set_depth_limit(mctx.get(), UINT32_MAX);
    std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jit(
        pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr));
    if (jit) pcre2_jit_stack_assign(mctx.get(), nullptr, jit.get());
    std::string current(text);
    for (const auto& step : steps)
        current = apply_step(step, current, mctx.get(), engine == Engine::Best);
    return current;
}

std::string read_prompts_text(const fs::path& file) {
    return decode_prompts_bytes(platform::read_file(file));
}
std::string read_prompts_text() { return read_prompts_text(config::PROMPTS_FILE); }

void write_prompts_text(std::string_view text, const fs::path& file) {
    platform::replace_file_atomically(file, text);
}
void write_prompts_text(std::string_view text) { write_prompts_text(text, config::PROMPTS_FILE); }

fs::path backup_file_for(const fs::path& file) {
    auto name = file.stem();
    name += ".backup";
    name += file.extension();
    return file.parent_path() / name;
}

fs::path backup_file_for(const fs::path& file, int generation) {
    if (generation <= 0) return backup_file_for(file);
    auto name = file.stem();
    name += ".backup." + std::to_string(generation);
    name += file.extension();
    return file.parent_path() / name;
}

fs::path journal_file_for(const fs::path& file) { return file.parent_path() / "sent.txt"; }

namespace {

std::function<void()>& before_rename_hook() {
    static std::function<void()> hook;
    return hook;
}

[[noreturn]] void kept_changing(const fs::path& file) {
    throw fs::filesystem_error(
        "the prompts file kept changing while it was being updated; save it once more and try "
        "again",
        file, std::make_error_code(std::errc::device_or_resource_busy));
}

// The file's bytes once no other program is writing it.
platform::SettledFile settled(const fs::path& file) {
    auto s = platform::read_settled_file(file);
    if (!s) kept_changing(file);
    return std::move(*s);
}

// True when the file is still the one this process last wrote: no one saved it since.
bool ours(const platform::SettledFile& s, const fs::path& file) {
    return platform::same_version(s.stamp, platform::last_written_stamp(file));
}

// How many copies of each sent prompt the file this process last wrote still
// held, per file: the measure of prompts that came back.
std::mutex copies_mutex;
std::map<std::pair<fs::path, std::string>, std::size_t>& copies_left() {
    static std::map<std::pair<fs::path, std::string>, std::size_t> copies;
    return copies;
}
void note_copies_left(const fs::path& file, std::string_view line, std::size_t n) {
    std::lock_guard lock(copies_mutex);
    copies_left()[{file.lexically_normal(), std::string(line)}] = n;
}
std::size_t copies_left_of(const fs::path& file, const std::string& line) {
    std::lock_guard lock(copies_mutex);
    const auto it = copies_left().find({file.lexically_normal(), line});
    return it == copies_left().end() ? 0 : it->second;
}

// Replaces the file read into `s` by `text`, only while it is still that file
// (an editor's save in between, even one that lands during the rename, is kept
// and the caller starts over). False when the file changed.
bool commit(const fs::path& file, const platform::SettledFile& s,
            const std::vector<platform::Piece>& pieces) {
    const platform::Expected expected{s.stamp, s.bytes};
    platform::ReplaceOptions o;
    o.expected = &expected;
    o.still_current = [] {
        if (before_rename_hook()) before_rename_hook()();
        return true;
    };
    return platform::replace_file_atomically(file, pieces, o);
}
bool commit(const fs::path& file, const platform::SettledFile& s, std::string_view text) {
    return commit(file, s, std::vector<platform::Piece>{platform::Piece{text}});
}

// Runs `attempt` (which reads the file and rewrites it through `commit`) and
// starts over once when the file changed in between.
template <class F>
auto with_retry(const fs::path& file, F&& attempt) {
    for (int round = 0;; ++round) {
        if (auto r = attempt(); r.has_value()) return *r;
        if (round == 1) kept_changing(file);
    }
}

// The backup's permission bits: the prompts file's (a private file stays
// private), always readable and writable by its owner so that it can be replaced.
std::optional<fs::perms> backup_permissions(const fs::path& file) {
    std::error_code ec;
    const auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    return (st.permissions() & fs::perms::all) | fs::perms::owner_read | fs::perms::owner_write;
}

}  // namespace

void keep_in_backup(std::string_view bytes, const fs::path& file) {
    const fs::path newest = backup_file_for(file);
    std::error_code ec;
    // Already the newest generation: nothing to keep twice.
    if (fs::is_regular_file(fs::symlink_status(newest, ec)) &&
        fs::file_size(newest, ec) == bytes.size() && !ec && platform::read_file(newest) == bytes)
        return;
    const auto perms = backup_permissions(file);
    // The oldest generation goes; each other moves one place down.
    for (int g = OLDER_BACKUPS; g >= 1; --g) {
        const fs::path from = backup_file_for(file, g - 1);
        if (fs::exists(fs::symlink_status(from, ec)))
            platform::rename_file(from, backup_file_for(file, g));
        if (perms) fs::permissions(backup_file_for(file, g), *perms, ec);
    }
    platform::ReplaceOptions o;
    o.follow_symlink = false;
    o.permissions = perms;
    platform::replace_file_atomically(newest, bytes, o);
}

std::function<void()> set_before_rename_hook(std::function<void()> hook) {
    std::swap(hook, before_rename_hook());
    return hook;
}

namespace {

// Creates the program folder; a failure says what the user can do about it.
void create_program_folder(const fs::path& folder) {
    try {
        fs::create_directories(folder);
    } catch (const fs::filesystem_error& e) {
        throw fs::filesystem_error(
            "cannot create the program folder (allow writing in the folder that holds it, or move "
            "the program to a folder you can write to)",
            e.path1().empty() ? folder : e.path1(), e.code());
    }
}

}  // namespace

void ensure_prompts_file_exists(const fs::path& file) {
    if (file.has_parent_path()) create_program_folder(file.parent_path());
    (void)platform::create_empty_file(file);
}
void ensure_prompts_file_exists() {
    create_program_folder(config::PROMPTS_FOLDER);
    (void)platform::create_empty_file(config::PROMPTS_FILE);
}

bool validate_prompts_file(const fs::path& file) {
    if (!fs::exists(file)) return false;
    const auto text = read_prompts_text(file);
    bool found = false;
    for_each_clean_line(text, [&](std::string_view line) {
        found = word_count(line) > 3;
        return !found;
    });
    return found;
}
bool validate_prompts_file() { return validate_prompts_file(config::PROMPTS_FILE); }

std::size_t clean_prompts_file(const fs::path& file, CleaningPass pass) {
    return with_retry(file, [&]() -> std::optional<std::size_t> {
        const auto snap = settled(file);
        const auto cleaned = apply_cleaning_steps(decode_prompts_bytes(snap.bytes));
        std::vector<std::string_view> kept;
        for_each_clean_line(cleaned, [&](std::string_view line) {
            if (word_count(line) > 3) kept.push_back(line);
            return true;
        });
        const auto text = join_lines(kept);
        // Already clean: nothing to replace and nothing to keep.
        if (text == snap.bytes) return kept.size();
        // The start's backup is the file before its first cleaning. A later one
        // keeps the file only when someone saved it since this process wrote it:
        // the lines of its own file came from text already kept.
        if (pass == CleaningPass::First || !ours(snap, file)) keep_in_backup(snap.bytes, file);
        if (!commit(file, snap, text)) return std::nullopt;
        return kept.size();
    });
}
std::size_t clean_prompts_file(CleaningPass pass) {
    return clean_prompts_file(config::PROMPTS_FILE, pass);
}

namespace {

// The line a removal takes out of a file in the form this module writes, found
// without decoding: [begin, end) with its LF, and how many equal lines stay.
struct Cut {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t twins = 0;
};

// Nothing when the bytes are not in that form (UTF-8 without a mark, LF only,
// every line non-empty and without white space at its ends; the last may lack
// its LF). Otherwise the first line `pick` accepts, if any.
template <class Pick>
std::optional<Cut> strict_cut(std::string_view bytes, Pick&& pick) {
    if (bytes.find('\r') != std::string_view::npos || bytes.substr(0, 3) == "\xEF\xBB\xBF" ||
        detect_encoding(bytes) != Encoding::Utf8Sig)
        return std::nullopt;
    Cut cut;
    std::string_view taken;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        const auto line = bytes.substr(pos,
                                       (nl == std::string_view::npos ? bytes.size() : nl) - pos);
        if (line.empty() || strip(line).size() != line.size()) return std::nullopt;
        if (cut.begin == std::string_view::npos) {
            if (pick(line)) {
                cut.begin = pos;
                cut.end = end;
                taken = line;
            }
        } else if (line == taken) {
            ++cut.twins;
        }
        pos = end;
    }
    return cut;
}

// The start of the file this process wrote last, while it is still that file
// (in strict form, as this module writes it), with its stamp; nothing when it is
// not.
constexpr std::size_t HEAD_BYTES = std::size_t{64} << 10;
std::optional<std::pair<std::string, platform::FileStamp>> own_file_head(const fs::path& file) {
    const auto own = platform::last_written_stamp(file);
    if (!own.exists || !platform::same_version(platform::file_stamp(file), own))
        return std::nullopt;
    std::string head(static_cast<std::size_t>(std::min<std::uintmax_t>(HEAD_BYTES, own.size)),
                     '\0');
    {
        std::ifstream in(file, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        if (static_cast<std::size_t>(in.gcount()) != head.size()) return std::nullopt;
    }
    if (!platform::same_version(platform::file_stamp(file), own)) return std::nullopt;
    return std::make_pair(std::move(head), own);
}

// The first line of that file, if it is whole within its start.
std::optional<std::string> first_line_of_own_file(const fs::path& file) {
    const auto head = own_file_head(file);
    if (!head) return std::nullopt;
    const auto nl = head->first.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    const auto line = strip(std::string_view(head->first).substr(0, nl));
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

// A removal from the file this process wrote last, of its first line: the rest
// is copied by the system, never read. Nothing when that does not apply (another
// file, another line, a long line, or the file changed meanwhile); the caller
// then goes the whole way.
template <class Pick>
std::optional<std::string> take_first_of_own_file(const fs::path& file, Pick&& pick) {
    const auto head = own_file_head(file);
    if (!head) return std::nullopt;
    const std::string_view bytes = head->first;
    const auto& stamp = head->second;
    const auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const auto line = bytes.substr(0, nl);
    if (line.empty() || strip(line).size() != line.size() || !pick(line)) return std::nullopt;
    // Copies of the line right after it (a prompt the user wrote twice) stay, and
    // are counted: they are not prompts that came back.
    std::size_t twins = 0;
    std::size_t pos = nl + 1;
    for (;;) {
        const auto next = bytes.find('\n', pos);
        if (next == std::string_view::npos) {
            const auto rest = bytes.substr(pos);
            // The start ends within a line that may still be a copy: cannot tell.
            if (stamp.size > bytes.size() && std::string_view(line).substr(0, rest.size()) == rest)
                return std::nullopt;
            break;
        }
        if (bytes.substr(pos, next - pos) != line) break;
        ++twins;
        pos = next + 1;
    }
    const std::string taken(line);
    const platform::Expected expected{stamp, bytes, true};
    platform::ReplaceOptions o;
    o.expected = &expected;
    o.still_current = [] {
        if (before_rename_hook()) before_rename_hook()();
        return true;
    };
    std::vector<platform::Piece> pieces;
    if (stamp.size > nl + 1) pieces.push_back({{}, true, nl + 1, stamp.size - (nl + 1)});
    if (!platform::replace_file_atomically(file, pieces, o)) return std::nullopt;
    note_copies_left(file, taken, twins);
    return taken;
}

// Takes the line `pick` accepts first out of the file's clean lines; nothing
// (the file untouched) when it accepts none.
template <class Pick>
std::optional<std::string> take_line(const fs::path& file, Pick&& pick) {
    if (!fs::exists(file)) return std::nullopt;
    if (auto taken = take_first_of_own_file(file, pick)) return taken;
    return with_retry(file, [&]() -> std::optional<std::optional<std::string>> {
        const auto snap = settled(file);
        std::string text;
        std::vector<platform::Piece> pieces;
        std::string taken;
        std::size_t twins = 0;
        if (const auto cut = strict_cut(snap.bytes, pick)) {
            // The file's own bytes around the line: no decoding, no copy.
            if (cut->begin == std::string_view::npos) return std::optional<std::string>();
            const std::string_view bytes = snap.bytes;
            taken = std::string(strip(bytes.substr(cut->begin, cut->end - cut->begin)));
            twins = cut->twins;
            pieces = {platform::Piece{bytes.substr(0, cut->begin)},
                      platform::Piece{bytes.substr(cut->end)}};
            // A last line without its LF gets one, unless it is the line taken.
            if (cut->end < bytes.size() && bytes.back() != '\n')
                pieces.push_back(platform::Piece{"\n"});
        } else {
            const auto decoded = decode_prompts_bytes(snap.bytes);
            auto lines = split_clean_lines(decoded);
            const auto it = std::find_if(lines.begin(), lines.end(), pick);
            if (it == lines.end()) return std::optional<std::string>();
            taken = std::string(*it);
            lines.erase(it);
            twins = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), taken));
            text = join_lines(lines);
            pieces = {platform::Piece{text}};
            // Bytes that were not UTF-8 were read by a guess: they are kept as they
            // were. A UTF-8 file loses only white space and the line.
            if (detect_encoding(snap.bytes) != Encoding::Utf8Sig) keep_in_backup(snap.bytes, file);
        }
        if (!commit(file, snap, pieces)) return std::nullopt;
        note_copies_left(file, taken, twins);
        return std::optional<std::string>(std::move(taken));
    });
}

}  // namespace

std::optional<std::string> pop_next_prompt(const fs::path& file) {
    return take_line(file, [](std::string_view) { return true; });
}
std::optional<std::string> pop_next_prompt() { return pop_next_prompt(config::PROMPTS_FILE); }

std::optional<std::string> peek_next_prompt(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    if (auto line = first_line_of_own_file(file)) return line;
    // Never a line of a file half-written by an editor.
    const auto text = decode_prompts_bytes(settled(file).bytes);
    std::optional<std::string> first;
    for_each_clean_line(text, [&](std::string_view line) {
        first.emplace(line);
        return false;
    });
    return first;
}
std::optional<std::string> peek_next_prompt() { return peek_next_prompt(config::PROMPTS_FILE); }

bool remove_sent_prompt(std::string_view prompt, const fs::path& file) {
    const auto wanted = strip(prompt);
    if (wanted.empty()) return false;
    return take_line(file, [&](std::string_view line) { return line == wanted; }).has_value();
}
bool remove_sent_prompt(std::string_view prompt) {
    return remove_sent_prompt(prompt, config::PROMPTS_FILE);
}

std::size_t drop_returned_prompts(const std::vector<std::string>& sent, const fs::path& file) {
    if (sent.empty()) return 0;
    // Unchanged since this process wrote it: nothing can have come back.
    if (platform::same_version(platform::file_stamp(file), platform::last_written_stamp(file)) ||
        !fs::exists(file))
        return 0;
    return with_retry(file, [&]() -> std::optional<std::size_t> {
        const auto snap = settled(file);
        if (ours(snap, file)) return 0;
        const auto decoded = decode_prompts_bytes(snap.bytes);
        auto lines = split_clean_lines(decoded);
        // The longest block at the top that is the last prompts sent, in the order
        // sent, each held more often than the file this process last wrote held it.
        std::size_t block = 0;
        for (std::size_t k = std::min(lines.size(), sent.size()); k > 0 && block == 0; --k) {
            bool match = true;
            for (std::size_t i = 0; i < k && match; ++i)
                match = lines[i] == sent[sent.size() - k + i];
            if (!match) continue;
            for (std::size_t i = 0; i < k && match; ++i) {
                const auto& line = sent[sent.size() - k + i];
                const auto held = static_cast<std::size_t>(
                    std::count(lines.begin(), lines.end(), line));
                match = held > copies_left_of(file, line);
            }
            if (match) block = k;
        }
        if (block == 0) return 0;
        keep_in_backup(snap.bytes, file);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(block));
        if (!commit(file, snap, join_lines(lines))) return std::nullopt;
        return block;
    });
}

void record_sent_prompt(std::string_view prompt, const fs::path& file) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char stamp[32];
    const auto n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp, n);
    line += '\t';
    // One line per prompt, whatever the caller hands in.
    for (char c : prompt) line += (c == '\n' || c == '\r') ? ' ' : c;
    platform::append_line(journal_file_for(file), line);
}
void record_sent_prompt(std::string_view prompt) {
    record_sent_prompt(prompt, config::PROMPTS_FILE);
}

}  // namespace corvalen::prompts_manager
