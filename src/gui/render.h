// Antialiased shapes as RGBA images.
//
// Every shape is drawn with hard edges on a transparent canvas SUPERSAMPLE times as large in
// each direction (cairo, antialiasing off, SOURCE operator: drawing replaces pixels, so a
// transparent colour punches a hole), then shrunk to its size with a Lanczos3 filter (pixman's
// separable convolution). The functions are pure: each builds and returns a new image.
//
// Sizes: a width, height or diameter n becomes max(1, n rounded half to even).
// Coordinates on a Canvas are pixels of the enlarged canvas; a point (x, y) is the centre of
// that pixel, and a Box names its first and last pixel, both covered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "tk/tk.h"

namespace corvalen::render {

inline constexpr int SUPERSAMPLE = 4;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgba& c);

// Straight-alpha 8-bit RGBA raster, at least 1 x 1.
class Image {
public:
    Image(int width, int height, Rgba fill = {});
    // An image of the pixels as rgba() gives them; throws std::invalid_argument when there are
    // not width x height of them (or the size is below 1 x 1).
    static Image from_rgba(int width, int height, std::vector<std::uint8_t> rgba);
    int width() const { return width_; }
    int height() const { return height_; }
    Rgba pixel(int x, int y) const;
    void set_pixel(int x, int y, Rgba c);
    // Bytes R, G, B, A per pixel, row-major, no padding.
    std::span<const std::uint8_t> rgba() const { return px_; }
    // Composites src over this image with its top-left corner at (x, y), clipped: pixman's
    // OVER on the premultiplied pixels, computed here to the bit (no library is loaded).
    void alpha_composite(const Image& src, int x, int y);
    // The same by pixman itself (the yardstick of alpha_composite).
    void alpha_composite_with_pixman(const Image& src, int x, int y);
    // The w x h rectangle at (x, y) (clipped to the image; at least 1 x 1).
    Image crop(int x, int y, int w, int h) const;
    bool operator==(const Image&) const = default;

private:
    int width_, height_;
    std::vector<std::uint8_t> px_;
};

// "#rrggbb" (any number of leading '#', either case, extra characters ignored) -> colour.
// Throws std::invalid_argument when six hexadecimal digits are not there.
Rgba hex_to_rgba(std::string_view hex_color, int alpha = 255);

// max(1, n rounded to the nearest integer, halves to even).
int normalise_size(double n);

Image rounded_rect(double width, double height, double radius, Rgba fill,
                   std::optional<Rgba> outline = std::nullopt, double outline_width = 0);
Image circle(double diameter, Rgba fill, std::optional<Rgba> outline = std::nullopt,
             double outline_width = 0);
Image blank(double width, double height);
// Page colour outside a rounded rectangle of the full size, transparent inside.
Image rounded_rect_mask_overlay(double width, double height, double radius, Rgba page_bg_rgba);

// A Tk photo image of the pixels.
// `image` as Tk shows it over a plain `page` colour, made opaque: each pixel blended by Tk's own
// integer rule for a photo with partial alpha, (page * (255 - a) + colour * a) / 255, per
// channel. Shown over that very colour it looks the same to the last bit, and Tk draws an opaque
// photo by a plain copy instead of reading back the window behind it at every redraw (a
// synchronous X round trip; on Windows a read of the window's pixels).
Image over_page(const Image& image, Rgba page);
tk::Photo to_photo(tk::Interp& in, const Image& image);

// The enlarged drawing canvas (used by the shapes above and by the glyphs).
struct Point {
    double x, y;
};
struct Box {
    double x0, y0, x1, y1;  // first and last pixel, both covered
};

class Canvas {
public:
    Canvas(int width, int height, Rgba fill = {});
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    int width() const;
    int height() const;

    void polygon(std::span<const Point> points, Rgba fill);
    void polygon_outline(std::span<const Point> points, Rgba color, double width);
    // Outlines lie inside the box.
    void ellipse(Box box, std::optional<Rgba> fill, std::optional<Rgba> outline = std::nullopt,
                 double width = 0);
    // Angles in degrees, 0 pointing right, growing clockwise on screen.
    void arc(Box box, double start_deg, double end_deg, Rgba color, double width);
    void pie_slice(Box box, double start_deg, double end_deg, Rgba fill);
    void rounded_rectangle(Box box, double radius, std::optional<Rgba> fill,
                           std::optional<Rgba> outline = std::nullopt, double width = 0);
    // A line or polyline; curve_joints rounds the joints at its inner vertices.
    void line(std::span<const Point> points, Rgba color, double width, bool curve_joints = false);

    // The canvas shrunk to width x height with the Lanczos3 filter.
    Image shrink(int width, int height) const;
    // The same shrink done by pixman's own convolution (slower; the yardstick of shrink()).
    Image shrink_with_pixman(int width, int height) const;
    // The canvas pixels as they are.
    Image pixels() const;

private:
    Image shrink_impl(int width, int height, bool with_pixman) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvalen::render
