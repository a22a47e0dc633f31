#include "gui/ready_notice.h"

#include <algorithm>

#include "config.h"
#include "gui/icons.h"
#include "gui/render.h"
#include "gui/widgets.h"
#include "tk/tk_native.h"

namespace corvalen::ready_notice {

struct ReadyNotice::Parts {
    std::unique_ptr<tk::Widget> content;
    std::unique_ptr<tk::Widget> header;
    std::unique_ptr<widgets::LogoBadge> logo;
    std::unique_ptr<tk::Widget> logo_label;
    std::unique_ptr<widgets::RoundedCard> card;
    std::unique_ptr<tk::Widget> body;
    std::unique_ptr<tk::Widget> badge;
    tk::Photo badge_photo;
    std::unique_ptr<tk::Widget> title;
    std::unique_ptr<tk::Widget> count;
};

std::string found_text(int prompt_count) {
    return "Found " + std::to_string(prompt_count) + (prompt_count == 1 ? " prompt" : " prompts");
}

std::string notice_geometry(int width, int height, int root_x, int root_y, int root_width,
                            int root_height) {
    const int rw = std::max(root_width, width);
    const int rh = std::max(root_height, height);
    // Floor division, as the widths may exceed the root's.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = std::max(0, root_x + floor_half(rw - width));
    const int y = std::max(0, root_y + floor_half(rh - height));
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

void set_window_icon(tk::Widget& window) {
    // Missing or unreadable icon: the toolkit's default icon stays.
    tk::native::set_window_icon(window, config::ICON_FILE, config::ICON_PNG_FILE);
}

ReadyNotice::ReadyNotice(tk::Widget& root, std::function<void()> on_closed)
    : in_(root.interp()), on_closed_(std::move(on_closed)) {
    top_ = std::make_unique<tk::Widget>(root, "toplevel",
                                        std::initializer_list<tk::Arg>{"-bg", config::THEME.bg});
}

std::shared_ptr<ReadyNotice> show_ready_notice(tk::Widget& root, int prompt_count,
                                               std::function<void()> on_closed, int seconds) {
    std::shared_ptr<ReadyNotice> n(new ReadyNotice(root, std::move(on_closed)));
    n->build(root, prompt_count, seconds);
    return n;
}

void ReadyNotice::build(tk::Widget& root, int prompt_count, int seconds) {
    const auto& t = config::THEME;
    const std::string top = top_->path();
    // Kept off the screen until it stands in its place: laying it out below would
    // otherwise show it for a moment where the window system first puts it.
    in_.call({"wm", "withdraw", top});
    in_.call({"wm", "title", top, NOTICE_TITLE});
    in_.call({"wm", "attributes", top, "-topmost", 1});
    in_.call({"wm", "resizable", top, 0, 0});
    set_window_icon(*top_);

    std::weak_ptr<ReadyNotice> weak = weak_from_this();
    top_->bind("<Destroy>", [weak, top](const tk::Event& e) {
        if (e.widget != top) return;
        if (auto self = weak.lock()) self->on_destroyed();
    });
    const std::string close_cmd = top_->command([weak] {
        if (auto self = weak.lock()) self->close();
    });
    in_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close_cmd});

    parts_ = std::make_unique<Parts>();
    Parts& p = *parts_;
    p.content = std::make_unique<tk::Widget>(*top_, "frame",
                                             std::initializer_list<tk::Arg>{"-bg", t.bg});
    p.content->pack({"-fill", "both", "-expand", 1, "-padx", 18, "-pady", 16});

    p.header = std::make_unique<tk::Widget>(*p.content, "frame",
                                            std::initializer_list<tk::Arg>{"-bg", t.bg});
    p.header->pack({"-fill", "x", "-pady", tk::list({0, 12})});
    p.logo = std::make_unique<widgets::LogoBadge>(*p.header, t.bg, t.accent, t.bg);
    p.logo->pack({"-side", "left"});
    p.logo_label = std::make_unique<tk::Widget>(
        *p.header, "label",
        std::initializer_list<tk::Arg>{"-text", "Corvalen", "-fg", t.text, "-bg", t.bg, "-font",
                                       widgets::ui_font(in_, 11, "bold")});
    p.logo_label->pack({"-side", "left", "-padx", tk::list({8, 0})});

