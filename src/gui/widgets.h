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
// Rounding: a container's rounded shape is its canvas's own background image, below `inner`
// (Tk draws embedded windows above all canvas items, so nothing can lie over `inner`). `inner`
// is inset by `inset` pixels (corner_inset of the radius) so that its square corners stay inside
// the curve; callers take the same amount off their content's margins, so nothing is ever
// covered and the outside of every corner shows the page colour. A widget rebuilds its image
// only when its size changes; the corners of it are built once per radius and colour.
//
// All of it runs on the UI thread. Photo images belong to the widgets that show them.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/render.h"
#include "platform/desktop.h"
#include "tk/tk.h"

namespace corvalen::widgets {

struct WidgetsTestAccess;  // tests/support/widgets_test_access.h

// ---------------------------------------------------------------------------------------------
// Display scale

// The display's scale (1.0 at 96 dpi, 1.5 at 144 dpi or 150 %). The kit takes every size in
// pixels at 1.0 and shows it this many times as large: radii, insets, badges, the logo,
// switches, slider heights and knobs, focus rings. Images are still drawn at
// render::SUPERSAMPLE times their shown size and shrunk. Set it before the first widget is
// made; values not above zero (or not finite) give 1.0.
void set_display_scale(double scale);
double display_scale();
// n pixels at 1.0 at the display scale: n itself at 1.0, else rounded (halves to even), at
// least 1 for a positive n.
int scaled(int n);
double scaled(double n);

// ---------------------------------------------------------------------------------------------
// Ownership

// The widgets of one window (or one part of it), kept in the order they were made: parents
// before children, so destroying them in reverse takes every child before its parent (and a
// widget's traces and bindings before the variables and widgets they refer to).
//
//   widgets::WidgetSet made;
//   tk::Widget& row = made.add(parent, "frame", {"-background", bg});
//   auto& badge = made.make<widgets::IconBadge>(row, "bolt", fg, bg, page, 26);
class WidgetSet {
public:
    WidgetSet() = default;
    ~WidgetSet() { clear(); }
    WidgetSet(const WidgetSet&) = delete;
    WidgetSet& operator=(const WidgetSet&) = delete;

