#include "gui/tooltip.h"

#include <algorithm>

#include "config.h"
#include "gui/icons.h"

namespace corvalen::tooltip {

struct InfoIcon::Tip {
    tk::Widget window;
    tk::Widget canvas;
    const int inset = widgets::corner_inset(TOOLTIP_RADIUS);
    widgets::RoundedSurface surface;
    tk::Widget label;
    std::string label_item;

    Tip(InfoIcon& icon, const std::string& page)
        : window(icon.interp(), icon.path() + ".tip", "toplevel", {"-bg", page}),
          canvas(window, "canvas", {"-bg", page, "-highlightthickness", 0, "-bd", 0}),
          surface(canvas, config::THEME.bg_secondary, page, TOOLTIP_RADIUS, true),
          label(canvas, "label",
                {"-text", icon.text, "-justify", "left", "-bg", config::THEME.bg_secondary, "-fg",
                 config::THEME.text, "-font", widgets::ui_font(icon.interp(), 9), "-padx",
                 10 - inset, "-pady", 8 - inset}) {}
};

namespace {

std::string page_of(std::string_view bg) { return std::string(bg.empty() ? config::THEME.bg : bg); }

}  // namespace

InfoIcon::InfoIcon(tk::Widget& parent, std::string_view help, std::string_view bg)
    : tk::Widget(parent, "canvas",
                 {"-width", widgets::scaled(ICON_SIZE), "-height", widgets::scaled(ICON_SIZE),
                  "-bg", page_of(bg), "-highlightthickness", 0, "-bd", 0, "-cursor", "hand2"}),
      text(help),
      page_bg(page_of(bg)) {
    const int size = widgets::scaled(ICON_SIZE);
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

InfoIcon::~InfoIcon() { tooltip_window.reset(); }

void InfoIcon::show() {
    if (tooltip_window) return;
    tk::Interp& in = interp();
    const int x = winfo("rootx") + 20;
    const int y = winfo("rooty");
    auto tip = std::make_unique<Tip>(*this, page_bg);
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
    tip->label_item = tip->canvas.call({"create", "window", d, d, "-anchor", "nw", "-window",
                                        tip->label.path(), "-width", w - 2 * d, "-height",
                                        h - 2 * d});
    in.call({"wm", "geometry", top,
             std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                 std::to_string(y)});
    tooltip_window = std::move(tip);
}

void InfoIcon::hide() {
    tooltip_window.reset();  // destroys the window
}

}  // namespace corvalen::tooltip
