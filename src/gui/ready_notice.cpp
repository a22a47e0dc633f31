#include "gui/ready_notice.h"

#include <algorithm>
#include <cstdio>

#include "config.h"
#include "gui/icons.h"
#include "gui/render.h"
#include "gui/widgets.h"
#include "tk/tk_native.h"

namespace corvalen::ready_notice {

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

namespace {

using widgets::scaled;

// The layout's distances, in pixels at display scale 1.0 (shown scaled).
constexpr int CONTENT_PAD_X = 18;  // the content from the notice's left and right edges
constexpr int CONTENT_PAD_Y = 16;  // from its top and bottom edges
constexpr int BODY_PAD_X = 16;     // the card's text from its left and right edges
constexpr int BODY_PAD_Y = 18;     // from its top and bottom edges
constexpr double CARD_RADIUS = 15;

// Packing space before and after a widget ("{before after}") at the display scale.
std::string pad(int before, int after) { return tk::list({scaled(before), scaled(after)}); }

}  // namespace

// The notice's widgets, kept in the order made (the toplevel first), so that they are
// destroyed children first; and the functions that build its parts.
struct ReadyNotice::Parts {
    explicit Parts(tk::Widget& root)
        : in(root.interp()), top(made.add(root, "toplevel", {"-bg", config::THEME.bg})) {}

    tk::Interp& in;
    tk::Photo badge_photo;  // outlives the canvas showing it
    widgets::WidgetSet made;
    tk::Widget& top;
    tk::Widget* content = nullptr;
    widgets::RoundedCard* card = nullptr;
    tk::Widget* badge = nullptr;
    tk::Widget* count = nullptr;
    tk::Widget* notes = nullptr;

