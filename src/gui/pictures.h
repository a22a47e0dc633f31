// Pictures drawn when the program was built: the ones the settings window shows at the
// common display scales (1.0, 1.25, 1.5, 2.0), drawn by this very code and packed into the
// executable, so that the program can start without loading the drawing libraries.
// widgets::shared_image takes a picture from here when the pack holds its key, else it draws.
// Tests and tools have no pack: they always draw.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/render.h"

namespace corvalen::pictures {

// One picture of the pack: its pixels (bytes R, G, B, A, row-major) deflated (zlib).
struct Packed {
    std::string_view key;
    int width = 0, height = 0;
    std::span<const std::uint8_t> deflated;
};

// The pack of this executable; its generated source sets it before main.
void set_pack(std::span<const Packed> pack);
std::span<const Packed> pack();

// The picture the pack holds under `key`; nothing when it holds none (or cannot unpack it).
std::optional<render::Image> find(std::string_view key);

}  // namespace corvalen::pictures
