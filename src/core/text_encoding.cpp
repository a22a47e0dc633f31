#include "core/text_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/charset.h"
#include "text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace corvalen::text_encoding {

namespace {

// ---------------------------------------------------------------------------
// The charsets read here: how Windows and iconv name them, how the user is told,
// what the detector calls them, and the page of the same script that editors of
// the other system save in.

struct Charset {
    unsigned code_page;
    const char* iconv_name;  // "" where iconv is not asked (our own decoders)
    const char* display;
    std::array<const char*, 4> aliases;  // further names, upper case
    unsigned twin = 0;
    bool single_byte = true;
    int script = 0;  // the charsets of one script share a number
};

enum Script { WESTERN, CENTRAL, CYRILLIC, GREEK, TURKISH, HEBREW, ARABIC, BALTIC };

// Code pages above 0x10000 stand for charsets Windows has no number for.
constexpr Charset CHARSETS[] = {
    {65001, "", "UTF-8", {"UTF8"}, 0, false},
    {1200, "", "UTF-16LE", {}, 0, false},
    {1201, "", "UTF-16BE", {}, 0, false},
    {1250, "CP1250", "Windows-1250", {"WINDOWS-1250"}, 28592, true, CENTRAL},
    {1251, "CP1251", "Windows-1251", {"WINDOWS-1251"}, 28595, true, CYRILLIC},
    {1252, "CP1252", "Windows-1252", {"WINDOWS-1252"}, 28591},
    {1253, "CP1253", "Windows-1253", {"WINDOWS-1253"}, 28597, true, GREEK},
    {1254, "CP1254", "Windows-1254", {"WINDOWS-1254"}, 28599, true, TURKISH},
    {1255, "CP1255", "Windows-1255", {"WINDOWS-1255"}, 28598, true, HEBREW},
    {1256, "CP1256", "Windows-1256", {"WINDOWS-1256"}, 28596, true, ARABIC},
    {1257, "CP1257", "Windows-1257", {"WINDOWS-1257"}, 28603, true, BALTIC},
    {1258, "CP1258", "Windows-1258", {"WINDOWS-1258"}},
    {28591, "", "ISO-8859-1", {"LATIN1", "ISO8859-1"}, 1252},
    {28592, "ISO-8859-2", "ISO-8859-2", {"LATIN2"}, 1250, true, CENTRAL},
    {28593, "ISO-8859-3", "ISO-8859-3", {}},
    {28594, "ISO-8859-4", "ISO-8859-4", {}, 0, true, BALTIC},
    {28595, "ISO-8859-5", "ISO-8859-5", {}, 1251, true, CYRILLIC},
    {28596, "ISO-8859-6", "ISO-8859-6", {}, 1256, true, ARABIC},
    {28597, "ISO-8859-7", "ISO-8859-7", {}, 1253, true, GREEK},
    {28598, "ISO-8859-8", "ISO-8859-8", {}, 1255, true, HEBREW},
    {28599, "ISO-8859-9", "ISO-8859-9", {}, 1254, true, TURKISH},
    {0x10000 + 10, "ISO-8859-10", "ISO-8859-10", {}},
    {874, "CP874", "Windows-874", {"TIS-620", "ISO-8859-11", "WINDOWS-874"}},
    {28603, "ISO-8859-13", "ISO-8859-13", {}, 1257, true, BALTIC},
    {28605, "ISO-8859-15", "ISO-8859-15", {}, 1252},
    {0x10000 + 16, "ISO-8859-16", "ISO-8859-16", {}, 0, true, CENTRAL},
    {20866, "KOI8-R", "KOI8-R", {}, 21866, true, CYRILLIC},
    {21866, "KOI8-U", "KOI8-U", {}, 0, true, CYRILLIC},
    {866, "CP866", "IBM866", {"CP866"}, 0, true, CYRILLIC},
    {855, "CP855", "IBM855", {"CP855"}, 0, true, CYRILLIC},
    {852, "CP852", "IBM852", {"CP852"}, 0, true, CENTRAL},
    {10000, "MACINTOSH", "Mac Roman", {"MACINTOSH", "MAC-ROMAN", "MACROMAN"}},
    {10007,
     "MAC-CYRILLIC",
     "Mac Cyrillic",
     {"MAC-CYRILLIC", "MACCYRILLIC", "X-MAC-CYRILLIC"},
     0,
     true,
     CYRILLIC},
    {10029, "MAC-CENTRALEUROPE", "Mac Central European", {"MAC-CENTRALEUROPE"}, 0, true, CENTRAL},
    {0x10000 + 1001, "VISCII", "VISCII", {}},
    {932, "CP932", "Shift_JIS", {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932"}, 0, false},
    {20932, "EUC-JP", "EUC-JP", {}, 0, false},
    {936, "CP936", "GBK", {"GBK", "GB2312", "CP936"}, 54936, false},
    // GBK is all of GB18030 that Chinese text of two-byte characters uses, and
    // converts where GB18030 is missing (Wine).
    {54936, "GB18030", "GB18030", {}, 936, false},
    {950, "CP950", "Big5", {"BIG5", "CP950"}, 0, false},
    {949, "CP949", "EUC-KR", {"EUC-KR", "UHC", "CP949"}, 0, false},
    {0x10000 + 1002, "EUC-TW", "EUC-TW", {}, 0, false},
    {50220, "ISO-2022-JP", "ISO-2022-JP", {}, 0, false},
    {50225, "ISO-2022-KR", "ISO-2022-KR", {}, 0, false},
    {0x10000 + 1003, "ISO-2022-CN", "ISO-2022-CN", {}, 0, false},
};

const Charset* charset_of(Encoding e) {
    for (const auto& c : CHARSETS)
        if (c.code_page == e.code_page) return &c;
    return nullptr;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return u;
}

platform::CharsetId id_of(const Charset& c) {
    // Windows has no number for the charsets numbered above 0x10000.
    return {c.code_page < 0x10000 ? c.code_page : 0, c.iconv_name};
}

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

// Length of the well-formed UTF-8 sequence at p[i], 0 when there is none (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::size_t i) {
    const unsigned c = p[i];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Length of the well-formed UTF-8 prefix.
std::size_t valid_utf8_prefix(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
        // Sixteen ASCII bytes at a time, and then straight to the first other one.
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (high == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(std::countr_zero(high));
            const auto k = utf8_sequence(p, n, i);
            if (k == 0) return i;
            i += k;
            continue;
        }
#endif
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const auto k = utf8_sequence(p, n, i);
        if (k == 0) return i;
        i += k;
    }
    return n;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    text::append_utf8(out, static_cast<char32_t>(cp));
}

}  // namespace

void append_utf16(std::string& out, std::string_view bytes, bool big_endian) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + bytes.size() + bytes.size() / 2);
    auto unit = [&](std::size_t k) -> std::uint32_t {
        return big_endian ? (p[2 * k] << 8) | p[2 * k + 1] : p[2 * k] | (p[2 * k + 1] << 8);
    };
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        append_utf8(out, u);
    }
    if (bytes.size() % 2) append_utf8(out, 0xFFFD);
}

