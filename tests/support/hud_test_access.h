// Test-only access to HudWindow's internals: what is on screen (the texts, the widgets'
// paths, the view and its height), a record applied at once on the UI thread (without the
// queue), the height animation on its own. UI thread.
#pragma once

#include <string>
#include <string_view>

#include "core/bot.h"
#include "gui/file_actions.h"
#include "gui/hud_window.h"

namespace corvalen::hud_window {

struct HudWindowTestAccess {
    static bool is_running(const HudWindow& hud) { return hud.is_running_; }
    static int expanded_height(const HudWindow& hud) { return hud.expanded_height_; }
    static bool animating(const HudWindow& hud) { return hud.resize_after_id_.has_value(); }
    // Value of a text variable by its name ("running_var", "mini_error_var", ...) or
    // of a statistic cell by its record field ("m1", "fatigue_sec", ...).
    static std::string text(const HudWindow& hud, std::string_view name) {
        return hud.var(name).get();
    }
    // The Tcl name of that variable.
    static std::string var_name(const HudWindow& hud, std::string_view name) {
        return hud.var(name).name();
    }
    static double progress_percent(const HudWindow& hud) { return hud.progress_percent_; }
    static const HudWindow::Paths& paths(const HudWindow& hud) { return hud.paths_; }
    // The buttons that open the prompts file, the program folder and the Sent view.
    static file_actions::ActionRow& file_actions(HudWindow& hud) { return *hud.file_actions_; }

    static void apply(HudWindow& hud, const bot::HudRecord& r) { hud.apply(r); }
    static void animate_resize(HudWindow& hud, int target_height) {
        hud.animate_resize(target_height);
    }
};

}  // namespace corvalen::hud_window
