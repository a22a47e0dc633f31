// The widget kit's display scale for the length of a scope: set on construction, 1.0 again
// at the end, so a failing check cannot leave the next test drawing at another scale.
#pragma once

#include "gui/widgets.h"

namespace corvalen::testing {

class DisplayScale {
public:
    explicit DisplayScale(double scale) { widgets::set_display_scale(scale); }
    ~DisplayScale() { widgets::set_display_scale(1.0); }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;
};

}  // namespace corvalen::testing