namespace {

// Every byte the code point of the same value: the reading that never fails.
void append_latin1(std::string& out, std::string_view bytes) {
    for (char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
}

// A C1 control (U+0080 to U+009F) in UTF-8 text: no text holds one, so a reading
// that gives one is not the text's encoding.
bool has_c1(std::string_view utf8, std::size_t from = 0) {
    for (auto i = utf8.find('\xC2', from); i != std::string_view::npos;
         i = utf8.find('\xC2', i + 1))
        if (i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) return true;
    return false;
}

// Appends `line` with CR LF and lone CR turned into LF.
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
// Converters

// The decoders of one reading, opened once each.
class ConverterSet {
public:
    // Appends the bytes read as `e`; false (out as it was) when they are not text in it.
    bool decode(std::string_view bytes, Encoding e, std::string& out) {
        const std::size_t start = out.size();
        if (e == LATIN1) {
            append_latin1(out, bytes);
        } else if (e == UTF8) {
            if (!is_utf8(bytes)) return false;
            out.append(bytes);
        } else if (e == UTF16LE || e == UTF16BE) {
            append_utf16(out, bytes, e == UTF16BE);
            return true;
        } else {
            auto* d = decoder(e);
            if (!d || !d->decode(bytes, out)) return false;
        }
        if (has_c1(out, start)) {
            out.resize(start);
            return false;
        }
        return true;
    }
    bool available(Encoding e) {
        if (e == LATIN1 || e == UTF8 || e == UTF16LE || e == UTF16BE) return true;
        return decoder(e) != nullptr;
    }

private:
    platform::CharsetDecoder* decoder(Encoding e) {
        auto it = decoders_.find(e.code_page);
        if (it == decoders_.end()) {
            const Charset* c = charset_of(e);
            std::unique_ptr<platform::CharsetDecoder> d;
            if (c && *c->iconv_name) d = std::make_unique<platform::CharsetDecoder>(id_of(*c));
            if (d && !d->available()) d.reset();
            it = decoders_.emplace(e.code_page, std::move(d)).first;
        }
        return it->second.get();
    }
    std::map<unsigned, std::unique_ptr<platform::CharsetDecoder>> decoders_;
};

// ---------------------------------------------------------------------------
// How well a reading reads: the signs of a wrong code page, counted. No text
// holds a C1 control, a private-use or unassigned character; a capital letter
// other than ASCII right after a small letter, or a word whose letters change
// script, comes from reading one page as another.

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

const pcre2_code* oddity_pattern() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        static constexpr std::string_view pattern =
            R"([\x{80}-\x{9F}\x{FFFD}\p{Co}\p{Cn}])"
            R"(|\p{Ll}[^\P{Lu}\x00-\x7F])"
            R"(|\p{Latin}[\p{Greek}\p{Cyrillic}\p{Armenian}\p{Hebrew}\p{Arabic}\p{Thai}])"
            R"(|[\p{Greek}\p{Cyrillic}\p{Armenian}\p{Hebrew}\p{Arabic}\p{Thai}]\p{Latin})"
            R"(|\p{Greek}\p{Cyrillic}|\p{Cyrillic}\p{Greek})"
            R"(|\p{L}\p{So}\p{L})"
            R"(|[\p{Latin}\p{Greek}\p{Cyrillic}])"
            R"([^\x00-\x7F\p{L}\p{M}\p{N}\x{2019}\x{02BC}\x{00B7}\x{2010}\x{2011}])"
            R"([\p{Latin}\p{Greek}\p{Cyrillic}])";
        int err = 0;
        PCRE2_SIZE off = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
        if (!c) throw std::logic_error("the reading check does not compile");
        (void)pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
        return std::unique_ptr<pcre2_code, CodeDeleter>(c);
    }();
    return code.get();
}

