// Test-only access to the widget kit's internals: the rounded shape a container shows, the
// handlers of its size changes, the button's window item, the logo's text item and the
// slider's geometry and frames.
#pragma once

#include <map>
#include <string>

#include "gui/widgets.h"

namespace corvalen::widgets {

struct WidgetsTestAccess {
    // Containers: the shape shown, and the handlers Tk calls on a size change.
    static const RoundedSurface& shape(const RoundedCard& w) { return w.shape_; }
    static const RoundedSurface& shape(const Pill& w) { return w.shape_; }
    static const RoundedSurface& shape(const RoundedButton& w) { return w.shape_; }
    static void on_inner_configure(RoundedCard& card) { card.on_inner_configure(); }
    static void redraw(RoundedCard& card, int width, int height) { card.redraw(width, height); }
    static void on_configure(RoundedButton& button, const tk::Event& e) { button.on_configure(e); }
    static const std::string& window_item(const RoundedButton& button) { return button.win_id_; }

    static const std::string& text_item(const LogoBadge& logo) { return logo.text_item_; }

    // Slider: its geometry, the frames it built and the one it shows.
    static int width(const Slider& s) { return s.width_; }
    static double track_inset(const Slider& s) { return s.track_inset(); }
    static double position_to_x(const Slider& s, int pos) { return s.position_to_x(pos); }
    static int x_to_position(const Slider& s, double x) { return s.x_to_position(x); }
    static render::Image build_frame(const Slider& s, int pos) { return s.build_frame(pos); }
    static int current_pos(const Slider& s) { return s.current_pos_; }
    static const std::string& current_item(const Slider& s) { return s.current_item_; }
    static const tk::Photo* current_photo(const Slider& s) { return s.current_photo_; }
    static const std::map<int, std::map<int, tk::Photo>>& frames(const Slider& s) {
        return s.track_photos_;
    }
};

}  // namespace corvalen::widgets
