/*
 * Turns straight-alpha images into PNG files by way of a cairo surface, and enlarges images by
 * repeating pixels.
 */
#include "png.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace corvalen::gallery {

void write_png(const render::Image& image, const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(),
                                                    image.height());
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const render::Rgba c = image.pixel(x, y);
            // Cairo's ARGB32 wants colours already multiplied by alpha. Adding 127 rounds to the
            // nearest: 200 at alpha 128 gives 25727 / 255, so 100.
            auto mul = [&](std::uint8_t v) {
                return static_cast<std::uint32_t>((v * c.a + 127) / 255);
            };
            const std::uint32_t p = (std::uint32_t{c.a} << 24) | (mul(c.r) << 16) |
                                    (mul(c.g) << 8) | mul(c.b);
            // Copied as a native 32-bit value, as cairo defines the format; rows are stride bytes
            // apart.
            std::memcpy(data + y * stride + x * 4, &p, 4);
        }
    }
    cairo_surface_mark_dirty(s);
    const cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    // Thrown only after the surface is freed, so a failed write leaks nothing.
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
}

render::Image zoom(const render::Image& image, int factor) {
    // With factor 3, output columns 0 to 2 all read source column 0.
    render::Image out(image.width() * factor, image.height() * factor);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.set_pixel(x, y, image.pixel(x / factor, y / factor));
    return out;
}

}  // namespace corvalen::gallery
