#include "core/prompts_manager.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "config.h"
#include "core/prompts_manager_testing.h"
#include "core/sent_journal.h"
#include "platform/file_io.h"
#include "platform/process.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace corvalen::prompts_manager {

namespace fs = std::filesystem;

namespace {

std::function<void(const char*)>& phase_hook() {
    static std::function<void(const char*)> hook;
    return hook;
}
void phase_done(const char* phase) {
    if (phase_hook()) phase_hook()(phase);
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
    Plain,          // PCRE2 searches on its own
    LineStart,      // every match starts at a line start with an optional white-space
                    // run and then one of `bytes`
    WsThenByte,     // every match is a white-space run directly followed by `bytes`
    WsRunThenByte,  // the same with a run of one white-space character or more
    FirstByte,      // every match starts with one of `bytes`
    // The steps whose pattern is a plain search, done without PCRE2 (`bytes`
    // holds the pattern they do):
    Runs,        // each run of tabs and no-break spaces becomes one space
    SpaceRuns,   // each run of two spaces or more becomes one space
    LineSpaces,  // the spaces at the start and at the end of each line go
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
    {Search::LineStart, "Pp"},   // Profile
    {Search::LineStart, "Rr"},   // Return to Adobe Stock's homepage
    {Search::LineStart, "Nn"},   // No ALT text
    {Search::WsThenByte, "\\"},  // backslash
    {Search::FirstByte, "Pp"},   // png
    {Search::FirstByte, "Tt"},   // transparent background
    {Search::Runs, "[\\t\\x{A0}]++"},
    {Search::WsRunThenByte, "."},  // white space before a full stop
    {Search::SpaceRuns, " {2,}+"},
    {Search::LineSpaces, "(?<![^\\n]) ++| ++(*SKIP)(?![^\\n])"},
}};
static_assert(STEP_HINTS.size() == config::CLEANING_REGEX_STEPS.size());
// The steps done without PCRE2 are the patterns they were written for.
constexpr bool plain_searches_match_their_patterns() {
    for (std::size_t i = 0; i < STEP_HINTS.size(); ++i) {
        const Search k = STEP_HINTS[i].search;
        if ((k == Search::Runs || k == Search::SpaceRuns || k == Search::LineSpaces) &&
            STEP_HINTS[i].bytes != config::CLEANING_REGEX_STEPS[i].first)
            return false;
    }
    return config::CLEANING_REGEX_STEPS[6].second == " " &&
           config::CLEANING_REGEX_STEPS[8].second == " " &&
           config::CLEANING_REGEX_STEPS[9].second.empty();
}
static_assert(plain_searches_match_their_patterns());
// The first letters of the line-start steps have no other case forms.
static_assert(config::CLEANING_REGEX_STEPS[0].first.find("(*SKIP)[Pp][Rr]") !=
              std::string_view::npos);
static_assert(config::CLEANING_REGEX_STEPS[1].first.find("(*SKIP)[Rr][Ee]") !=
              std::string_view::npos);
static_assert(config::CLEANING_REGEX_STEPS[2].first.find("(*SKIP)[Nn][Oo]") !=
              std::string_view::npos);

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

// Applies one step to `buf` in place. No replacement is longer than its match,
// so the result is written over bytes already searched (at `w`, never past the
// search position), and the text still to be searched stays as it was. The
// steps that look back one character (a line start, a word boundary) replace
// their matches by nothing, so the character before the search position is
// always the original one: the last of the previous match, which lies at or
// after `w`.
void apply_step(const CompiledStep& step, std::string& buf, pcre2_match_context* mctx,
                bool allow_jit) {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(step.code.get(), nullptr));
    if (!md) throw std::bad_alloc();
    const std::string_view text = buf;
    char* const data = buf.data();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const bool jit = allow_jit && step.jit;
    const StepHint hint = step.hint.search == Search::FirstByte && jit ? StepHint{Search::Plain, ""}
                                                                       : step.hint;
    const bool hinted = hint.search != Search::Plain;
    const std::uint32_t options = PCRE2_NO_UTF_CHECK | (hinted ? PCRE2_ANCHORED : 0) |
                                  (jit ? 0 : PCRE2_NO_JIT);
    std::size_t w = 0;       // the result so far is data[0, w)
    std::size_t copied = 0;  // text before this is in the result
    std::size_t from = 0;    // where the search goes on
    auto keep = [&](std::size_t begin, std::size_t end) {
        if (w != begin) std::memmove(data + w, data + begin, end - begin);
        w += end - begin;
    };
    while (from <= text.size()) {
        std::size_t at = from;
        if (hinted) {
            at = next_candidate(hint, text, from);
            if (at == NONE) break;
        }
        // Cheap checks first: most candidates fail on their first byte.
        if (hint.search == Search::LineStart) {
            // The white-space run is followed by the first letter, or nothing
            // from this line on to the end of the run can match.
            const std::size_t end = skip_ws(text, at);
            if (end >= text.size()) break;
            if (text[end] != hint.bytes[0] && text[end] != hint.bytes[1]) {
                const auto nl = text.find('\n', end);
                if (nl == NONE) break;
                from = nl + 1;
                continue;
            }
        } else if (hint.search == Search::WsRunThenByte && text[at] == hint.bytes[0]) {
            // No white space before the byte.
            from = at + 1;
            continue;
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
        if (step.replacement.size() > end - start)
            throw std::logic_error("a cleaning step would make the text longer");
        keep(copied, start);
        std::memcpy(data + w, step.replacement.data(), step.replacement.size());
        w += step.replacement.size();
        copied = from = end;
        if (end == start) {
            // No pattern matches the empty text; should one ever, step over one
            // character so that the search always moves on.
            if (start >= text.size()) break;
            std::size_t next = start + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            keep(start, next);
            copied = from = next;
        }
    }
    if (copied == 0 && w == 0) return;  // no match: the text stays
    keep(copied, text.size());
    buf.resize(w);
}

