// Several monitors on one X screen (RandR monitors on Xvfb, 1920x1080 beside
// 2560x1440): the refresh click measures from the primary monitor's height, or
// without a primary from the height of the monitor that holds the chat window, and
// never lands outside the chat window; the fail-safe trips in the corners of every
// monitor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/automation.h"
#include "core/fail_safe.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "x11_support.h"
#include "xvfb.h"

// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace corvalen::testing {
namespace {

using platform::x11::X11Desktop;

// Monitor A (1920x1080 at 0,0) and B (2560x1440 at 1920,0); A primary or not, or B.
void set_monitors(Xvfb& x, bool a_primary, bool b_primary = false) {
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", std::string(a_primary ? "*" : "") + "A",
                     "1920/508x1080/286+0+0", "screen"}),
              0);
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", std::string(b_primary ? "*" : "") + "B",
                     "2560/677x1440/381+1920+0", "none"}),
              0);
}

std::pair<int, int> pointer(Display* d) {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

struct Case {
    const char* name;
    bool a_primary;
    const char* geometry;  // the chat window
    int left, top;
    int expect_height;   // H of the refresh spot
    bool inside = true;  // the spot lies inside the chat window
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MonitorsTest : public ::testing::TestWithParam<Case> {};

TEST_P(MonitorsTest, RefreshClickMeasuresFromTheRightMonitor) {
    const Case& c = GetParam();
    Xvfb x({.width = 4480, .height = 1440});
    set_monitors(x, c.a_primary);
    TempDir dir;
    DemoChat chat(x, dir, {"--geometry", c.geometry, "--title", "general - Discord"});
    auto desk = std::make_shared<X11Desktop>();
    platform::set_desktop(desk);
    ASSERT_TRUE(wait_until([&] { return automation::find_chat_window().has_value(); }, 20));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto w = automation::find_chat_window();
            return w && w->left == c.left && w->top == c.top;
        },
        20));
    ASSERT_TRUE(automation::activate_chat_window());
    EXPECT_EQ(desk->screen_size().second, c.expect_height);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto before = pointer(d);
    if (c.inside) {
        automation::smart_click(platform::MouseButton::Left);
        EXPECT_EQ(pointer(d), std::make_pair(c.left + 638, c.top + c.expect_height - 195));
    } else {
        EXPECT_THROW(automation::smart_click(platform::MouseButton::Left),
                     automation::ClickOutsideWindow);
        EXPECT_EQ(pointer(d), before);
    }
    XCloseDisplay(d);
    platform::set_desktop(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    TwoMonitors, MonitorsTest,
    ::testing::Values(Case{"primary_holds_the_chat", true, "1920x1080+0+0", 0, 0, 1080},
                      Case{"primary_elsewhere", true, "1600x900+2000+100", 2000, 100, 1080},
                      Case{"no_primary_chat_on_the_small_one", false, "1920x1080+0+0", 0, 0, 1080},
                      Case{"no_primary_chat_on_the_large_one", false, "2560x1440+1920+0", 1920, 0,
                           1440},
                      // The spot, 1245 down, lies below this window.
                      Case{"no_primary_short_chat_on_the_large_one", false, "1600x900+2000+100",
                           2000, 100, 1440, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The large monitor is the primary one and the chat window fills the smaller one: the
// spot (1440 - 195 = 1245 down) lies below the chat window and off every monitor, where
// a bystander window waits. The whole refresh macro runs: nothing is clicked, no key is
// pressed, and the bystander gets nothing either.
TEST(Monitors, ChatOnTheSmallerMonitorIsNeverClickedOutside) {
    Xvfb x({.width = 4480, .height = 1440});
    set_monitors(x, false, true);
    TempDir dir;
    DemoChat bystander(x, dir, {"--geometry", "1920x360+0+1080", "--title", "Bystander"},
                       "bystander");
    DemoChat chat(x, dir, {"--geometry", "1920x1080+0+0", "--title", "general - Discord"});
    auto desk = std::make_shared<X11Desktop>();
    platform::set_desktop(desk);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto w = automation::find_chat_window();
            return w && w->left == 0 && w->top == 0 && w->height == 1080;
        },
        20));
    EXPECT_EQ(desk->screen_size().second, 1440);
    automation::MacroResult result = automation::MacroResult::Done;
    std::vector<std::string> reports;
    EXPECT_FALSE(automation::click_refresh(
        0.1, [&](const std::string& s) { reports.push_back(s); }, {}, &result));
    EXPECT_EQ(result, automation::MacroResult::OutsideWindow);
    EXPECT_EQ(reports, std::vector<std::string>{"Executing: ClickRefresh()"});
    // A marker click into each window, after the macro: whatever the macro had sent
    // reached them before it, so once the markers are recorded each window's record
    // is complete.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (auto [mx, my] : {std::make_pair(100, 100), std::make_pair(100, 1200)}) {
        XTestFakeMotionEvent(d, DefaultScreen(d), mx, my, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }
    XCloseDisplay(d);
    ASSERT_TRUE(wait_until([&] { return !chat.find("click").empty(); }, 10));
    ASSERT_TRUE(wait_until([&] { return !bystander.find("click").empty(); }, 10));
    const auto clicks = chat.find("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].value("y", -1), 100);  // the marker only
    EXPECT_TRUE(chat.find("key").empty());
    const auto stray = bystander.find("click");
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0].value("y", -1), 120);  // the marker only
    platform::set_desktop(nullptr);
}

TEST(Monitors, FailSafeTripsInTheCornersOfEveryMonitor) {
    Xvfb x({.width = 4480, .height = 1440});
    set_monitors(x, true);
    X11Desktop desk;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    struct Spot {
        int x, y;
        bool trips;
    };
    const Spot spots[] = {
        {0, 0, true},        {1919, 0, true},    {1919, 1079, true}, {0, 1079, true},
        {1917, 1077, true},  {1920, 0, true},    {4479, 0, true},    {4479, 1439, true},
        {1920, 1439, true},  {1922, 1437, true}, {960, 540, false},  {1919, 540, false},
        {960, 1079, false},  {3000, 0, false},   {3200, 720, false}, {1915, 1075, false},
        {1925, 1435, false}, {4479, 700, false},
    };
    for (const Spot& s : spots) {
        XTestFakeMotionEvent(d, DefaultScreen(d), s.x, s.y, CurrentTime);
        XSync(d, False);
        ASSERT_EQ(pointer(d), std::make_pair(s.x, s.y));
        bool tripped = false;
        try {
            fail_safe::check(desk);
        } catch (const platform::FailSafeError&) {
            tripped = true;
        }
        EXPECT_EQ(tripped, s.trips) << s.x << "," << s.y;
    }
    XCloseDisplay(d);
}

}  // namespace
}  // namespace corvalen::testing
