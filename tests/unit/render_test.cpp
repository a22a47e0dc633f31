// Shapes drawn large and shrunk with Lanczos3: sizes, clamps, outlines, masks, compositing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "gui/render.h"

namespace corvalen::render {
namespace {

// Checks the drawing helpers by looking at the pixels they return. Sizes and radii are first
// normalised and clamped, then shapes are drawn on a canvas SUPERSAMPLE times larger and shrunk,
// so flat areas can be compared exactly while edges need tolerances. The tests share the colours
// BLUE and PAGE and otherwise stand alone. The shrink is also measured against a separate Lanczos
// computation written here in doubles, which keeps the expected values independent of the code
// under test.
const Rgba BLUE{59, 157, 255, 255};
const Rgba PAGE{20, 22, 26, 255};

TEST(HexToRgba, ParsesColourTexts) {
    struct Case {
        const char* text;
        int alpha;
        Rgba want;
    };
    // Leading hashes are skipped and whatever follows the sixth digit is ignored, so "##3b9dffzz"
    // still reads 3b, 9d, ff as 59, 157, 255. Alpha comes from the argument, not the text.
    const Case cases[] = {
        {"#3b9dff", 255, {59, 157, 255, 255}}, {"3b9dff", 255, {59, 157, 255, 255}},
        {"#3B9DFF", 255, {59, 157, 255, 255}}, {"##3b9dffzz", 255, {59, 157, 255, 255}},
        {"#3b9dff", 128, {59, 157, 255, 128}}, {"#000000", 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_to_rgba(c.text, c.alpha), c.want) << c.text;
    // Five digits are too few, and a sign is no digit: a lenient number parser would take the "-1"
    // of "#-12345".
    for (const char* bad : {"#12345", "", "#", "#12345g", "#-12345"})
        EXPECT_THROW(hex_to_rgba(bad), std::invalid_argument) << bad;
}

TEST(NormaliseSize, RoundsHalfToEvenAndKeepsAtLeastOne) {
    // Ties go to the even neighbour, so 10.5 gives 10 but 11.5 gives 12. 0.5 rounds to 0 and is
    // then lifted to 1, as is -7.
    const std::pair<double, int> cases[] = {{10.5, 10}, {11.5, 12}, {0.4, 1}, {0.5, 1},  {1.5, 2},
                                            {2.5, 2},   {-7, 1},    {0, 1},   {37.6, 38}};
    for (auto [n, want] : cases) EXPECT_EQ(normalise_size(n), want) << n;
    EXPECT_EQ(blank(10.5, 11.5).width(), 10);
    EXPECT_EQ(blank(10.5, 11.5).height(), 12);
    EXPECT_EQ(circle(0.2, BLUE).width(), 1);
}

TEST(RoundedRect, NormalisesSizeAndClampsRadius) {
    const Image a = rounded_rect(10.5, 4, 9, BLUE);
    EXPECT_EQ(a.width(), 10);
    EXPECT_EQ(a.height(), 4);
    EXPECT_EQ(a, rounded_rect(10, 4, 2, BLUE));  // radius clamped to half the height
    // Radius 1 must look different, otherwise the equality above would also hold if the radius
    // were ignored.
    EXPECT_NE(a, rounded_rect(10, 4, 1, BLUE));
    EXPECT_EQ(rounded_rect(10, 4, -3, BLUE), rounded_rect(10, 4, 0, BLUE));
    const Image tiny = rounded_rect(0.4, 0.4, 1, BLUE);
    EXPECT_EQ(tiny.width(), 1);
    EXPECT_EQ(tiny.height(), 1);
    // Radius 0: a plain opaque rectangle up to the last row and column.
    const Image sq = rounded_rect(7, 5, 0, BLUE);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(sq.pixel(x, y), BLUE);
}

TEST(RoundedRect, OutlineNeedsBothColourAndWidth) {
    const Rgba ring{255, 0, 0, 255};
    const Image plain = rounded_rect(30, 20, 6, BLUE);
    EXPECT_EQ(rounded_rect(30, 20, 6, BLUE, ring, 0), plain);
    EXPECT_EQ(rounded_rect(30, 20, 6, BLUE, std::nullopt, 3), plain);
    EXPECT_EQ(rounded_rect(30, 20, 6, BLUE, ring, 0.2), plain);  // int(4 x 0.2) = 0
    const Image outlined = rounded_rect(30, 20, 6, BLUE, ring, 2);
    // Two pixels of ring (8 canvas pixels), then the fill.
    EXPECT_EQ(outlined.pixel(15, 0), ring);
    // The filter reaches 3 x 4 = 12 canvas pixels either side of this row's centre at 6, past the
    // ring's end at 8, so a little fill may mix in.
    EXPECT_NEAR(outlined.pixel(15, 1).r, 255, 16);
    EXPECT_LT(outlined.pixel(15, 1).b, 24);
    // Centred at canvas row 42, the filter covers 30 to 54, well clear of the ring, so the fill
    // must be exact.
    EXPECT_EQ(outlined.pixel(15, 10), BLUE);
}

TEST(RoundedRect, StadiumHasSemicircularEndsAndSoftEdges) {
    const Image s = rounded_rect(38, 22, 11, BLUE);
    ASSERT_EQ(s.width(), 38);
    ASSERT_EQ(s.height(), 22);
    for (int y = 0; y < 22; ++y) EXPECT_EQ(s.pixel(19, y).a, 255) << y;  // straight middle
    EXPECT_EQ(s.pixel(0, 0).a, 0);
    EXPECT_EQ(s.pixel(37, 21).a, 0);
    EXPECT_GT(s.pixel(0, 11).a, 128);  // the end of the stadium reaches the edge at mid-height
    // A smooth edge: some pixels are partly transparent, and none carries a colour other than
    // the fill (the Lanczos overshoot is clamped before leaving premultiplied form).
    int partial = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 38; ++x) {
            const Rgba p = s.pixel(x, y);
            if (p.a > 0 && p.a < 255) ++partial;
            // Lanczos ringing moves an edge colour a little (and more where alpha is low and a
            // straight channel is coarse), never far.
            if (p.a >= 32) {
                EXPECT_NEAR(p.r, BLUE.r, 16) << x << "," << y;
                EXPECT_NEAR(p.g, BLUE.g, 16) << x << "," << y;
                // Blue is already 255 in the fill, so it can only fall: 255 - 16 = 239.
                EXPECT_GE(p.b, 239) << x << "," << y;
            }
        }
    // A hard-edged shape would have no partly transparent pixels and fail here.
    EXPECT_GT(partial, 20);
}

// The classic two-pass Lanczos3 shrink of a straight alpha channel.
std::vector<double> reference_shrink(const std::vector<double>& src, int sw, int sh, int dw,
                                     int dh) {
    // The kernel is 1 at the centre and 0 from distance 3 on. The early return at the centre
    // avoids dividing 0 by 0.
    auto lanczos = [](double x) {
        x = std::fabs(x);
        if (x < 1e-9) return 1.0;
        if (x >= 3) return 0.0;
        const double px = std::numbers::pi * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    };
    // Resamples one axis. A horizontal pass reads rows of n_in values; a vertical one reads
    // columns, with lines as the row width.
    auto pass = [&](const std::vector<double>& in, int n_in, int n_out, int lines,
                    bool horizontal) {
        // Shrinking widens the kernel with the scale: 152 to 38 gives scale 4 and a support of 12
        // source pixels.
        const double scale = double(n_in) / n_out, support = 3 * scale;
        std::vector<double> out(static_cast<std::size_t>(n_out * lines));
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < n_out; ++i) {
                // Pixel centres lie at half positions: output 0 at scale 4 is centred on 2.0 in
                // the source.
                const double c = (i + 0.5) * scale;
                double acc = 0, wsum = 0;
                for (int j = int(std::floor(c - support)); j <= int(std::ceil(c + support)); ++j) {
                    // Positions beyond the edge repeat the edge pixel and keep their weight. For
                    // output 0 above, j runs from -10 to 14 and the negative ones read pixel 0.
                    const int jj = std::clamp(j, 0, n_in - 1);
                    const double w = lanczos((j + 0.5 - c) / scale);
                    acc += w * (horizontal ? in[std::size_t(l * n_in + jj)]
                                           : in[std::size_t(jj * lines + l)]);
                    wsum += w;
                }
                // Dividing by the weight sum keeps a flat 255 at 255. The kernel's negative lobes
                // can overshoot at hard edges, hence the clamp.
                const double v = std::clamp(acc / wsum, 0.0, 255.0);
                if (horizontal)
                    out[std::size_t(l * n_out + i)] = v;
                else
                    out[std::size_t(i * lines + l)] = v;
            }
        return out;
    };
    // The vertical pass takes the first pass's output, so its line count is the new width dw, not
    // sw.
    const std::vector<double> h = pass(src, sw, dw, sh, true);  // sh lines of dw
    return pass(h, sh, dh, dw, false);
}

TEST(Shrink, MatchesTheClassicLanczosShrinkOnAStadium) {
    constexpr int w = 38, h = 22, k = SUPERSAMPLE;
    Canvas big(w * k, h * k);
    // The box names its last pixel, hence the - 1.0: 0 to 151 across and 0 to 87 down for a 152 x
    // 88 canvas.
    big.rounded_rectangle({0, 0, w * k - 1.0, h * k - 1.0}, 11.0 * k, BLUE);
    const Image hard = big.pixels();
    std::vector<double> alpha(std::size_t(w * k * h * k));
    for (int y = 0; y < h * k; ++y)
        for (int x = 0; x < w * k; ++x) {
            const auto a = hard.pixel(x, y).a;
            ASSERT_TRUE(a == 0 || a == 255);  // drawn without antialiasing
            alpha[std::size_t(y * w * k + x)] = a;
        }
    const std::vector<double> want = reference_shrink(alpha, w * k, h * k, w, h);
    const Image got = rounded_rect(w, h, 11, BLUE);
    double diff = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            diff += std::fabs(got.pixel(x, y).a - want[std::size_t(y * w + x)]);
    // A mean over 836 pixels, so single edge pixels may differ by more than 1.5 levels.
    EXPECT_LT(diff / (w * h), 1.5);
}

TEST(Circle, RingLiesInsideTheDisc) {
    const Rgba fill{232, 234, 237, 255}, ring{30, 33, 38, 255};
    const Image c = circle(18, fill, ring, 1);
    ASSERT_EQ(c.width(), 18);
    EXPECT_EQ(c.pixel(0, 0).a, 0);
    EXPECT_EQ(c.pixel(17, 17).a, 0);
    EXPECT_EQ(c.pixel(9, 9), fill);
    // The outermost pixels at the middle of each side are ring-coloured, not fill-coloured.
    for (auto [x, y] : {std::pair{9, 0}, {0, 9}, {17, 9}, {9, 17}}) {
        const Rgba p = c.pixel(x, y);
        EXPECT_GT(p.a, 200) << x << "," << y;
        EXPECT_LT(p.r, 80) << x << "," << y;
    }
    // The ring is 4 canvas pixels thick and this row is centred on 10, so the filter's outer lobes
    // still touch the ring and shift the fill slightly.
    EXPECT_NEAR(c.pixel(9, 2).r, fill.r, 4);
    EXPECT_NEAR(c.pixel(9, 2).b, fill.b, 4);
    // A width without a ring colour changes nothing.
    EXPECT_EQ(circle(18, fill), circle(18, fill, std::nullopt, 1));
}

TEST(CornerMask, TransparentExceptInTheCorners) {
    // With no curve to cover, the mask is wholly clear.
    EXPECT_EQ(rounded_rect_mask_overlay(40, 30, 0, PAGE), Image(40, 30));
    constexpr int w = 60, h = 40, r = 8;
    const Image m = rounded_rect_mask_overlay(w, h, r, PAGE);
    ASSERT_EQ(m.width(), w);
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
        EXPECT_EQ(m.pixel(x, y), PAGE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The margin of 2 beyond the radius leaves room for the soft edge: with r = 8, columns
            // 0 to 9 and 50 to 59 count as near.
            const bool near_x = x < r + 2 || x >= w - r - 2, near_y = y < r + 2 || y >= h - r - 2;
            if (!(near_x && near_y)) {
                EXPECT_EQ(m.pixel(x, y).a, 0) << x << "," << y;
            }
            // At low alpha an 8-bit premultiplied channel is coarse: at 64 one step is about 4
            // straight levels, so fainter pixels are not compared.
            if (m.pixel(x, y).a >= 64) {
                EXPECT_NEAR(m.pixel(x, y).r, PAGE.r, 3);
                EXPECT_NEAR(m.pixel(x, y).b, PAGE.b, 3);
            }
        }
    // Radius larger than half a side is clamped like rounded_rect's.
    EXPECT_EQ(rounded_rect_mask_overlay(20, 10, 50, PAGE),
              rounded_rect_mask_overlay(20, 10, 5, PAGE));
}

TEST(AlphaComposite, SourceOverDestinationClipped) {
    Image dst(4, 3, {0, 0, 255, 255});
    const Image half(2, 2, {255, 0, 0, 128});
    dst.alpha_composite(half, 3, 2);  // only (3, 2) is covered
    EXPECT_EQ(dst.pixel(2, 2), (Rgba{0, 0, 255, 255}));
    const Rgba p = dst.pixel(3, 2);
    EXPECT_EQ(p.a, 255);
    // Alpha 128 of 255 leaves 127 parts of the destination: red 255 x 128 / 255 = 128, blue 127.
    EXPECT_NEAR(p.r, 128, 1);
    EXPECT_NEAR(p.b, 127, 1);
    dst.alpha_composite(half, -5, -5);  // wholly outside: nothing happens
    dst.alpha_composite(half, 10, 0);
    EXPECT_EQ(dst.pixel(0, 0), (Rgba{0, 0, 255, 255}));
    // Over a transparent image the source stays as it is.
    Image clear(3, 3);
    const Image opaque(1, 1, {10, 20, 30, 255});
    clear.alpha_composite(opaque, 1, 1);
    EXPECT_EQ(clear.pixel(1, 1), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(clear.pixel(0, 0), Rgba{});
    Image semi(1, 1);
    semi.alpha_composite(Image(1, 1, {200, 100, 50, 100}), 0, 0);
    EXPECT_EQ(semi.pixel(0, 0).a, 100);
    // Premultiplying can lose a little: 200 x 100 / 255 rounds to 78, which turns back into 199.
    EXPECT_NEAR(semi.pixel(0, 0).r, 200, 2);
}

}  // namespace
}  // namespace corvalen::render
