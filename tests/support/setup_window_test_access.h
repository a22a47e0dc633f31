// Test-only access to SetupWindow's internals: the Tk variables its controls show and set.
#pragma once

#include "gui/setup_window.h"
#include "tk/tk.h"

namespace corvalen::setup_window {

// Gives tests mutable references to the Tk variables behind the window's controls, so they can
// read or set a value without simulating input. Each accessor dereferences a member of the window,
// so that variable must already exist, and the reference must not outlive it.
struct SetupWindowTestAccess {
    static tk::Var& gen_pos(SetupWindow& w) { return *w.gen_pos_; }
    static tk::Var& speed_pos(SetupWindow& w) { return *w.speed_pos_; }
    static tk::Var& aspect_ratio(SetupWindow& w) { return *w.aspect_ratio_; }
    static tk::Var& chaos_min(SetupWindow& w) { return *w.chaos_min_; }
    static tk::Var& chaos_max(SetupWindow& w) { return *w.chaos_max_; }
    static tk::Var& sleep_enabled(SetupWindow& w) { return *w.sleep_enabled_; }
    static tk::Var& notifications_enabled(SetupWindow& w) { return *w.notifications_enabled_; }
    static tk::Var& additional_protection_enabled(SetupWindow& w) {
        return *w.additional_protection_enabled_;
    }
};

}  // namespace corvalen::setup_window
