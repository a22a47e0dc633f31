// The widget kit under a real Tk on a private Xvfb: geometry, rounded shapes on screen, clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "gui/icons.h"
#include "gui/widgets.h"
#include "tk_fixture.h"
#include "screen_grab.h"
#include "widgets_test_access.h"

namespace corvalen::widgets {
namespace {

using Rgb = test::Pixels::Rgb;
const auto& T = config::THEME;

bool near(Rgb got, std::string_view hex, int tol = 6) { return testing::near(got, hex, tol); }

std::string str(Rgb c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d)", c.r, c.g, c.b);
    return buf;
}

#define EXPECT_COLOUR(pixels, x, y, hex)      \
    EXPECT_TRUE(near((pixels).at(x, y), hex)) \
        << "at " << (x) << "," << (y) << ": " << str((pixels).at(x, y)) << " want " << (hex)

class Widgets : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        root_->configure({"-bg", T.bg});
        in_->call({"wm", "geometry", ".", "300x240+0+0"});
    }
    // Clicks button 1 where a person would: on the innermost widget at that screen point.
    void click_at(tk::Widget& w, int x, int y) {
        const std::string target = in_->call(
            {"winfo", "containing", w.winfo("rootx") + x, w.winfo("rooty") + y});
        ASSERT_FALSE(target.empty());
        in_->call({"event", "generate", target, "<Button-1>", "-x", 1, "-y", 1});
    }
};

// ---------------------------------------------------------------------------------------------
// RoundedCard

TEST_F(Widgets, CardCornersNeverCoverContentThatFillsInner) {
    RoundedCard card(*root_, T.bg_secondary, T.bg, 15);
    card.pack({"-fill", "x"});
    ASSERT_EQ(card.inset, 5);
    // Content without margins, in a loud colour: every pixel of it shows, and the corners still
    // show the page colour.
    tk::Widget content(card.inner, "frame", {"-bg", "#ff0000", "-height", 50});
    content.pack({"-fill", "both", "-expand", 1});
    settle();
    ASSERT_EQ(card.winfo("width"), 300);
    ASSERT_EQ(card.winfo("height"), 60);
    const auto px = test::grab(*in_, card.path());
    for (int y = 5; y < 55; ++y)
        for (int x = 5; x < 295; ++x) ASSERT_TRUE(near(px.at(x, y), "#ff0000")) << x << "," << y;
    for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {0, 59}, {299, 59}, {1, 1}, {298, 58}})
        EXPECT_COLOUR(px, x, y, T.bg);
    // Straight edges are the surface, right up to the last row and column.
    for (auto [x, y] : {std::pair{150, 0}, {150, 59}, {0, 30}, {299, 30}, {20, 0}, {0, 20}})
        EXPECT_COLOUR(px, x, y, T.bg_secondary);
    // The card's pixels outside `inner` are those of the rounded shape drawn on the page.
    const render::Image shape = render::rounded_rect(300, 60, 15,
                                                     render::hex_to_rgba(T.bg_secondary));
    const Rgb page = testing::rgb(T.bg), surface = testing::rgb(T.bg_secondary);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x) {
            if (x >= 5 && x < 295 && y >= 5 && y < 55) continue;
            const int a = shape.pixel(x, y).a;
            auto mix = [a](int f, int b) {
                return static_cast<std::uint8_t>((f * a + b * (255 - a) + 127) / 255);
            };
            const Rgb want{mix(surface.r, page.r), mix(surface.g, page.g), mix(surface.b, page.b)};
            ASSERT_TRUE(testing::near(px.at(x, y), want, 3)) << x << "," << y;
        }
}

