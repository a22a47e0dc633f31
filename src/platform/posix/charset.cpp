#include "platform/charset.h"

#include <cerrno>

#include <iconv.h>

namespace corvalen::platform {

namespace {

iconv_t as_iconv(void* h) { return static_cast<iconv_t>(h); }

}  // namespace

CharsetDecoder::CharsetDecoder(CharsetId charset) : charset_(charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    handle_ = cd;
    available_ = true;
}

CharsetDecoder::~CharsetDecoder() {
    if (available_) iconv_close(as_iconv(handle_));
}

bool CharsetDecoder::decode(std::string_view bytes, std::string& out) {
    if (!available_) return false;
    const iconv_t cd = as_iconv(handle_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    // UTF-8 takes at most four bytes for a byte of any charset read here, and a
    // composing converter (Windows-1258) never more.
    out.resize(start + bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* dst = out.data() + start;
    std::size_t dst_left = out.size() - start;
    bool ok = iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
    // A stateful charset may hold a character back until flushed.
    if (ok) ok = iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1);
    if (!ok) {
        out.resize(start);
        return false;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return true;
}

}  // namespace corvalen::platform
