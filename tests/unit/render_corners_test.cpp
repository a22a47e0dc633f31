// Corner masks assembled from shared corner pieces give the pixels of the whole mask.
#include <gtest/gtest.h>

#include "gui/widgets.h"

namespace corvalen::widgets {
namespace {

TEST(CornerPieces, AssembleToTheFullMask) {
    struct Case {
        int w, h;
        double r;
    };
    const Case cases[] = {{300, 64, 15}, {1060, 300, 15}, {57, 31, 10},  {38, 22, 11}, {20, 12, 10},
                          {40, 40, 14},  {3, 3, 15},      {7, 300, 16},  {120, 9, 7},  {200, 44, 14.5}};
    for (const Case& c : cases) {
        const render::Image full = render::rounded_rect_mask_overlay(c.w, c.h, c.r, render::hex_to_rgba("#14161a"));
        render::Image assembled(c.w, c.h);
        for (const CornerPiece& p : corner_pieces(c.w, c.h, c.r, "#14161a")) {
            // Pieces never overlap, so writing them in place is the same as compositing.
            for (int y = 0; y < p.image->height(); ++y)
                for (int x = 0; x < p.image->width(); ++x) {
                    ASSERT_EQ(assembled.pixel(p.x + x, p.y + y), render::Rgba{}) << "overlap";
                    assembled.set_pixel(p.x + x, p.y + y, p.image->pixel(x, y));
                }
        }
        EXPECT_EQ(assembled, full) << c.w << "x" << c.h << " r" << c.r;
    }
    EXPECT_TRUE(corner_pieces(300, 60, 0, "#14161a").empty());
    // Large sizes share the same small pieces.
    const auto a = corner_pieces(300, 64, 15, "#14161a"), b = corner_pieces(900, 200, 15, "#14161a");
    ASSERT_EQ(a.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i].image, b[i].image);
    EXPECT_LE(a[0].image->width(), 20);
}

}  // namespace
}  // namespace corvalen::widgets
