// Rounded surfaces assembled from shared corners and pills from shared ends give the pixels of
// the whole shape, and the insets keep a container's square content inside the curve.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/widgets.h"

namespace corvalen::widgets {
namespace {

TEST(RoundedSurface, AssemblesToTheWholeShape) {
    struct Case {
        int w, h;
        double r;
    };
    const Case cases[] = {{300, 64, 15}, {1060, 300, 15}, {57, 31, 10}, {38, 22, 11},
                          {20, 12, 10},  {40, 40, 14},    {3, 3, 15},   {7, 300, 16},
                          {120, 9, 7},   {200, 44, 14.5}, {300, 60, 0}, {44, 17, 7}};
    for (const Case& c : cases) {
        const render::Image full = rounded_surface_drawing(c.w, c.h, c.r, "#262a31", "#14161a");
        EXPECT_EQ(rounded_surface(c.w, c.h, c.r, "#262a31", "#14161a"), full)
            << c.w << "x" << c.h << " r" << c.r;
    }
    // The same size and colours are built once.
    EXPECT_EQ(&rounded_surface(300, 64, 15, "#262a31", "#14161a"),
              &rounded_surface(300, 64, 15, "#262a31", "#14161a"));
    // The outside of a corner is the page colour, the middle the surface colour, both opaque.
    const render::Image& s = rounded_surface(80, 60, 15, "#262a31", "#14161a");
    EXPECT_EQ(s.pixel(0, 0), render::hex_to_rgba("#14161a"));
    EXPECT_EQ(s.pixel(40, 30), render::hex_to_rgba("#262a31"));
    EXPECT_EQ(s.pixel(40, 0), render::hex_to_rgba("#262a31"));
}

// A pill made of its two ends is the pill drawn whole at every width: the slider tracks and
// fills at the thickness of each display scale, round and fractional widths, from the widest
// drawn whole to far beyond.
TEST(Pill, AssembledFromItsEndsIsThePillDrawnWhole) {
    for (const int h : {4, 7, 9, 11, 15, 20}) {
        const int ends = 2 * (static_cast<int>(std::ceil(h / 2.0)) + 4);
        for (const double w : {1.0, 4.5, static_cast<double>(h), ends - 1.0, ends + 0.0, ends + 1.0,
                               ends + 2.5, ends + 7.0, 120.0, 257.0, 521.0})
            EXPECT_EQ(pill(w, h, "#3b9dff"),
                      render::rounded_rect(w, h, h / 2.0, render::hex_to_rgba("#3b9dff")))
                << w << "x" << h;
    }
}

TEST(RoundedSurface, InsetsPutTheContentCornerInsideTheCurve) {
    struct Case {
        double r;
        int inset;
    };
    for (const Case c : {Case{15, 5}, {16, 5}, {14, 5}, {10, 3}, {7, 3}, {0, 0}, {1, 1}})
        EXPECT_EQ(corner_inset(c.r), c.inset) << c.r;
    // A smaller vertical inset asks for more room at the sides, never less than the curve needs.
    for (double r : {7.0, 10.0, 15.0})
        for (int dy = 1; dy <= corner_inset(r); ++dy) {
            const int dx = corner_inset_x(r, dy);
            EXPECT_LE(std::hypot(r - dx, r - dy), r - 1 + 1e-9) << r << " " << dy;
            EXPECT_GT(std::hypot(r - (dx - 1), r - dy), r - 1) << r << " " << dy;
        }
    EXPECT_EQ(corner_inset_x(7, 2), 4);  // the beta tag
    // The shape's corner mask is (nearly) clear at the inset: content there covers nothing of
    // the curve.
    for (double r : {7.0, 10.0, 15.0, 16.0}) {
        const int d = corner_inset(r);
        const render::Image mask = render::rounded_rect_mask_overlay(
            80, 60, r, render::hex_to_rgba("#14161a"));
        EXPECT_LE(mask.pixel(d, d).a, 16) << r;
        EXPECT_EQ(mask.pixel(0, 0).a, 255) << r;
    }
}

}  // namespace
}  // namespace corvalen::widgets