// ---------------------------------------------------------------------------
// The steps that are plain searches, without PCRE2. Each rewrites the text in
// place: a replacement is never longer than what it replaces, so the result is
// written behind the place read, over bytes already looked at.

// The first place at or after `i` that holds `a` or `b`, or NONE.
std::size_t find_either(std::string_view s, std::size_t i, char a, char b) {
    const char* const p = s.data();
    const std::size_t n = s.size();
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto hit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b) return i;
    return NONE;
}

// The first place at or after `i` where two spaces follow each other, or NONE.
std::size_t find_two_spaces(std::string_view s, std::size_t i) {
    const char* const p = s.data();
    const std::size_t n = s.size();
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' ');
    for (; i + 17 <= n; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const auto hit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v0, space), _mm_cmpeq_epi8(v1, space))));
        if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit));
    }
#endif
    for (; i + 1 < n; ++i)
        if (p[i] == ' ' && p[i + 1] == ' ') return i;
    return NONE;
}

// Replaces, in place, each [begin, end) that `next(from)` gives (the next match
// at or after `from`, begin NONE when there is none) by `replacement`.
template <class Next>
void replace_in_place(std::string& buf, std::string_view replacement, Next&& next) {
    char* const data = buf.data();
    const std::size_t n = buf.size();
    std::size_t w = 0, copied = 0;
    for (std::size_t from = 0;;) {
        const auto [begin, end] = next(from);
        if (begin == NONE) break;
        if (w != copied) std::memmove(data + w, data + copied, begin - copied);
        w += begin - copied;
        std::memcpy(data + w, replacement.data(), replacement.size());
        w += replacement.size();
        copied = from = end;
    }
    if (copied == 0) return;  // no match: the text stays
    if (w != copied) std::memmove(data + w, data + copied, n - copied);
    buf.resize(w + (n - copied));
}

// [\t\x{A0}]++ -> " ": every run of tabs and no-break spaces (C2 A0 in UTF-8;
// a C2 is always the lead byte of a character) becomes one space.
void replace_tab_runs(std::string& buf) {
    const std::string_view text = buf;
    const std::size_t n = text.size();
    auto at_nbsp = [&](std::size_t i) {
        return i + 1 < n && text[i] == '\xC2' && text[i + 1] == '\xA0';
    };
    replace_in_place(buf, " ", [&](std::size_t from) -> std::pair<std::size_t, std::size_t> {
        for (std::size_t i = from;;) {
            i = find_either(text, i, '\t', '\xC2');
            if (i == NONE) return {NONE, NONE};
            if (text[i] == '\t' || at_nbsp(i)) {
                std::size_t end = i;
                while (end < n) {
                    if (text[end] == '\t')
                        ++end;
                    else if (at_nbsp(end))
                        end += 2;
                    else
                        break;
                }
                return {i, end};
            }
            ++i;
        }
    });
}

// " {2,}+" -> " ": every run of two spaces or more becomes one space. A run the
// search meets starts where it finds two spaces: the byte before is no space, or
// the two would have been found one place earlier.
void collapse_space_runs(std::string& buf) {
    const std::string_view text = buf;
    const std::size_t n = text.size();
    replace_in_place(buf, " ", [&](std::size_t from) -> std::pair<std::size_t, std::size_t> {
        const std::size_t i = find_two_spaces(text, from);
        if (i == NONE) return {NONE, NONE};
        std::size_t end = i + 2;
        while (end < n && text[end] == ' ') ++end;
        return {i, end};
    });
}

