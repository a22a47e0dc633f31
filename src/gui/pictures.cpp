/*
 * Holds a view of the built-in picture pack and, in builds with CORVALEN_PICTURE_PACK, unpacks a
 * picture from it by key.
 */
#include "gui/pictures.h"

#include <vector>

#ifdef CORVALEN_PICTURE_PACK
#include <zlib.h>
#endif

namespace corvalen::pictures {
namespace {

// Only a view: the entries must outlive every use.
std::span<const Packed> the_pack;

}  // namespace

void set_pack(std::span<const Packed> pack) { the_pack = pack; }

std::span<const Packed> pack() { return the_pack; }

std::optional<render::Image> find(std::string_view key) {
#ifdef CORVALEN_PICTURE_PACK
    for (const Packed& p : the_pack) {
        // The first entry with the key decides, even when it fails to unpack.
        if (p.key != key) continue;
        if (p.width < 1 || p.height < 1) return std::nullopt;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(p.width) *
                                     static_cast<std::size_t>(p.height) * 4);
        // In: the buffer's capacity; out: the bytes written, which must fill it exactly.
        uLongf size = static_cast<uLongf>(px.size());
        if (uncompress(px.data(), &size, p.deflated.data(),
                       static_cast<uLong>(p.deflated.size())) != Z_OK ||
            size != px.size())
            return std::nullopt;
        return render::Image::from_rgba(p.width, p.height, std::move(px));
    }
#else
    (void)key;  // built without a pack (the Windows build)
#endif
    return std::nullopt;
}

}  // namespace corvalen::pictures