    // A widget of the kit (or any tk::Widget type), made from the arguments.
    template <class W, class... Args>
    W& make(Args&&... args) {
        return keep(std::make_unique<W>(std::forward<Args>(args)...));
    }
    // A plain Tk widget of `type` ("frame", "label", ...).
    tk::Widget& add(tk::Widget& parent, std::string_view type,
                    std::initializer_list<tk::Arg> options = {}) {
        return keep(std::make_unique<tk::Widget>(parent, type, options));
    }
    template <class W>
    W& keep(std::unique_ptr<W> w) {
        W& ref = *w;
        widgets_.push_back(std::move(w));
        return ref;
    }
    // Every widget, the last made first.
    void clear() {
        while (!widgets_.empty()) widgets_.pop_back();
    }
    bool empty() const { return widgets_.empty(); }

private:
    std::vector<std::unique_ptr<tk::Widget>> widgets_;
};

// ---------------------------------------------------------------------------------------------
// Fonts

// "Segoe UI" when installed, else the first installed of "Open Sans", "Noto Sans",
// "DejaVu Sans" (else Tk's default family). Chosen once per process, at the first call.
const std::string& ui_font_family(tk::Interp& in);
// A Tk font description in the UI family: ui_font(in, 11, "bold").
std::string ui_font(tk::Interp& in, int size, std::string_view style = {});

// A file path broken into lines of at most `width` pixels in `font`, each line but the last
// ending just after a separator ("/" or "\\"), so that no name is cut; only a single name wider
// than a line is cut, where it reaches the width. Lines are joined with "\n".
std::string wrap_path(tk::Interp& in, const std::string& font, std::string_view path, int width);

// ---------------------------------------------------------------------------------------------
// Shared images: built once per key for the whole process, then reused.

// A picture the pack of pictures drawn at build time holds (gui/pictures) comes from there.
const render::Image& shared_image(const std::string& key,
                                  const std::function<render::Image()>& build);
// Every shared image built or unpacked so far, in the order of their keys (for the build's
// pack of pictures).
void for_each_shared_image(
    const std::function<void(const std::string&, const render::Image&)>& visit);

// One Tk photo of a picture for all the widgets of an interpreter that show it: each photo
// costs Tk its pixels twice over (the picture and the error of its dithering) and some KiB
// besides, so widgets of one look share one. `key` names the picture (equal keys, equal
// pixels); `image` gives it when no holder of the key is left. The photo is deleted with its
// last holder. When the pack of pictures drawn at build time (gui/pictures) holds `key` (the
// key of a shared image), the photo is made from there and no copy of the picture is kept.
using SharedPhoto = std::shared_ptr<const tk::Photo>;
SharedPhoto shared_photo(tk::Interp& in, const std::string& key,
                         const std::function<const render::Image&()>& image);

// ---------------------------------------------------------------------------------------------
// Rounded surfaces

// How far in from the edge a rounded shape's square content must start so that its corners lie
// inside the curve: r(1 - 1/sqrt(2)), rounded up (5 for r = 15).
int corner_inset(double radius);
// The horizontal inset that keeps a corner at `inset_y` from the top a pixel inside the curve.
int corner_inset_x(double radius, int inset_y);

// A rounded shape in `color` standing on `page`: the surface colour with the corner mask
// (render::rounded_rect_mask_overlay) laid over it, so the outside of each corner is the page
// colour. rounded_surface_drawing draws it whole; rounded_surface gives the same pixels built
// from corners drawn once per radius and colours (a large surface costs a copy). Shared.
render::Image rounded_surface_drawing(int width, int height, double radius, std::string_view color,
                                      std::string_view page);
const render::Image& rounded_surface(int width, int height, double radius, std::string_view color,
                                     std::string_view page);
// A pill (render::rounded_rect with the radius half its height) of any width, made of two ends
// drawn once per height and colour (and shared): the same pixels as the pill drawn whole.
render::Image pill(double width, int height, std::string_view color);
// The corner pieces a large rounded surface is made of: the side of each square piece (0 when
// width x height is too small to be made of pieces, and then the surface is one picture), and
// the piece at top left, top right, bottom left, bottom right. Outside the pieces the surface is
// its colour throughout.
int rounded_surface_corner_side(int width, int height, double radius);
// The keys rounded_surface and rounded_surface_corner share their pictures under.
std::string rounded_surface_key(int width, int height, double radius, std::string_view color,
                                std::string_view page);
std::string rounded_surface_corner_key(double radius, std::string_view color, std::string_view page,
                                       int corner);
const render::Image& rounded_surface_corner(double radius, std::string_view color,
                                            std::string_view page, int corner);

// The rounded shape of a container: the image of a label host; on a canvas host, a rectangle
// in the surface colour with the four corner pieces over it (a small shape: one image item at
// (0, 0)), so that a large surface holds no picture of its whole size.
class RoundedSurface {
public:
    RoundedSurface(tk::Widget& host, std::string_view surface_color, std::string_view page_bg,
                   double radius, bool on_canvas);
    // Shows the shape at width x height; nothing happens when that is the size already shown.
    // Returns whether the image changed.
    bool show(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    int updates() const { return updates_; }  // accepted size changes
    const std::string& item() const { return item_; }

private:
    void show_whole(int width, int height);
    void show_pieces(int width, int height, int side);
    void forget_items();

    tk::Widget& canvas_;
    std::string surface_, page_;
    double radius_;
    bool on_canvas_;
    std::string item_;  // the whole picture, or the rectangle under the corner pieces
    std::array<std::string, 4> corner_items_;
    SharedPhoto photo_;
    std::array<SharedPhoto, 4> corner_photos_;
    int width_ = 0, height_ = 0, updates_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Containers

// A rounded panel as wide as its parent gives it and as tall as its content (a label showing
// the shape, with `inner` packed inside it).
class RoundedCard : public tk::Widget {
public:
    RoundedCard(tk::Widget& parent, std::string_view bg_color, std::string_view page_bg,
                double radius = 14, std::initializer_list<tk::Arg> frame_options = {});

    // Lays `inner` padx / pady in from the edges (at least the inset) instead of the inset, so
    // that content can go straight into `inner` without a padded frame of its own.
    void pad_inner(int padx, int pady);

    // The members in the order they are made (the shape and the strut before `inner`).
    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    const int inset;  // `inner` lies this far in from every edge

private:
    RoundedSurface shape_;
    tk::Widget strut_;  // holds the card's requested width

public:
    tk::Widget inner;

private:
    friend struct WidgetsTestAccess;
    void on_inner_configure();  // redraws at the card's current (or else requested) size
    void redraw(int width, int height);
};

// A small rounded chip exactly the size of its content (a label showing the shape, with
// `inner` packed inside it).
class Pill : public tk::Widget {
public:
    // `inset_y` (when not negative) sets how far `inner` lies from the top and bottom, for
    // content with less vertical margin than corner_inset(radius); the sides follow.
    Pill(tk::Widget& parent, std::string_view bg_color, std::string_view page_bg, double radius = 8,
         int inset_y = -1);

    // The members in the order they are made (the shape before `inner`).
    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    const int inset_y;  // `inner` lies inset_x from the sides, inset_y from top and bottom
    const int inset_x;

private:
    RoundedSurface shape_;

public:
    tk::Widget inner;

private:
    friend struct WidgetsTestAccess;
    void on_inner_configure(const tk::Event& e);  // the pill's own configure
};

// A rounded, clickable bar whose content the caller puts into `inner`.
class RoundedButton : public tk::Widget {
public:
    RoundedButton(tk::Widget& parent, std::string_view page_bg, std::string_view bg_color,
                  double radius = 16, std::function<void()> command = {}, int height = 44);

    // Clicks (button 1) on these widgets press the button too; replaces their earlier binding.
    void bind_children_clicks(std::initializer_list<tk::Widget*> children);

    // The members in the order they are made (the shape before `inner`).
    const std::string bg_color;
    const std::string page_bg;
    const double radius;
    std::function<void()> command;
    const int inset;  // `inner` lies this far in from every edge

private:
    RoundedSurface shape_;

public:
    tk::Widget inner;

private:
    friend struct WidgetsTestAccess;
    const std::string win_id_;  // the canvas window item that shows `inner`

    void on_configure(const tk::Event& e);
    void on_click();
};

// ---------------------------------------------------------------------------------------------
// Image widgets

// A rounded square in a badge colour with a glyph in the middle (a label).
class IconBadge : public tk::Widget {
public:
    IconBadge(tk::Widget& parent, std::string_view icon_name, std::string_view bg_color,
              std::string_view fg_color, std::string_view page_bg, int size = 30);
    // The badge's picture (for comparing with what is shown).
    static render::Image render_image(std::string_view icon_name, std::string_view bg_color,
                                      std::string_view fg_color, int size);

private:
    SharedPhoto photo_;
};

// The rounded "CV" mark (a canvas).
class LogoBadge : public tk::Widget {
public:
    LogoBadge(tk::Widget& parent, std::string_view page_bg, std::string_view accent_color,
              std::string_view text_color, int width = 36, int height = 28, double radius = 9);

private:
    friend struct WidgetsTestAccess;
    SharedPhoto photo_;
    std::string text_item_;  // the canvas text item "CV"
};

// ---------------------------------------------------------------------------------------------
// Fitting the screen

// Where windows of ours may lie: the desktop's work area (the screen less its panels, docks
// and taskbar) where the platform tells it, within the screen Tk shows `window` on; else that
// screen.
platform::ScreenRect work_area(tk::Widget& window);

// What the window manager's frame adds to a window's content, across (both sides) and down
// (title bar and bottom edge): measured on `window` when it is framed already, else an
// allowance at the display scale.
std::pair<int, int> frame_extent(tk::Widget& window);

// A window's place on the screen: the size of its content and the position of its frame's
// top-left corner (as `wm geometry` takes them).
struct Placement {
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const Placement&) const = default;
};

// `wanted` kept inside `area` with a frame of frame_w x frame_h around the content: no larger
// than the area leaves room for, and moved left and up the least that keeps it inside (never
// past the area's left or top edge).
Placement fit_into(const platform::ScreenRect& area, Placement wanted, int frame_w, int frame_h);

// A view of `body` as tall as the body asks or at most a height it is given, the rest
// scrolled into view by the mouse wheel anywhere over the window it lies in and by the
// keyboard focus (a control that takes the focus is brought wholly into view). While the body
// fits, nothing scrolls and nothing looks different from the body packed on its own.
class ScrollArea : public tk::Widget {
public:
    ScrollArea(tk::Widget& parent, std::string_view bg);
    ~ScrollArea() override;

