// The shrink computes pixman's separable Lanczos convolution itself, and the composite pixman's
// OVER: they must give the very same pixels as pixman does, for any content, size and scale.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gui/render.h"

namespace corvalen::render {
namespace {

Rgba random_colour(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int pick = byte(rng) % 4;
    const int a = pick == 0 ? 0 : pick == 1 ? 255 : byte(rng);  // clear, opaque and in between
    return {static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
            static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(a)};
}

// A canvas full of hard-edged shapes in random colours (some translucent or clear).
void scribble(Canvas& c, std::mt19937& rng, int shapes) {
    std::uniform_real_distribution<double> x(-4, c.width() + 4), y(-4, c.height() + 4);
    std::uniform_real_distribution<double> w(1, 9);
    for (int i = 0; i < shapes; ++i) {
        const Rgba col = random_colour(rng);
        switch (i % 4) {
            case 0: {
                const Point pts[] = {{x(rng), y(rng)}, {x(rng), y(rng)}, {x(rng), y(rng)}};
                c.polygon(pts, col);
                break;
            }
            case 1: {
                double x0 = x(rng), x1 = x(rng), y0 = y(rng), y1 = y(rng);
                if (x1 < x0) std::swap(x0, x1);
                if (y1 < y0) std::swap(y0, y1);
                c.ellipse({x0, y0, x1, y1}, col, random_colour(rng), w(rng));
                break;
            }
            case 2: {
                const Point pts[] = {{x(rng), y(rng)}, {x(rng), y(rng)}, {x(rng), y(rng)}};
                c.line(pts, col, w(rng), true);
                break;
            }
            default: {
                double x0 = x(rng), x1 = x(rng), y0 = y(rng), y1 = y(rng);
                if (x1 < x0) std::swap(x0, x1);
                if (y1 < y0) std::swap(y0, y1);
                c.rounded_rectangle({x0, y0, x1, y1}, w(rng) * 2, col);
                break;
            }
        }
    }
}

TEST(ShrinkExactness, GivesPixmansPixelsForAnyContentSizeAndScale) {
    struct Case {
        int cw, ch, w, h;
    };
    const Case cases[] = {
        {104, 104, 26, 26},  // a badge at 4x
        {1016, 28, 254, 7},  // a long slider track
        {72, 72, 18, 18},   {4, 4, 1, 1},      {1, 1, 1, 1},
        {8, 400, 2, 100},   {150, 90, 37, 23},  // scales that are not whole numbers
        {30, 20, 12, 15},                       // shrinking one way, growing the other
        {5, 3, 5, 3},                           // no scaling at all
    };
    std::mt19937 rng(20261220);
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round) {
            Canvas c(k.cw, k.ch, round == 0 ? Rgba{} : random_colour(rng));
            scribble(c, rng, 12);
            const Image fast = c.shrink(k.w, k.h);
            const Image reference = c.shrink_with_pixman(k.w, k.h);
            ASSERT_EQ(fast.width(), reference.width());
            ASSERT_EQ(fast.height(), reference.height());
            int differing = 0;
            for (int yy = 0; yy < fast.height(); ++yy)
                for (int xx = 0; xx < fast.width(); ++xx)
                    if (fast.pixel(xx, yy) != reference.pixel(xx, yy)) ++differing;
            EXPECT_EQ(differing, 0)
                << k.cw << "x" << k.ch << " -> " << k.w << "x" << k.h << ", round " << round;
        }
    }
}

// The shapes the widgets use, at their sizes: identical to pixman's shrink as well.
TEST(ShrinkExactness, WidgetShapesAreUnchanged) {
    const Rgba accent{0x7c, 0x6c, 0xf0, 255}, page{0x14, 0x16, 0x1a, 255};
    for (int size : {13, 15, 16, 18, 22, 26, 30, 38}) {
        Canvas c(size * SUPERSAMPLE, size * SUPERSAMPLE, page);
        c.rounded_rectangle({0, 0, size * SUPERSAMPLE - 1.0, size * SUPERSAMPLE - 1.0}, size * 1.36,
                            Rgba{});
        c.ellipse({8, 8, size * 2.0, size * 2.0}, accent, Rgba{1, 2, 3, 128}, 8);
        EXPECT_EQ(c.shrink(size, size), c.shrink_with_pixman(size, size)) << size;
    }
}

// Every source alpha and colour over destinations of every colour at clear, faint, half,
// nearly and fully opaque alphas and at mixed ones; and a composite clipped at each edge.
TEST(CompositeExactness, GivesPixmansPixelsForEveryAlphaAndColour) {
    Image src(256, 256);  // colour x in each channel (turned about per channel), alpha y
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            src.set_pixel(x, y,
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
                           static_cast<std::uint8_t>((x * 7) & 255), static_cast<std::uint8_t>(y)});
    for (const int a : {0, 1, 64, 128, 200, 254, 255, -1}) {
        Image dst(256, 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                dst.set_pixel(x, y,
                              {static_cast<std::uint8_t>((x * 13 + y) & 255),
                               static_cast<std::uint8_t>((x + y * 5) & 255),
                               static_cast<std::uint8_t>(x ^ y),
                               static_cast<std::uint8_t>(a >= 0 ? a : (x * 3 + y) & 255)});
        Image ours = dst, theirs = dst;
        ours.alpha_composite(src, 0, 0);
        theirs.alpha_composite_with_pixman(src, 0, 0);
        ASSERT_EQ(ours, theirs) << "destination alpha " << a;
    }
    std::mt19937 rng(7);
    Image small(37, 23);
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) small.set_pixel(x, y, random_colour(rng));
    for (const auto& [x, y] : {std::pair{-10, -5}, {240, 250}, {-36, 0}, {0, 255}, {300, 0}}) {
        Image ours(256, 256, {10, 200, 30, 128}), theirs = ours;
        ours.alpha_composite(small, x, y);
        theirs.alpha_composite_with_pixman(small, x, y);
        EXPECT_EQ(ours, theirs) << "at " << x << ", " << y;
    }
}

}  // namespace
}  // namespace corvalen::render
