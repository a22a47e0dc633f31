// Test-only access to HudWindow's internals: a record applied at once on the UI thread
// (without the queue), the height animation on its own.
#pragma once

#include "core/bot.h"
#include "gui/hud_window.h"

namespace corvalen::hud_window {

struct HudWindowTestAccess {
    static void apply(HudWindow& hud, const bot::HudRecord& r) { hud.apply(r); }
    static void animate_resize(HudWindow& hud, int target_height) {
        hud.animate_resize(target_height);
    }
};

}  // namespace corvalen::hud_window
