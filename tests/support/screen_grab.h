// What a person sees on the test's X server: frame-buffer pixels of a screen
// rectangle or of a mapped widget, read through the toolkit's own connection
// (after a sync, so everything drawn so far is there). For tests and the picture
// tools only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace corvalen::test {

// Row-major RGB pixels; black outside the screen.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    struct Rgb {
        std::uint8_t r, g, b;
        bool operator==(const Rgb&) const = default;
    };
    Rgb at(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                       3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// A rectangle of the screen in root window coordinates.
Pixels grab_screen(tk::Interp& in, int x, int y, int width, int height);

// A mapped widget as shown on screen.
Pixels grab(tk::Interp& in, const std::string& path);

// The pixels as a PNG file; throws std::runtime_error when it cannot be written.
void write_png(const Pixels& px, const std::filesystem::path& file);

}  // namespace corvalen::test
