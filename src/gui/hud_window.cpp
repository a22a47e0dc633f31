#include "gui/hud_window.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "config.h"
#include "gui/file_actions.h"
#include "core/schedule.h"
#include "gui/icons.h"
#include "gui/widgets.h"

namespace corvalen::hud_window {

// ---------------------------------------------------------------------------------
// Pure rules

double progress_percent(long long cycle, long long target_cycles) {
    const long long target = std::max<long long>(1, target_cycles);
    return std::min(100.0, static_cast<double>(cycle) / static_cast<double>(target) * 100.0);
}

std::string timer_caption(std::string_view status_text) {
    std::string upper(status_text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("CRITICAL") != std::string::npos ||
        upper.find("PROTECTION") != std::string::npos)
        return "Protection";
    if (upper.find("BREAK") != std::string::npos) return "Break time";
    return "Cooldown";
}

double fill_width(double width, double height, double percent) {
    const double frac = std::clamp(percent / 100.0, 0.0, 1.0);
    if (!(frac > 0.0)) return 0.0;
    return std::max(height, width * frac);
}

std::vector<int> animation_heights(int h0, int target) {
    if (h0 == target) return {target};
    std::vector<int> out;
    out.reserve(RESIZE_ANIM_STEPS + 1);
    for (int i = 0; i <= RESIZE_ANIM_STEPS; ++i) {
        const double u = 1.0 - static_cast<double>(i) / RESIZE_ANIM_STEPS;
        const double t = 1.0 - u * u * u;
        out.push_back(static_cast<int>(std::nearbyint(h0 + (target - h0) * t)));
    }
    out.back() = target;
    return out;
}

HudTexts texts_for(const bot::HudRecord& r, bool f8_available, std::string_view key_name) {
    HudTexts t;
    const std::string key(key_name);
    t.running = r.running ? "Running" : "PAUSED";
    if (f8_available) {
        t.hint = r.running ? "Press " + key + " to pause" : "Press " + key + " to resume";
        t.mini_hint = "Press " + key + " to pause";
    } else {
        const std::string taken = key + " is in use by another program:\n";
        t.hint = taken + (r.running ? "click the round button to pause"
                                    : "click the round button to resume");
        t.mini_hint = taken + "click the button to pause";
    }
    t.stats = {
        std::to_string(r.m1),
        std::to_string(r.m2),
        std::to_string(r.m3) + " / " + std::to_string(r.target_m3),
        std::to_string(r.m4) + " / " + std::to_string(r.target_m4),
        "+" + one_decimal(r.fatigue_sec) + "s",
        std::to_string(r.speed_percent) + "%",
    };
    t.next = r.next_action_string;
    std::string warnings;
    for (std::size_t at = 0; at < r.warning.size();) {
        const std::size_t end = std::min(r.warning.find('\n', at), r.warning.size());
        if (!warnings.empty()) warnings += '\n';
        warnings += r.warning.substr(at, end - at);
        at = end + 1;
    }
    t.warning = warnings;
    t.mini_error = warnings;
    if (!r.found_error_label.empty())
        t.mini_error += (t.mini_error.empty() ? "" : "\n") + ("Found: " + r.found_error_label);
    t.mini_error_marked = !t.mini_error.empty();
    t.chat = r.chat_window.empty() ? "" : "Chat window: " + r.chat_window;
    if (r.stopped) {
        // The session is over: say why, and offer nothing to resume.
        t.running = "STOPPED";
        const std::string_view prefix = "Stopped: ";
        std::string reason = r.status_text;
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
        t.hint = reason.empty() ? "The session has ended" : reason;
        t.mini_hint = "Session stopped: nothing to resume";
        t.mini_error = r.status_text;
        t.mini_error_marked = false;
        t.warning.clear();
        t.next = "-";
    } else if (r.finished) {
        // Every cycle has run: nothing comes next, and F8 has nothing left to resume.
        t.running = "FINISHED";
        t.hint = "The session has finished";
        t.mini_hint = "The session has finished";
        t.next = "-";
        t.warning.clear();
        t.mini_error.clear();
        t.mini_error_marked = false;
    }
    const long long target = std::max<long long>(1, r.target_cycles);
    // A session runs one cycle past its target; that last one is shown as the target's.
    const std::string fraction = std::to_string(std::min<long long>(r.cycle, target)) + " / " +
                                 std::to_string(target);
    t.progress_percent = progress_percent(r.cycle, r.target_cycles);
    const std::string pct = one_decimal(t.progress_percent);
    t.progress_fraction = fraction;
    t.progress_pct = pct + "% completed";
    t.mini_fraction = fraction + " \u00b7 " + pct + "%";
    const bool waiting = !r.start_at.empty() && !r.running && !r.stopped && !r.finished;
    if (waiting) {
        // Waiting for the planned start: the time, and how to start at once.
        t.running = "WAITING";
        t.hint = "Starts by itself at " + r.start_at + "\n" +
                 (f8_available ? "Press " + key + " to start now"
                               : key + " is in use: click the round button to start now");
    }
    if (waiting && r.timer_active) {
        t.timer = schedule::countdown_text(r.seconds_left);
        t.timer_caption = "Until start";
    } else if (r.timer_active) {
        t.timer = std::to_string(r.seconds_left) + "s";
        t.timer_caption = timer_caption(r.status_text);
    } else {
        t.timer = "--";
        t.timer_caption = "";
    }
    t.status = r.status_text;
    return t;
}

render::Image build_pause_button_image(bool running, int size) {
    const auto& theme = config::THEME;
    render::Image img = render::circle(size, render::hex_to_rgba(theme.accent));
    const int g = static_cast<int>(size * 0.4);
    if (g >= 1) {
        const render::Image glyph = icons::render_icon(running ? "pause" : "play", g,
                                                       theme.bg_secondary, theme.accent);
        img.alpha_composite(glyph, (img.width() - glyph.width()) / 2,
                            (img.height() - glyph.height()) / 2);
    }
    return img;
}

render::Image stadium(double width, double height, render::Rgba color) {
    const int w = render::normalise_size(width), h = render::normalise_size(height);
    // Columns that a rounded end and the shrink filter's reach (3 px) touch; the
    // columns between them are all alike.
    const int end = h / 2 + 4;
    const int small_w = 2 * end + 1;
    if (w <= small_w) return render::rounded_rect(w, h, h / 2.0, color);
    const std::string key = "hud.stadium|" + std::to_string(h) + "|" + std::to_string(color.r) +
                            "," + std::to_string(color.g) + "," + std::to_string(color.b) + "," +
                            std::to_string(color.a);
    const render::Image& small = widgets::shared_image(
        key, [&] { return render::rounded_rect(small_w, h, h / 2.0, color); });
    render::Image out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < end; ++x) out.set_pixel(x, y, small.pixel(x, y));
        const render::Rgba mid = small.pixel(end, y);
        for (int x = end; x < w - end; ++x) out.set_pixel(x, y, mid);
        for (int x = w - end; x < w; ++x) out.set_pixel(x, y, small.pixel(x - (w - small_w), y));
    }
    return out;
}

