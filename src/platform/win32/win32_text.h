// UTF-8 <-> UTF-16 at the Win32 boundary. Everything inside the program is UTF-8;
// these are the only conversions, used right where a W function is called.
#pragma once

#include <string>
#include <string_view>

namespace corvalen::platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The UTF-16 code units of one code point: 1 or 2 (a surrogate pair above U+FFFF);
// 0 for a value that is no Unicode scalar (a surrogate, or above U+10FFFF).
int utf16_units(char32_t code_point, wchar_t out[2]);

}  // namespace corvalen::platform::win32
