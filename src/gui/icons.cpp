/*
 * Draws the interface's named glyphs from shapes written as numbers. render_icon makes a canvas
 * SUPERSAMPLE times the wanted size, converts the colour strings and hands both to draw_glyph,
 * which chooses the shapes by name. Frame turns glyph coordinates, fractions of half the canvas
 * side, into canvas pixels, so one set of numbers serves every size. The finished canvas is then
 * shrunk to the wanted size. Nothing is kept between calls.
 */
#include "gui/icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvalen::icons {

using render::Box;
using render::Canvas;
using render::Point;
using render::Rgba;

namespace {

// Glyph coordinates: units of `half` about the centre of an s x s canvas.
struct Frame {
    // All four are in canvas pixels, and render_icon fills them by position, so their order
    // matters.
    double cx, cy, half, w;
    // y grows downward: b = -1 is the top edge. On a canvas of s = 60, p(-0.85, -0.6) is (30 -
    // 25.5, 30 - 18) = (4.5, 12).
    Point p(double a, double b) const { return {cx + a * half, cy + b * half}; }
    // Takes both x bounds and then both y bounds, whereas Box is filled as left, top, right,
    // bottom.
    Box box(double x0, double x1, double y0, double y1) const {
        return {cx + x0 * half, cy + y0 * half, cx + x1 * half, cy + y1 * half};
    }
    // A disc or circle of radius r (canvas pixels) centred at (x, y).
    static Box around(double x, double y, double r) { return {x - r, y - r, x + r, y + r}; }
    // The stroke written k.w: truncated toward zero.
    double stroke(double k) const { return std::trunc(k * w); }
};

// Names must match exactly, case included. Later shapes paint over earlier ones, so the order of
// calls within a glyph can matter. Only the moon uses `bite`.
void draw_glyph(Canvas& c, const Frame& f, std::string_view name, Rgba col, Rgba bite) {
    if (name == "send") {
        // The fourth point, at x = -0.35, lies inside the left edge and makes the notch in the
        // dart's tail.
        const Point pts[] = {f.p(-0.85, -0.6), f.p(0.9, 0), f.p(-0.85, 0.6), f.p(-0.35, 0)};
        c.polygon(pts, col);
    } else if (name == "refresh") {
        const double r = 0.65 * f.half;
        const Box ring = Frame::around(f.cx, f.cy, r);
        // The two arcs span 140 degrees each and leave two gaps of 40 degrees, 165 to 205 and 345
        // to 25, for the arrowheads.
        c.arc(ring, 25, 165, col, f.stroke(1));
        c.arc(ring, 205, 345, col, f.stroke(1));
        // Arrowhead points are in units of the ring's radius, not of `half`, so the heads stay on
        // the ring if 0.65 is changed.
        auto q = [&](double a, double b) { return Point{f.cx + a * r, f.cy + b * r}; };
        const Point t1[] = {q(0.55, -1.0), q(1.2, -0.6), q(0.65, -0.35)};
        // t1 with both signs turned, which is the same head rotated by half a turn.
        const Point t2[] = {q(-0.55, 1.0), q(-1.2, 0.6), q(-0.65, 0.35)};
        c.polygon(t1, col);
        c.polygon(t2, col);
    } else if (name == "info") {
        const double r = 0.78 * f.half;
        c.ellipse(Frame::around(f.cx, f.cy, r), std::nullopt, col, f.stroke(1));
        c.ellipse(Frame::around(f.cx, f.cy - 0.5 * r, 0.09 * f.half), col);
        const Point stem[] = {{f.cx, f.cy - 0.02 * r}, {f.cx, f.cy + 0.5 * r}};
        c.line(stem, col, f.stroke(1.1));
    } else if (name == "slash") {
        const Point pts[] = {f.p(-0.42, 0.8), f.p(0.42, -0.8)};
        c.line(pts, col, f.stroke(1.2));
    } else if (name == "moon") {
        const double r = 0.72 * f.half;
        // The disc must come first, as the bite covers part of it. Along the middle the disc
        // starts at -0.72 and the bite at (0.62 - 1) * 0.72 = -0.27, which leaves a crescent about
        // 0.45 of `half` thick.
        c.ellipse(Frame::around(f.cx, f.cy, r), col);
        // Painted whole, also outside the first disc; only the canvas edge clips it.
        c.ellipse(Frame::around(f.cx + 0.62 * r, f.cy, r), bite);
    } else if (name == "bolt") {
        const Point pts[] = {f.p(0.08, -1), f.p(-0.58, 0.12), f.p(-0.04, 0.12),
                             f.p(-0.2, 1),  f.p(0.58, -0.14), f.p(0.04, -0.14)};
        c.polygon(pts, col);
    } else if (name == "shield") {
        const Point outline[] = {f.p(0, -0.95), f.p(0.72, -0.52), f.p(0.72, 0.16),
                                 f.p(0, 0.95),  f.p(-0.72, 0.16), f.p(-0.72, -0.52)};
        c.polygon_outline(outline, col, f.stroke(1));
        const Point tick[] = {f.p(-0.3, 0), f.p(-0.05, 0.3), f.p(0.38, -0.3)};
        c.line(tick, col, f.stroke(1.1), true);
    } else if (name == "users") {
        // The head ends at -0.12 and the shoulders' box starts at -0.05, so a thin gap keeps the
        // two apart.
        c.ellipse(f.box(-0.34, 0.34, -0.8, -0.12), col);
        c.pie_slice(f.box(-0.7, 0.7, -0.05, 1.3), 180, 360, col);
    } else if (name == "photo") {
        c.rounded_rectangle(f.box(-0.9, 0.9, -0.65, 0.65), 0.18 * f.half, std::nullopt, col,
                            f.stroke(1));
        c.ellipse(f.box(-0.5, -0.25, -0.32, -0.07), col);
        const Point hills[] = {f.p(-0.68, 0.5), f.p(-0.08, -0.04), f.p(0.26, 0.25),
                               f.p(0.68, -0.16), f.p(0.68, 0.5)};
        c.polygon(hills, col);
    } else if (name == "desktop") {
        c.rounded_rectangle(f.box(-0.9, 0.9, -0.68, 0.28), 0.16 * f.half, std::nullopt, col,
                            f.stroke(1));
        const Point foot[] = {f.p(-0.36, 0.86), f.p(0.36, 0.86)};
        // The neck runs from the screen's lower edge (0.28) to the foot's line (0.86); move either
        // and this must follow.
        const Point neck[] = {f.p(0, 0.28), f.p(0, 0.86)};
        c.line(foot, col, f.stroke(1));
        c.line(neck, col, f.stroke(1));
    } else if (name == "resize") {
        const Point diag[] = {f.p(-0.72, 0.72), f.p(0.45, -0.45)};
        const Point top[] = {f.p(0.05, -0.9), f.p(0.9, -0.9), f.p(0.9, -0.05)};
        // The top corner mark turned by half a turn: both signs of each point are reversed.
        const Point bottom[] = {f.p(-0.05, 0.9), f.p(-0.9, 0.9), f.p(-0.9, 0.05)};
        c.line(diag, col, f.stroke(1.1));
        c.line(top, col, f.stroke(1), true);
        c.line(bottom, col, f.stroke(1), true);
    } else if (name == "file") {
        c.rounded_rectangle(f.box(-0.55, 0.55, -0.9, 0.9), 0.14 * f.half, std::nullopt, col,
                            f.stroke(0.85));
        for (double y : {-0.26, 0.0, 0.26}) {
            const Point row[] = {f.p(-0.26, y), f.p(0.26, y)};
            c.line(row, col, f.stroke(0.7));
        }
    } else if (name == "chevron_down") {
        const Point pts[] = {f.p(-0.55, -0.28), f.p(0, 0.38), f.p(0.55, -0.28)};
        c.line(pts, col, f.stroke(1.15), true);
    } else if (name == "play") {
        // Its tip lies past the right edge and is clipped there.
        const Point pts[] = {f.p(-0.4, -0.95), f.p(-0.4, 0.95), f.p(1.05, 0)};
        c.polygon(pts, col);
    } else if (name == "pause") {
        c.rounded_rectangle(f.box(-0.54, -0.14, -0.8, 0.8), 0.12 * f.half, col);
        c.rounded_rectangle(f.box(0.14, 0.54, -0.8, 0.8), 0.12 * f.half, col);
    } else if (name == "check") {
        const Point pts[] = {f.p(-0.5, 0.05), f.p(-0.1, 0.45), f.p(0.55, -0.4)};
        c.line(pts, col, f.stroke(1.3), true);
    } else if (name == "triangle_down") {
        // The small downward mark of a drop-down ("\u25BE"), drawn so that no font must hold it.
        const Point pts[] = {f.p(-1, -0.3), f.p(1, -0.3), f.p(0, 0.85)};
        c.polygon(pts, col);
    } else if (name == "bell") {
        // A bell: the dome, its flared rim, and the clapper under it.
        const Point dome[] = {f.p(-0.5, 0.45), f.p(-0.5, -0.2), f.p(-0.3, -0.62), f.p(0, -0.78),
                              f.p(0.3, -0.62), f.p(0.5, -0.2),  f.p(0.5, 0.45)};
        c.polygon(dome, col);
        // The rim starts at 0.4, above the dome's base at 0.45, so no seam shows between them. The
        // clapper's top, 0.74 - 0.16 = 0.58, just meets the rim's lower edge.
        c.rounded_rectangle(f.box(-0.78, 0.78, 0.4, 0.58), 0.08 * f.half, col);
        c.ellipse(Frame::around(f.cx, f.cy + 0.74 * f.half, 0.16 * f.half), col);
    } else if (name == "warning") {
        // The warning sign ("\u26A0"): a triangle round an exclamation mark.
        const Point outline[] = {f.p(0, -0.86), f.p(0.92, 0.8), f.p(-0.92, 0.8)};
        c.polygon_outline(outline, col, f.stroke(1));
        const Point stem[] = {f.p(0, -0.3), f.p(0, 0.25)};
        c.line(stem, col, f.stroke(1));
        c.ellipse(Frame::around(f.cx, f.cy + 0.52 * f.half, 0.1 * f.half), col);
    } else if (name == "clock") {
        const double r = 0.8 * f.half;
        c.ellipse(Frame::around(f.cx, f.cy, r), std::nullopt, col, f.stroke(1));
        // One line through the centre draws both hands, so they meet there without a gap.
        const Point hands[] = {f.p(0, -0.5), f.p(0, 0), f.p(0.38, 0.2)};
        c.line(hands, col, f.stroke(1), true);
    } else if (name == "keyboard") {
        c.rounded_rectangle(f.box(-0.92, 0.92, -0.55, 0.55), 0.16 * f.half, std::nullopt, col,
                            f.stroke(0.9));
        for (double y : {-0.22, 0.06})
            for (double x : {-0.5, -0.17, 0.17, 0.5})
                c.ellipse(Frame::around(f.cx + x * f.half, f.cy + y * f.half, 0.08 * f.half), col);
        const Point space[] = {f.p(-0.36, 0.32), f.p(0.36, 0.32)};
        c.line(space, col, f.stroke(0.8));
    }
    // Any other name draws nothing.
}

}  // namespace

render::Image render_icon(std::string_view name, int size, std::string_view color,
                          std::string_view bg) {
    // A zero or negative size would leave no canvas to draw on.
    size = std::max(1, size);
    const int s = size * render::SUPERSAMPLE;
    Canvas c(s, s);
    const double half = s / 2.0;
    // The stroke is 9% of the canvas side but at least 2, since stroke() truncates: at s = 60 it
    // is 5.4, drawn as 5, and at the minimum stroke(0.7) still gives 1, not 0.
    const Frame f{half, half, half, std::max(2.0, 0.09 * s)};
    const Rgba col = render::hex_to_rgba(color);
    const Rgba bite = bg.empty() ? col : render::hex_to_rgba(bg);
    draw_glyph(c, f, name, col, bite);
    return c.shrink(size, size);
}

}  // namespace corvalen::icons
