// Toggle switch and slider under a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "config.h"
#include "gui/widgets.h"
#include "display_scale.h"
#include "tk_fixture.h"
#include "screen_grab.h"
#include "widgets_test_access.h"

namespace corvalen::widgets {
namespace {

using Rgb = test::Pixels::Rgb;
const auto& T = config::THEME;

bool near(Rgb got, std::string_view hex, int tol = 8) { return testing::near(got, hex, tol); }
bool near(render::Rgba got, std::string_view hex, int tol = 8) {
    return got.a == 255 && near(Rgb{got.r, got.g, got.b}, hex, tol);
}

class Controls : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        root_->configure({"-bg", T.bg_secondary});
        in_->call({"wm", "geometry", ".", "400x200+0+0"});
    }
    void press(tk::Widget& w, int x, const char* event = "<Button-1>") {
        in_->call({"event", "generate", w.path(), event, "-x", x, "-y", 10});
    }
};

// ---------------------------------------------------------------------------------------------
// ToggleSwitch

// The first knob-coloured pixel of row 11, from the left.
int knob_left(const test::Pixels& px) {
    for (int x = 0; x < px.width; ++x)
        if (near(px.at(x, 11), T.text, 12)) return x;
    return -1;
}

TEST_F(Controls, SwitchKnobSitsAtEighteenWhenOnAndTwoWhenOff) {
    // The looks themselves: knob 18 across at (18, 2) on, (2, 2) off, inside a 38 x 22 stadium.
    const render::Image on = ToggleSwitch::render_image(true, 38, 22, T.accent, T.slate, T.text,
                                                        T.bg_secondary);
    const render::Image off = ToggleSwitch::render_image(false, 38, 22, T.accent, T.slate, T.text,
                                                         T.bg_secondary);
    ASSERT_EQ(on.width(), 38);
    ASSERT_EQ(on.height(), 22);
    EXPECT_TRUE(near(on.pixel(27, 11), T.text));   // knob centre 18 + 9
    EXPECT_TRUE(near(on.pixel(8, 11), T.accent));  // track
    EXPECT_TRUE(near(off.pixel(11, 11), T.text));  // knob centre 2 + 9
    EXPECT_TRUE(near(off.pixel(30, 11), T.slate));
    // The knob's ring (page colour, 1 px) lies at its edge: x 18 on, x 2 off, then the knob.
    EXPECT_FALSE(near(on.pixel(18, 11), T.text, 40));
    EXPECT_TRUE(near(on.pixel(20, 11), T.text, 12));
    EXPECT_FALSE(near(off.pixel(2, 11), T.text, 40));
    EXPECT_TRUE(near(off.pixel(4, 11), T.text, 12));
    EXPECT_EQ(on.pixel(0, 0).a, 0);

    tk::Var var(*in_, "0");
    std::vector<bool> seen_by_command;
    ToggleSwitch sw(*root_, var, T.bg_secondary, T.accent, T.slate, T.text,
                    [&] { seen_by_command.push_back(var.get_bool()); });
    sw.pack({"-anchor", "nw"});
    settle();
    EXPECT_EQ(sw.winfo("width"), 38);
    EXPECT_EQ(sw.winfo("height"), 22);
    const int off_left = knob_left(test::grab(*in_, sw.path()));
    press(sw, 5);
    settle();
    EXPECT_TRUE(var.get_bool());
    const int on_left = knob_left(test::grab(*in_, sw.path()));
    EXPECT_EQ(on_left - off_left, 16);  // 18 - 2
    EXPECT_NEAR(off_left, 3, 1);
    // A write from code changes the look without a click, and calls no command.
    var.set(false);
    settle();
    EXPECT_EQ(knob_left(test::grab(*in_, sw.path())), off_left);
    press(sw, 30);
    press(sw, 30);
    EXPECT_EQ(seen_by_command, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(errors_.empty());
}

// ---------------------------------------------------------------------------------------------
// Slider

TEST_F(Controls, SliderGeometryAtItsMinimumWidth) {
    tk::Var var(*in_, "4");
    Slider s(*root_, 1, 8, var, T.bg_secondary, T.slate, T.accent, T.accent, T.bg_secondary);
    EXPECT_EQ(WidgetsTestAccess::width(s), 120);
    EXPECT_DOUBLE_EQ(WidgetsTestAccess::track_inset(s), 10);
    for (int p = 1; p <= 8; ++p)
        EXPECT_DOUBLE_EQ(WidgetsTestAccess::position_to_x(s, p), 10 + 100.0 * (p - 1) / 7) << p;
    const std::pair<double, int> presses[] = {{-50, 1}, {0, 1},   {10, 1}, {110, 8},
                                              {119, 8}, {500, 8}, {60, 4}, {61, 5}};
    for (auto [x, want] : presses) EXPECT_EQ(WidgetsTestAccess::x_to_position(s, x), want) << x;
    EXPECT_EQ(WidgetsTestAccess::current_pos(s), 4);  // rendered once, before any layout
    EXPECT_FALSE(WidgetsTestAccess::current_item(s).empty());
}

TEST_F(Controls, SliderPressesHalfwayGoToTheEvenPosition) {
    tk::Var var(*in_, "5");
    std::vector<int> commands;
    Slider s(*root_, 1, 5, var, T.bg_secondary, T.slate, T.accent, T.accent, T.bg_secondary,
             [&](int pos) { commands.push_back(pos * 10 + var.get_int()); });
    s.configure({"-width", 124});
    s.pack({"-anchor", "nw"});
    settle();
    ASSERT_EQ(WidgetsTestAccess::width(s), 124);
    for (auto [x, want] : {std::pair{23, 2}, {49, 2}, {75, 4}, {101, 4}}) {
        press(s, x);
        EXPECT_EQ(var.get_int(), want) << x;
    }
    // One command per change, after the variable has changed (pos * 10 + variable).
    EXPECT_EQ(commands, (std::vector<int>{22, 44}));
    // Dragging within one position calls nothing more; crossing positions calls once each.
    press(s, 90, "<B1-Motion>");
    press(s, 95, "<B1-Motion>");
    EXPECT_EQ(commands.size(), 2u);
    press(s, 114, "<B1-Motion>");
    press(s, 10, "<B1-Motion>");
    EXPECT_EQ(commands, (std::vector<int>{22, 44, 55, 11}));
}

// Pixel rows of the frames, in loud colours: track grey, fill green, knob red, ring blue.
constexpr const char* TRACK = "#3a4250";
constexpr const char* FILL = "#00ff00";
constexpr const char* KNOB = "#ff0000";
constexpr const char* RING = "#0000ff";

TEST_F(Controls, SliderFramesAtWidthThreeHundred) {
    tk::Var var(*in_, "1");
    Slider s(*root_, 1, 8, var, T.bg_secondary, TRACK, FILL, KNOB, RING);
    s.configure({"-width", 300});
    s.pack({"-anchor", "nw"});
    settle();
    ASSERT_EQ(WidgetsTestAccess::width(s), 300);
    for (int p = 1; p <= 8; ++p)
        EXPECT_DOUBLE_EQ(WidgetsTestAccess::position_to_x(s, p), 10 + 40.0 * (p - 1)) << p;
    const render::Image f1 = WidgetsTestAccess::build_frame(s, 1),
                        f2 = WidgetsTestAccess::build_frame(s, 2),
                        f8 = WidgetsTestAccess::build_frame(s, 8);
    ASSERT_EQ(f1.width(), 300);
    ASSERT_EQ(f1.height(), 28);
    // Knob image (18 px, 2 px ring) at x 1 for position 1 and x 281 for position 8, at y 5.
    EXPECT_TRUE(near(f1.pixel(10, 14), KNOB));
    EXPECT_TRUE(near(f1.pixel(1, 14), RING, 60));
    EXPECT_TRUE(near(f1.pixel(18, 14), RING, 60));
    EXPECT_TRUE(near(f8.pixel(290, 14), KNOB));
    EXPECT_TRUE(near(f8.pixel(281, 14), RING, 60));
    EXPECT_TRUE(near(f8.pixel(298, 14), RING, 60));
    EXPECT_TRUE(near(f8.pixel(290, 6), RING, 60));  // the 2 px ring: rows 5 and 6
    EXPECT_GT(f8.pixel(290, 5).a, 100);
    EXPECT_LT(f8.pixel(290, 3).a, 20);
    EXPECT_TRUE(near(f8.pixel(279, 14), FILL));
    // Position 1: the fill is 10 px, hidden under the knob; beyond it the bare track.
    EXPECT_TRUE(near(f1.pixel(25, 14), TRACK));
    // Position 2: the fill runs to the knob's centre (50), then track.
    EXPECT_TRUE(near(f2.pixel(30, 14), FILL));
    EXPECT_TRUE(near(f2.pixel(70, 14), TRACK));
    // Track 7 px high at y 10: rows 10..16 hold it, row 8 is clear away from the knob.
    EXPECT_TRUE(near(f2.pixel(150, 10), TRACK, 40));
    EXPECT_TRUE(near(f2.pixel(150, 16), TRACK, 40));
    EXPECT_LT(f2.pixel(150, 8).a, 10);
    // On screen: the frame for the variable's value.
    auto px = test::grab(*in_, s.path());
    EXPECT_TRUE(near(px.at(10, 14), KNOB));
    var.set(8);
    settle();
    px = test::grab(*in_, s.path());
    EXPECT_TRUE(near(px.at(290, 14), KNOB));
    EXPECT_TRUE(near(px.at(150, 14), FILL));
}

TEST_F(Controls, SliderDrawsOutOfRangeValuesAtTheNearerEndAndCachesFrames) {
    tk::Var var(*in_, "0");
    Slider s(*root_, 1, 8, var, T.bg_secondary, TRACK, FILL, KNOB, RING);
    s.configure({"-width", 300});
    s.pack({"-anchor", "nw"});
    settle();
    EXPECT_EQ(WidgetsTestAccess::current_pos(s), 1);
    EXPECT_TRUE(near(test::grab(*in_, s.path()).at(10, 14), KNOB));
    var.set(9);
    settle();
    EXPECT_EQ(WidgetsTestAccess::current_pos(s), 8);
    EXPECT_EQ(var.get_int(), 9);  // kept until the pointer moves the slider
    EXPECT_TRUE(near(test::grab(*in_, s.path()).at(290, 14), KNOB));
    var.set(3);
    const tk::Photo* at300 = WidgetsTestAccess::current_photo(s);
    const std::string name300 = at300->name();
    // Another width re-renders; coming back reuses that width's frames.
    s.configure({"-width", 200});
    settle();
    ASSERT_EQ(WidgetsTestAccess::width(s), 200);
    EXPECT_NE(WidgetsTestAccess::current_photo(s)->name(), name300);
    EXPECT_DOUBLE_EQ(WidgetsTestAccess::position_to_x(s, 8), 190);
    const auto px200 = test::grab(*in_, s.path());
    EXPECT_EQ(px200.width, 200);
    EXPECT_TRUE(near(px200.at(30, 14), FILL));  // position 3: knob centre at 61.4
    EXPECT_TRUE(near(px200.at(61, 14), KNOB));
    EXPECT_TRUE(near(px200.at(120, 14), TRACK));
    s.configure({"-width", 300});
    settle();
    EXPECT_EQ(WidgetsTestAccess::current_photo(s), at300);
    EXPECT_EQ(WidgetsTestAccess::frames(s).count(120), 1u);  // the first render, before layout
    EXPECT_EQ(WidgetsTestAccess::frames(s).count(200), 1u);
    EXPECT_EQ(WidgetsTestAccess::frames(s).at(300).size(), 3u);  // positions 1, 8 and 3
    // The frame item is made once and then only changes its image.
    EXPECT_EQ(s.call({"find", "all"}), WidgetsTestAccess::current_item(s));
}

// ---------------------------------------------------------------------------------------------
// Display scale

// At display scale 1.5 every picture of the kit is 1.5 times its size at 1.0, within a pixel:
// switch, slider and its knob, badge and its glyph, logo, and the corners of a card.
TEST_F(Controls, AtScaleOneAndAHalfEveryPictureIsOneAndAHalfTimesAsLarge) {
    struct Sizes {
        int switch_w, switch_h, knob_run;  // the switch and its knob across the middle row
        int slider_h, slider_knob;         // the slider and its knob's fill, down its centre
        int badge_w, glyph_w, glyph_h;     // the badge and the ink of its glyph
        int logo_w, logo_h;
        int corner;  // page pixels on the diagonal of a card's corner
        int ring;    // focus ring thickness + gap
    };
    const auto coral = config::BADGE_COLORS.at("coral");
    // A pixel counts as ink when it is nearer `ink` than `base` (antialiased edges half-way).
    auto inked = [](Rgb p, std::string_view ink, std::string_view base) {
        auto d = [&](std::string_view hex) {
            const Rgb c = testing::rgb(hex);
            return std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
        };
        return d(ink) < d(base);
    };
    auto run_of = [&](const test::Pixels& px, bool across, int at, std::string_view ink,
                      std::string_view base) {
        int n = 0;
        const int len = across ? px.width : px.height;
        for (int i = 0; i < len; ++i)
            if (inked(across ? px.at(i, at) : px.at(at, i), ink, base)) ++n;
        return n;
    };
    auto measure = [&](double scale) {
        testing::DisplayScale guard(scale);
        Sizes z{};
        tk::Var on(*in_, "0");
        ToggleSwitch sw(*root_, on, T.bg_secondary, T.accent, T.slate, T.text);
        sw.pack({"-anchor", "nw"});
        tk::Var pos(*in_, "1");
        Slider slider(*root_, 1, 8, pos, T.bg_secondary, T.slate, T.accent, T.text, T.bg_secondary);
        slider.pack({"-anchor", "nw"});
        IconBadge badge(*root_, "users", coral.bg, coral.fg, T.bg_secondary, 30);
        badge.pack({"-anchor", "nw"});
        LogoBadge logo(*root_, T.bg_secondary, T.accent, T.bg);
        logo.pack({"-anchor", "nw"});
        RoundedCard card(*root_, T.slate, T.bg_secondary, 15);
        card.pack({"-anchor", "nw", "-fill", "x"});
        tk::Widget content(card.inner, "frame", {"-bg", T.slate, "-height", 60});
        content.pack({"-fill", "x"});
        FocusRing ring(*root_, T.accent);
        settle();
        z.switch_w = sw.winfo("width");
        z.switch_h = sw.winfo("height");
        z.knob_run = run_of(test::grab(*in_, sw.path()), true, z.switch_h / 2, T.text, T.slate);
        z.slider_h = slider.winfo("height");
        const auto spx = test::grab(*in_, slider.path());
        z.slider_knob = run_of(spx, false,
                               static_cast<int>(WidgetsTestAccess::position_to_x(slider, 1)),
                               T.text, T.bg_secondary);
        z.badge_w = badge.winfo("width");
        const auto bpx = test::grab(*in_, badge.path());
        int x0 = bpx.width, x1 = -1, y0 = bpx.height, y1 = -1;
        for (int y = 0; y < bpx.height; ++y)
            for (int x = 0; x < bpx.width; ++x)
                if (inked(bpx.at(x, y), coral.fg, coral.bg)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                    y1 = std::max(y1, y);
                }
        z.glyph_w = x1 - x0 + 1;
        z.glyph_h = y1 - y0 + 1;
        z.logo_w = logo.winfo("width");
        z.logo_h = logo.winfo("height");
        const auto cpx = test::grab(*in_, card.path());
        for (int d = 0; d < 30 && near(cpx.at(d, d), T.bg_secondary, 12); ++d) ++z.corner;
        ring.show_around(badge);
        settle();
        z.ring = badge.winfo("y") -
                 in_->call_int(
                     {"winfo", "y", tk::split_list(in_->call({"winfo", "children", "."})).back()});
        return z;
    };
    const Sizes one = measure(1.0);
    const Sizes big = measure(1.5);
    // At 1.0 the sizes the kit has always had.
    EXPECT_EQ(one.switch_w, 38);
    EXPECT_EQ(one.switch_h, 22);
    EXPECT_EQ(one.slider_h, 28);
    EXPECT_EQ(one.badge_w, 30);
    EXPECT_EQ(one.logo_w, 36);
    EXPECT_EQ(one.logo_h, 28);
    EXPECT_EQ(one.ring, 4);
    auto within_a_pixel = [](int at_one, int at_big, const char* what) {
        EXPECT_NEAR(at_big, 1.5 * at_one, 1.0)
            << what << ": " << at_one << " at 1.0, " << at_big << " at 1.5";
    };
    within_a_pixel(one.switch_w, big.switch_w, "switch width");
    within_a_pixel(one.switch_h, big.switch_h, "switch height");
    within_a_pixel(one.knob_run, big.knob_run, "switch knob");
    within_a_pixel(one.slider_h, big.slider_h, "slider height");
    within_a_pixel(one.slider_knob, big.slider_knob, "slider knob");
    within_a_pixel(one.badge_w, big.badge_w, "badge");
    within_a_pixel(one.glyph_w, big.glyph_w, "badge glyph width");
    within_a_pixel(one.glyph_h, big.glyph_h, "badge glyph height");
    within_a_pixel(one.logo_w, big.logo_w, "logo width");
    within_a_pixel(one.logo_h, big.logo_h, "logo height");
    within_a_pixel(one.corner, big.corner, "card corner");
    within_a_pixel(one.ring, big.ring, "focus ring");
    EXPECT_GT(one.knob_run, 10);
    EXPECT_GT(one.slider_knob, 8);
    EXPECT_GT(one.corner, 2);
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace corvalen::widgets