// (?<![^\n]) ++| ++(*SKIP)(?![^\n]) -> "": the run of spaces at the start of
// every line and the one at its end go (a line of spaces only is one run, taken
// by the first alternative). Lines end only at LF.
void trim_line_spaces(std::string& buf) {
    char* const data = buf.data();
    const std::size_t n = buf.size();
    std::size_t w = 0;
    for (std::size_t pos = 0; pos <= n;) {
        const void* lf = std::memchr(data + pos, '\n', n - pos);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data)
                                   : n;
        std::size_t a = pos, b = end;
        while (a < b && data[a] == ' ') ++a;
        while (b > a && data[b - 1] == ' ') --b;
        // The line's kept part with its LF; `w` never passes `a`, so what is
        // still to be read stays as it was.
        const std::size_t len = b - a + (end < n ? 1 : 0);
        if (b != end && end < n) {
            if (w != a) std::memmove(data + w, data + a, b - a);
            data[w + (b - a)] = '\n';
        } else if (w != a) {
            std::memmove(data + w, data + a, len);
        }
        w += len;
        pos = end + 1;
    }
    buf.resize(w);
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

Encoding detect_encoding(std::string_view bytes) { return text_encoding::detect_encoding(bytes); }

std::string decode_prompts_bytes(std::string_view bytes, text_encoding::ReadReport* report) {
    return text_encoding::decode_text(bytes, report);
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

void apply_cleaning_steps_in_place(std::string& text, Engine engine) {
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
    static constexpr std::array<const char*, 10> names{"step 1", "step 2", "step 3", "step 4",
                                                       "step 5", "step 6", "step 7", "step 8",
                                                       "step 9", "step 10"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        switch (steps[i].hint.search) {
            case Search::Runs: replace_tab_runs(text); break;
            case Search::SpaceRuns: collapse_space_runs(text); break;
            case Search::LineSpaces: trim_line_spaces(text); break;
            default: apply_step(steps[i], text, mctx.get(), engine == Engine::Best); break;
        }
        phase_done(names[i]);
    }
}

std::string apply_cleaning_steps(std::string_view text, Engine engine) {
    std::string out(text);
    apply_cleaning_steps_in_place(out, engine);
    return out;
}

std::size_t keep_usable_lines(std::string& text) {
    // Each kept line moves to `w`, which never passes the line's own start: the
    // text still to be looked at stays as it was.
    // Each line is ended by the LF (or white space) that followed it, so the text
    // grows only when its last line ran to the end.
    std::size_t w = 0, kept = 0;
    bool last_at_end = false;
    char* const data = text.data();
    const std::size_t size = text.size();
    for_each_clean_line(std::string_view(text), [&](std::string_view line) {
        // More than 3 words: 3 spaces in the stripped line, looked for no further.
        int spaces = 0;
        for (const char c : line)
            if (c == ' ' && ++spaces == 3) break;
        if (spaces == 3) {
            ++kept;
            std::memmove(data + w, line.data(), line.size());
            w += line.size();
            if (w < size)
                data[w] = '\n';
            else
                last_at_end = true;
            ++w;
        }
        return true;
    });
    if (last_at_end) {
        text.resize(w - 1);
        text.push_back('\n');
    } else {
        text.resize(w);
    }
    return kept;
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
bool commit(const fs::path& file, const platform::Expected& expected,
            const std::vector<platform::Piece>& pieces) {
    platform::ReplaceOptions o;
    o.expected = &expected;
    o.still_current = [] {
        if (before_rename_hook()) before_rename_hook()();
        return true;
    };
    return platform::replace_file_atomically(file, pieces, o);
}
// `digest`, when given, stands for the bytes read (no longer kept in `s`).
bool commit(const fs::path& file, const platform::SettledFile& s,
            const std::vector<platform::Piece>& pieces,
            std::optional<std::uint64_t> digest = std::nullopt) {
    return commit(file, platform::Expected{s.stamp, s.bytes, false, digest}, pieces);
}
bool commit(const fs::path& file, const platform::SettledFile& s, std::string_view text,
            std::optional<std::uint64_t> digest = std::nullopt) {
    return commit(file, s, std::vector<platform::Piece>{platform::Piece{text}}, digest);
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

namespace {

// True when the newest backup already holds exactly these bytes.
bool newest_backup_holds(std::string_view bytes, const fs::path& file) {
    const fs::path newest = backup_file_for(file);
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(newest, ec)) &&
           fs::file_size(newest, ec) == bytes.size() && !ec && platform::file_holds(newest, bytes);
}

// The oldest generation goes; each other moves one place down, leaving the
// newest's name free.
void move_backups_down(const fs::path& file, const std::optional<fs::perms>& perms) {
    std::error_code ec;
    for (int g = OLDER_BACKUPS; g >= 1; --g) {
        const fs::path from = backup_file_for(file, g - 1);
        if (fs::exists(fs::symlink_status(from, ec)))
            platform::rename_file(from, backup_file_for(file, g));
        if (perms) fs::permissions(backup_file_for(file, g), *perms, ec);
    }
}

void write_newest_backup(std::string_view bytes, const fs::path& file,
                         const std::optional<fs::perms>& perms) {
    platform::ReplaceOptions o;
    o.follow_symlink = false;
    o.permissions = perms;
    platform::replace_file_atomically(backup_file_for(file), bytes, o);
}

// True when the two files hold the same bytes, compared block by block.
bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    constexpr std::size_t BLOCK = std::size_t{64} << 10;
    const auto block_a = std::make_unique<char[]>(BLOCK), block_b = std::make_unique<char[]>(BLOCK);
    for (;;) {
        in_a.read(block_a.get(), static_cast<std::streamsize>(BLOCK));
        in_b.read(block_b.get(), static_cast<std::streamsize>(BLOCK));
        const auto got = in_a.gcount();
        if (got != in_b.gcount() ||
            std::memcmp(block_a.get(), block_b.get(), static_cast<std::size_t>(got)) != 0)
            return false;
        if (got == 0) return !in_a.bad() && !in_b.bad();
    }
}

// The file as it was read, kept on the disk under a second name of ours beside
// it (a hard link: nothing is copied) while its bytes are decoded and cleaned in
// their own buffer. It is what the result is compared with, and it becomes the
// backup; otherwise the name is removed again.
class KeptFile {
public:
    KeptFile() = default;
    // Nothing kept (empty) where the system has no hard links there, where the
    // file's permission bits are not those its backup takes, or when the file is
    // no longer the version read into `s`.
    KeptFile(const fs::path& file, const platform::SettledFile& s) {
        const auto perms = backup_permissions(file);
        std::error_code ec;
        const auto st = fs::status(file, ec);
        if (!perms || ec || (st.permissions() & fs::perms::mask) != *perms) return;
        path_ = platform::link_to_temp_file(file);
        if (path_.empty()) return;
        // Its stamp tells the version, or, while it cannot, its bytes.
        if (!platform::same_version(platform::file_stamp(path_), s.stamp) ||
            (!platform::stamp_tells_version(s.stamp) && !platform::file_holds(path_, s.bytes)))
            drop();
    }
    ~KeptFile() { drop(); }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    KeptFile(KeptFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    KeptFile& operator=(KeptFile&& o) noexcept {
        if (this != &o) {
            drop();
            path_ = std::exchange(o.path_, {});
        }
        return *this;
    }

    explicit operator bool() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

    // Makes it the newest backup of `file` of `size` bytes, the older ones moved
    // down; dropped when the newest already holds the same bytes.
    void make_backup(const fs::path& file, std::uintmax_t size) {
        const fs::path newest = backup_file_for(file);
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(newest, ec)) &&
            fs::file_size(newest, ec) == size && !ec && same_content(newest, path_)) {
            drop();
            return;
        }
        move_backups_down(file, backup_permissions(file));
        platform::rename_file(path_, newest);
        path_.clear();
    }

private:
    void drop() noexcept {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove(path_, ec);
        path_.clear();
    }
    fs::path path_;
};

// keep_in_backup(s.bytes, file) for the file as it was read into `s`, by a
// second name where the system allows.
void keep_read_file_in_backup(const fs::path& file, const platform::SettledFile& s) {
    if (KeptFile kept(file, s); kept)
        kept.make_backup(file, s.bytes.size());
    else
        keep_in_backup(s.bytes, file);
}

}  // namespace

