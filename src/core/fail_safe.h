// The fail-safe: while the pointer rests within CORNER_PX pixels of a corner of any
// monitor, no input is sent; the input throws platform::FailSafeError instead,
// which ends the session worker. One rule for every platform: the backends report
// the pointer and the monitors (platform::Desktop), and the macros ask check()
// before every key, character and click. A key already pressed is always released.
#pragma once

#include <vector>

#include "platform/desktop.h"

namespace corvalen::fail_safe {

inline constexpr int CORNER_PX = 2;
inline constexpr const char* MESSAGE = "fail-safe: the pointer rests in a corner of the screen";

// Whether (x, y) lies within CORNER_PX of a corner of one of the monitors.
bool in_corner(int x, int y, const std::vector<platform::ScreenRect>& monitors);

// Throws platform::FailSafeError with MESSAGE when the desktop reports the pointer
// in a corner now; nothing when it cannot tell where the pointer is.
void check(platform::Desktop& desktop);

}  // namespace corvalen::fail_safe
