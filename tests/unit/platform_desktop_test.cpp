#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop.h"

namespace corvalen::platform {
namespace {

TEST(PlatformDesktop, NoBackendInstalledIsALogicError) {
    set_desktop(nullptr);
    EXPECT_FALSE(has_desktop());
    EXPECT_THROW(desktop(), std::logic_error);
}

// One rule for every backend: within 2 pixels of a corner of any monitor.
TEST(PlatformDesktop, FailSafeCornersAreEveryMonitorsCorners) {
    const std::vector<ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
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
    for (const Case& c : cases)
        EXPECT_EQ(in_fail_safe_corner(c.x, c.y, two), c.corner) << c.x << "," << c.y;
    EXPECT_FALSE(in_fail_safe_corner(0, 0, {}));
    EXPECT_FALSE(in_fail_safe_corner(0, 0, {{0, 0, 0, 0}}));
}

}  // namespace
}  // namespace corvalen::platform