    // Shows at most `height` pixels of the body; 0 shows all of it.
    void limit_height(int height);
    int limit() const { return limit_; }
    // Asks for the body's requested size (at most the limit in height); call after the body's
    // content has changed its size.
    void fit();
    // Scrolls the least that brings the widget at `path`, a descendant of the body, wholly
    // into view (its top, when it is taller than the view).
    void show(const std::string& path);
    void scroll_by(int pixels);
    int offset() const { return offset_; }  // pixels of the body above the view
    int max_offset();

    tk::Widget body;

private:
    std::string item_;  // the window item showing the body while it scrolls
    std::string toplevel_;
    int limit_ = 0, offset_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Keyboard focus

// A visible focus ring: a thin frame of four sides in `color`, laid `gap` pixels around the
// widget that shows the focus, above everything else. Nothing is made until a control first
// takes the focus, and the ring takes no room in the layout, so a window looks exactly the
// same until then. `host` must be an ancestor of every widget the ring goes around.
class FocusRing {
public:
    FocusRing(tk::Widget& host, std::string_view color, int thickness = 2, int gap = 2);
    // While `focus` has the keyboard focus, the ring lies around `around` (often `focus` itself,
    // or the rounded shape holding it).
    void attach(tk::Widget& focus, tk::Widget& around);
    void show_around(const tk::Widget& w);
    void hide();
    const std::string& around() const { return around_; }  // empty while hidden

private:
    tk::Widget& host_;
    std::string color_;
    int thickness_, gap_;
    std::array<std::unique_ptr<tk::Widget>, 4> sides_;
    std::string around_;
};

// ---------------------------------------------------------------------------------------------
// Controls

// An on/off switch showing and setting a Tk boolean variable (a label).
class ToggleSwitch : public tk::Widget {
public:
    ToggleSwitch(tk::Widget& parent, tk::Var& variable, std::string_view page_bg,
                 std::string_view on_color, std::string_view off_color, std::string_view knob_color,
                 std::function<void()> command = {}, int width = 38, int height = 22);