TEST_F(Widgets, CardGrowsWithItsContentAndTakesItsWidthFromTheParent) {
    RoundedCard card(*root_, T.bg_secondary, T.bg, 15);
    card.pack({"-fill", "x"});
    tk::Widget content(card.inner, "frame", {"-bg", T.bg_secondary, "-width", 50, "-height", 40});
    content.pack({"-padx", 16 - card.inset, "-pady", 12 - card.inset});
    settle();
    EXPECT_EQ(card.winfo("width"), 300);
    EXPECT_EQ(card.winfo("height"), 64);
    EXPECT_EQ(WidgetsTestAccess::shape(card).width(), 300);
    EXPECT_EQ(WidgetsTestAccess::shape(card).height(), 64);
    const int updates = WidgetsTestAccess::shape(card).updates();
    content.configure({"-height", 100});
    settle();
    EXPECT_EQ(card.winfo("height"), 124);
    EXPECT_EQ(card.winfo("width"), 300);
    EXPECT_EQ(WidgetsTestAccess::shape(card).height(), 124);
    EXPECT_EQ(WidgetsTestAccess::shape(card).updates(), updates + 1);
    auto px = test::grab(*in_, card.path());
    EXPECT_COLOUR(px, 0, 123, T.bg);
    EXPECT_COLOUR(px, 0, 62, T.bg_secondary);
    EXPECT_COLOUR(px, 150, 123, T.bg_secondary);
    // Shrinking works too, and the corners follow.
    content.configure({"-height", 20});
    settle();
    EXPECT_EQ(card.winfo("height"), 44);
    px = test::grab(*in_, card.path());
    EXPECT_COLOUR(px, 299, 43, T.bg);
    EXPECT_COLOUR(px, 299, 22, T.bg_secondary);
    // A redraw at the size already shown rebuilds nothing.
    const int before = WidgetsTestAccess::shape(card).updates();
    WidgetsTestAccess::on_inner_configure(card);
    WidgetsTestAccess::redraw(card, 300, 44);
    EXPECT_EQ(WidgetsTestAccess::shape(card).updates(), before);
}