    p.card = std::make_unique<widgets::RoundedCard>(*p.content, t.bg_secondary, t.bg, 15);
    p.card->pack({"-fill", "x"});
    p.body = std::make_unique<tk::Widget>(p.card->inner, "frame",
                                          std::initializer_list<tk::Arg>{"-bg", t.bg_secondary});
    const int inset = p.card->inset;
    p.body->pack({"-fill", "x", "-padx", 16 - inset, "-pady", 18 - inset});

    // The check badge: an accent disc with the check glyph cut in the card's colour.
    const int badge_size = widgets::scaled(CHECK_BADGE_SIZE);
    p.badge = std::make_unique<tk::Widget>(
        *p.body, "canvas",
        std::initializer_list<tk::Arg>{"-width", badge_size, "-height", badge_size, "-bg",
                                       t.bg_secondary, "-highlightthickness", 0});
    p.badge->pack({"-pady", tk::list({0, 10})});
    const int glyph = static_cast<int>(badge_size * 0.55);
    render::Image disc = render::circle(badge_size, render::hex_to_rgba(t.accent));
    disc.alpha_composite(icons::render_icon("check", glyph, t.bg_secondary),
                         (badge_size - glyph) / 2, (badge_size - glyph) / 2);
    p.badge_photo = render::to_photo(in_, disc);
    p.badge->call({"create", "image", 0, 0, "-anchor", "nw", "-image", p.badge_photo.name()});

    p.title = std::make_unique<tk::Widget>(
        *p.body, "label",
        std::initializer_list<tk::Arg>{"-text", "Prompts are ready!", "-fg", t.text, "-bg",
                                       t.bg_secondary, "-font", widgets::ui_font(in_, 13, "bold")});
    p.title->pack();
    p.count = std::make_unique<tk::Widget>(
        *p.body, "label",
        std::initializer_list<tk::Arg>{"-text", found_text(prompt_count), "-fg", t.text_muted,
                                       "-bg", t.bg_secondary, "-font", widgets::ui_font(in_, 10)});
    p.count->pack({"-pady", tk::list({4, 0})});

    // Size from the content's request plus its padding; centred on the root.
    in_.update_idletasks();
    const int width = p.content->winfo("reqwidth") + 36;
    const int height = p.content->winfo("reqheight") + 32;
    root.interp().update_idletasks();
    const std::string geometry = notice_geometry(width, height, root.winfo("rootx"),
                                                 root.winfo("rooty"), root.winfo("width"),
                                                 root.winfo("height"));
    in_.call({"wm", "geometry", top, geometry});
    in_.call({"wm", "deiconify", top});

    timer_ = in_.after(seconds * 1000, [weak] {
        if (auto self = weak.lock()) {
            self->timer_ = 0;
            self->close();
        }
    });
}

void ReadyNotice::close() {
    if (closed_) return;
    closed_ = true;
    if (timer_) {
        in_.cancel(timer_);
        timer_ = 0;
    }
    top_->destroy();
    if (on_closed_) {
        auto fn = std::move(on_closed_);
        on_closed_ = nullptr;
        fn();
    }
}

void ReadyNotice::on_destroyed() {
    // Gone without the close step (the main window went away): no on_closed.
    if (closed_) return;
    closed_ = true;
    if (timer_) {
        in_.cancel(timer_);
        timer_ = 0;
    }
    on_closed_ = nullptr;
}

ReadyNotice::~ReadyNotice() {
    if (timer_) in_.cancel(timer_);
}

std::string ReadyNotice::content_path() const { return parts_ ? parts_->content->path() : ""; }
std::string ReadyNotice::card_path() const { return parts_ ? parts_->card->path() : ""; }
std::string ReadyNotice::badge_canvas_path() const { return parts_ ? parts_->badge->path() : ""; }
std::string ReadyNotice::count_label_path() const { return parts_ ? parts_->count->path() : ""; }

}  // namespace corvalen::ready_notice