    // The switch's picture in one state (for comparing with what is shown).
    static render::Image render_image(bool on, int width, int height, std::string_view on_color,
                                      std::string_view off_color, std::string_view knob_color,
                                      std::string_view page_bg);

    tk::Var& variable;
    std::function<void()> command;

private:
    void on_click();  // also Space while it has the focus
    void refresh();

    SharedPhoto photo_on_;
    SharedPhoto photo_off_;
    tk::TraceHandle trace_;
};

// A horizontal slider with whole positions from..to, tied to a Tk integer variable (a canvas).
class Slider : public tk::Widget {
public:
    Slider(tk::Widget& parent, int from, int to, tk::Var& variable, std::string_view page_bg,
           std::string_view track_color, std::string_view fill_color, std::string_view knob_color,
           std::string_view knob_ring_color, std::function<void(int)> command = {}, int height = 28,
           int knob_diameter = 18, int min_width = 120);

    ~Slider() override;

    // Shows the frame of the variable's position at the current width (built once per width
    // and position).
    void render_current();

    const int from;
    const int to;
    tk::Var& variable;
    const std::string page_bg, track_color, fill_color, knob_color, knob_ring_color;
    std::function<void(int)> command;

private:
    friend struct WidgetsTestAccess;
    double track_inset() const;
    double position_to_x(int pos) const;
    int x_to_position(double x) const;
    void on_configure(const tk::Event& e);
    void on_press(const tk::Event& e);
    void on_drag(const tk::Event& e);
    void set_from_x(double x);
    // Arrow keys step one position, Home and End go to the ends (while it has the focus).
    void set_position(int pos);
    render::Image build_frame(int pos) const;
    int clamped_value() const;

    const int height_;
    const int knob_d_;
    std::map<int, std::map<int, tk::Photo>> track_photos_;  // by width, then position
    std::string current_item_;
    const tk::Photo* current_photo_ = nullptr;
    int width_;
    int current_pos_ = 0;  // the position the shown frame was built for
    tk::TraceHandle trace_;
    tk::TimerId pending_render_ = 0;  // a render at the new width, when the layout has settled
};

}  // namespace corvalen::widgets