void keep_in_backup(std::string_view bytes, const fs::path& file) {
    // Already the newest generation: nothing to keep twice.
    if (newest_backup_holds(bytes, file)) return;
    const auto perms = backup_permissions(file);
    move_backups_down(file, perms);
    write_newest_backup(bytes, file, perms);
}

std::function<void(const char*)> set_cleaning_phase_hook(std::function<void(const char*)> hook) {
    std::swap(hook, phase_hook());
    return hook;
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

namespace {

bool usable(std::string_view utf8_line) { return word_count(utf8_line) > 3; }

bool has_usable_line(std::string_view text) {
    bool found = false;
    for_each_clean_line(text, [&](std::string_view line) {
        found = usable(line);
        return !found;
    });
    return found;
}

constexpr std::size_t READ_PIECE = 64 * 1024;

// Appends up to `n` more bytes of the stream; false when none came.
bool read_more(std::istream& in, std::string& buf, std::size_t n = READ_PIECE) {
    const std::size_t old = buf.size();
    buf.resize(old + n);
    in.read(buf.data() + old, static_cast<std::streamsize>(n));
    buf.resize(old + static_cast<std::size_t>(in.gcount()));
    return buf.size() > old;
}

// Calls f(line) for each line of `buf` that ends in a CR or LF, and drops them
// from `buf`; the unfinished last line stays. Stops early when f returns true.
template <class F>
bool take_lines(std::string& buf, F&& f) {
    const char* const data = buf.data();
    const std::size_t n = buf.size();
    std::size_t pos = 0;
    bool found = false;
    for (std::size_t end = 0; end < n; ++end) {
        if (data[end] != '\n' && data[end] != '\r') continue;
        if (f(std::string_view(data + pos, end - pos))) {
            found = true;
            break;
        }
        pos = end + 1;
    }
    buf.erase(0, pos);
    return found;
}

// The judgement of the file's lines in a code page, made on the same sample a
// whole read takes: those lines from `offset` (the text's start) on.
text_encoding::Judgement judge_from(const fs::path& file, std::uintmax_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    text_encoding::SampleCollector sample;
    std::string buf;
    bool more = true;
    while (more && !sample.full()) {
        more = read_more(in, buf);
        take_lines(buf, [&](std::string_view line) { return !sample.add_line(line); });
        if (!more && !buf.empty()) sample.add_line(buf);
    }
    return text_encoding::judge(sample.sample());
}

// Validation read in pieces, stopping at the first usable line.
bool validate_in_pieces(const fs::path& file, std::ifstream& in) {
    std::string buf;
    read_more(in, buf);
    const Encoding form = text_encoding::detect_form(buf);
    if (form == text_encoding::UTF16LE || form == text_encoding::UTF16BE) {
        const bool big = form == text_encoding::UTF16BE;
        std::string text;
        bool first = true, more = true;
        while (more) {
            // Whole code units, a high surrogate kept for its pair.
            std::size_t n = buf.size() & ~std::size_t{1};
            if (n >= 2) {
                const auto hi = static_cast<unsigned char>(buf[n - (big ? 2 : 1)]);
                if (hi >= 0xD8 && hi <= 0xDB) n -= 2;
            }
            std::string_view units(buf.data(), n);
            if (first && units.substr(0, 2) == (big ? "\xFE\xFF" : "\xFF\xFE"))
                units.remove_prefix(2);
            first = false;
            text_encoding::append_utf16(text, units, big);
            buf.erase(0, n);
            if (take_lines(text, usable)) return true;
            more = read_more(in, buf);
        }
        text_encoding::append_utf16(text, buf, big);
        return has_usable_line(text);
    }
    std::uintmax_t start = 0;  // where the text starts, after a byte-order mark
    if (buf.substr(0, 3) == "\xEF\xBB\xBF") {
        buf.erase(0, 3);
        start = 3;
    }
    std::optional<text_encoding::LineDecoder> decoder;
    auto check = [&](std::string_view line) {
        // More than 3 words take 3 spaces; no decoding makes a space of another byte.
        if (std::count(line.begin(), line.end(), ' ') < 3) return false;
        if (text_encoding::is_utf8(line)) return usable(line);
        if (!decoder) decoder.emplace(judge_from(file, start));
        std::string text;
        decoder->decode_line(line, 0, text);
        return usable(text);
    };
    for (;;) {
        if (take_lines(buf, check)) return true;
        if (!read_more(in, buf)) break;
    }
    return !buf.empty() && check(buf);
}

}  // namespace

bool validate_prompts_file(const fs::path& file) {
    if (!fs::exists(file)) return false;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        if (in) return validate_in_pieces(file, in);
    }
    // What the platform's read says of a file that cannot be read so.
    return has_usable_line(read_prompts_text(file));
}
bool validate_prompts_file() { return validate_prompts_file(config::PROMPTS_FILE); }

