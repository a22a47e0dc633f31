// The interface's 16 icon glyphs, drawn large and shrunk like every other shape.
//
//   render_icon("moon", 15, "#afa9ec")              // bite in the glyph colour: two discs
//   render_icon("moon", 15, "#afa9ec", "#26215c")   // bite in the badge colour: a crescent
//
// Glyph names: send, refresh, info, slash, moon, bolt, shield, users, photo, desktop, resize,
// file, chevron_down, play, pause, check. Any other name gives a fully transparent image.
#pragma once

#include <array>
#include <string_view>

#include "gui/render.h"

namespace corvalen::icons {

inline constexpr std::array<std::string_view, 18> GLYPH_NAMES = {
    "send",    "refresh", "info", "slash",        "moon", "bolt",  "shield", "users", "photo",
    "desktop", "resize",  "file", "chevron_down", "play", "pause", "check",  "clock", "keyboard",
};

// A size x size image (size below 1 becomes 1) of the glyph in `color`; `bg`, when given and
// not empty, is the colour of the moon's bite.
// Symbols the windows show beside text, drawn like the glyphs so that no font must hold them.
inline constexpr std::array<std::string_view, 2> SYMBOL_NAMES = {"triangle_down", "warning"};

render::Image render_icon(std::string_view name, int size, std::string_view color,
                          std::string_view bg = {});

}  // namespace corvalen::icons
