#include "gui/hud_window.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "config.h"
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

HudTexts texts_for(const bot::HudRecord& r, bool f8_available) {
    HudTexts t;
    t.running = r.running ? "Running" : "PAUSED";
    if (f8_available) {
        t.hint = r.running ? "Press F8 to pause" : "Press F8 to resume";
        t.mini_hint = "Press F8 to pause";
    } else {
        t.hint = r.running ? "F8 is in use by another program:\nclick the round button to pause"
                           : "F8 is in use by another program:\nclick the round button to resume";
        t.mini_hint = "F8 is in use by another program:\nclick the button to pause";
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
    }
    const long long target = std::max<long long>(1, r.target_cycles);
    const std::string fraction = std::to_string(r.cycle) + " / " + std::to_string(target);
    t.progress_percent = progress_percent(r.cycle, r.target_cycles);
    const std::string pct = one_decimal(t.progress_percent);
    t.progress_fraction = fraction;
    t.progress_pct = pct + "% completed";
    t.mini_fraction = fraction + " \u00b7 " + pct + "%";
    if (r.timer_active) {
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


std::string pad(int a, int b) { return tk::list({a, b}); }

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

tk::Widget& HudWindow::add(std::unique_ptr<tk::Widget> w) {
    return made_.keep(std::move(w));
}

tk::Widget& HudWindow::frame(tk::Widget& parent, std::string_view bg) {
    return add(
        std::make_unique<tk::Widget>(parent, "frame", std::initializer_list<tk::Arg>{"-bg", bg}));
}

tk::Widget& HudWindow::label(tk::Widget& parent, std::initializer_list<tk::Arg> options) {
    auto& l = add(
        std::make_unique<tk::Widget>(parent, "label", std::initializer_list<tk::Arg>{"-bd", 0}));
    l.configure(options);
    return l;
}

widgets::RoundedCard& HudWindow::card(tk::Widget& parent, int radius) {
    return made_.make<widgets::RoundedCard>(parent, config::THEME.bg_secondary, config::THEME.bg,
                                            radius);
}

HudWindow::HudWindow(tk::Widget& root, std::function<void()> on_toggle_pause,
                     std::filesystem::path prompts_file, bool f8_available)
    : root_(root),
      in_(root.interp()),
      on_toggle_pause_(std::move(on_toggle_pause)),
      f8_available_(f8_available) {
    const auto& t = config::THEME;
    link_ = std::make_shared<Link>();
    link_->poster = in_.poster();
    link_->self = this;

    // 1-2. The root window.
    const std::string top = root_.path();
    in_.call({"wm", "title", top, "Corvalen - HUD"});
    set_geometry(WINDOW_WIDTH, 600, "+50+50");
    in_.call({"wm", "resizable", top, 1, 1});
    root_.configure({"-bg", t.bg});
    in_.call({"wm", "attributes", top, "-topmost", 1});
    set_icon();

    // Text variables with their first texts.
    auto var = [&](std::string_view v) { return std::make_unique<tk::Var>(in_, v); };
    running_var_ = var("PAUSED");
    hint_var_ = var(f8_available
                        ? "Press F8 to resume"
                        : "F8 is in use by another program:\nclick the round button to resume");
    timer_var_ = var("--");
    timer_caption_var_ = var("");
    progress_fraction_var_ = var("0 / 0");
    progress_pct_var_ = var("0% completed");
    next_var_ = var("-");
    status_var_ = var("");
    warning_var_ = var("");
    mini_hint_var_ = var(f8_available
                             ? "Press F8 to pause"
                             : "F8 is in use by another program:\nclick the button to pause");
    chat_var_ = var("");
    mini_fraction_var_ = var("0 / 0 \u00b7 0% completed");
    mini_next_var_ = var("-");
    mini_timer_var_ = var("--");
    mini_timer_caption_var_ = var("");
    mini_error_var_ = var("");
    for (auto& v : value_vars_) v = var("-");

    // The button images, built once.
    pause_photo_running_ = render::to_photo(
        in_, build_pause_button_image(true, widgets::scaled(PAUSE_BUTTON_SIZE)));
    pause_photo_paused_ = render::to_photo(
        in_, build_pause_button_image(false, widgets::scaled(PAUSE_BUTTON_SIZE)));
    mini_pause_photo_ = render::to_photo(
        in_, build_pause_button_image(true, widgets::scaled(MINI_PAUSE_BUTTON_SIZE)));

    // 3. The container of the two views.
    container_ = &frame(root_, t.bg);
    container_->pack({"-fill", "both", "-expand", 1, "-padx", 18, "-pady", 16});
    paths_.container = container_->path();

    // 4-5.
    build_expanded(prompts_file);
    build_collapsed();
    expanded_frame_->pack({"-fill", "both", "-expand", 1});

    // 6-8.
    try {
        in_.call({"focus", "-force", top});
    } catch (const tk::Error&) {
    }
    in_.update_idletasks();
    expanded_height_ = expanded_frame_->winfo("reqheight") + 32;
    set_geometry(WINDOW_WIDTH, expanded_height_, "+50+50");
    in_.call({"wm", "minsize", top, WINDOW_WIDTH, COLLAPSED_HEIGHT});
}

HudWindow::~HudWindow() {
    link_->self = nullptr;
    if (resize_after_id_) in_.cancel(*resize_after_id_);
    // Children first, so that no widget outlives the images it shows.
    made_.clear();
    if (!icon_image_.empty()) {
        try {
            in_.call({"image", "delete", icon_image_});
        } catch (const tk::Error&) {
        }
    }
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

void HudWindow::build_expanded(const std::filesystem::path& prompts_file) {
    const auto& t = config::THEME;
    const std::string bg = std::string(t.bg), panel = std::string(t.bg_secondary);
    expanded_frame_ = &frame(*container_, t.bg);
    paths_.expanded = expanded_frame_->path();
    tk::Widget& ex = *expanded_frame_;

    // 1. Header.
    auto& header = frame(ex, t.bg);
    header.pack({"-fill", "x", "-pady", pad(0, 14)});
    auto& logo = add(std::make_unique<widgets::LogoBadge>(header, t.bg, t.accent, t.bg));
    logo.pack({"-side", "left"});
    label(header, {"-text", "Corvalen - HUD", "-font", font(12, "bold"), "-fg", t.text, "-bg", bg})
        .pack({"-side", "left", "-padx", pad(10, 0)});

    // 2. Title.
    label(ex, {"-text", "Corvalen", "-font", font(20, "bold"), "-fg", t.accent, "-bg", bg})
        .pack({"-pady", pad(0, 14)});

    // 3. Run card.
    auto& run_card = card(ex, 16);
    run_card.pack({"-fill", "x", "-pady", pad(0, 12)});
    auto& run_row = frame(run_card.inner, t.bg_secondary);
    run_row.pack({"-fill", "x", "-padx", 16 - run_card.inset, "-pady", 14 - run_card.inset});
    auto& left = frame(run_row, t.bg_secondary);
    left.pack({"-side", "left"});
    pause_button_ = &label(left,
                           {"-image", pause_photo_paused_.name(), "-bg", panel, "-cursor", "hand2",
                            "-highlightthickness", 0, "-takefocus", 1, "-padx", 0, "-pady", 0});
    pause_button_->pack({"-side", "left"});
    pause_button_->bind("<ButtonPress-1>", [this] {
        if (on_toggle_pause_) on_toggle_pause_();
    });
    // With the keyboard focus (Tab), Space presses it.
    pause_button_->bind("<space>", [this] {
        if (on_toggle_pause_) on_toggle_pause_();
    });
    focus_ring_ = std::make_unique<widgets::FocusRing>(*container_, t.accent);
    focus_ring_->attach(*pause_button_, *pause_button_);
    paths_.pause_button = pause_button_->path();
    auto& state_col = frame(left, t.bg_secondary);
    state_col.pack({"-side", "left", "-padx", pad(12, 0)});
    label(state_col, {"-textvariable", running_var_->name(), "-font", font(14, "bold"), "-fg",
                      t.text, "-bg", panel})
        .pack({"-anchor", "w"});
    label(state_col, {"-textvariable", hint_var_->name(), "-font", font(9), "-fg", t.text_muted,
                      "-bg", panel, "-justify", "left", "-wraplength", 240})
        .pack({"-anchor", "w"});
    // Warnings that hold now; packed only while there are some.
    warning_label_ = &label(state_col,
                            {"-textvariable", warning_var_->name(), "-font", font(9, "bold"), "-fg",
                             t.danger, "-bg", panel, "-justify", "left", "-wraplength", 240});
    paths_.warning_label = warning_label_->path();
    warning_marks_.font = font(9, "bold");
    warning_marks_.color = std::string(t.danger);
    auto& right = frame(run_row, t.bg_secondary);
    right.pack({"-side", "right"});
    label(right, {"-textvariable", timer_var_->name(), "-font", font(24, "bold"), "-fg", t.accent,
                  "-bg", panel})
        .pack({"-anchor", "e"});
    label(right, {"-textvariable", timer_caption_var_->name(), "-font", font(9), "-fg",
                  t.text_muted, "-bg", panel})
        .pack({"-anchor", "e"});

    // 4. Progress card.
    auto& prog_card = card(ex, 16);
    prog_card.pack({"-fill", "x", "-pady", pad(0, 12)});
    auto& prog = frame(prog_card.inner, t.bg_secondary);
    prog.pack({"-fill", "x", "-padx", 16 - prog_card.inset, "-pady", 14 - prog_card.inset});
    auto& head = frame(prog, t.bg_secondary);
    head.pack({"-fill", "x", "-pady", pad(0, 8)});
    label(head,
          {"-text", "Session Progress", "-font", font(10, "bold"), "-fg", t.text, "-bg", panel})
        .pack({"-side", "left"});
    label(head, {"-textvariable", progress_fraction_var_->name(), "-font", font(10, "bold"), "-fg",
                 t.text, "-bg", panel})
        .pack({"-side", "right"});
    progress_canvas_ = &add(std::make_unique<tk::Widget>(
        prog, "canvas",
        std::initializer_list<tk::Arg>{"-height", 8, "-highlightthickness", 0, "-bd", 0, "-bg",
                                       panel}));
    progress_canvas_->pack({"-fill", "x", "-pady", pad(0, 6)});
    progress_canvas_->bind("<Configure>", [this](const tk::Event& e) {
        if (e.width > 1) {
            progress_width_ = e.width;
            redraw_bar(false);
        }
    });
    paths_.progress_canvas = progress_canvas_->path();
    label(prog, {"-textvariable", progress_pct_var_->name(), "-font", font(9), "-fg", t.text_muted,
                 "-bg", panel})
        .pack({"-anchor", "w"});

    // 5. Statistic grid.
    auto& grid = frame(ex, t.bg);
    grid.pack({"-fill", "x", "-pady", pad(0, 12)});
    for (int c = 0; c < 3; ++c)
        in_.call({"grid", "columnconfigure", grid.path(), c, "-weight", 1, "-uniform", "stat"});
    for (std::size_t i = 0; i < STAT_CELLS.size(); ++i) {
        const StatCell& cell = STAT_CELLS[i];
        const auto colors = config::BADGE_COLORS.at(cell.badge);
        auto& cell_card = card(grid, 15);
        cell_card.grid({"-row", static_cast<int>(i / 3), "-column", static_cast<int>(i % 3),
                        "-sticky", "nsew", "-padx", 4, "-pady", 4});
        auto& body = frame(cell_card.inner, t.bg_secondary);
        body.pack({"-fill", "both", "-padx", 10 - cell_card.inset, "-pady", 10 - cell_card.inset});
        auto& badge = add(std::make_unique<widgets::IconBadge>(body, cell.glyph, colors.bg,
                                                               colors.fg, t.bg_secondary, 30));
        badge.pack({"-anchor", "w", "-pady", pad(0, 8)});
        label(body, {"-text", cell.label, "-font", font(9), "-fg", t.text_muted, "-bg", panel,
                     "-anchor", "w"})
            .pack({"-anchor", "w", "-fill", "x"});
        label(body, {"-textvariable", value_vars_[i]->name(), "-font", font(14, "bold"), "-fg",
                     t.text, "-bg", panel, "-anchor", "w"})
            .pack({"-anchor", "w", "-fill", "x"});
    }

    // 6. Next card.
    auto& next_card = card(ex, 15);
    next_card.pack({"-fill", "x", "-pady", pad(0, 10)});
    auto& next_row = frame(next_card.inner, t.bg_secondary);
    next_row.pack({"-fill", "x", "-padx", 16 - next_card.inset, "-pady", 12 - next_card.inset});
    label(next_row, {"-text", "Next action", "-font", font(9), "-fg", t.text_muted, "-bg", panel})
        .pack({"-side", "left"});
    label(next_row, {"-textvariable", next_var_->name(), "-font", font(10, "bold"), "-fg", t.accent,
                     "-bg", panel})
        .pack({"-side", "right"});

    // 7. Status line.
    auto& status = label(ex, {"-textvariable", status_var_->name(), "-font", font(9), "-fg",
                              t.text_muted, "-bg", bg, "-wraplength", WINDOW_WIDTH - 36, "-justify",
                              "center"});
    status.pack({"-pady", pad(0, 10)});
    paths_.status_label = status.path();
    auto& chat = label(ex,
                       {"-textvariable", chat_var_->name(), "-font", font(8), "-fg", t.text_muted,
                        "-bg", bg, "-wraplength", WINDOW_WIDTH - 36, "-justify", "center"});
    chat.pack({"-pady", pad(0, 10)});
    paths_.chat_label = chat.path();

    // 8. Divider.
    auto& divider = add(std::make_unique<tk::Widget>(
        ex, "frame", std::initializer_list<tk::Arg>{"-height", 1, "-bg", t.slate}));
    divider.pack({"-fill", "x", "-pady", pad(0, 10)});

    // 9. File row.
    auto& file_row = frame(ex, t.bg);
    file_row.pack({"-fill", "x"});
    file_glyph_photo_ = render::to_photo(
        in_, icons::render_icon("file", widgets::scaled(14), t.text_muted));
    label(file_row, {"-image", file_glyph_photo_.name(), "-bg", bg})
        .pack({"-side", "left", "-anchor", "n", "-padx", pad(0, 8)});
    auto& file_label = label(
        file_row,
        {"-text",
         "Prompts file:\n" +
             widgets::wrap_path(in_, font(8), text::path_utf8(prompts_file), WINDOW_WIDTH - 60),
         "-font", font(8), "-fg", t.text_muted, "-bg", bg, "-justify", "left", "-wraplength",
         WINDOW_WIDTH - 60});
    file_label.pack({"-side", "left"});
    paths_.file_label = file_label.path();
}

void HudWindow::build_collapsed() {
    const auto& t = config::THEME;
    const std::string panel = std::string(t.bg_secondary);
    collapsed_frame_ = &frame(*container_, t.bg);
    paths_.collapsed = collapsed_frame_->path();

    auto& mini_card = card(*collapsed_frame_, 15);
    mini_card.pack({"-fill", "both", "-expand", 1});
    auto& body = frame(mini_card.inner, t.bg_secondary);
    const int mi = mini_card.inset;
    body.pack({"-fill", "both", "-padx", 14 - mi, "-pady", pad(12 - mi, 20 - mi)});

    // 1-2. Mini bar and fraction.
    mini_progress_canvas_ = &add(std::make_unique<tk::Widget>(
        body, "canvas",
        std::initializer_list<tk::Arg>{"-height", 6, "-highlightthickness", 0, "-bd", 0, "-bg",
                                       panel}));
    mini_progress_canvas_->pack({"-fill", "x"});
    mini_progress_canvas_->bind("<Configure>", [this](const tk::Event& e) {
        if (e.width > 1) {
            mini_progress_width_ = e.width;
            redraw_bar(true);
        }
    });
    paths_.mini_progress_canvas = mini_progress_canvas_->path();
    label(body, {"-textvariable", mini_fraction_var_->name(), "-font", font(8), "-fg", t.text_muted,
                 "-bg", panel})
        .pack({"-anchor", "e", "-pady", pad(4, 8)});

    // 3. Next row.
    auto& next_row = frame(body, t.bg_secondary);
    next_row.pack({"-fill", "x", "-pady", pad(0, 10)});
    auto& left = frame(next_row, t.bg_secondary);
    left.pack({"-side", "left"});
    label(left, {"-text", "Next:", "-font", font(9), "-fg", t.text_muted, "-bg", panel})
        .pack({"-side", "left"});
    label(left, {"-textvariable", mini_next_var_->name(), "-font", font(9, "bold"), "-fg", t.accent,
                 "-bg", panel})
        .pack({"-side", "left", "-padx", pad(5, 0)});
    auto& right = frame(next_row, t.bg_secondary);
    right.pack({"-side", "right"});
    label(right, {"-textvariable", mini_timer_var_->name(), "-font", font(12, "bold"), "-fg",
                  t.accent, "-bg", panel})
        .pack({"-anchor", "e"});
    label(right, {"-textvariable", mini_timer_caption_var_->name(), "-font", font(7), "-fg",
                  t.text_muted, "-bg", panel})
        .pack({"-anchor", "e"});

    // 4. Error line.
    auto& error = label(body, {"-textvariable", mini_error_var_->name(), "-font", font(8, "bold"),
                               "-fg", t.danger, "-bg", panel, "-anchor", "w", "-justify", "left",
                               "-wraplength", WINDOW_WIDTH - 60});
    error.pack({"-anchor", "w", "-fill", "x", "-pady", pad(0, 8)});
    paths_.error_label = error.path();
    mini_error_label_ = &error;
    mini_error_marks_.font = font(8, "bold");
    mini_error_marks_.color = std::string(t.danger);

    // 5. Bottom row.
    auto& bottom = frame(body, t.bg_secondary);
    bottom.pack({"-fill", "x", "-pady", pad(0, 4)});
    mini_pause_button_ = &label(bottom, {"-image", mini_pause_photo_.name(), "-bg", panel,
                                         "-cursor", "hand2", "-highlightthickness", 0, "-takefocus",
                                         1, "-padx", 0, "-pady", 0});
    mini_pause_button_->pack({"-side", "left"});
    mini_pause_button_->bind("<ButtonPress-1>", [this] {
        if (on_toggle_pause_) on_toggle_pause_();
    });
    mini_pause_button_->bind("<space>", [this] {
        if (on_toggle_pause_) on_toggle_pause_();
    });
    focus_ring_->attach(*mini_pause_button_, *mini_pause_button_);
    paths_.mini_pause_button = mini_pause_button_->path();
    label(bottom, {"-textvariable", mini_hint_var_->name(), "-font", font(8), "-fg", t.text_muted,
                   "-bg", panel, "-justify", "left"})
        .pack({"-side", "left", "-padx", pad(8, 0)});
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
    // A record that comes after the window was torn down has nothing to show on.
    if (!on_screen()) return;
    // 1. The view follows `running`.
    if (hud.running != is_running_) {
        is_running_ = hud.running;
        pause_button_->configure(
            {"-image", is_running_ ? pause_photo_running_.name() : pause_photo_paused_.name()});
        if (is_running_)
            enter_running_mode();
        else
            enter_paused_mode();
    }
    const HudTexts t = texts_for(hud, f8_available_);
    // 2-5.
    running_var_->set_if_changed(t.running);
    hint_var_->set_if_changed(t.hint);
    mini_hint_var_->set_if_changed(t.mini_hint);
    warning_var_->set_if_changed(t.warning);
    show_marks(*warning_label_, warning_marks_, line_count(t.warning));
    if (t.warning.empty() == warning_shown_) {
        warning_shown_ = !t.warning.empty();
        if (warning_shown_)
            warning_label_->pack({"-anchor", "w", "-pady", pad(4, 0)});
        else
            in_.call({"pack", "forget", warning_label_->path()});
    }
    chat_var_->set_if_changed(t.chat);
    for (std::size_t i = 0; i < value_vars_.size(); ++i) value_vars_[i]->set_if_changed(t.stats[i]);
    next_var_->set_if_changed(t.next);
    mini_next_var_->set_if_changed(t.next);
    mini_error_var_->set_if_changed(t.mini_error);
    show_marks(*mini_error_label_, mini_error_marks_,
               t.mini_error_marked ? line_count(t.mini_error) : 0);
    // 6. Progress.
    progress_fraction_var_->set_if_changed(t.progress_fraction);
    progress_percent_ = t.progress_percent;
    progress_pct_var_->set_if_changed(t.progress_pct);
    redraw_bar(false);
    mini_fraction_var_->set_if_changed(t.mini_fraction);
    redraw_bar(true);
    // 7. Timers.
    timer_var_->set_if_changed(t.timer);
    mini_timer_var_->set_if_changed(t.timer);
    timer_caption_var_->set_if_changed(t.timer_caption);
    mini_timer_caption_var_->set_if_changed(t.timer_caption);
    // 8.
    status_var_->set_if_changed(t.status);
}

std::string HudWindow::text(std::string_view name) const { return var(name).get(); }

std::string HudWindow::var_name(std::string_view name) const { return var(name).name(); }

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
    if (height == 0) height = mini ? 6 : 8;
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
    in_.call({"pack", "forget", expanded_frame_->path()});
    collapsed_frame_->pack({"-fill", "both", "-expand", 1});
    animate_resize(COLLAPSED_HEIGHT);
}

void HudWindow::enter_paused_mode() {
    in_.call({"pack", "forget", collapsed_frame_->path()});
    expanded_frame_->pack({"-fill", "both", "-expand", 1});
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
    // 1.
    in_.update_idletasks();
    const int h0 = root_.winfo("height");
    const std::string position = position_of(in_.call({"wm", "geometry", root_.path()}));
    // 2.
    if (resize_after_id_) {
        in_.cancel(*resize_after_id_);
        resize_after_id_.reset();
    }
    // 3.
    if (h0 == target_height) {
        set_geometry(WINDOW_WIDTH, target_height, position);
        repaint_view();
        return;
    }
    // 4.
    animation_step(0, h0, target_height, position);
}

void HudWindow::animation_step(int i, int h0, int target, const std::string& position) {
    if (!on_screen()) return;
    const double u = 1.0 - static_cast<double>(i) / RESIZE_ANIM_STEPS;
    const double t = 1.0 - u * u * u;
    if (i < RESIZE_ANIM_STEPS) {
        set_geometry(WINDOW_WIDTH, static_cast<int>(std::nearbyint(h0 + (target - h0) * t)),
                     position);
        resize_after_id_ = in_.after(RESIZE_STEP_MS, [this, i, h0, target, position] {
            resize_after_id_.reset();
            animation_step(i + 1, h0, target, position);
        });
    } else {
        // The last step lands on the target exactly (t is 1 there).
        resize_after_id_.reset();
        set_geometry(WINDOW_WIDTH, target, position);
        repaint_view();
    }
}

}  // namespace corvalen::hud_window
