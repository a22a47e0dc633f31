// The system's converters from legacy charsets to UTF-8: iconv on POSIX systems,
// MultiByteToWideChar on Windows; and the charset detector's (uchardet's) guess.
// Which charset a text is in is the core's judgement; this only converts and asks.
#pragma once

#include <string>
#include <string_view>

namespace corvalen::platform {

// A charset as each system names it: the Windows code page number and the
// name iconv knows it by.
struct CharsetId {
    unsigned code_page = 0;
    const char* iconv_name = "";
};

// Converts one charset to UTF-8. Not for use by two threads at once.
class CharsetDecoder {
public:
    explicit CharsetDecoder(CharsetId charset);
    ~CharsetDecoder();
    CharsetDecoder(const CharsetDecoder&) = delete;
    CharsetDecoder& operator=(const CharsetDecoder&) = delete;

    // False when the system has no converter for the charset.
    bool available() const { return available_; }
    // Appends the bytes converted to UTF-8. False, with `out` as it was, when the
    // charset is unavailable or the bytes are not text in it (a sequence it does
    // not define, or one cut off at the end). Each call starts in the charset's
    // initial state.
    bool decode(std::string_view bytes, std::string& out);

private:
    CharsetId charset_;
    bool available_ = false;
    void* handle_ = nullptr;  // iconv_t where iconv converts
};

// The detector's name for the charset of `bytes` ("WINDOWS-1251"); empty when it
// has no answer or is not there. On POSIX systems the detector's library is loaded
// when first asked, so that a program that only meets UTF-8 never maps it; where it
// cannot be loaded, every answer is empty. Any thread.
std::string detect_charset(std::string_view bytes);

}  // namespace corvalen::platform