// How many signs of a wrong reading the (UTF-8) text shows.
std::size_t oddities(std::string_view text) {
    const pcre2_code* code = oddity_pattern();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!md) throw std::bad_alloc();
    std::size_t count = 0, at = 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (at < text.size()) {
        const int rc = pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, md.get(),
                                   nullptr);
        if (rc < 0) break;
        ++count;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        // Step one character on, so that overlapping signs each count.
        at = ov[0] + 1;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return count;
}

// ---------------------------------------------------------------------------
// The detector

// The charset detector, which the platform may load only when first asked (a file
// that is all UTF-8 never asks); without it every answer is empty, and the lines
// are read by the trials below, reported as guesses.
struct Detector {
    std::string charset(std::string_view bytes) { return platform::detect_charset(bytes); }
};

// How much of the text the detector sees; its answer settles long before.
constexpr std::size_t DETECTOR_SAMPLE = 256 * 1024;
// How many bytes of a code page (0x80 and above) it takes to tell one.
constexpr std::size_t DETECTOR_EVIDENCE = 8;
// How many line numbers a report keeps per group (it counts the rest).
constexpr std::size_t REPORT_LINES_KEPT = 1000;

// The readings tried, in order, for lines the judged page does not read.
std::vector<Encoding> fallbacks(std::optional<Encoding> first) {
    std::vector<Encoding> out;
    auto add = [&](Encoding e) {
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    };
    if (first) {
        add(*first);
        const Charset* c = charset_of(*first);
        if (c && c->twin) add(Encoding{c->twin});
        // The other pages of the script the detector saw, Windows' first.
        if (c && c->script != WESTERN)
            for (const auto& other : CHARSETS)
                if (other.script == c->script) add(Encoding{other.code_page});
    }
    add(WINDOWS_1252);
    add(MAC_ROMAN);
    add(LATIN1);
    return out;
}