namespace {

// Where the text of `bytes` starts (after a UTF-8 byte-order mark) when it is
// read line by line and holds lines that are not UTF-8; nothing for a UTF-8 or
// UTF-16 file. Such a file always changes when cleaned: it is written back in
// UTF-8.
std::optional<std::size_t> code_page_text_start(std::string_view bytes) {
    const Encoding form = text_encoding::detect_form(bytes.substr(0, 64 * 1024));
    if (form == text_encoding::UTF16LE || form == text_encoding::UTF16BE) return std::nullopt;
    const std::size_t start = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (text_encoding::is_utf8(bytes.substr(start))) return std::nullopt;
    return start;
}

// The end of the last whole line of `buf` whose break lies at or after `from`
// (a CR at its very end may be the start of a CR LF), else 0.
std::size_t whole_lines_end(std::string_view buf, std::size_t from) {
    const std::size_t low = from > 0 ? from : 1;
    for (std::size_t p = buf.size(); p >= low; --p) {
        const char c = buf[p - 1];
        if (c == '\n' || (c == '\r' && p < buf.size())) return p;
    }
    return 0;
}

// The text of a file in a code page, decoded as decode_prompts_bytes decodes
// `s.bytes`, which are let go first: the lines are judged on the bytes in
// memory, then the file is read again in blocks and decoded a line at a time,
// so that its bytes and their text (up to twice as long) are never both held.
// What is read again must be the bytes read before (its digest, `digest`, set
// here); nothing when the file changed meanwhile.
std::optional<std::string> decode_released(const fs::path& file, platform::SettledFile& s,
                                           std::size_t start, text_encoding::ReadReport& report,
                                           std::uint64_t& digest) {
    const std::string_view text_bytes = std::string_view(s.bytes).substr(start);
    // The sample of the lines in a code page, as a whole read takes it: the
    // lines between any two breaks (CR or LF), taken until it is full.
    text_encoding::SampleCollector sample;
    for (std::size_t pos = 0, end = 0; end <= text_bytes.size() && !sample.full(); ++end) {
        if (end < text_bytes.size() && text_bytes[end] != '\n' && text_bytes[end] != '\r') continue;
        if (end > pos) sample.add_line(text_bytes.substr(pos, end - pos));
        pos = end + 1;
    }
    text_encoding::LineDecoder decoder(text_encoding::judge(sample.sample()));
    // A byte of 0x80 or above gives at most two in UTF-8, but for a few signs.
    const auto high = static_cast<std::size_t>(
        std::count_if(text_bytes.begin(), text_bytes.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }));
    const std::size_t size = s.bytes.size();
    const std::size_t reserve = text_bytes.size() + high + high / 16;
    digest = platform::content_digest(s.bytes);
    std::string().swap(s.bytes);

