// The widget kit: rounded containers (RoundedCard, Pill, RoundedButton), image widgets
// (IconBadge, LogoBadge) and the two controls (ToggleSwitch, Slider).
//
// Colours are colour texts ("#rrggbb"): `page_bg` is the colour of the surface a widget stands
// on, `bg_color` the colour of the rounded shape. Containers hold a plain frame `inner` in the
// surface colour; put content into it (with margins of your own):
//
//   widgets::RoundedCard card(parent, THEME.bg_secondary, THEME.bg, 15);
//   card.pack({"-fill", "x"});
//   tk::Widget title(card.inner, "label", {"-text", "Settings", "-bg", THEME.bg_secondary,
//                                           "-font", widgets::ui_font(in, 11, "bold")});
//
// Rounding: Tk draws embedded windows above canvas items, so a container's corner mask is not
// a canvas item: four small labels (CornerMask) in the surface colour, each showing one corner
// of the mask (page colour outside the rounded outline, transparent inside), are placed above
// `inner` at its corners. Corners are cut from a small mask built once per radius and colour
// and shared; a widget updates them only when its size changes.
//
// All of it runs on the UI thread. Photo images belong to the widget that shows them.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/render.h"
#include "tk/tk.h"

namespace corvalen::widgets {

// ---------------------------------------------------------------------------------------------
// Fonts

// "Segoe UI" when installed, else the first installed of "Open Sans", "Noto Sans",
// "DejaVu Sans" (else Tk's default family). Chosen once per process, at the first call.
const std::string& ui_font_family(tk::Interp& in);
// A Tk font description in the UI family: ui_font(in, 11, "bold").
std::string ui_font(tk::Interp& in, int size, std::string_view style = {});

// ---------------------------------------------------------------------------------------------
// Shared images: built once per key for the whole process, then reused.

const render::Image& shared_image(const std::string& key, const std::function<render::Image()>& build);

// ---------------------------------------------------------------------------------------------
// Corner masks

// Where the pieces of a corner mask for a width x height area go: images of the mask's
// corners with their top-left positions. Together (on a transparent image) they give exactly
// rounded_rect_mask_overlay(width, height, radius, page); everything outside them is
// transparent in that mask. Empty when the mask is wholly transparent.
struct CornerPiece {
    int x, y;
    const render::Image* image;  // shared; lives as long as the process
};
std::vector<CornerPiece> corner_pieces(int width, int height, double radius, std::string_view page_bg);

// Shows a corner mask above everything else in `host` (a canvas or frame holding `inner`).
class CornerMask {
public:
    CornerMask(tk::Widget& host, std::string_view surface_color, std::string_view page_bg, double radius,
               std::string_view cursor = {});
    // Lays the mask over the area (0, 0)..(width, height) of the host; nothing happens when that
    // is the size already shown. Returns whether the mask changed.
    bool show(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    int updates() const { return updates_; }  // accepted size changes
    // The labels showing the corners (for click bindings).
    std::array<tk::Widget*, 4> labels();

private:
    tk::Widget& host_;
    std::string surface_, page_;
    double radius_;
    std::array<std::unique_ptr<tk::Widget>, 4> labels_;
    std::array<tk::Photo, 4> photos_;
    std::array<const render::Image*, 4> shown_{};
    int width_ = 0, height_ = 0, updates_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Containers

// A rounded panel as wide as its parent gives it and as tall as its content.
class RoundedCard : public tk::Widget {
public:
    RoundedCard(tk::Widget& parent, std::string_view bg_color, std::string_view page_bg, double radius = 14,
                std::initializer_list<tk::Arg> frame_options = {});

    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    tk::Widget _canvas;
    tk::Widget inner;
    const std::string _win_id;
    CornerMask _mask;

    void _on_canvas_configure(const tk::Event& e);
    void _on_inner_configure();
    void _redraw(int width, int height);
};

// A small rounded chip exactly the size of its content.
class Pill : public tk::Widget {
public:
    Pill(tk::Widget& parent, std::string_view bg_color, std::string_view page_bg, double radius = 8);

    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    tk::Widget inner;
    const std::string _win_id;
    CornerMask _mask;

    void _on_inner_configure(const tk::Event& e);
};

// A rounded, clickable bar whose content the caller puts into `inner`.
class RoundedButton : public tk::Widget {
public:
    RoundedButton(tk::Widget& parent, std::string_view page_bg, std::string_view bg_color, double radius = 16,
                  std::function<void()> command = {}, int height = 44);

    // Clicks (button 1) on these widgets press the button too; replaces their earlier binding.
    void bind_children_clicks(std::initializer_list<tk::Widget*> children);

    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    std::function<void()> command;
    tk::Widget inner;
    const std::string _win_id;
    CornerMask _mask;

    void _on_configure(const tk::Event& e);
    void _on_click();
};

// ---------------------------------------------------------------------------------------------
// Image widgets

// A rounded square in a badge colour with a glyph in the middle (a label).
class IconBadge : public tk::Widget {
public:
    IconBadge(tk::Widget& parent, std::string_view icon_name, std::string_view bg_color, std::string_view fg_color,
              std::string_view page_bg, int size = 30);
    static render::Image _render(std::string_view icon_name, std::string_view bg_color, std::string_view fg_color,
                                 int size);
    tk::Photo _photo;
};

// The rounded "CV" mark (a canvas).
class LogoBadge : public tk::Widget {
public:
    LogoBadge(tk::Widget& parent, std::string_view page_bg, std::string_view accent_color,
              std::string_view text_color, int width = 36, int height = 28, double radius = 9);
    tk::Photo _photo;
    std::string _text_item;
};

// ---------------------------------------------------------------------------------------------
// Controls

// An on/off switch showing and setting a Tk boolean variable (a label).
class ToggleSwitch : public tk::Widget {
public:
    ToggleSwitch(tk::Widget& parent, tk::Var& variable, std::string_view page_bg, std::string_view on_color,
                 std::string_view off_color, std::string_view knob_color, std::function<void()> command = {},
                 int width = 38, int height = 22);

    static render::Image _render(bool on, int width, int height, std::string_view on_color,
                                 std::string_view off_color, std::string_view knob_color, std::string_view page_bg);
    void _on_click();
    void _refresh();

    tk::Var& variable;
    std::function<void()> command;
    tk::Photo _photo_on;
    tk::Photo _photo_off;

private:
    tk::TraceHandle trace_;
};

// A horizontal slider with whole positions from_..to, tied to a Tk integer variable (a canvas).
class Slider : public tk::Widget {
public:
    Slider(tk::Widget& parent, int from_, int to, tk::Var& variable, std::string_view page_bg,
           std::string_view track_color, std::string_view fill_color, std::string_view knob_color,
           std::string_view knob_ring_color, std::function<void(int)> command = {}, int height = 28,
           int knob_diameter = 18, int min_width = 120);

    double _pad() const;
    double _position_to_x(int pos) const;
    int _x_to_position(double x) const;
    void _on_configure(const tk::Event& e);
    void _on_press(const tk::Event& e);
    void _on_drag(const tk::Event& e);
    void _set_from_x(double x);
    render::Image _build_frame(int pos) const;
    void _render_current();

    const int from_;
    const int to;
    tk::Var& variable;
    const std::string page_bg, track_color, fill_color, knob_color, knob_ring_color;
    std::function<void(int)> command;
    const int _height;
    const int _knob_d;
    std::map<int, std::map<int, tk::Photo>> _track_photos;
    std::string _current_item;
    const tk::Photo* _current_photo = nullptr;
    int _width;
    int _current_pos = 0;  // the position the shown frame was built for

    ~Slider() override;

private:
    int clamped_value() const;
    tk::TraceHandle trace_;
    tk::TimerId pending_render_ = 0;  // a render at the new width, when the layout has settled
};

}  // namespace corvalen::widgets
