// PNG files of RGBA images, through cairo's PNG writer.
#pragma once

#include <string>

#include "gui/render.h"

namespace corvalen::gallery {

// Writes the image (straight alpha) as a PNG file; throws std::runtime_error on failure.
void write_png(const render::Image& image, const std::string& path);
// The image enlarged `factor` times, each pixel a factor x factor block.
render::Image zoom(const render::Image& image, int factor);

}  // namespace corvalen::gallery