    std::string out;
    out.reserve(reserve);
    std::size_t number = 1;
    auto decode = [&](std::string_view lines) {
        text_encoding::for_each_line(lines, [&](std::string_view line, std::size_t brk) {
            decoder.decode_line(line, number++, out);
            if (brk) out += '\n';
        });
    };
    platform::ContentDigest again;
    std::size_t got = 0, skip = start;
    std::string carry;
    platform::read_file_in_blocks(
        file,
        [&](std::string_view block) {
            again.add(block);
            got += block.size();
            const std::size_t k = std::min(skip, block.size());
            block.remove_prefix(k);
            skip -= k;
            // Past the size read: the file changed; the rest need not be decoded.
            if (got > size) return false;
            const std::size_t old = carry.size();
            carry.append(block);
            if (const std::size_t end = whole_lines_end(carry, old)) {
                decode(std::string_view(carry).substr(0, end));
                carry.erase(0, end);
            }
            return true;
        },
        std::size_t{1} << 20);
    if (got != size || again.value() != digest) return std::nullopt;
    decode(carry);
    report = decoder.report();
    return out;
}

}  // namespace

std::size_t clean_prompts_file(const fs::path& file, text_encoding::ReadReport& report,
                               CleaningPass pass) {
    return with_retry(file, [&]() -> std::optional<std::size_t> {
        auto snap = settled(file);
        phase_done("read");
        report = {};
        // The start's backup is the file before its first cleaning. A later one
        // keeps the file only when someone saved it since this process wrote it:
        // the lines of its own file came from text already kept.
        const bool backup = pass == CleaningPass::First || !ours(snap, file);
        const bool utf8 = text_encoding::reads_as_utf8(snap.bytes);
        const auto code_page = utf8 ? std::nullopt : code_page_text_start(snap.bytes);
        std::string text;
        std::optional<std::uint64_t> digest;
        if (code_page) {
            // It changes whatever its lines: kept at once, so that its bytes can go.
            if (backup) keep_read_file_in_backup(file, snap);
            digest.emplace();
            auto decoded = decode_released(file, snap, *code_page, report, *digest);
            if (!decoded) return std::nullopt;
            text = std::move(*decoded);
        }
        // A file in UTF-8 is decoded, cleaned and cut down in the buffer it was
        // read into when its bytes are needed no more: the version read then stays
        // on the disk under a second name (which becomes the backup), or no backup
        // is kept; a young version, which its stamp alone does not tell, is known
        // by its digest. Otherwise one buffer beside the bytes read.
        KeptFile original;
        bool in_place = false;
        if (!code_page) {
            if (backup) original = KeptFile(file, snap);
            in_place = utf8 && (!backup || original);
            if (in_place) {
                if (!platform::stamp_tells_version(snap.stamp))
                    digest = platform::content_digest(snap.bytes);
                text_encoding::decode_utf8_in_place(snap.bytes);
                text = std::move(snap.bytes);
                snap.bytes = std::string();
            } else {
                text = decode_prompts_bytes(snap.bytes, &report);
            }
        }
        phase_done("decode");
        apply_cleaning_steps_in_place(text);
        const std::size_t kept = keep_usable_lines(text);
        phase_done("lines");
        if (!code_page) {
            // Already clean: nothing to replace and nothing to keep. Without the
            // bytes, the file kept on the disk is compared block by block (the file
            // itself when none is kept: it is then no rewrite's business whether it
            // still is the version read).
            if (!in_place) {
                if (text == snap.bytes) return kept;
            } else if (text.size() == snap.stamp.size &&
                       platform::file_holds(original ? original.path() : file, text)) {
                return kept;
            }
            phase_done("compare");
            if (backup) {
                if (original)
                    original.make_backup(file, snap.stamp.size);
                else
                    keep_in_backup(snap.bytes, file);
            }
            phase_done("backup");
        }
        if (!commit(file, snap, text, digest)) return std::nullopt;
        phase_done("write");
        return kept;
    });
}
std::size_t clean_prompts_file(const fs::path& file, CleaningPass pass) {
    text_encoding::ReadReport report;
    return clean_prompts_file(file, report, pass);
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

// Bytes that are UTF-8 throughout and read as such (no line read by a guess).
bool plain_utf8(std::string_view bytes) {
    return text_encoding::is_utf8(bytes) && detect_encoding(bytes) == text_encoding::UTF8;
}

// Nothing when the bytes are not in that form (UTF-8 without a mark, LF only,
// every line non-empty and without white space at its ends; the last may lack
// its LF). Otherwise the first line `pick` accepts, if any.
template <class Pick>
std::optional<Cut> strict_cut(std::string_view bytes, Pick&& pick) {
    if (bytes.find('\r') != std::string_view::npos || bytes.substr(0, 3) == "\xEF\xBB\xBF" ||
        !plain_utf8(bytes))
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

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;

// Where the run of ASCII bytes other than ESC from `i` on ends, or a place
// before it near the end.
std::size_t skip_plain_ascii(const unsigned char* p, std::size_t n, std::size_t i) {
#ifdef __SSE2__
    const __m128i esc = _mm_set1_epi8(0x1B);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto special = static_cast<unsigned>(_mm_movemask_epi8(v) |
                                                   _mm_movemask_epi8(_mm_cmpeq_epi8(v, esc)));
        if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t x = w ^ (LOW_BITS * 0x1B);
        // The lowest bit set marks the first byte above ASCII or ESC.
        const std::uint64_t special = (w & HIGH_BITS) | ((x - LOW_BITS) & ~x & HIGH_BITS);
        if (special != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
            return i;
        }
        i += 8;
    }
    return i;
}

// True when the bytes are UTF-8 without an ESC (which may start a 7-bit
// encoding, told only by reading the whole file).
bool utf8_without_escape(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        i = skip_plain_ascii(p, n, i);
        if (i >= n) return true;
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c == 0x1B) return false;
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
        } else {
            // A run of bytes above ASCII is UTF-8 when it is so on its own (no
            // sequence holds an ASCII byte).
            std::size_t j = i + 1;
            while (j < n && p[j] >= 0x80) ++j;
            if (!text_encoding::is_utf8(s.substr(i, j - i))) return false;
            i = j;
        }
    }
}

