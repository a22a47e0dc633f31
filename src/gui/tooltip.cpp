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
    const int x = winfo("rootx") + scaled(OFFSET_X);
    const int y = winfo("rooty");
    auto tip = std::make_unique<Tip>(*this);
    const std::string& top = tip->window.path();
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
    in.call({"wm", "geometry", top,
             std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                 std::to_string(y)});
    tooltip_window_ = std::move(tip);
}

void InfoIcon::hide() {
    tooltip_window_.reset();  // destroys the window
}

}  // namespace corvalen::tooltip
