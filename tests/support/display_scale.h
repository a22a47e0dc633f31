// The widget kit's display scale for the length of a scope: set on construction, 1.0 again
// at the end, so a failing check cannot leave the next test drawing at another scale.
#pragma once

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::testing {

class DisplayScale {
public:
    explicit DisplayScale(double scale) { widgets::set_display_scale(scale); }
    ~DisplayScale() { widgets::set_display_scale(1.0); }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;
};

// As the program sets itself for a display of `dpi`: text through tk scaling, the kit's
// pictures through its display scale (which the caller sets back, or a DisplayScale does).
inline void show_at_dpi(tk::Interp& in, int dpi) {
    if (dpi == 96) return;
    in.call({"tk", "scaling", "-displayof", ".", dpi / 72.0});
    widgets::set_display_scale(dpi / 96.0);
}

}  // namespace corvalen::testing
