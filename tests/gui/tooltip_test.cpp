// The info icon's tooltip under a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "config.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "gui/setup_window.h"
#include "gui/tooltip.h"
#include "platform/sim/sim_desktop.h"
#include "display_scale.h"
#include "temp_files.h"
#include "tk_fixture.h"
#include "tooltip_test_access.h"
#include "screen_grab.h"

namespace corvalen::tooltip {
namespace {

using Rgb = test::Pixels::Rgb;
const auto& T = config::THEME;

bool near(Rgb got, std::string_view hex, int tol = 8) { return testing::near(got, hex, tol); }

class Tooltip : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        root_->configure({"-bg", T.bg});
        in_->call({"wm", "geometry", ".", "300x120+0+0"});
    }
    // The settings window at the screen's top-left corner, the real pointer moved onto its
    // first info icon: the tooltip is mapped once, already at its place, and stays, off the
    // pointer, for a second.
    void pointer_rests_on_the_first_icon(double display_scale);
    int toplevels_under(const tk::Widget& w) {
        int n = 0;
        for (const std::string& c : tk::split_list(in_->call({"winfo", "children", w.path()})))
            if (in_->call({"winfo", "class", c}) == "Toplevel") ++n;
        return n;
    }
};

TEST_F(Tooltip, OpensBesideTheIconOnceAndClosesOnLeave) {
    const std::string text = "First line [$x] {y}\nsecond line \\ end";
    InfoIcon icon(*root_, text);  // no bg: the page is THEME bg
    EXPECT_EQ(icon.page_bg, T.bg);
    icon.place({"-x", 40, "-y", 30});
    settle();
    EXPECT_EQ(icon.winfo("width"), ICON_SIZE);
    EXPECT_EQ(icon.winfo("height"), ICON_SIZE);
    const auto glyph = test::grab(*in_, icon.path());
    EXPECT_TRUE(near(glyph.at(0, 0), T.bg, 30));
    EXPECT_TRUE(near(glyph.at(8, 9), T.accent, 60));  // the stem of the "i"

    in_->call({"event", "generate", icon.path(), "<Enter>"});
    ASSERT_TRUE(icon.shown());
    const void* first = InfoIconTestAccess::tooltip(icon);
    ASSERT_NE(first, nullptr);
    settle();
    const std::string tip = icon.path() + ".tip";
    ASSERT_EQ(in_->call_int({"winfo", "exists", tip}), 1);
    EXPECT_EQ(in_->call_int({"winfo", "rootx", tip}), icon.winfo("rootx") + 20);
    EXPECT_EQ(in_->call_int({"winfo", "rooty", tip}), icon.winfo("rooty"));
    EXPECT_EQ(in_->call({"wm", "overrideredirect", tip}), "1");
    EXPECT_EQ(in_->call({"wm", "attributes", tip, "-topmost"}), "1");
    const std::string canvas = tk::split_list(in_->call({"winfo", "children", tip}))[0];
    const std::string label = tk::split_list(in_->call({"winfo", "children", canvas}))[0];
    EXPECT_EQ(in_->call({label, "cget", "-text"}), text);
    const int w = in_->call_int({"winfo", "width", tip}),
              h = in_->call_int({"winfo", "height", tip});
    // The label lies inside the rounded box by the corner inset; with its padding less by the
    // same amount, the text stands where a 10 x 8 padding puts it.
    const int d = widgets::corner_inset(TOOLTIP_RADIUS);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(w, in_->call_int({"winfo", "reqwidth", label}) + 2 * d);
    EXPECT_EQ(h, in_->call_int({"winfo", "reqheight", label}) + 2 * d);
    EXPECT_EQ(in_->call_int({"winfo", "x", label}), d);
    EXPECT_EQ(in_->call_int({label, "cget", "-padx"}) + d, 10);
    EXPECT_EQ(in_->call_int({label, "cget", "-pady"}) + d, 8);
    EXPECT_GT(h, 2 * in_->call_int(
                         {"font", "metrics", in_->call({label, "cget", "-font"}), "-linespace"}));

    // Rounded against the page colour, bg_secondary inside, up to the straight edges.
    const auto px = test::grab(*in_, tip);
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
        EXPECT_TRUE(near(px.at(x, y), T.bg)) << x << "," << y;
    for (auto [x, y] : {std::pair{w / 2, 0}, {0, h / 2}, {w - 1, h / 2}, {w / 2, h - 1}})
        EXPECT_TRUE(near(px.at(x, y), T.bg_secondary)) << x << "," << y;

    // Entering again opens no second one.
    in_->call({"event", "generate", icon.path(), "<Enter>"});
    settle();
    EXPECT_EQ(InfoIconTestAccess::tooltip(icon), first);
    EXPECT_EQ(toplevels_under(icon), 1);

    in_->call({"event", "generate", icon.path(), "<Leave>"});
    EXPECT_FALSE(icon.shown());
    EXPECT_EQ(InfoIconTestAccess::tooltip(icon), nullptr);
    EXPECT_EQ(in_->call_int({"winfo", "exists", tip}), 0);
    in_->call({"event", "generate", icon.path(), "<Leave>"});  // nothing to close: harmless
    // And it opens afresh.
    in_->call({"event", "generate", icon.path(), "<Enter>"});
    settle();
    EXPECT_EQ(in_->call_int({"winfo", "exists", tip}), 1);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(Tooltip, DestroyingTheIconClosesItsTooltip) {
    auto icon = std::make_unique<InfoIcon>(*root_, config::TOOLTIPS.at("chaos"), T.bg_secondary);
    EXPECT_EQ(icon->page_bg, T.bg_secondary);
    icon->place({"-x", 10, "-y", 10});
    settle();
    icon->show();
    const std::string tip = icon->path() + ".tip";
    ASSERT_EQ(in_->call_int({"winfo", "exists", tip}), 1);
    icon.reset();
    EXPECT_EQ(in_->call_int({"winfo", "exists", tip}), 0);
    // Destroyed from Tk's side (with a parent), the tooltip goes with the icon too.
    tk::Widget holder(*root_, "frame");
    InfoIcon inner(holder, "help");
    inner.show();
    holder.destroy();
    EXPECT_EQ(in_->call_int({"winfo", "exists", inner.path() + ".tip"}), 0);
    EXPECT_TRUE(errors_.empty());
}

void Tooltip::pointer_rests_on_the_first_icon(double display_scale) {
    testing::DisplayScale scale(display_scale);
    // The pointer away first, so that it enters the icon only when moved there.
    in_->call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", 5000, "-y", 5000});
    auto sim = platform::sim::install();
    automation::reset_dpi_scale_cache();
    test::TempDir dir("corvalen-tooltip");
    test::write_bytes(dir / "Promt.txt", "a quiet harbour at dawn with fishing boats\n");
    setup_window::Options o;
    o.prompts_file = dir / "Promt.txt";
    o.settings_file = dir / "settings.json";
    o.warning_box = [](const std::string&, const std::string&) {};
    auto win = std::make_unique<setup_window::SetupWindow>(
        *root_, [](const setup_window::SessionParams&) {}, o);
    in_->call({"wm", "geometry", ".", "+0+0"});
    settle(100);
    const std::string icon = win->paths().info_icon;
    const std::string tip = icon + ".tip";

    // Every map of the tooltip, with where it stood then.
    struct Map {
        int x, y;
    };
    std::vector<Map> maps;
    in_->bind("Toplevel", "<Map>", [&](const tk::Event& e) {
        if (e.widget != tip) return;
        maps.push_back(
            {in_->call_int({"winfo", "rootx", tip}), in_->call_int({"winfo", "rooty", tip})});
        // Shown again: the hover went round. Stop it there, so that the test can say so.
        if (maps.size() > 1) in_->call({"bind", icon, "<Enter>", ""});
    });
    in_->call({"event", "generate", icon, "<Motion>", "-warp", 1, "-x", 8, "-y", 8});
    ASSERT_TRUE(pump_until([&] { return !maps.empty(); }, 10000));
    settle(1000);  // a second with the pointer resting on the icon

    ASSERT_EQ(maps.size(), 1u);
    ASSERT_EQ(in_->call_int({"winfo", "exists", tip}), 1);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", tip}), 1);
    const int x = in_->call_int({"winfo", "rootx", tip}),
              y = in_->call_int({"winfo", "rooty", tip});
    EXPECT_EQ(maps[0].x, x);  // mapped where it stays
    EXPECT_EQ(maps[0].y, y);
    EXPECT_EQ(x, in_->call_int({"winfo", "rootx", icon}) + widgets::scaled(20));
    EXPECT_EQ(y, in_->call_int({"winfo", "rooty", icon}));
    const auto pointer = tk::split_list(in_->call({"winfo", "pointerxy", "."}));
    const int px = std::stoi(pointer.at(0)), py = std::stoi(pointer.at(1));
    EXPECT_EQ(px, in_->call_int({"winfo", "rootx", icon}) + 8);
    const int w = in_->call_int({"winfo", "width", tip}),
              h = in_->call_int({"winfo", "height", tip});
    EXPECT_FALSE(px >= x && px < x + w && py >= y && py < y + h) << px << "," << py;

    in_->unbind("Toplevel", "<Map>");
    win.reset();
    automation::reset_dpi_scale_cache();
    platform::set_desktop(nullptr);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(Tooltip, ShownOnceAndSteadyWithThePointerOnTheIconAtTheScreensCorner) {
    pointer_rests_on_the_first_icon(1.0);
}

TEST_F(Tooltip, ShownOnceAndSteadyWithThePointerOnTheIconAt150Percent) {
    pointer_rests_on_the_first_icon(1.5);
}

TEST_F(Tooltip, ShownOnceAndSteadyWithThePointerOnTheIconAt200Percent) {
    pointer_rests_on_the_first_icon(2.0);
}

// Where the tooltip goes: beside the icon unless that covers the pointer, then below or above
// the icon, always on the screen.
TEST(TooltipPlace, NeverUnderThePointerAndOnTheScreen) {
    const Size screen{1920, 1080};
    const int w = 300, h = 80;
    struct Case {
        Rect icon;
        Place pointer, want;
    };
    const Case cases[] = {
        {{40, 30, 16, 16}, {48, 38}, {60, 30}},             // beside, level with the icon's top
        {{0, 0, 16, 16}, {8, 8}, {20, 0}},                  // the screen's top-left corner
        {{1900, 30, 16, 16}, {1908, 38}, {1620, 50}},       // pushed back over the pointer: below
        {{1900, 1040, 16, 16}, {1908, 1048}, {1620, 956}},  // and at the bottom: above
        {{40, 30, 16, 16}, {-1, -1}, {60, 30}},             // the pointer on another screen
    };
    for (const Case& c : cases) {
        const Place p = place_tip(c.icon, w, h, c.pointer, screen, 20, 4);
        EXPECT_EQ(p.x, c.want.x) << c.icon.x << "," << c.icon.y;
        EXPECT_EQ(p.y, c.want.y) << c.icon.x << "," << c.icon.y;
        EXPECT_FALSE(c.pointer.x >= p.x && c.pointer.x < p.x + w && c.pointer.y >= p.y &&
                     c.pointer.y < p.y + h);
    }
    // A box as tall as the screen goes beside the pointer.
    const Place p = place_tip({1900, 30, 16, 16}, w, 1080, {1908, 38}, screen, 20, 4);
    EXPECT_TRUE(1908 < p.x || 1908 >= p.x + w) << p.x;
}

}  // namespace
}  // namespace corvalen::tooltip
