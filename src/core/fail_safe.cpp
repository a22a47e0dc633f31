/*
 * Compares the pointer with the corners of each monitor and throws to stop input; an unknown
 * pointer position lets input go on.
 */
#include "core/fail_safe.h"

#include <cstdlib>

namespace corvalen::fail_safe {

bool in_corner(int x, int y, const std::vector<platform::ScreenRect>& monitors) {
    const auto near = [](int a, int b) { return std::abs(a - b) <= CORNER_PX; };
    for (const platform::ScreenRect& m : monitors) {
        // An empty monitor has no corners. On 1920 x 1080 at the origin, the far corner is (1919,
        // 1079).
        if (m.width <= 0 || m.height <= 0) continue;
        const bool edge_x = near(x, m.left) || near(x, m.left + m.width - 1);
        const bool edge_y = near(y, m.top) || near(y, m.top + m.height - 1);
        if (edge_x && edge_y) return true;
    }
    return false;
}

void check(platform::Desktop& desktop) {
    const auto at = desktop.pointer();
    if (!at) return;
    if (in_corner(at->first, at->second, desktop.monitors()))
        throw platform::FailSafeError(MESSAGE);
}

}  // namespace corvalen::fail_safe