    void make_content();
    void header();
    void message_card(int prompt_count, const std::vector<std::string>& reading_notes);
    void check_badge(tk::Widget& body);
    std::string geometry(tk::Widget& root);
};

// Everything lies in one frame, the notice's pads in from its edges.
void ReadyNotice::Parts::make_content() {
    content = &made.add(top, "frame", {"-bg", config::THEME.bg});
    content->pack({"-fill", "both", "-expand", 1, "-padx", scaled(CONTENT_PAD_X), "-pady",
                   scaled(CONTENT_PAD_Y)});
}

// The logo and the program's name.
void ReadyNotice::Parts::header() {
    const auto& t = config::THEME;
    tk::Widget& row = made.add(*content, "frame", {"-bg", t.bg});
    row.pack({"-fill", "x", "-pady", pad(0, 12)});
    made.make<widgets::LogoBadge>(row, t.bg, t.accent, t.bg).pack({"-side", "left"});
    made.add(row, "label",
             {"-text", "Corvalen", "-fg", t.text, "-bg", t.bg, "-font",
              widgets::ui_font(in, 11, "bold")})
        .pack({"-side", "left", "-padx", pad(8, 0)});
}

// A card holding, centred, the check badge, "Prompts are ready!" and the count.
void ReadyNotice::Parts::message_card(int prompt_count,
                                      const std::vector<std::string>& reading_notes) {
    const auto& t = config::THEME;
    card = &made.make<widgets::RoundedCard>(*content, t.bg_secondary, t.bg, CARD_RADIUS);
    card->pack({"-fill", "x"});
    tk::Widget& body = made.add(card->inner, "frame", {"-bg", t.bg_secondary});
    // The card's inner frame lies its inset in already.
    body.pack({"-fill", "x", "-padx", scaled(BODY_PAD_X) - card->inset, "-pady",
               scaled(BODY_PAD_Y) - card->inset});
    check_badge(body);
    made.add(body, "label",
             {"-text", "Prompts are ready!", "-fg", t.text, "-bg", t.bg_secondary, "-font",
              widgets::ui_font(in, 13, "bold")})
        .pack();
    count = &made.add(body, "label",
                      {"-text", found_text(prompt_count), "-fg", t.text_muted, "-bg",
                       t.bg_secondary, "-font", widgets::ui_font(in, 10)});
    count->pack({"-pady", pad(4, 0)});
    if (reading_notes.empty()) return;
    // How lines of the file were read where their encoding was a guess.
    std::string text;
    for (const auto& line : reading_notes) text += (text.empty() ? "" : "\n") + line;
    notes = &made.add(body, "label",
                      {"-text", text, "-fg", t.text_muted, "-bg", t.bg_secondary, "-font",
                       widgets::ui_font(in, 9), "-justify", "center"});
    notes->pack({"-pady", pad(6, 0)});
}

// An accent disc with the check glyph cut in the card's colour.
void ReadyNotice::Parts::check_badge(tk::Widget& body) {
    const auto& t = config::THEME;
    const int size = scaled(CHECK_BADGE_SIZE);
    badge = &made.add(
        body, "canvas",
        {"-width", size, "-height", size, "-bg", t.bg_secondary, "-highlightthickness", 0});
    badge->pack({"-pady", pad(0, 10)});
    const int glyph = static_cast<int>(size * 0.55);
    render::Image disc = render::circle(size, render::hex_to_rgba(t.accent));
    disc.alpha_composite(icons::render_icon("check", glyph, t.bg_secondary), (size - glyph) / 2,
                         (size - glyph) / 2);
    badge_photo = render::to_photo(in, disc);
    badge->call({"create", "image", 0, 0, "-anchor", "nw", "-image", badge_photo.name()});
}

// As large as the content asks for plus its pads, centred on the root.
std::string ReadyNotice::Parts::geometry(tk::Widget& root) {
    in.update_idletasks();
    const int width = content->winfo("reqwidth") + 2 * scaled(CONTENT_PAD_X);
    const int height = content->winfo("reqheight") + 2 * scaled(CONTENT_PAD_Y);
    root.interp().update_idletasks();
    const std::string centred = notice_geometry(width, height, root.winfo("rootx"),
                                                root.winfo("rooty"), root.winfo("width"),
                                                root.winfo("height"));
    // Inside the work area, with room for the frame the root has (the notice gets the like).
    widgets::Placement p{width, height, 0, 0};
    if (std::sscanf(centred.c_str() + centred.find('+'), "+%d+%d", &p.x, &p.y) != 2) return centred;
    const auto [frame_w, frame_h] = widgets::frame_extent(root);
    p = widgets::fit_into(widgets::work_area(root), p, frame_w, frame_h);
    return std::to_string(p.width) + "x" + std::to_string(p.height) + "+" + std::to_string(p.x) +
           "+" + std::to_string(p.y);
}

ReadyNotice::ReadyNotice(tk::Widget& root, std::function<void()> on_closed)
    : in_(root.interp()), on_closed_(std::move(on_closed)), parts_(std::make_unique<Parts>(root)) {}

tk::Widget& ReadyNotice::window() { return parts_->top; }

std::shared_ptr<ReadyNotice> show_ready_notice(tk::Widget& root, int prompt_count,
                                               std::function<void()> on_closed, int seconds,
                                               const std::vector<std::string>& reading_notes) {
    std::shared_ptr<ReadyNotice> n(new ReadyNotice(root, std::move(on_closed)));
    n->build(root, prompt_count, seconds, reading_notes);
    return n;
}

void ReadyNotice::build(tk::Widget& root, int prompt_count, int seconds,
                        const std::vector<std::string>& reading_notes) {
    tk::Widget& window = parts_->top;
    const std::string top = window.path();
    // Kept off the screen until it stands in its place: laying it out below would
    // otherwise show it for a moment where the window system first puts it.
    in_.call({"wm", "withdraw", top});
    in_.call({"wm", "title", top, NOTICE_TITLE});
    in_.call({"wm", "attributes", top, "-topmost", 1});
    in_.call({"wm", "resizable", top, 0, 0});
    set_window_icon(window);

    std::weak_ptr<ReadyNotice> weak = weak_from_this();
    window.bind("<Destroy>", [weak, top](const tk::Event& e) {
        if (e.widget != top) return;
        if (auto self = weak.lock()) self->on_destroyed();
    });
    const std::string close_cmd = window.command([weak] {
        if (auto self = weak.lock()) self->close();
    });
    in_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close_cmd});

    Parts& p = *parts_;
    p.make_content();
    p.header();
    p.message_card(prompt_count, reading_notes);
    in_.call({"wm", "geometry", top, p.geometry(root)});
    tk::native::deiconify_drawn(window);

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
    parts_->top.destroy();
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

std::string ReadyNotice::content_path() const { return parts_->content->path(); }
std::string ReadyNotice::card_path() const { return parts_->card->path(); }
std::string ReadyNotice::badge_canvas_path() const { return parts_->badge->path(); }
std::string ReadyNotice::count_label_path() const { return parts_->count->path(); }
std::string ReadyNotice::notes_label_path() const {
    return parts_->notes ? parts_->notes->path() : std::string();
}

}  // namespace corvalen::ready_notice