std::string list_numbers(const UncertainLines& u, std::size_t max_lines) {
    std::string out;
    const std::size_t shown = std::min({u.lines.size(), max_lines, u.count});
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += std::to_string(u.lines[i]);
    }
    if (u.count > shown) out += " and " + std::to_string(u.count - shown) + " more";
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string display_name(Encoding e) {
    if (const Charset* c = charset_of(e)) return c->display;
    return "code page " + std::to_string(e.code_page);
}

std::optional<Encoding> encoding_named(std::string_view name) {
    const std::string u = upper(name);
    if (u.empty()) return std::nullopt;
    for (const auto& c : CHARSETS) {
        if (upper(c.display) == u || (*c.iconv_name && u == c.iconv_name))
            return Encoding{c.code_page};
        for (const char* a : c.aliases)
            if (a && u == a) return Encoding{c.code_page};
    }
    return std::nullopt;
}

bool supported(Encoding e) {
    ConverterSet s;
    return s.available(e);
}

bool is_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::optional<std::string> decode_as(std::string_view bytes, Encoding e) {
    if (e == UTF8 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (e == UTF16LE && bytes.substr(0, 2) == "\xFF\xFE") bytes.remove_prefix(2);
    if (e == UTF16BE && bytes.substr(0, 2) == "\xFE\xFF") bytes.remove_prefix(2);
    ConverterSet s;
    std::string out;
    out.reserve(bytes.size());
    if (!s.decode(bytes, e, out)) return std::nullopt;
    return out;
}

Encoding detect_form(std::string_view head) {
    if (head.substr(0, 2) == "\xFF\xFE") return UTF16LE;
    if (head.substr(0, 2) == "\xFE\xFF") return UTF16BE;
    // Text of ASCII letters, digits, spaces and line breaks in UTF-16 has a NUL in
    // every code unit, at its odd byte (little-endian) or its even byte (big-
    // endian); no other encoding read here has NUL bytes. Other scripts hold
    // NULs only in their spaces and line breaks, and a few letters (U+4E00) NUL
    // the other byte.
    const std::size_t units = head.size() / 2;
    if (units < 2) return UTF8;
    std::size_t even = 0, odd = 0;
    for (std::size_t k = 0; k < units; ++k) {
        even += head[2 * k] == '\0';
        odd += head[2 * k + 1] == '\0';
    }
    if (odd * 32 >= units && even * 2 < odd) return UTF16LE;
    if (even * 32 >= units && odd * 2 < even) return UTF16BE;
    return UTF8;
}

bool is_utf8_with_stray_bytes(std::string_view line) {
    // A line in a code page holds, by chance, few sequences that are also UTF-8;
    // a UTF-8 line with stray bytes holds more UTF-8 characters than strays.
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    std::size_t multibyte = 0, stray = 0;
    for (std::size_t i = 0; i < n;) {
        const auto k = utf8_sequence(p, n, i);
        if (k == 0) {
            ++stray;
            ++i;
        } else {
            multibyte += k > 1;
            i += k;
        }
    }
    return stray > 0 && multibyte > stray;
}

bool SampleCollector::add_line(std::string_view line) {
    if (full()) return false;
    if (!is_utf8(line) && !is_utf8_with_stray_bytes(line)) {
        sample_.append(line.substr(0, DETECTOR_SAMPLE - sample_.size()));
        sample_ += '\n';
    }
    return !full();
}

bool SampleCollector::full() const { return sample_.size() >= DETECTOR_SAMPLE; }

Judgement judge(std::string_view sample) {
    Judgement j;
    if (sample.empty()) return j;
    j.detected = Detector().charset(sample);
    std::optional<Encoding> named = encoding_named(j.detected);
    // A detector's Unicode answer does not fit lines that are not Unicode.
    if (named && (*named == UTF8 || *named == UTF16LE || *named == UTF16BE)) named.reset();
    ConverterSet conv;
    struct Trial {
        Encoding encoding;
        std::size_t failed = 0, odd = 0;
        bool good = false;
    };
    std::optional<Trial> best;
    for (const Encoding e : fallbacks(named)) {
        if (!conv.available(e)) continue;
        Trial t{e};
        std::string text;
        for_each_line(sample, [&](std::string_view line, std::size_t) {
            if (line.empty()) return;
            const std::size_t start = text.size();
            if (!conv.decode(line, e, text)) ++t.failed;
            if (text.size() > start) text += '\n';
        });
        t.odd = oddities(text);
        // Reads well: every line, with at most a rare oddity (a brand's odd
        // capital) among its letters other than ASCII.
        const auto letters = static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(),
                          [](char ch) { return static_cast<unsigned char>(ch) >= 0xC0; }));
        t.good = t.failed == 0 && t.odd * 32 <= letters;
        if (!best || std::pair(t.failed, t.odd) < std::pair(best->failed, best->odd)) best = t;
        if (t.good) {
            best = t;
            break;
        }
    }
    if (!best) return j;
    j.encoding = best->encoding;
    const Charset* c = named ? charset_of(*named) : nullptr;
    const auto evidence = static_cast<std::size_t>(
        std::count_if(sample.begin(), sample.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }));
    j.certain = best->good && named && evidence >= DETECTOR_EVIDENCE &&
                (best->encoding == *named || (c && best->encoding.code_page == c->twin));
    return j;
}

