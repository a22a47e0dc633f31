// Test-only access to InfoIcon's internals: which tooltip it shows, so that a test can tell
// one showing from the next.
#pragma once

#include "gui/tooltip.h"

namespace corvalen::tooltip {

struct InfoIconTestAccess {
    // The open tooltip's identity, or null while none is shown.
    static const void* tooltip(const InfoIcon& icon) { return icon.tooltip_window_.get(); }
};

}  // namespace corvalen::tooltip
