// Test-only access to App's handlers: what a click, F8 or the window manager would call.
#pragma once

#include "app.h"

namespace corvalen::app {

struct AppTestAccess {
    static void on_start_requested(App& app, const SessionParams& params) {
        app.on_start_requested(params);
    }
    static void toggle_pause(App& app) { app.toggle_pause(); }
    static void on_close(App& app) { app.on_close(); }
};

}  // namespace corvalen::app