using Attempt = std::optional<std::optional<std::string>>;

// A removal from a UTF-8 file read in blocks, never whole: the file's clean
// lines but the one taken are written as they are read. The result is the one
// of a whole reading, decoded and joined.
template <class Pick>
class BlockCut {
public:
    explicit BlockCut(Pick& pick) : pick_(pick) {}

    // False when the file is not one this reading takes.
    bool feed(std::string_view block) {
        if (head_.size() < HEAD_SIZE) head_.append(block.substr(0, HEAD_SIZE - head_.size()));
        size_ += block.size();
        std::size_t pos = 0;
        if (!pending_.empty()) {
            const auto nl = block.find('\n');
            if (nl == std::string_view::npos) {
                pending_.append(block);
                return true;
            }
            pending_.append(block.substr(0, nl));
            line(pending_, true, true, true);
            pending_.clear();
            pos = nl + 1;
        }
        // The whole lines of the block, checked at once.
        const auto last = block.rfind('\n');
        if (!bad_ && last != std::string_view::npos && last >= pos) {
            const auto whole = block.substr(pos, last + 1 - pos);
            if (!utf8_without_escape(whole)) {
                bad_ = true;
                return false;
            }
            const bool cr = whole.find('\r') != std::string_view::npos;
            while (pos <= last) {
                const auto nl = block.find('\n', pos);
                line(block.substr(pos, nl - pos), true, false, cr);
                pos = nl + 1;
            }
        }
        pending_.append(block.substr(pos));
        return !bad_;
    }

    // True when the whole file was fed and it is one this reading takes.
    bool finish() {
        if (!pending_.empty()) line(pending_, false, true, true);
        pending_.clear();
        if (sink_ && !out_.empty()) (*sink_)(out_);
        out_.clear();
        return !bad_ && text_encoding::detect_form(head_) == text_encoding::UTF8;
    }

    // Where each clean line goes, with its LF, once it is known not to be the one
    // taken.
    void give_lines_to(const std::function<void(std::string_view)>* sink) { sink_ = sink; }

    bool found() const { return found_; }
    const std::string& taken() const { return taken_; }
    std::size_t twins() const { return twins_; }
    std::uint64_t size() const { return size_; }

private:
    static constexpr std::size_t HEAD_SIZE = 64 * 1024;
    static constexpr std::size_t OUT_BLOCK = std::size_t{1} << 20;

