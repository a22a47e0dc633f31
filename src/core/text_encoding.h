// Bytes of a text file, in whatever encoding its editor used, to UTF-8 text.
//
// The whole file is UTF-16 when it starts with a byte-order mark or shows the
// NUL bytes of UTF-16 text; otherwise it is read line by line: a line that is
// UTF-8 stays as it is, a UTF-8 line with a few stray bytes keeps its UTF-8
// characters, and the other lines (saved by one editor in one code page) are
// judged together by the charset detector (uchardet) and converted by the
// system's converters. Lines whose reading is a guess are reported.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::text_encoding {

// An encoding, named by its Windows code page number (the one numbering that
// covers every charset read here; a few charsets Windows lacks have their own
// numbers above 0x10000).
struct Encoding {
    unsigned code_page = 65001;
    bool operator==(const Encoding&) const = default;
};

inline constexpr Encoding UTF8{65001};
inline constexpr Encoding UTF16LE{1200};
inline constexpr Encoding UTF16BE{1201};
inline constexpr Encoding LATIN1{28591};
inline constexpr Encoding WINDOWS_1250{1250};
inline constexpr Encoding WINDOWS_1251{1251};
inline constexpr Encoding WINDOWS_1252{1252};
inline constexpr Encoding WINDOWS_1253{1253};
inline constexpr Encoding WINDOWS_1254{1254};
inline constexpr Encoding WINDOWS_1255{1255};
inline constexpr Encoding WINDOWS_1256{1256};
inline constexpr Encoding WINDOWS_1257{1257};
inline constexpr Encoding WINDOWS_1258{1258};
inline constexpr Encoding KOI8_R{20866};
inline constexpr Encoding KOI8_U{21866};
inline constexpr Encoding SHIFT_JIS{932};
inline constexpr Encoding EUC_JP{20932};
inline constexpr Encoding GBK{936};
inline constexpr Encoding GB18030{54936};
inline constexpr Encoding BIG5{950};
inline constexpr Encoding EUC_KR{949};  // read as its superset, UHC (Windows' 949)
inline constexpr Encoding MAC_ROMAN{10000};

// The name shown to the user: "Windows-1250", "Shift_JIS", "Mac Roman".
std::string display_name(Encoding encoding);
// The encoding a charset name stands for (the detector's, iconv's; any case);
// nothing for a name not read here.
std::optional<Encoding> encoding_named(std::string_view name);
// True when this system converts the encoding.
bool supported(Encoding encoding);

// The bytes decoded as `encoding` (UTF-8 out, line breaks untouched, a leading
// byte-order mark of UTF-8 or UTF-16 dropped); nothing when they are not text in
// it (a sequence it lacks, or a C1 control that no text holds).
std::optional<std::string> decode_as(std::string_view bytes, Encoding encoding);

// How the start of a file says it is to be read: UTF16LE or UTF16BE (by the
// byte-order mark, or by NUL bytes at the odd or even offsets of its first
// bytes), else UTF8, which means line by line.
Encoding detect_form(std::string_view head);

// Lines read by a guess, for the user: which lines and how.
struct UncertainLines {
    Encoding encoding;
    bool stray_bytes = false;        // UTF-8 lines whose stray bytes were read so
    std::vector<std::size_t> lines;  // 1-based, as an editor counts them (the first 1000)
    std::size_t count = 0;           // how many lines in all
    bool operator==(const UncertainLines&) const = default;
};

struct ReadReport {
    std::vector<UncertainLines> uncertain;
    // One text per group, e.g. "Lines 4, 9 read as Windows-1250 (uncertain)",
    // "Line 3: stray bytes read as Windows-1252 (uncertain)"; at most
    // `max_lines` numbers are listed, then "and N more".
    std::vector<std::string> summary(std::size_t max_lines = 6) const;
    bool empty() const { return uncertain.empty(); }
};

// The judgement of the lines that are neither UTF-8 nor UTF-8 with stray bytes,
// made on a sample of them.
struct Judgement {
    Encoding encoding = WINDOWS_1252;  // how such lines are read
    bool certain = false;              // the detector named it and it reads well
    std::string detected;              // the detector's answer, as it gave it
};

// How a line that is not UTF-8 is taken: mostly UTF-8 with some stray bytes, or
// text in a code page.
bool is_utf8_with_stray_bytes(std::string_view line);
// Calls f(line, break_length) for every line of the bytes: cut at LF, CR LF and
// lone CR (a break of 1, 2 or 1 bytes; 0 after the last line).
template <class F>
void for_each_line(std::string_view bytes, F&& f) {
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    for (std::size_t end = 0; end < n; ++end) {
        if (bytes[end] != '\n' && bytes[end] != '\r') continue;
        const std::size_t brk = bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n' ? 2 : 1;
        f(bytes.substr(pos, end - pos), brk);
        pos = end + brk;
        end = pos - 1;
    }
    if (pos < n) f(bytes.substr(pos), std::size_t{0});
}
// Appends UTF-16 code units as UTF-8; an unpaired surrogate, or a lone last byte,
// gives U+FFFD.
void append_utf16(std::string& out, std::string_view bytes, bool big_endian);
// True when the line is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Collects the sample the judgement is made on: feed the lines in order.
class SampleCollector {
public:
    // True while more lines are wanted.
    bool add_line(std::string_view line);
    bool full() const;
    const std::string& sample() const { return sample_; }

private:
    std::string sample_;
};
// The detector's judgement of the sample, checked against how the sample reads.
Judgement judge(std::string_view sample);

// Decodes lines one after another (a whole file, or a file read in pieces).
class LineDecoder {
public:
    explicit LineDecoder(Judgement judgement);
    ~LineDecoder();
    LineDecoder(const LineDecoder&) = delete;
    LineDecoder& operator=(const LineDecoder&) = delete;

    // Appends line number `number` (1-based), without its line break, to `out`.
    void decode_line(std::string_view line, std::size_t number, std::string& out);
    const ReadReport& report() const { return report_; }
    const Judgement& judgement() const { return judgement_; }

private:
    struct Converters;
    void note(Encoding encoding, bool stray, std::size_t number);

    Judgement judgement_;
    ReadReport report_;
    std::unique_ptr<Converters> converters_;
};

// A file's bytes to UTF-8 text with LF line breaks only (CR LF and lone CR become
// LF); what was guessed goes to `report` when given.
std::string decode_text(std::string_view bytes, ReadReport* report = nullptr);

// True when decode_text reads the bytes as UTF-8 throughout: their start shows
// no UTF-16, and after a leading mark they are UTF-8 without an ESC (which may
// start a 7-bit charset). Nothing is then read by a guess.
bool reads_as_utf8(std::string_view bytes);
// decode_text in the bytes' own buffer, for bytes of which reads_as_utf8 is true
// (not checked again): the leading mark dropped, CR LF and lone CR made LF.
void decode_utf8_in_place(std::string& bytes);

// The encoding the file's text is judged to be in: UTF16LE/UTF16BE, UTF8 when
// every line is UTF-8 (stray bytes aside), else the judgement of its other lines.
Encoding detect_encoding(std::string_view bytes);

}  // namespace corvalen::text_encoding