struct LineDecoder::Converters {
    ConverterSet set;
};

LineDecoder::LineDecoder(Judgement judgement)
    : judgement_(std::move(judgement)), converters_(std::make_unique<Converters>()) {}

LineDecoder::~LineDecoder() = default;

void LineDecoder::note(Encoding e, bool stray, std::size_t number) {
    auto it = std::find_if(
        report_.uncertain.begin(), report_.uncertain.end(),
        [&](const UncertainLines& u) { return u.encoding == e && u.stray_bytes == stray; });
    if (it == report_.uncertain.end()) {
        report_.uncertain.push_back({e, stray, {}, 0});
        it = std::prev(report_.uncertain.end());
    }
    if (it->lines.size() < REPORT_LINES_KEPT) it->lines.push_back(number);
    ++it->count;
}

void LineDecoder::decode_line(std::string_view line, std::size_t number, std::string& out) {
    if (is_utf8(line)) {
        out.append(line);
        return;
    }
    ConverterSet& conv = converters_->set;
    if (is_utf8_with_stray_bytes(line)) {
        // The UTF-8 characters stay; each run of stray bytes is read in the page
        // the file's other lines are in when it is a single-byte one, else in
        // the first fallback that reads it.
        std::vector<Encoding> order;
        if (const Charset* c = charset_of(judgement_.encoding); c && c->single_byte)
            order.push_back(judgement_.encoding);
        for (Encoding e : fallbacks(std::nullopt))
            if (std::find(order.begin(), order.end(), e) == order.end()) order.push_back(e);
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        const std::size_t n = line.size();
        Encoding used = order.front();
        for (std::size_t i = 0; i < n;) {
            std::size_t k = utf8_sequence(p, n, i);
            if (k) {
                out.append(line.substr(i, k));
                i += k;
                continue;
            }
            std::size_t end = i + 1;
            while (end < n && utf8_sequence(p, n, end) == 0) ++end;
            const auto run = line.substr(i, end - i);
            bool done = false;
            for (Encoding e : order) {
                if (conv.decode(run, e, out)) {
                    used = e;
                    done = true;
                    break;
                }
            }
            if (!done) {
                append_latin1(out, run);
                used = LATIN1;
            }
            i = end;
        }
        note(used, true, number);
        return;
    }
    if (conv.decode(line, judgement_.encoding, out)) {
        if (!judgement_.certain) note(judgement_.encoding, false, number);
        return;
    }
    // Not text in the page judged for the file: the first fallback that reads it.
    for (Encoding e : fallbacks(judgement_.encoding)) {
        if (e == judgement_.encoding) continue;
        if (conv.decode(line, e, out)) {
            note(e, false, number);
            return;
        }
    }
    append_latin1(out, line);
    note(LATIN1, false, number);
}

