#include "gui/tooltip.h"

#include <algorithm>

#include "config.h"
#include "gui/icons.h"

namespace corvalen::tooltip {

using widgets::scaled;

namespace {

// Where the tooltip opens: this far right of the icon's left edge, level with its top.
constexpr int OFFSET_X = 20;
// The text's padding inside the box.
constexpr int TEXT_PAD_X = 10;
constexpr int TEXT_PAD_Y = 8;
// The space kept between the tooltip and the pointer when it must move out of its way.
constexpr int GAP = 4;

std::string page_of(std::string_view bg) { return std::string(bg.empty() ? config::THEME.bg : bg); }

}  // namespace

// The tooltip: a toplevel (a child of the icon) holding a canvas whose image is the rounded
// box, with the text's label inside the curve. Its widgets are kept in the order made, the
// window first, so that they are destroyed children first.
struct InfoIcon::Tip {
    explicit Tip(InfoIcon& icon)
        : window(made.make<tk::Widget>(icon.interp(), icon.path() + ".tip", "toplevel",
                                       std::initializer_list<tk::Arg>{"-bg", icon.page_bg})),
          canvas(made.add(window, "canvas",
                          {"-bg", icon.page_bg, "-highlightthickness", 0, "-bd", 0})),
          surface(canvas, config::THEME.bg_secondary, icon.page_bg, radius, true),
          label(made.add(canvas, "label",
                         {"-text", icon.text, "-justify", "left", "-bg", config::THEME.bg_secondary,
                          "-fg", config::THEME.text, "-font", widgets::ui_font(icon.interp(), 9),
                          "-padx", scaled(TEXT_PAD_X) - inset, "-pady",
                          scaled(TEXT_PAD_Y) - inset})) {}

    const double radius = scaled(static_cast<double>(TOOLTIP_RADIUS));
    const int inset = widgets::corner_inset(radius);  // the label lies this far in
    widgets::WidgetSet made;
    tk::Widget& window;
    tk::Widget& canvas;
    widgets::RoundedSurface surface;  // the canvas's image
    tk::Widget& label;
};

InfoIcon::InfoIcon(tk::Widget& parent, std::string_view help, std::string_view bg)
    : tk::Widget(parent, "canvas",
                 {"-width", scaled(ICON_SIZE), "-height", scaled(ICON_SIZE), "-bg", page_of(bg),
                  "-highlightthickness", 0, "-bd", 0, "-cursor", "hand2"}),
      text(help),
      page_bg(page_of(bg)) {
    const int size = scaled(ICON_SIZE);
    const std::string key = "info-icon|" + std::to_string(size) + "|" +
                            std::string(config::THEME.accent);
    icon_photo_ = render::to_photo(interp(), widgets::shared_image(key, [size] {
                                       return icons::render_icon("info", size,
                                                                 config::THEME.accent);
                                   }));
    call({"create", "image", 0, 0, "-anchor", "nw", "-image", icon_photo_.name()});
    bind("<Enter>", [this] { show(); });
    bind("<Leave>", [this] { hide(); });
}

InfoIcon::~InfoIcon() { tooltip_window_.reset(); }

void InfoIcon::show() {
    if (tooltip_window_) return;
    tk::Interp& in = interp();
    auto tip = std::make_unique<Tip>(*this);
    const std::string& top = tip->window.path();
    // Kept unmapped until it has its size and place: mapped first, it would flash at the
    // screen's corner, where it may lie under the pointer and take the icon's hover away.
    in.call({"wm", "withdraw", top});
    in.call({"wm", "overrideredirect", top, 1});
    in.call({"wm", "attributes", top, "-topmost", 1});
    tip->canvas.pack({"-fill", "both", "-expand", 1});
    in.update_idletasks();
    const int d = tip->inset;
    const int w = std::max(1, tip->label.winfo("reqwidth")) + 2 * d;
    const int h = std::max(1, tip->label.winfo("reqheight")) + 2 * d;
    tip->canvas.configure({"-width", w, "-height", h});
    // The rounded box is the canvas's image; the label lies inside its curve.
    tip->surface.show(w, h);
    tip->canvas.call({"create", "window", d, d, "-anchor", "nw", "-window", tip->label.path(),
                      "-width", w - 2 * d, "-height", h - 2 * d});
    const auto pointer = tk::split_list(in.call({"winfo", "pointerxy", path()}));
    const Place at = place_tip({winfo("rootx"), winfo("rooty"), winfo("width"), winfo("height")}, w,
                               h, {std::stoi(pointer.at(0)), std::stoi(pointer.at(1))},
                               {winfo("screenwidth"), winfo("screenheight")}, scaled(OFFSET_X),
                               scaled(GAP));
    in.call({"wm", "geometry", top,
             std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(at.x) + "+" +
                 std::to_string(at.y)});
    in.call({"wm", "deiconify", top});
    tooltip_window_ = std::move(tip);
}

Place place_tip(Rect icon, int w, int h, Place pointer, Size screen, int offset_x, int gap) {
    const auto covers = [&](Place p) {
        return pointer.x >= p.x && pointer.x < p.x + w && pointer.y >= p.y && pointer.y < p.y + h;
    };
    const auto on_screen = [&](Place p) {
        p.x = std::max(0, std::min(p.x, screen.width - w));
        p.y = std::max(0, std::min(p.y, screen.height - h));
        return p;
    };
    // Beside the icon, level with its top.
    Place p = on_screen({icon.x + offset_x, icon.y});
    if (!covers(p)) return p;
    // Below the icon and the pointer, else above them.
    p = on_screen({icon.x + offset_x, std::max(icon.y + icon.height, pointer.y + 1) + gap});
    if (!covers(p)) return p;
    p = on_screen({icon.x + offset_x, std::min(icon.y, pointer.y) - gap - h});
    if (!covers(p)) return p;
    // A box as tall as the screen: beside the pointer, right or left.
    p = on_screen({pointer.x + gap, p.y});
    if (!covers(p)) return p;
    return on_screen({pointer.x - gap - w, p.y});
}

void InfoIcon::hide() {
    tooltip_window_.reset();  // destroys the window
}

}  // namespace corvalen::tooltip
