// The fail-safe rule over what a desktop reports: the pointer and the monitors.
#include <gtest/gtest.h>

#include <vector>

#include "core/fail_safe.h"
#include "platform/sim/sim_desktop.h"

namespace corvalen::fail_safe {
namespace {

// One rule for every backend: within 2 pixels of a corner of any monitor.
TEST(FailSafe, CornersAreEveryMonitorsCorners) {
    const std::vector<platform::ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    struct Case {
        int x, y;
        bool corner;
    };
    const Case cases[] = {
        {0, 0, true},        {2, 2, true},        {3, 0, false},   {1919, 1079, true},
        {1917, 1077, true},  {1916, 1079, false}, {1920, 0, true}, {1921, 1439, true},
        {4479, 1439, true},  {4479, 0, true},     {960, 0, false}, {0, 540, false},
        {1919, 1200, false}, {-1, -1, true},
    };
    for (const Case& c : cases) EXPECT_EQ(in_corner(c.x, c.y, two), c.corner) << c.x << "," << c.y;
    EXPECT_FALSE(in_corner(0, 0, {}));
    EXPECT_FALSE(in_corner(0, 0, {{0, 0, 0, 0}}));
}


// The rule reads the desktop's report: where the pointer is, over its monitors (the
// screen by default); a desktop that cannot tell where the pointer is never stops.
TEST(FailSafe, CheckReadsThePointerAndTheMonitorsTheDesktopReports) {
    platform::sim::SimDesktop sim;
    EXPECT_NO_THROW(check(sim));  // no pointer reported
    sim.set_pointer(std::make_pair(1919, 1079));
    try {
        check(sim);
        FAIL() << "no stop";
    } catch (const platform::FailSafeError& e) {
        EXPECT_STREQ(e.what(), MESSAGE);
    }
    sim.set_screen_size(2560, 1440);
    EXPECT_NO_THROW(check(sim));
    sim.set_pointer(std::make_pair(2558, 1438));
    EXPECT_THROW(check(sim), platform::FailSafeError);
    sim.set_pointer(std::make_pair(1280, 0));
    EXPECT_NO_THROW(check(sim));
    EXPECT_TRUE(sim.actions().empty()) << "asking is no input";
}

}  // namespace
}  // namespace corvalen::fail_safe
