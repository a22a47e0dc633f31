/*
 * Converts text from a given charset to UTF-8 through iconv, and guesses the charset of unknown
 * bytes through libuchardet. A decoder opens its converter once and reuses it for each decode
 * call, which appends the whole converted text or leaves the output as it was. The detector
 * library is loaded at the first detection; without it, detection gives an empty name.
 */
#include "platform/charset.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cerrno>

#include "platform/library.h"

namespace corvalen::platform {

namespace {

iconv_t as_iconv(void* h) { return static_cast<iconv_t>(h); }

}  // namespace

CharsetDecoder::CharsetDecoder(CharsetId charset) : charset_(charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.iconv_name);
    // iconv_open reports failure as -1, not null, so the flag and not the handle tells whether
    // there is a converter to use and close.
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
    // Back to the initial state: a shift state left by an earlier text that failed midway would
    // garble this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    // Through a small buffer, so that `out` grows only by what the text needs.
    char buf[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    for (bool flushing = false;;) {
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        // The last call flushes what a stateful or composing converter (Windows-
        // 1258) holds back.
        const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                        : iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // E2BIG only means that buf is full; iconv has moved `in` on, so the next round continues
        // there. 10000 bytes of ASCII take rounds of 4096, 4096 and 1808, then the flush.
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing) return true;
            flushing = true;
        } else if (errno != E2BIG) {
            // A sequence the charset lacks (EILSEQ) or one cut off (EINVAL).
            out.resize(start);
            return false;
        }
    }
}

namespace {

// libuchardet, loaded when a text first needs the detector.
struct Uchardet {
    decltype(&uchardet_new) make = nullptr;
    decltype(&uchardet_handle_data) feed = nullptr;
    decltype(&uchardet_data_end) end = nullptr;
    decltype(&uchardet_get_charset) charset = nullptr;
    decltype(&uchardet_delete) free = nullptr;
    bool ok = false;
};

const Uchardet& uchardet() {
    static const Uchardet lib = [] {
        Uchardet u;
        void* h = load_library("libuchardet.so.0");
        if (!h) return u;
        u.ok = library_function(h, "uchardet_new", u.make) &&
               library_function(h, "uchardet_handle_data", u.feed) &&
               library_function(h, "uchardet_data_end", u.end) &&
               library_function(h, "uchardet_get_charset", u.charset) &&
               library_function(h, "uchardet_delete", u.free);
        return u;
    }();
    return lib;
}

}  // namespace

std::string detect_charset(std::string_view bytes) {
    const Uchardet& u = uchardet();
    if (!u.ok) return {};
    uchardet_t d = u.make();
    if (!d) return {};
    std::string name;
    if (u.feed(d, bytes.data(), bytes.size()) == 0) {
        u.end(d);
        // Copied before the detector is freed, since the name belongs to it.
        if (const char* n = u.charset(d)) name = n;
    }
    u.free(d);
    return name;
}

}  // namespace corvalen::platform