std::vector<std::string> ReadReport::summary(std::size_t max_lines) const {
    std::vector<std::string> out;
    for (const auto& u : uncertain) {
        std::string s = u.count == 1 ? "Line " : "Lines ";
        s += list_numbers(u, max_lines);
        s += u.stray_bytes ? ": stray bytes read as " : " read as ";
        s += display_name(u.encoding);
        s += " (uncertain)";
        out.push_back(std::move(s));
    }
    return out;
}

namespace {

// The charsets of 7 bits that switch by escape sequences (ISO-2022-JP, -KR,
// -CN) are all ASCII, so UTF-8 too: a text with the escape byte is asked of the
// detector, and read in such a charset when it names one.
std::optional<Encoding> seven_bit_charset(std::string_view bytes) {
    if (bytes.find('\x1B') == std::string_view::npos) return std::nullopt;
    const auto named = encoding_named(Detector().charset(bytes.substr(0, DETECTOR_SAMPLE)));
    if (!named) return std::nullopt;
    const Charset* c = charset_of(*named);
    if (!c || std::string_view(c->iconv_name).substr(0, 9) != "ISO-2022-") return std::nullopt;
    return named;
}

// The sample of a file's lines that are in a code page, and its judgement.
Judgement judge_lines(std::string_view bytes) {
    SampleCollector sample;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    for (std::size_t end = 0; end <= n && !sample.full(); ++end) {
        if (end < n && bytes[end] != '\n' && bytes[end] != '\r') continue;
        if (end > pos) sample.add_line(bytes.substr(pos, end - pos));
        pos = end + 1;
    }
    return judge(sample.sample());
}

}  // namespace

std::string decode_text(std::string_view bytes, ReadReport* report) {
    if (report) *report = {};
    std::string out;
    const Encoding form = detect_form(bytes.substr(0, 64 * 1024));
    if (form == UTF16LE || form == UTF16BE) {
        const auto text = *decode_as(bytes, form);
        out.reserve(text.size());
        append_normalised(out, text);
        return out;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (is_utf8(bytes)) {
        std::optional<std::string> text;
        if (const auto seven = seven_bit_charset(bytes)) text = decode_as(bytes, *seven);
        const std::string_view in = text ? std::string_view(*text) : bytes;
        out.reserve(in.size());
        append_normalised(out, in);
        return out;
    }
    // Line by line: lines that are UTF-8 stay so, and the lines in a code page
    // are judged together, as one editor saved them.
    LineDecoder decoder(judge_lines(bytes));
    // A byte of 0x80 or above gives at most two in UTF-8, but for a few signs
    // (three for "€", or a character of two bytes in a CJK page).
    const auto high = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }));
    out.reserve(bytes.size() + high + high / 16);
    std::size_t number = 1;
    for_each_line(bytes, [&](std::string_view line, std::size_t brk) {
        decoder.decode_line(line, number++, out);
        if (brk) out += '\n';
    });
    if (report) *report = decoder.report();
    return out;
}

bool reads_as_utf8(std::string_view bytes) {
    if (detect_form(bytes.substr(0, 64 * 1024)) != UTF8) return false;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return is_utf8(bytes) && bytes.find('\x1B') == std::string_view::npos;
}

void decode_utf8_in_place(std::string& bytes) {
    const std::size_t start = std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // append_normalised, writing behind the place read.
    char* const data = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t w = 0;
    for (std::size_t i = start; i < n;) {
        const void* cr = std::memchr(data + i, '\r', n - i);
        const std::size_t end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data)
                                   : n;
        if (w != i) std::memmove(data + w, data + i, end - i);
        w += end - i;
        if (end == n) break;
        data[w++] = '\n';
        i = end + 1;
        if (i < n && data[i] == '\n') ++i;
    }
    bytes.resize(w);
}

Encoding detect_encoding(std::string_view bytes) {
    const Encoding form = detect_form(bytes.substr(0, 64 * 1024));
    if (form != UTF8) return form;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (is_utf8(bytes)) {
        const auto seven = seven_bit_charset(bytes);
        return seven && decode_as(bytes, *seven) ? *seven : UTF8;
    }
    SampleCollector sample;
    for_each_line(bytes, [&](std::string_view line, std::size_t) { sample.add_line(line); });
    if (sample.sample().empty()) return UTF8;
    return judge(sample.sample()).encoding;
}

}  // namespace corvalen::text_encoding