TEST_F(Widgets, CardMaskThresholdsAndNarrowCanvas) {
    RoundedCard card(*root_, T.bg_secondary, T.bg, 15);  // not packed: its canvas is 1 pixel wide
    tk::Widget content(card.inner, "frame", {"-bg", T.bg_secondary, "-width", 120, "-height", 2});
    content.pack();
    in_->update_idletasks();
    WidgetsTestAccess::on_inner_configure(card);
    // Unplaced, the shape takes the card's request: Tk's default canvas width (10 cm), and
    // inner's height with the insets around it.
    EXPECT_EQ(WidgetsTestAccess::shape(card).updates(), 1);
    EXPECT_EQ(WidgetsTestAccess::shape(card).width(),
              in_->call_int({"winfo", "pixels", ".", "10c"}));
    EXPECT_EQ(WidgetsTestAccess::shape(card).height(), 2 + 2 * card.inset);
    // Shapes 2 pixels or less in either direction are not drawn; 3 pixels are.
    WidgetsTestAccess::redraw(card, 2, 40);
    WidgetsTestAccess::redraw(card, 40, 2);
    EXPECT_EQ(WidgetsTestAccess::shape(card).updates(), 1);
    WidgetsTestAccess::redraw(card, 3, 3);
    EXPECT_EQ(WidgetsTestAccess::shape(card).updates(), 2);
    EXPECT_EQ(WidgetsTestAccess::shape(card).width(), 3);
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(Widgets, PathsWrapAfterSeparatorsAndCutOnlyNamesWiderThanALine) {
    const std::string font = ui_font(*in_, 8);
    auto width = [&](const std::string& t) { return in_->call_int({"font", "measure", font, t}); };
    const int line = width("/opt/corvalen/Corvalen/");  // exactly this much fits
    struct Case {
        std::string path, want;
    };
    const Case cases[] = {
        {"/opt/corvalen/Corvalen/Promt.txt", "/opt/corvalen/Corvalen/\nPromt.txt"},
        {"/opt/corvalen/Corvalen/", "/opt/corvalen/Corvalen/"},
        {"/opt/x", "/opt/x"},
        {"C:\\Users\\corvalen\\Corvalen\\Promt.txt", ""},  // checked by rule below
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string got = wrap_path(*in_, font, c.path, line);
        if (!c.want.empty() || c.path.empty()) {
            EXPECT_EQ(got, c.want) << c.path;
        }
        std::string joined, l;
        for (char ch : got + "\n") {
            if (ch != '\n') {
                l += ch;
                continue;
            }
            EXPECT_LE(width(l), line) << c.path << ": " << l;
            joined += l;
            l.clear();
        }
        EXPECT_EQ(joined, c.path);
        // Every line but the last ends at a separator.
        for (std::size_t at = got.find('\n'); at != std::string::npos; at = got.find('\n', at + 1))
            EXPECT_TRUE(got[at - 1] == '/' || got[at - 1] == '\\') << got;
    }
    // A single name wider than the line is cut, and only where it reaches the width.
    const std::string name(60, 'n');
    const std::string got = wrap_path(*in_, font, "/a/" + name, line);
    const std::size_t first = got.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(got.substr(0, first), "/a/");
    const std::size_t second = got.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string cut = got.substr(first + 1, second - first - 1);
    EXPECT_LE(width(cut), line);
    EXPECT_GT(width(cut + "n"), line);
}

// ---------------------------------------------------------------------------------------------
// Pill

TEST_F(Widgets, PillFollowsItsContentBothWays) {
    Pill pill(*root_, T.field_bg, T.bg, 10);
    pill.pack({"-anchor", "nw"});
    tk::Widget label(pill.inner, "label", {"-text", "16:9", "-bg", T.field_bg, "-fg", T.text});
    label.pack({"-padx", 12 - pill.inset_x, "-pady", 6 - pill.inset_y});
    settle();
    auto check = [&] {
        EXPECT_EQ(pill.winfo("width"), pill.inner.winfo("reqwidth") + 2 * pill.inset_x);
        EXPECT_EQ(pill.winfo("height"), pill.inner.winfo("reqheight") + 2 * pill.inset_y);
        EXPECT_EQ(WidgetsTestAccess::shape(pill).width(), pill.winfo("width"));
        EXPECT_EQ(WidgetsTestAccess::shape(pill).height(), pill.winfo("height"));
    };
    check();
    const int w0 = pill.winfo("width"), h0 = pill.winfo("height");
    label.configure({"-text", "a much longer text\nand a second line"});
    settle();
    check();
    EXPECT_GT(pill.winfo("width"), w0);
    EXPECT_GT(pill.winfo("height"), h0);
    label.configure({"-text", "x"});
    settle();
    check();
    EXPECT_LT(pill.winfo("width"), w0);
    const auto px = test::grab(*in_, pill.path());
    const int w = px.width, h = px.height;
    EXPECT_COLOUR(px, 0, 0, T.bg);
    EXPECT_COLOUR(px, w - 1, h - 1, T.bg);
    EXPECT_COLOUR(px, w / 2, 0, T.field_bg);
}

// ---------------------------------------------------------------------------------------------
// RoundedButton

TEST_F(Widgets, ButtonClicksAnywhereCallTheCommandOnce) {
    int calls = 0;
    RoundedButton button(
        *root_, T.bg, T.accent, 14, [&] { ++calls; }, 44);
    button.pack({"-fill", "x"});
    tk::Widget content(button.inner, "frame", {"-bg", T.accent});
    content.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
    tk::Widget glyph(content, "label", {"-text", ">", "-bg", T.accent});
    glyph.pack({"-side", "left", "-padx", tk::list({0, 10})});
    tk::Widget text(content, "label", {"-text", "Start", "-bg", T.accent});
    text.pack({"-side", "left"});
    text.bind("<Button-1>", [] { FAIL() << "replaced binding called"; });
    button.bind_children_clicks({&content, &glyph, &text});
    settle();
    ASSERT_EQ(button.winfo("width"), 300);
    ASSERT_EQ(button.winfo("height"), 44);
    // Empty margin, the glyph, the text, and a corner.
    const int gx = glyph.winfo("rootx") - button.winfo("rootx") + 2;
    const int tx = text.winfo("rootx") - button.winfo("rootx") + 2;
    const std::pair<int, int> spots[] = {{20, 22}, {280, 40}, {gx, 22},
                                         {tx, 22}, {1, 1},    {298, 42}};
    for (auto [x, y] : spots) {
        const int before = calls;
        click_at(button, x, y);
        EXPECT_EQ(calls, before + 1) << x << "," << y;
    }
    EXPECT_TRUE(errors_.empty());
    const auto px = test::grab(*in_, button.path());
    EXPECT_COLOUR(px, 0, 0, T.bg);
    EXPECT_COLOUR(px, 299, 43, T.bg);
    EXPECT_COLOUR(px, 150, 0, T.accent);
    EXPECT_COLOUR(px, 0, 22, T.accent);
}

TEST_F(Widgets, ButtonCommandMayDestroyTheButton) {
    // The settings screen's Start empties the window from inside the click.
    auto button = std::make_unique<RoundedButton>(*root_, T.bg, T.accent);
    std::string after;
    const std::string tail = "state the command keeps after the button is gone";
    button->command = [&, tail] {
        button.reset();
        after = tail;  // the command's own captures are still alive
    };
    button->pack({"-fill", "x"});
    settle();
    click_at(*button, 150, 20);
    EXPECT_FALSE(button);
    EXPECT_EQ(after, tail);
    settle();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(Widgets, ButtonWithoutCommandIgnoresClicksAndTinySizesChangeNothing) {
    RoundedButton button(*root_, T.bg, T.accent);
    button.pack({"-fill", "x"});
    settle();
    click_at(button, 150, 20);
    EXPECT_TRUE(errors_.empty());
    ASSERT_EQ(WidgetsTestAccess::shape(button).width(), 300);
    ASSERT_EQ(WidgetsTestAccess::shape(button).height(), 44);
    const std::string w = button.call(
        {"itemcget", WidgetsTestAccess::window_item(button), "-width"});
    const int updates = WidgetsTestAccess::shape(button).updates();
    tk::Event e;
    e.width = 1;
    e.height = 44;
    WidgetsTestAccess::on_configure(button, e);
    e.width = 300;
    e.height = 1;
    WidgetsTestAccess::on_configure(button, e);
    EXPECT_EQ(WidgetsTestAccess::shape(button).updates(), updates);
    EXPECT_EQ(WidgetsTestAccess::shape(button).width(), 300);
    EXPECT_EQ(button.call({"itemcget", WidgetsTestAccess::window_item(button), "-width"}), w);
    EXPECT_EQ(button.call({"itemcget", WidgetsTestAccess::window_item(button), "-height"}),
              std::to_string(44 - 2 * button.inset));
}

// ---------------------------------------------------------------------------------------------
// Badges

// The bounding box of the pixels that differ from `base` by more than `tol`.
struct Bbox {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
Bbox ink(const render::Image& img, render::Rgba base, int tol) {
    Bbox b;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const render::Rgba p = img.pixel(x, y);
            const render::Rgba q = {
                static_cast<std::uint8_t>(p.r * p.a / 255 + base.r * (255 - p.a) / 255),
                static_cast<std::uint8_t>(p.g * p.a / 255 + base.g * (255 - p.a) / 255),
                static_cast<std::uint8_t>(p.b * p.a / 255 + base.b * (255 - p.a) / 255), 255};
            if (std::abs(q.r - base.r) + std::abs(q.g - base.g) + std::abs(q.b - base.b) > tol) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
        }
    return b;
}

// The kit's image widgets show their pictures made opaque over the page colour, so that Tk
// draws them without reading back the window: on that page, the screen must not tell the two
// apart, for every alpha and colour channel value.
TEST_F(Widgets, PictureMadeOpaqueOverThePageShowsAsTkShowsItWithItsAlpha) {
    for (const std::string_view page : {T.bg, T.bg_secondary, std::string_view("#ffffff")}) {
        render::Image img(256, 4);
        for (int a = 0; a < 256; ++a) {
            const auto v = static_cast<std::uint8_t>(a);
            const auto w = static_cast<std::uint8_t>(255 - a);
            img.set_pixel(a, 0, {255, 0, 128, v});
            img.set_pixel(a, 1, {v, w, 0, v});
            img.set_pixel(a, 2, {0, v, 255, w});
            img.set_pixel(a, 3, {17, 200, v, 128});
        }
        const tk::Photo with_alpha = render::to_photo(*in_, img);
        const tk::Photo opaque = render::to_photo(
            *in_, render::over_page(img, render::hex_to_rgba(page)));
        std::vector<std::unique_ptr<tk::Widget>> labels;
        for (const tk::Photo* p : {&with_alpha, &opaque}) {
            labels.push_back(std::make_unique<tk::Widget>(
                *root_, "label",
                std::initializer_list<tk::Arg>{"-image", p->name(), "-bg", page, "-bd", 0,
                                               "-highlightthickness", 0, "-padx", 0, "-pady", 0}));
            labels.back()->pack({"-anchor", "nw"});
        }
        settle();
        const auto a = test::grab(*in_, labels[0]->path());
        const auto b = test::grab(*in_, labels[1]->path());
        ASSERT_EQ(a.width, 256);
        ASSERT_EQ(b.height, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(a.at(x, y), b.at(x, y)) << page << " at " << x << "," << y;
    }
}

TEST_F(Widgets, IconBadgePlacesItsGlyphAndShowsItOnScreen) {
    struct Case {
        int size, glyph, offset;
    };
    const auto pair = config::BADGE_COLORS.at("coral");
    for (Case c : {Case{30, 15, 7}, Case{26, 13, 6}}) {
        const render::Image badge = IconBadge::render_image("info", pair.bg, pair.fg, c.size);
        ASSERT_EQ(badge.width(), c.size);
        const render::Image glyph = icons::render_icon("info", c.glyph, pair.fg, pair.bg);
        const render::Rgba bg = render::hex_to_rgba(pair.bg);
        const Bbox in_badge = ink(badge.crop(3, 3, c.size - 6, c.size - 6), bg, 60);
        const Bbox alone = ink(glyph, bg, 60);
        EXPECT_EQ(in_badge.x0 + 3, alone.x0 + c.offset) << c.size;
        EXPECT_EQ(in_badge.y0 + 3, alone.y0 + c.offset) << c.size;
        EXPECT_EQ(in_badge.x1 + 3, alone.x1 + c.offset) << c.size;
        EXPECT_EQ(in_badge.y1 + 3, alone.y1 + c.offset) << c.size;
        // Corner radius 0.34 x size: the corner pixel is transparent, the edge middle is not.
        EXPECT_EQ(badge.pixel(0, 0).a, 0);
        EXPECT_EQ(badge.pixel(c.size / 2, 0).a, 255);
    }
    IconBadge label(*root_, "moon", pair.bg, pair.fg, T.bg_secondary, 30);
    label.pack({"-anchor", "nw"});
    root_->configure({"-bg", T.bg_secondary});
    settle();
    EXPECT_EQ(label.winfo("width"), 30);
    EXPECT_EQ(label.winfo("height"), 30);
    const auto px = test::grab(*in_, label.path());
    EXPECT_COLOUR(px, 0, 0, T.bg_secondary);
    EXPECT_COLOUR(px, 15, 2, pair.bg);
}

TEST_F(Widgets, LogoBadgeIsThirtySixByTwentyEightWithCentredText) {
    LogoBadge logo(*root_, T.bg, T.accent, T.bg);
    logo.pack({"-anchor", "nw"});
    settle();
    EXPECT_EQ(logo.winfo("width"), 36);
    EXPECT_EQ(logo.winfo("height"), 28);
    const auto xy = tk::split_list(logo.call({"coords", WidgetsTestAccess::text_item(logo)}));
    ASSERT_EQ(xy.size(), 2u);
    EXPECT_DOUBLE_EQ(std::stod(xy[0]), 18);
    EXPECT_DOUBLE_EQ(std::stod(xy[1]), 14);
    EXPECT_EQ(logo.call({"itemcget", WidgetsTestAccess::text_item(logo), "-text"}), "CV");
    const auto px = test::grab(*in_, logo.path());
    EXPECT_COLOUR(px, 0, 0, T.bg);
    EXPECT_COLOUR(px, 35, 27, T.bg);
    EXPECT_COLOUR(px, 18, 1, T.accent);
    EXPECT_COLOUR(px, 3, 14, T.accent);
    // The text ink is centred: as much text-coloured ink left of x 18 as right of it.
    int left = 0, right = 0;
    for (int y = 4; y < 24; ++y)
        for (int x = 4; x < 32; ++x)
            if (near(px.at(x, y), T.bg, 40)) (x < 18 ? left : right)++;
    EXPECT_GT(left, 10);
    EXPECT_NEAR(left, right, (left + right) / 4);
}

// ---------------------------------------------------------------------------------------------
// Fonts

TEST_F(Widgets, UiFontIsSegoeUiOrTheInstalledFallback) {
    const std::string family = ui_font_family(*in_);
    const auto families = tk::split_list(in_->call({"font", "families"}));
    EXPECT_NE(std::find(families.begin(), families.end(), family), families.end());
    const bool has_segoe = std::find(families.begin(), families.end(), "Segoe UI") !=
                           families.end();
    if (has_segoe) {
        EXPECT_EQ(family, "Segoe UI");
    }
    // Tk resolves the description to that very family (no silent substitution).
    EXPECT_EQ(in_->call({"font", "actual", ui_font(*in_, 11, "bold"), "-family"}), family);
    EXPECT_EQ(in_->call({"font", "actual", ui_font(*in_, 11, "bold"), "-weight"}), "bold");
}

// A window kept inside a work area (a panel of 40 at the bottom of 1366 x 768) with a frame of
// 8 across and 40 down: moved the least, cut only where the area is smaller than it.
TEST(FitInto, MovesTheLeastAndCutsOnlyWhatTheAreaCannotHold) {
    const platform::ScreenRect area{0, 0, 1366, 728};
    struct Case {
        Placement wanted, fitted;
    } cases[] = {
        {{460, 600, 50, 50}, {460, 600, 50, 50}},      // fits where it is
        {{460, 700, 50, 50}, {460, 688, 50, 0}},       // taller than the room: cut, at the top
        {{460, 600, 1200, 200}, {460, 600, 898, 88}},  // past the right and bottom: moved in
        {{460, 600, -30, -10}, {460, 600, 0, 0}},      // before the top left: moved in
        {{1400, 300, 10, 10}, {1358, 300, 0, 10}},     // wider than the area
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_into(area, c.wanted, 8, 40), c.fitted)
            << c.wanted.width << "x" << c.wanted.height << "+" << c.wanted.x << "+" << c.wanted.y;
    // An area that does not start at the screen's corner (a panel at the top).
    EXPECT_EQ(fit_into({0, 30, 1366, 738}, {460, 800, 50, 10}, 8, 40),
              (Placement{460, 698, 50, 30}));
}

}  // namespace
}  // namespace corvalen::widgets