render::Image build_progress_bar_image(int width, int height, double percent) {
    const auto& theme = config::THEME;
    render::Image img = render::blank(width, height);
    img.alpha_composite(stadium(width, height, render::hex_to_rgba(theme.field_bg)), 0, 0);
    const double fill = fill_width(width, height, percent);
    if (fill > 1.0)
        img.alpha_composite(stadium(fill, height, render::hex_to_rgba(theme.accent)), 0, 0);
    return img;
}

// ---------------------------------------------------------------------------------
// The window

namespace {

using widgets::scaled;

// Layout sizes in pixels at display scale 1.0; each goes through scaled() where it is used.
constexpr int CONTAINER_PADX = 18;   // the views' margin at the window's sides
constexpr int CONTAINER_PADY = 16;   // and at its top and bottom
constexpr int OPENING_HEIGHT = 600;  // before the expanded view is measured
constexpr int WINDOW_X = 50, WINDOW_Y = 50;
constexpr int BAR_HEIGHT = 8, MINI_BAR_HEIGHT = 6;
constexpr int BADGE_SIZE = 30;  // IconBadge scales it itself
constexpr int FILE_GLYPH_SIZE = 14;
constexpr int STATE_WRAP = 240;  // the hint and warnings beside the big button
// Texts across the view: the window's width less the container's margins.
constexpr int TEXT_WRAP = WINDOW_WIDTH - 2 * CONTAINER_PADX;
// Texts that start further in (beside the file glyph, inside the mini card).
constexpr int INDENTED_WRAP = WINDOW_WIDTH - 60;

// A pack spacing of a before and b after, at the display scale.
std::string pads(int a, int b) { return tk::list({scaled(a), scaled(b)}); }

// The lines of a label's text; none for an empty text.
int line_count(std::string_view text) {
    return text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The position part of a geometry ("+X+Y" of "WxH+X+Y", as `wm geometry` reports
// it), kept as written so that setting it again leaves the window where it is.
std::string position_of(const std::string& geometry) {
    const auto p = geometry.find_first_of("+-");
    return p == std::string::npos ? std::string() : geometry.substr(p);
}

}  // namespace

// What a queued record reaches: the window while it lives. Only the UI thread reads
// or clears `self`; the poster may be used on any thread.
struct HudWindow::Link {
    tk::Poster poster;
    HudWindow* self = nullptr;
};

std::string HudWindow::font(int size, std::string_view style) const {
    return widgets::ui_font(in_, size, style);
}

tk::Widget& HudWindow::label(tk::Widget& parent, std::initializer_list<tk::Arg> options) {
    auto& l = made_.add(parent, "label", {"-bd", 0});
    l.configure(options);
    return l;
}

widgets::RoundedCard& HudWindow::card(tk::Widget& parent, int radius) {
    return made_.make<widgets::RoundedCard>(parent, config::THEME.bg_secondary, config::THEME.bg,
                                            radius);
}

tk::Widget& HudWindow::card_content(widgets::RoundedCard& card, int padx, int pady,
                                    std::string_view fill) {
    // The card's `inner` already lies `inset` in from its edges.
    auto& content = made_.add(card.inner, "frame", {"-bg", config::THEME.bg_secondary});
    content.pack(
        {"-fill", fill, "-padx", scaled(padx) - card.inset, "-pady", scaled(pady) - card.inset});
    return content;
}

int HudWindow::window_width() const { return scaled(WINDOW_WIDTH); }

int HudWindow::collapsed_height() const {
    // Taller only when its lines (warnings, a stop's reason) need the room.
    return std::max(scaled(COLLAPSED_HEIGHT),
                    collapsed_frame_->winfo("reqheight") + 2 * scaled(CONTAINER_PADY));
}

HudWindow::HudWindow(tk::Widget& root, std::function<void()> on_toggle_pause,
                     std::filesystem::path prompts_file, bool f8_available, std::string key_name,
                     std::function<bool(const std::filesystem::path&)> opener)
    : root_(root),
      in_(root.interp()),
      on_toggle_pause_(std::move(on_toggle_pause)),
      f8_available_(f8_available),
      key_name_(std::move(key_name)),
      opener_(std::move(opener)) {
    link_ = std::make_shared<Link>();
    link_->poster = in_.poster();
    link_->self = this;
    position_ = "+" + std::to_string(scaled(WINDOW_X)) + "+" + std::to_string(scaled(WINDOW_Y));

    set_up_root();
    make_vars();
    make_button_photos();

    container_ = &made_.add(root_, "frame", {"-bg", config::THEME.bg});
    container_->pack({"-fill", "both", "-expand", 1, "-padx", scaled(CONTAINER_PADX), "-pady",
                      scaled(CONTAINER_PADY)});
    paths_.container = container_->path();
    focus_ring_ = std::make_unique<widgets::FocusRing>(*container_, config::THEME.accent);
    build_expanded(prompts_file);
    build_collapsed();
    expanded_scroll_->pack({"-fill", "both", "-expand", 1});

    // The window opens with the focus, at the height its expanded view asks for.
    try {
        in_.call({"focus", "-force", root_.path()});
    } catch (const tk::Error&) {
    }
    in_.update_idletasks();
    expanded_height_ = fitted_expanded_height();
    {
        // Moved up and left the least that keeps the window inside the work area.
        const auto [frame_w, frame_h] = widgets::frame_extent(root_);
        const widgets::Placement fit = widgets::fit_into(
            widgets::work_area(root_),
            {window_width(), expanded_height_, scaled(WINDOW_X), scaled(WINDOW_Y)}, frame_w,
            frame_h);
        position_ = "+" + std::to_string(fit.x) + "+" + std::to_string(fit.y);
    }
    set_geometry(window_width(), expanded_height_, position_);
    in_.call({"wm", "minsize", root_.path(), window_width(), scaled(COLLAPSED_HEIGHT)});
}

HudWindow::~HudWindow() {
    link_->self = nullptr;
    if (resize_after_id_) in_.cancel(*resize_after_id_);
    if (refit_id_) in_.cancel(*refit_id_);
    file_actions_.reset();  // its Sent view with it
    // Children first, so that no widget outlives the images it shows.
    made_.clear();
    if (!icon_image_.empty()) {
        try {
            in_.call({"image", "delete", icon_image_});
        } catch (const tk::Error&) {
        }
    }
}

void HudWindow::set_up_root() {
    const std::string top = root_.path();
    in_.call({"wm", "title", top, "Corvalen - HUD"});
    set_geometry(window_width(), scaled(OPENING_HEIGHT), position_);
    in_.call({"wm", "resizable", top, 1, 1});
    root_.configure({"-bg", config::THEME.bg});
    in_.call({"wm", "attributes", top, "-topmost", 1});
    set_icon();
}

void HudWindow::set_icon() {
    const std::string top = root_.path();
    try {
        in_.call({"wm", "iconbitmap", top, text::path_utf8(config::ICON_FILE)});
        return;
    } catch (const tk::Error&) {
    }
    // Window managers that take no .ico file get the same mark as a photo.
    try {
        icon_image_ = in_.call({"image", "create", "photo", in_.unique_name("hud_icon"), "-file",
                                text::path_utf8(config::ICON_PNG_FILE)});
        in_.call({"wm", "iconphoto", top, icon_image_});
    } catch (const tk::Error&) {
        // No icon: the toolkit's default stays.
    }
}

void HudWindow::make_vars() {
    auto var = [&](std::string_view v) { return std::make_unique<tk::Var>(in_, v); };
    // The texts before the first record; with the key held by another program the hints
    // point to the round buttons.
    const HudTexts first = texts_for(bot::HudRecord{}, f8_available_, key_name_);
    running_var_ = var("PAUSED");
    hint_var_ = var(first.hint);
    timer_var_ = var("--");
    timer_caption_var_ = var("");
    progress_fraction_var_ = var("0 / 0");
    progress_pct_var_ = var("0% completed");
    next_var_ = var("-");
    status_var_ = var("");
    warning_var_ = var("");
    mini_hint_var_ = var(first.mini_hint);
    chat_var_ = var("");
    mini_fraction_var_ = var("0 / 0 \u00b7 0% completed");
    mini_next_var_ = var("-");
    mini_timer_var_ = var("--");
    mini_timer_caption_var_ = var("");
    mini_error_var_ = var("");
    for (auto& v : value_vars_) v = var("-");
}

void HudWindow::make_button_photos() {
    const int big = scaled(PAUSE_BUTTON_SIZE), mini = scaled(MINI_PAUSE_BUTTON_SIZE);
    pause_photo_running_ = render::to_photo(in_, build_pause_button_image(true, big));
    pause_photo_paused_ = render::to_photo(in_, build_pause_button_image(false, big));
    mini_pause_photo_ = render::to_photo(in_, build_pause_button_image(true, mini));
}

tk::Widget& HudWindow::round_button(tk::Widget& parent, const tk::Photo& photo) {
    auto& button = label(parent, {"-image", photo.name(), "-bg", config::THEME.bg_secondary,
                                  "-cursor", "hand2", "-highlightthickness", 0, "-takefocus", 1,
                                  "-padx", 0, "-pady", 0});
    // A left press toggles pause; with the keyboard focus (Tab), so does Space, and a
    // ring in the accent colour shows the focus.
    auto press = [this] {
        if (on_toggle_pause_) on_toggle_pause_();
    };
    button.bind("<ButtonPress-1>", press);
    button.bind("<space>", press);
    focus_ring_->attach(button, button);
    return button;
}

tk::Widget& HudWindow::bar_canvas(tk::Widget& parent, int height, bool mini) {
    auto& canvas = made_.add(parent, "canvas",
                             {"-height", scaled(height), "-highlightthickness", 0, "-bd", 0, "-bg",
                              config::THEME.bg_secondary});
    // The bar is drawn for the width the canvas gets, and again when that changes.
    canvas.bind("<Configure>", [this, mini](const tk::Event& e) {
        if (e.width > 1) {
            (mini ? mini_progress_width_ : progress_width_) = e.width;
            redraw_bar(mini);
        }
    });
    return canvas;
}

// ---- the expanded view, top to bottom ---------------------------------------------

void HudWindow::build_expanded(const std::filesystem::path& prompts_file) {
    expanded_scroll_ = &made_.make<widgets::ScrollArea>(*container_, config::THEME.bg);
    expanded_frame_ = &made_.add(expanded_scroll_->body, "frame", {"-bg", config::THEME.bg});
    expanded_frame_->pack({"-fill", "both", "-expand", 1});
    paths_.expanded = expanded_frame_->path();
    build_header(*expanded_frame_);
    build_run_card(*expanded_frame_);
    build_progress_card(*expanded_frame_);
    build_stat_grid(*expanded_frame_);
    build_next_card(*expanded_frame_);
    build_status_lines(*expanded_frame_);
    build_file_row(*expanded_frame_, prompts_file);
    build_file_actions(*expanded_frame_, prompts_file);
}

// The logo with the window's name, then the program's name large and centred.
void HudWindow::build_header(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& header = made_.add(view, "frame", {"-bg", t.bg});
    header.pack({"-fill", "x", "-pady", pads(0, 14)});
    made_.make<widgets::LogoBadge>(header, t.bg, t.accent, t.bg).pack({"-side", "left"});
    label(header,
          {"-text", "Corvalen - HUD", "-font", font(12, "bold"), "-fg", t.text, "-bg", t.bg})
        .pack({"-side", "left", "-padx", pads(10, 0)});
    label(view, {"-text", "Corvalen", "-font", font(20, "bold"), "-fg", t.accent, "-bg", t.bg})
        .pack({"-pady", pads(0, 14)});
}

// The big round button with the state, its hint and the warnings beside it; the
// countdown with its caption at the right.
void HudWindow::build_run_card(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& run_card = card(view, 16);
    run_card.pack({"-fill", "x", "-pady", pads(0, 12)});
    auto& row = card_content(run_card, 16, 14);

    auto& left = made_.add(row, "frame", {"-bg", t.bg_secondary});
    left.pack({"-side", "left"});
    pause_button_ = &round_button(left, pause_photo_paused_);
    pause_button_->pack({"-side", "left"});
    paths_.pause_button = pause_button_->path();

    auto& state = made_.add(left, "frame", {"-bg", t.bg_secondary});
    state.pack({"-side", "left", "-padx", pads(12, 0)});
    label(state, {"-textvariable", running_var_->name(), "-font", font(14, "bold"), "-fg", t.text,
                  "-bg", t.bg_secondary})
        .pack({"-anchor", "w"});
    label(state, {"-textvariable", hint_var_->name(), "-font", font(9), "-fg", t.text_muted, "-bg",
                  t.bg_secondary, "-justify", "left", "-wraplength", scaled(STATE_WRAP)})
        .pack({"-anchor", "w"});
    // Warnings that hold now; packed only while there are some (apply()).
    warning_label_ = &label(state, {"-textvariable", warning_var_->name(), "-font", font(9, "bold"),
                                    "-fg", t.danger, "-bg", t.bg_secondary, "-justify", "left",
                                    "-wraplength", scaled(STATE_WRAP)});
    paths_.warning_label = warning_label_->path();
    warning_marks_.font = font(9, "bold");
    warning_marks_.color = std::string(t.danger);

    auto& timer = made_.add(row, "frame", {"-bg", t.bg_secondary});
    timer.pack({"-side", "right"});
    label(timer, {"-textvariable", timer_var_->name(), "-font", font(24, "bold"), "-fg", t.accent,
                  "-bg", t.bg_secondary})
        .pack({"-anchor", "e"});
    label(timer, {"-textvariable", timer_caption_var_->name(), "-font", font(9), "-fg",
                  t.text_muted, "-bg", t.bg_secondary})
        .pack({"-anchor", "e"});
}

// "Session Progress" with the fraction, the bar, and the percent completed below it.
void HudWindow::build_progress_card(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& progress_card = card(view, 16);
    progress_card.pack({"-fill", "x", "-pady", pads(0, 12)});
    auto& content = card_content(progress_card, 16, 14);

    auto& head = made_.add(content, "frame", {"-bg", t.bg_secondary});
    head.pack({"-fill", "x", "-pady", pads(0, 8)});
    label(head, {"-text", "Session Progress", "-font", font(10, "bold"), "-fg", t.text, "-bg",
                 t.bg_secondary})
        .pack({"-side", "left"});
    label(head, {"-textvariable", progress_fraction_var_->name(), "-font", font(10, "bold"), "-fg",
                 t.text, "-bg", t.bg_secondary})
        .pack({"-side", "right"});

    progress_canvas_ = &bar_canvas(content, BAR_HEIGHT, false);
    progress_canvas_->pack({"-fill", "x", "-pady", pads(0, 6)});
    paths_.progress_canvas = progress_canvas_->path();
    label(content, {"-textvariable", progress_pct_var_->name(), "-font", font(9), "-fg",
                    t.text_muted, "-bg", t.bg_secondary})
        .pack({"-anchor", "w"});
}

// The statistic cells, three to a row in columns of equal width: each a card with its
// badge, its label and its value.
void HudWindow::build_stat_grid(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& grid = made_.add(view, "frame", {"-bg", t.bg});
    grid.pack({"-fill", "x", "-pady", pads(0, 12)});
    for (int c = 0; c < 3; ++c)
        in_.call({"grid", "columnconfigure", grid.path(), c, "-weight", 1, "-uniform", "stat"});
    for (std::size_t i = 0; i < STAT_CELLS.size(); ++i) {
        const StatCell& cell = STAT_CELLS[i];
        const auto colors = config::BADGE_COLORS.at(cell.badge);
        auto& cell_card = card(grid, 15);
        cell_card.grid({"-row", static_cast<int>(i / 3), "-column", static_cast<int>(i % 3),
                        "-sticky", "nsew", "-padx", scaled(4), "-pady", scaled(4)});
        auto& body = card_content(cell_card, 10, 10, "both");
        made_
            .make<widgets::IconBadge>(body, cell.glyph, colors.bg, colors.fg, t.bg_secondary,
                                      BADGE_SIZE)
            .pack({"-anchor", "w", "-pady", pads(0, 8)});
        label(body, {"-text", cell.label, "-font", font(9), "-fg", t.text_muted, "-bg",
                     t.bg_secondary, "-anchor", "w"})
            .pack({"-anchor", "w", "-fill", "x"});
        label(body, {"-textvariable", value_vars_[i]->name(), "-font", font(14, "bold"), "-fg",
                     t.text, "-bg", t.bg_secondary, "-anchor", "w"})
            .pack({"-anchor", "w", "-fill", "x"});
    }
}

// "Next action" and the action the session takes next.
void HudWindow::build_next_card(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& next_card = card(view, 15);
    next_card.pack({"-fill", "x", "-pady", pads(0, 10)});
    auto& row = card_content(next_card, 16, 12);
    label(row,
          {"-text", "Next action", "-font", font(9), "-fg", t.text_muted, "-bg", t.bg_secondary})
        .pack({"-side", "left"});
    label(row, {"-textvariable", next_var_->name(), "-font", font(10, "bold"), "-fg", t.accent,
                "-bg", t.bg_secondary})
        .pack({"-side", "right"});
}

// The session's status and the chat window it types into, centred, wrapping at the
// view's width.
void HudWindow::build_status_lines(tk::Widget& view) {
    const auto& t = config::THEME;
    auto& status = label(view, {"-textvariable", status_var_->name(), "-font", font(9), "-fg",
                                t.text_muted, "-bg", t.bg, "-wraplength", scaled(TEXT_WRAP),
                                "-justify", "center"});
    status.pack({"-pady", pads(0, 10)});
    paths_.status_label = status.path();
    auto& chat = label(view,
                       {"-textvariable", chat_var_->name(), "-font", font(8), "-fg", t.text_muted,
                        "-bg", t.bg, "-wraplength", scaled(TEXT_WRAP), "-justify", "center"});
    chat.pack({"-pady", pads(0, 10)});
    paths_.chat_label = chat.path();
}

// Under a divider: the file glyph and "Prompts file:" with the path, broken after
// its separators.
void HudWindow::build_file_row(tk::Widget& view, const std::filesystem::path& prompts_file) {
    const auto& t = config::THEME;
    made_.add(view, "frame", {"-height", scaled(1), "-bg", t.slate})
        .pack({"-fill", "x", "-pady", pads(0, 10)});

    auto& row = made_.add(view, "frame", {"-bg", t.bg});
    row.pack({"-fill", "x"});
    paths_.file_row = row.path();
    file_glyph_photo_ = render::to_photo(
        in_, icons::render_icon("file", scaled(FILE_GLYPH_SIZE), t.text_muted));
    label(row, {"-image", file_glyph_photo_.name(), "-bg", t.bg})
        .pack({"-side", "left", "-anchor", "n", "-padx", pads(0, 8)});
    const int wrap = scaled(INDENTED_WRAP);
    auto& file = label(
        row,
        {"-text",
         "Prompts file:\n" + widgets::wrap_path(in_, font(8), text::path_utf8(prompts_file), wrap),
         "-font", font(8), "-fg", t.text_muted, "-bg", t.bg, "-justify", "left", "-wraplength",
         wrap});
    file.pack({"-side", "left"});
    paths_.file_label = file.path();
}

// Under the file row: the buttons that open the prompts file, the folder and the Sent view.
void HudWindow::build_file_actions(tk::Widget& view, const std::filesystem::path& prompts_file) {
    file_actions_ = std::make_unique<file_actions::ActionRow>(
        made_, view, root_, config::THEME.bg, prompts_file, opener_, focus_ring_.get());
    file_actions_->frame().pack({"-fill", "x", "-pady", pads(10, 0)});
    paths_.file_actions = file_actions_->frame().path();
}

// ---- the collapsed view: one card, top to bottom ------------------------------------

void HudWindow::build_collapsed() {
    collapsed_frame_ = &made_.add(*container_, "frame", {"-bg", config::THEME.bg});
    paths_.collapsed = collapsed_frame_->path();
    auto& mini_card = card(*collapsed_frame_, 15);
    mini_card.pack({"-fill", "both", "-expand", 1});
    auto& body = made_.add(mini_card.inner, "frame", {"-bg", config::THEME.bg_secondary});
    const int inset = mini_card.inset;
    body.pack({"-fill", "both", "-padx", scaled(14) - inset, "-pady",
               tk::list({scaled(12) - inset, scaled(20) - inset})});
    build_mini_progress(body);
    build_mini_next_row(body);
    build_mini_error(body);
    build_mini_bottom_row(body);
}

// The mini bar, with the fraction and percent under its right end.
void HudWindow::build_mini_progress(tk::Widget& body) {
    const auto& t = config::THEME;
    mini_progress_canvas_ = &bar_canvas(body, MINI_BAR_HEIGHT, true);
    mini_progress_canvas_->pack({"-fill", "x"});
    paths_.mini_progress_canvas = mini_progress_canvas_->path();
    label(body, {"-textvariable", mini_fraction_var_->name(), "-font", font(8), "-fg", t.text_muted,
                 "-bg", t.bg_secondary})
        .pack({"-anchor", "e", "-pady", pads(4, 8)});
}

// "Next:" and the next action at the left; the countdown and its caption at the right.
void HudWindow::build_mini_next_row(tk::Widget& body) {
    const auto& t = config::THEME;
    auto& row = made_.add(body, "frame", {"-bg", t.bg_secondary});
    row.pack({"-fill", "x", "-pady", pads(0, 10)});
    auto& next = made_.add(row, "frame", {"-bg", t.bg_secondary});
    next.pack({"-side", "left"});
    label(next, {"-text", "Next:", "-font", font(9), "-fg", t.text_muted, "-bg", t.bg_secondary})
        .pack({"-side", "left"});
    label(next, {"-textvariable", mini_next_var_->name(), "-font", font(9, "bold"), "-fg", t.accent,
                 "-bg", t.bg_secondary})
        .pack({"-side", "left", "-padx", pads(5, 0)});
    auto& timer = made_.add(row, "frame", {"-bg", t.bg_secondary});
    timer.pack({"-side", "right"});
    label(timer, {"-textvariable", mini_timer_var_->name(), "-font", font(12, "bold"), "-fg",
                  t.accent, "-bg", t.bg_secondary})
        .pack({"-anchor", "e"});
    label(timer, {"-textvariable", mini_timer_caption_var_->name(), "-font", font(7), "-fg",
                  t.text_muted, "-bg", t.bg_secondary})
        .pack({"-anchor", "e"});
}

// The warnings, a found error stripe or a stop's reason, in the danger colour.
void HudWindow::build_mini_error(tk::Widget& body) {
    const auto& t = config::THEME;
    mini_error_label_ = &label(body,
                               {"-textvariable", mini_error_var_->name(), "-font", font(8, "bold"),
                                "-fg", t.danger, "-bg", t.bg_secondary, "-anchor", "w", "-justify",
                                "left", "-wraplength", scaled(INDENTED_WRAP)});
    mini_error_label_->pack({"-anchor", "w", "-fill", "x", "-pady", pads(0, 8)});
    paths_.error_label = mini_error_label_->path();
    mini_error_marks_.font = font(8, "bold");
    mini_error_marks_.color = std::string(t.danger);
}

// The small round button and its hint.
void HudWindow::build_mini_bottom_row(tk::Widget& body) {
    const auto& t = config::THEME;
    auto& row = made_.add(body, "frame", {"-bg", t.bg_secondary});
    row.pack({"-fill", "x", "-pady", pads(0, 4)});
    mini_pause_button_ = &round_button(row, mini_pause_photo_);
    mini_pause_button_->pack({"-side", "left"});
    paths_.mini_pause_button = mini_pause_button_->path();
    label(row, {"-textvariable", mini_hint_var_->name(), "-font", font(8), "-fg", t.text_muted,
                "-bg", t.bg_secondary, "-justify", "left"})
        .pack({"-side", "left", "-padx", pads(8, 0)});
}

void HudWindow::update(const bot::HudRecord& hud) {
    std::weak_ptr<Link> weak = link_;
    link_->poster.post([weak, hud] {
        if (auto link = weak.lock())
            if (link->self) link->self->apply(hud);
    });
}

bot::StatusCallback HudWindow::updater() const {
    std::weak_ptr<Link> weak = link_;
    tk::Poster poster = link_->poster;
    return [weak, poster](const bot::HudRecord& hud) {
        poster.post([weak, hud] {
            if (auto link = weak.lock())
                if (link->self) link->self->apply(hud);
        });
    };
}

bool HudWindow::on_screen() {
    try {
        return in_.call_int({"winfo", "exists", paths_.container}) == 1;
    } catch (const tk::Error&) {
        return false;  // the application itself is gone
    }
}

void HudWindow::apply(const bot::HudRecord& hud) {
    // Tk's window manager code handles queued events while it waits for a resize to take
    // effect, so a later record can arrive while this one is being shown: it waits its turn.
    if (applying_) {
        pending_.push_back(hud);
        return;
    }
    applying_ = true;
    try {
        show(hud);
        while (!pending_.empty()) {
            const bot::HudRecord next = std::move(pending_.front());
            pending_.pop_front();
            show(next);
        }
    } catch (...) {
        applying_ = false;
        pending_.clear();
        throw;
    }
    applying_ = false;
}

void HudWindow::show(const bot::HudRecord& hud) {
    // A record that comes after the window was torn down has nothing to show on.
    if (!on_screen()) return;
    // The view follows `running`; nothing else switches it.
    if (hud.running != is_running_) {
        is_running_ = hud.running;
        pause_button_->configure(
            {"-image", is_running_ ? pause_photo_running_.name() : pause_photo_paused_.name()});
        if (is_running_)
            enter_running_mode();
        else
            enter_paused_mode();
    }
    const HudTexts t = texts_for(hud, f8_available_, key_name_);
    // The texts that can take more or fewer lines: the expanded view is measured again
    // once they are laid out.
    bool relayout = false;
    running_var_->set_if_changed(t.running);
    relayout |= hint_var_->set_if_changed(t.hint);
    bool refit_collapsed = mini_hint_var_->set_if_changed(t.mini_hint);
    relayout |= show_warnings(t.warning);
    relayout |= chat_var_->set_if_changed(t.chat);
    for (std::size_t i = 0; i < value_vars_.size(); ++i) value_vars_[i]->set_if_changed(t.stats[i]);
    next_var_->set_if_changed(t.next);
    mini_next_var_->set_if_changed(t.next);
    refit_collapsed |= mini_error_var_->set_if_changed(t.mini_error);
    show_marks(*mini_error_label_, mini_error_marks_,
               t.mini_error_marked ? line_count(t.mini_error) : 0);

    progress_fraction_var_->set_if_changed(t.progress_fraction);
    progress_percent_ = t.progress_percent;
    progress_pct_var_->set_if_changed(t.progress_pct);
    redraw_bar(false);
    mini_fraction_var_->set_if_changed(t.mini_fraction);
    redraw_bar(true);

    timer_var_->set_if_changed(t.timer);
    mini_timer_var_->set_if_changed(t.timer);
    timer_caption_var_->set_if_changed(t.timer_caption);
    mini_timer_caption_var_->set_if_changed(t.timer_caption);
    status_var_->set_if_changed(t.status);
    if (relayout || (refit_collapsed && is_running_)) refit_when_idle();
}

bool HudWindow::show_warnings(const std::string& warnings) {
    const bool changed = warning_var_->set_if_changed(warnings);
    show_marks(*warning_label_, warning_marks_, line_count(warnings));
    // The label takes room only while there are warnings.
    if (warnings.empty() == warning_shown_) {
        warning_shown_ = !warnings.empty();
        if (warning_shown_)
            warning_label_->pack({"-anchor", "w", "-pady", pads(4, 0)});
        else
            in_.call({"pack", "forget", warning_label_->path()});
    }
    return changed;
}

int HudWindow::fitted_expanded_height() const {
    // As tall as the view asks, or as the work area leaves room for: the view then scrolls.
    const int wanted = expanded_frame_->winfo("reqheight") + 2 * scaled(CONTAINER_PADY);
    const int room = widgets::work_area(root_).height - widgets::frame_extent(root_).second;
    const int fitted = std::min(wanted, std::max(collapsed_height(), room));
    expanded_scroll_->limit_height(fitted < wanted ? fitted - 2 * scaled(CONTAINER_PADY) : 0);
    return fitted;
}

void HudWindow::refit_when_idle() {
    if (refit_id_) return;
    refit_id_ = in_.after_idle([this] {
        refit_id_.reset();
        refit_expanded();
    });
}

void HudWindow::refit_expanded() {
    // Fits the window to the view that shows; each view is measured again anyway when it
    // comes back (enter_paused_mode, enter_running_mode).
    if (!on_screen()) return;
    if (resize_after_id_) {
        // The animation under way lands first; then the window is fitted.
        refit_after_animation_ = true;
        return;
    }
    // Runs from the idle queue or an animation step, never inside apply(): the changed
    // labels are laid out first (their sizes reach the view's requested height over
    // several idle passes).
    in_.update_idletasks();
    if (is_running_) {
        const int fitted = collapsed_height();
        if (fitted == root_.winfo("height")) return;
        set_geometry(window_width(), fitted,
                     position_of(in_.call({"wm", "geometry", root_.path()})));
        repaint_view();
        return;
    }
    const int fitted = fitted_expanded_height();
    if (fitted == expanded_height_) return;
    expanded_height_ = fitted;
    set_geometry(window_width(), fitted, position_of(in_.call({"wm", "geometry", root_.path()})));
    repaint_view();
}

const tk::Var& HudWindow::var(std::string_view name) const {
    const std::pair<std::string_view, const tk::Var*> vars[] = {
        {"running_var", running_var_.get()},
        {"hint_var", hint_var_.get()},
        {"timer_var", timer_var_.get()},
        {"timer_caption_var", timer_caption_var_.get()},
        {"progress_fraction_var", progress_fraction_var_.get()},
        {"progress_pct_var", progress_pct_var_.get()},
        {"next_var", next_var_.get()},
        {"status_var", status_var_.get()},
        {"mini_fraction_var", mini_fraction_var_.get()},
        {"mini_next_var", mini_next_var_.get()},
        {"mini_timer_var", mini_timer_var_.get()},
        {"mini_timer_caption_var", mini_timer_caption_var_.get()},
        {"mini_error_var", mini_error_var_.get()},
        {"warning_var", warning_var_.get()},
        {"mini_hint_var", mini_hint_var_.get()},
        {"chat_var", chat_var_.get()},
    };
    for (const auto& [n, v] : vars)
        if (n == name) return *v;
    for (std::size_t i = 0; i < STAT_CELLS.size(); ++i)
        if (STAT_CELLS[i].field == name) return *value_vars_[i];
    throw std::out_of_range("HudWindow: no text named " + std::string(name));
}

void HudWindow::redraw_bar(bool mini) {
    tk::Widget& canvas = mini ? *mini_progress_canvas_ : *progress_canvas_;
    const int width = mini ? mini_progress_width_ : progress_width_;
    int height = canvas.winfo("height");
    if (height == 0) height = scaled(mini ? MINI_BAR_HEIGHT : BAR_HEIGHT);
    if (width <= 2 || height <= 2) return;
    tk::Photo& photo = mini ? mini_progress_photo_ : progress_photo_;
    std::optional<std::string>& item = mini ? mini_progress_item_ : progress_item_;
    // The image depends only on the size and the whole-pixel fill: unchanged, it stays.
    const std::array<int, 3> key{
        width, height,
        render::normalise_size(fill_width(width, height, progress_percent_)) *
            (progress_percent_ > 0 ? 1 : 0)};
    std::array<int, 3>& shown = mini ? mini_bar_key_ : bar_key_;
    if (item && shown == key) return;
    shown = key;
    tk::Photo next = render::to_photo(in_,
                                      build_progress_bar_image(width, height, progress_percent_));
    if (!item)
        item = canvas.call({"create", "image", 0, 0, "-anchor", "nw", "-image", next.name()});
    else
        canvas.call({"itemconfigure", *item, "-image", next.name()});
    photo = std::move(next);  // the previous image goes only now that it is off screen
}

void HudWindow::enter_running_mode() {
    in_.call({"pack", "forget", expanded_scroll_->path()});
    collapsed_frame_->pack({"-fill", "both", "-expand", 1});
    in_.update_idletasks();  // its lines laid out, for its height
    animate_resize(collapsed_height());
}

void HudWindow::enter_paused_mode() {
    in_.call({"pack", "forget", collapsed_frame_->path()});
    expanded_scroll_->pack({"-fill", "both", "-expand", 1});
    // Measured again: its texts may have taken more or fewer lines while it was hidden
    // (a session's summary, warnings). animate_resize lays out pending geometry anyway.
    in_.update_idletasks();
    expanded_height_ = fitted_expanded_height();
    animate_resize(expanded_height_);
}

void HudWindow::show_marks(tk::Widget& label, Marks& marks, int lines) {
    if (lines == marks.shown) return;
    marks.shown = lines;
    if (lines == 0) {
        label.configure({"-image", ""});
        return;
    }
    auto it = marks.photos.find(lines);
    if (it == marks.photos.end()) {
        // A column of signs, one per text line: as tall as the text, so that each sign stands
        // beside its line, and as wide as a sign and the space that followed it in the text.
        const int linespace = in_.call_int({"font", "metrics", marks.font, "-linespace"});
        const int ascent = in_.call_int({"font", "metrics", marks.font, "-ascent"});
        const int gap = in_.call_int({"font", "measure", marks.font, " "});
        const int size = render::normalise_size(linespace * 0.7);
        const render::Image sign = icons::render_icon("warning", size, marks.color);
        render::Image column(size + gap, lines * linespace);
        const int y0 = std::max(0, ascent - size + 1);
        for (int i = 0; i < lines; ++i) column.alpha_composite(sign, 0, i * linespace + y0);
        it = marks.photos.emplace(lines, render::to_photo(in_, column)).first;
    }
    label.configure({"-image", it->second.name(), "-compound", "left"});
}

void HudWindow::repaint_view() {
    // Under Wine the paints of windows mapped while their toplevel is being resized can be lost,
    // and a label whose text never changes is then never drawn. Once the view has its size,
    // every window of it is told to draw itself again.
    in_.update_idletasks();
    std::vector<std::string> pending{is_running_ ? paths_.collapsed : paths_.expanded};
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        in_.call({"event", "generate", path, "<Expose>"});
        for (auto& child : tk::split_list(in_.call({"winfo", "children", path})))
            pending.push_back(std::move(child));
    }
}

void HudWindow::set_geometry(int width, int height, const std::string& position) {
    in_.call({"wm", "geometry", root_.path(),
              std::to_string(width) + "x" + std::to_string(height) + position});
}

void HudWindow::animate_resize(int target_height) {
    // From the height on screen now (a switch during an animation starts where that one
    // had got to), at the place the window has now.
    in_.update_idletasks();
    const int h0 = root_.winfo("height");
    const std::string position = position_of(in_.call({"wm", "geometry", root_.path()}));
    if (resize_after_id_) {
        in_.cancel(*resize_after_id_);
        resize_after_id_.reset();
    }
    if (h0 == target_height) {
        // Nothing to glide: the width alone may need setting back.
        set_geometry(window_width(), target_height, position);
        repaint_view();
        return;
    }
    animation_step(0, h0, target_height, position);
}

void HudWindow::animation_step(int i, int h0, int target, const std::string& position) {
    if (!on_screen()) return;
    const double u = 1.0 - static_cast<double>(i) / RESIZE_ANIM_STEPS;
    const double t = 1.0 - u * u * u;
    if (i < RESIZE_ANIM_STEPS) {
        set_geometry(window_width(), static_cast<int>(std::nearbyint(h0 + (target - h0) * t)),
                     position);
        resize_after_id_ = in_.after(RESIZE_STEP_MS, [this, i, h0, target, position] {
            resize_after_id_.reset();
            animation_step(i + 1, h0, target, position);
        });
    } else {
        // The last step lands on the target exactly (t is 1 there).
        resize_after_id_.reset();
        set_geometry(window_width(), target, position);
        repaint_view();
        if (refit_after_animation_) {
            refit_after_animation_ = false;
            refit_expanded();
        }
    }
}

}  // namespace corvalen::hud_window
