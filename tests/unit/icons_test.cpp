// The glyphs: names, sizes, bite colour, clipping at the canvas edge, centring.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gui/icons.h"

namespace corvalen::icons {
namespace {

using render::Image;
using render::Rgba;

// Equal within the ringing a Lanczos filter leaves next to a colour edge.
void expect_near(Rgba got, Rgba want, const char* where) {
    EXPECT_NEAR(got.r, want.r, 4) << where;
    EXPECT_NEAR(got.g, want.g, 4) << where;
    EXPECT_NEAR(got.b, want.b, 4) << where;
    EXPECT_NEAR(got.a, want.a, 4) << where;
}

bool transparent(const Image& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y).a != 0) return false;
    return true;
}

TEST(RenderIcon, EveryGlyphDrawsAtItsSizeAndUnknownNamesDrawNothing) {
    for (std::string_view name : GLYPH_NAMES) {
        for (int size : {5, 12, 13, 14, 15, 16, 20, 24}) {
            const Image g = render_icon(name, size, "#3b9dff");
            ASSERT_EQ(g.width(), size);
            ASSERT_EQ(g.height(), size);
            EXPECT_FALSE(transparent(g)) << name << " " << size;
        }
    }
    for (const char* other : {"", "Moon", "nosuch", "play "}) {
        const Image g = render_icon(other, 15, "#3b9dff");
        EXPECT_EQ(g.width(), 15);
        EXPECT_TRUE(transparent(g)) << other;
    }
    EXPECT_EQ(render_icon("info", 0, "#3b9dff").width(), 1);
    EXPECT_EQ(render_icon("info", -4, "#3b9dff").height(), 1);
    EXPECT_THROW(render_icon("info", 16, "#3b9d"), std::invalid_argument);
}

TEST(RenderIcon, MoonBiteTakesTheBackgroundColourOnlyWhenGiven) {
    const Rgba fg{175, 169, 236, 255}, bg{38, 33, 92, 255};
    const Image two_discs = render_icon("moon", 15, "#afa9ec");
    const Image crescent = render_icon("moon", 15, "#afa9ec", "#26215c");
    EXPECT_EQ(render_icon("moon", 15, "#afa9ec", ""), two_discs);
    // Just right of the centre: inside both discs.
    expect_near(two_discs.pixel(9, 7), fg, "two discs, centre right");
    expect_near(crescent.pixel(9, 7), bg, "crescent, centre right");
    // The left part of the first disc stays in the glyph colour in both.
    expect_near(crescent.pixel(3, 7), fg, "crescent, left");
    // The bite is painted whole and only the canvas edge clips it: it reaches the right edge.
    expect_near(crescent.pixel(14, 7), bg, "crescent, right edge");
    EXPECT_EQ(two_discs.pixel(14, 7).a, 255);
    EXPECT_EQ(crescent.pixel(0, 0).a, 0);
}

TEST(RenderIcon, PlayTipIsClippedAtTheRightEdgeAndUsersLowerHalfIsNotDrawn) {
    const Image play = render_icon("play", 16, "#14161a");
    EXPECT_GT(play.pixel(15, 8).a, 100);  // the tip is cut off by the edge, not ended before it
    EXPECT_EQ(play.pixel(0, 8).a, 0);     // the back of the triangle starts at -0.4
    EXPECT_EQ(play.pixel(15, 1).a, 0);

    const Image users = render_icon("users", 16, "#afa9ec");
    // The shoulders end at the ellipse's middle (y = 0.625 half = 13 px); below, nothing.
    EXPECT_GT(users.pixel(8, 12).a, 200);
    for (int x = 0; x < 16; ++x) EXPECT_LT(users.pixel(x, 14).a, 40) << x;
    for (int x = 0; x < 16; ++x) EXPECT_LE(users.pixel(x, 15).a, 3) << x;
}

// Centre of mass of the alpha channel, in pixels.
std::pair<double, double> centroid(const Image& img) {
    double sx = 0, sy = 0, s = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const double a = img.pixel(x, y).a;
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
            s += a;
        }
    return {sx / s, sy / s};
}

TEST(RenderIcon, SymmetricGlyphsAreCentred) {
    // Mirror-symmetric about the vertical axis: centred horizontally.
    for (const char* name : {"info", "pause", "users", "file", "desktop", "chevron_down"}) {
        for (int size : {13, 16, 24}) {
            auto [x, y] = centroid(render_icon(name, size, "#ffffff"));
            EXPECT_NEAR(x, size / 2.0, 0.3) << name << " " << size;
        }
    }
    // Symmetric about the centre point: centred both ways.
    for (const char* name : {"refresh", "slash", "pause", "info"}) {
        for (int size : {15, 20}) {
            auto [x, y] = centroid(render_icon(name, size, "#ffffff"));
            EXPECT_NEAR(x, size / 2.0, 0.3) << name << " " << size;
            EXPECT_NEAR(y, size / 2.0, 0.3) << name << " " << size;
        }
    }
}

TEST(RenderIcon, StrokesGrowWithTheBaseStroke) {
    // info at 16: ring int(5.76) = 5 and stem int(6.336) = 6 canvas pixels, i.e. 1.25 and 1.5
    // output pixels: the stem carries more ink per row than one side of the ring does.
    const Image info = render_icon("info", 16, "#ffffff");
    auto row_ink = [&](int y, int x0, int x1) {
        double s = 0;
        for (int x = x0; x < x1; ++x) s += info.pixel(x, y).a;
        return s / 255.0;
    };
    const double stem = row_ink(9, 6, 10);  // the stem, between y 0 and 0.5 r
    const double ring = row_ink(8, 0, 4);   // the left side of the ring at mid-height
    EXPECT_NEAR(stem, 1.5, 0.3);
    EXPECT_NEAR(ring, 1.25, 0.3);
    // Below size 6 the base stroke is 2 canvas pixels: at size 5 the slash still shows.
    EXPECT_FALSE(transparent(render_icon("slash", 5, "#ffffff")));
}

}  // namespace
}  // namespace corvalen::icons