    // One line of the file, without its LF; `check`: its bytes are not checked
    // yet; `cr`: it may hold a CR.
    void line(std::string_view raw, bool lf, bool check, bool cr) {
        const bool first = line_start_ == 0;
        line_start_ += raw.size() + (lf ? 1 : 0);
        if (check && !utf8_without_escape(raw)) {
            bad_ = true;
            return;
        }
        if (first && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
        if (!cr) {
            const auto part = strip(raw);
            if (!part.empty()) clean(part);
            return;
        }
        // Lines end at a CR too, as a decoding reads them.
        std::size_t pos = 0;
        for (;;) {
            const auto r = raw.find('\r', pos);
            const auto part = strip(raw.substr(pos, r == std::string_view::npos ? r : r - pos));
            if (!part.empty()) clean(part);
            if (r == std::string_view::npos) break;
            pos = r + 1;
        }
    }

    void clean(std::string_view text) {
        if (!found_) {
            if (pick_(text)) {
                found_ = true;
                taken_ = std::string(text);
                return;
            }
        } else if (text == taken_) {
            ++twins_;
        }
        if (sink_) {
            out_.append(text);
            out_ += '\n';
            if (out_.size() >= OUT_BLOCK) {
                (*sink_)(out_);
                out_.clear();
            }
        }
    }

    Pick& pick_;
    std::string head_;
    std::string pending_;  // the line the last block ended in
    std::uint64_t size_ = 0;
    std::uint64_t line_start_ = 0;
    const std::function<void(std::string_view)>* sink_ = nullptr;
    std::string out_;  // clean lines not yet given to `sink_`
    bool bad_ = false;
    bool found_ = false;
    std::string taken_;
    std::size_t twins_ = 0;
};

// The removal read in blocks, for a file that holds still since long enough that
// its stamp tells it (from the read to the replacement); nothing when it does not
// apply, and the caller reads the file whole.
template <class Pick>
std::optional<Attempt> take_line_in_blocks(const fs::path& file, Pick& pick) {
    const auto before = platform::file_stamp(file);
    if (!platform::stamp_tells_version(before)) return std::nullopt;
    BlockCut<Pick> cut(pick);
    bool taken_form = true;  // the file is one this reading takes
    bool held_still = true;
    platform::Piece lines;
    lines.produce = [&](const std::function<void(std::string_view)>& write) {
        cut.give_lines_to(&write);
        taken_form = platform::read_file_in_blocks(
                         file, [&](std::string_view block) { return cut.feed(block); }) &&
                     cut.finish();
        if (!taken_form) return false;
        held_still = cut.size() == before.size &&
                     platform::same_version(platform::file_stamp(file), before);
        return held_still && cut.found();
    };
    if (commit(file, platform::Expected{before, {}}, {lines})) {
        note_copies_left(file, cut.taken(), cut.twins());
        return Attempt(cut.taken());
    }
    // Read whole instead: another form, or a file that was being written.
    if (!taken_form || !held_still) return std::nullopt;
    // No line to take: the file stays as it was.
    if (!cut.found()) return Attempt(std::optional<std::string>());
    return Attempt();  // saved meanwhile: start over
}

// Takes the line `pick` accepts first out of the file's clean lines; nothing
// (the file untouched) when it accepts none.
template <class Pick>
std::optional<std::string> take_line(const fs::path& file, Pick&& pick) {
    if (!fs::exists(file)) return std::nullopt;
    if (auto taken = take_first_of_own_file(file, pick)) return taken;
    return with_retry(file, [&]() -> Attempt {
        if (auto done = take_line_in_blocks(file, pick)) return *done;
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
            if (!plain_utf8(snap.bytes)) keep_in_backup(snap.bytes, file);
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
    sent_journal::record(journal_file_for(file), prompt, file);
}
void record_sent_prompt(std::string_view prompt) {
    record_sent_prompt(prompt, config::PROMPTS_FILE);
}

std::optional<std::string> remove_journaled_prompt(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    const fs::path journal = journal_file_for(file);
    const auto last = sent_journal::last_prompt(journal);
    if (!last) return std::nullopt;
    // The removal comes after the record; a file written after the record was
    // either taken from (the removal happened) or saved by the user.
    const auto file_time = platform::file_stamp(file);
    const auto journal_time = platform::file_stamp(journal);
    if (!journal_time.exists || file_time.mtime_ns > journal_time.mtime_ns) return std::nullopt;
    const auto first = peek_next_prompt(file);
    const auto sent = strip(*last);
    if (!first || sent.empty() || *first != sent) return std::nullopt;
    if (!remove_sent_prompt(sent, file)) return std::nullopt;
    return first;
}
std::optional<std::string> remove_journaled_prompt() {
    return remove_journaled_prompt(config::PROMPTS_FILE);
}

}  // namespace corvalen::prompts_manager
