/*
 * Converts bytes in a Windows code page to UTF-8 and guesses the charset of unlabelled bytes with
 * uchardet. Decoding passes through UTF-16: the bytes are widened, composed for one code page,
 * then narrowed and appended to the caller's string. The constructor settles whether the system
 * has the code page, and decoding depends on that answer. Detection shares no state with the
 * decoder and yields a charset name, or an empty string.
 */
#include "platform/charset.h"

#include <uchardet/uchardet.h>
#include <windows.h>

#include <vector>

namespace corvalen::platform {

namespace {

// Code pages whose converters refuse MB_ERR_INVALID_CHARS (and report nothing).
bool takes_no_flags(unsigned cp) {
    return cp == 42 || (cp >= 50220 && cp <= 50229) || (cp >= 57002 && cp <= 57011) ||
           cp == 65000 || cp == 52936;
}

}  // namespace

CharsetDecoder::CharsetDecoder(CharsetId charset) : charset_(charset) {
    available_ = charset.code_page != 0 && IsValidCodePage(charset.code_page) != 0;
}

CharsetDecoder::~CharsetDecoder() = default;

// Appends to `out`; on false, `out` is as it was. Nothing is carried between calls, so a character
// split across two calls is not joined.
bool CharsetDecoder::decode(std::string_view bytes, std::string& out) {
    if (!available_) return false;
    if (bytes.empty()) return true;
    // Win32 takes lengths as int; this bound keeps the cast of the size below in range.
    if (bytes.size() > 0x3FFFFFFF) return false;
    const UINT cp = charset_.code_page;
    const DWORD flags = takes_no_flags(cp) ? 0 : MB_ERR_INVALID_CHARS;
    const int n = static_cast<int>(bytes.size());
    // A null output only measures. In code page 1252 the byte E9 needs one wchar_t here and two
    // bytes of UTF-8 later, so each stage is measured separately.
    const int wide_len = MultiByteToWideChar(cp, flags, bytes.data(), n, nullptr, 0);
    if (wide_len <= 0) return false;
    std::vector<wchar_t> wide(static_cast<std::size_t>(wide_len));
    if (MultiByteToWideChar(cp, flags, bytes.data(), n, wide.data(), wide_len) != wide_len)
        return false;
    // Windows-1258 gives base letters with combining marks; the text is kept
    // composed, as the other systems' converters give it.
    if (cp == 1258) {
        const int composed_len = FoldStringW(MAP_PRECOMPOSED, wide.data(), wide_len, nullptr, 0);
        // If folding fails, the uncomposed text is still valid and goes on.
        if (composed_len > 0) {
            std::vector<wchar_t> composed(static_cast<std::size_t>(composed_len));
            const int got = FoldStringW(MAP_PRECOMPOSED, wide.data(), wide_len, composed.data(),
                                        composed_len);
            if (got > 0) {
                composed.resize(static_cast<std::size_t>(got));
                wide.swap(composed);
            }
        }
    }
    const int wn = static_cast<int>(wide.size());
    const int utf8_len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0, nullptr,
                                             nullptr);
    if (utf8_len <= 0) return false;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(utf8_len));
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, out.data() + start, utf8_len, nullptr,
                            nullptr) != utf8_len) {
        out.resize(start);
        return false;
    }
    return true;
}

std::string detect_charset(std::string_view bytes) {
    uchardet_t d = uchardet_new();
    if (!d) return {};
    std::string name;
    if (uchardet_handle_data(d, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(d);
        // The name belongs to the detector, so it is copied before the delete.
        if (const char* n = uchardet_get_charset(d)) name = n;
    }
    uchardet_delete(d);
    return name;
}

}  // namespace corvalen::platform
