// The heads-up display shown while a session runs: an expanded view while paused,
// a mini bar while running, both built once and kept current with every record.
//
//   HudWindow hud(root, [&] { session.toggle_pause(); });  // fills the (emptied) root window
//   CorvalenBot session(params, hud.updater());           // or [&](auto& r) { hud.update(r); }
//
// update() may be called on any thread: it only posts a copy of the record to the UI
// thread, where records are applied one at a time in the order of the calls.
// Everything else (construction, clicks, bar redraws, the height animation) runs on
// the UI thread. The HudWindow must die before the tk::Interp.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "core/bot.h"
#include "gui/render.h"
#include "gui/widgets.h"
#include "tk/tk.h"
#include "text.h"

namespace corvalen::file_actions {
class ActionRow;
}

namespace corvalen::hud_window {

inline constexpr int WINDOW_WIDTH = 460;
inline constexpr int COLLAPSED_HEIGHT = 222;
inline constexpr int PAUSE_BUTTON_SIZE = 52;
inline constexpr int MINI_PAUSE_BUTTON_SIZE = 30;
inline constexpr int RESIZE_ANIM_MS = 220;
inline constexpr int RESIZE_ANIM_STEPS = 14;

// Delay between two animation steps: 220 // 14, at least 1 ms.
inline constexpr int RESIZE_STEP_MS = RESIZE_ANIM_MS / RESIZE_ANIM_STEPS > 1
                                          ? RESIZE_ANIM_MS / RESIZE_ANIM_STEPS
                                          : 1;

// One statistic cell of the expanded view, in grid order (row-major, 3 a row).
struct StatCell {
    std::string_view field;  // record field it shows
    std::string_view label;
    std::string_view badge;  // key of BADGE_COLORS
    std::string_view glyph;  // glyph name for render_icon
};

inline constexpr std::array<StatCell, 6> STAT_CELLS{{
    {"m1", "SendPrompt", "green", "send"},
    {"m2", "ClickRefresh", "blue", "refresh"},
    {"m3", "SendInfo", "coral", "info"},
    {"m4", "SendSuffix", "blue", "slash"},
    {"fatigue_sec", "Fatigue", "purple", "moon"},
    {"speed_percent", "Speed", "amber", "bolt"},
}};

// ---- pure text, geometry and image rules (no Tk) --------------------------------

// Correctly rounded fixed-point text with one decimal: the exact value of the
// double decides, exact ties go to the even digit (0.25 -> "0.2", 0.75 -> "0.8").
using text::one_decimal;

// Progress in percent, cycle / max(1, target) * 100, at most 100.
double progress_percent(long long cycle, long long target_cycles);

// Caption under a running timer, from the status text: "Protection", "Break time"
// or "Cooldown".
std::string timer_caption(std::string_view status_text);

// Width of the bar's fill for a bar of width x height at percent: 0 for no
// progress, else the larger of height and width * fraction (fraction clamped to
// [0, 1]). Fractional; the drawing primitive rounds it.
double fill_width(double width, double height, double percent);

// The window heights of one height animation from h0 to target: one entry when
// they are equal, else RESIZE_ANIM_STEPS + 1 entries eased out (cubic), the last
// one the target itself.
std::vector<int> animation_heights(int h0, int target);

// Every text a record puts on screen, and the bars' percent.
struct HudTexts {
    std::string running;               // running_var
    std::string hint;                  // hint_var
    std::array<std::string, 6> stats;  // value text of each cell, STAT_CELLS order
    std::string next;                  // next_var and mini_next_var
    std::string mini_error;            // mini_error_var
    std::string progress_fraction;     // progress_fraction_var
    std::string progress_pct;          // progress_pct_var
    std::string mini_fraction;         // mini_fraction_var
    double progress_percent = 0.0;     // both bars
    std::string timer;                 // timer_var and mini_timer_var
    std::string timer_caption;         // timer_caption_var and mini_timer_caption_var
    std::string status;                // status_var
    std::string warning;               // warning_var: what holds now, a line each, each marked
    bool mini_error_marked = false;    // every line of mini_error is a warning: each marked
    std::string mini_hint;             // mini_hint_var
    std::string chat;                  // chat_var: the window the session types into
};

// f8_available: false when another program holds the key; the hints then point to the
// round buttons. key_name: the global key the hints name ("F8", "Ctrl+F9").
// While the session waits for a planned start (start_at): "WAITING", the time in the
// hint and the countdown in the timer, captioned "Until start".
HudTexts texts_for(const bot::HudRecord& r, bool f8_available = true,
                   std::string_view key_name = "F8");

// The round pause button: an accent disc with the pause (running) or play glyph.
render::Image build_pause_button_image(bool running, int size);
// A rounded rectangle of radius height / 2 (both ends round), like
// render::rounded_rect, built from a small one of the same height: long bars cost
// no more to draw than short ones.
render::Image stadium(double width, double height, render::Rgba color);
// The progress bar: a field_bg track with an accent fill of fill_width.
render::Image build_progress_bar_image(int width, int height, double percent);

// ---- the window ---------------------------------------------------------------

class HudWindow {
public:
    // Builds both views into root (which the caller has emptied), sizes and places
    // the window; shows the expanded (paused) view. UI thread.
    // prompts_file: the path the file row shows (the program's prompts file unless
    // told otherwise, e.g. by a screenshot tool).
    // f8_available: false when another program holds the key (the hints say so);
    // key_name: the global key the hints name.
    // opener: what the buttons under the file row open files and folders with; empty:
    // the system's opener.
    HudWindow(tk::Widget& root, std::function<void()> on_toggle_pause,
              std::filesystem::path prompts_file = config::PROMPTS_FILE, bool f8_available = true,
              std::string key_name = "F8",
              std::function<bool(const std::filesystem::path&)> opener = {});
    ~HudWindow();
    HudWindow(const HudWindow&) = delete;
    HudWindow& operator=(const HudWindow&) = delete;

    // Any thread: queues a copy of the record for the UI thread.
    void update(const bot::HudRecord& hud);
    // A status callback for the session that forwards to update() and does nothing
    // once this window is gone. Callable on any thread.
    bot::StatusCallback updater() const;

private:
    friend struct HudWindowTestAccess;
    struct Link;

    // The Tcl paths of the widgets tests and tools look at.
    struct Paths {
        std::string container, expanded, collapsed;
        std::string pause_button, mini_pause_button;
        std::string progress_canvas, mini_progress_canvas;
        std::string status_label, error_label, file_label;
        std::string warning_label, chat_label;
        std::string file_row;
        std::string file_actions;
    };

    // Shows a record; one that arrives while another is being shown follows it, in order.
    void apply(const bot::HudRecord& hud);
    // Shows one record: switches the view when `running` changed, then writes every
    // text and redraws the bars.
    void show(const bot::HudRecord& hud);
    // Glides the window's height from where it is to target_height (RESIZE_ANIM_STEPS
    // steps, eased out); the width goes back to the window's own.
    void animate_resize(int target_height);

    // Sizes at the display scale; the collapsed height as its view is laid out now.
    int window_width() const;
    int collapsed_height() const;

    const tk::Var& var(std::string_view name) const;
    std::string font(int size, std::string_view style = {}) const;
    // A label without a border, then configured with the options.
    tk::Widget& label(tk::Widget& parent, std::initializer_list<tk::Arg> options);
    // The HUD's cards: bg_secondary on bg.
    widgets::RoundedCard& card(tk::Widget& parent, int radius);
    // A frame in the card's `inner`, packed padx / pady (at 1.0) in from the card's edges.
    tk::Widget& card_content(widgets::RoundedCard& card, int padx, int pady,
                             std::string_view fill = "x");
    // A round pause button showing photo: a left press or Space toggles pause.
    tk::Widget& round_button(tk::Widget& parent, const tk::Photo& photo);
    // A canvas for a progress bar of that height (at 1.0), redrawn at every new width.
    tk::Widget& bar_canvas(tk::Widget& parent, int height, bool mini);

    void set_up_root();
    void set_icon();
    void make_vars();
    void make_button_photos();
    void build_expanded(const std::filesystem::path& prompts_file);
    void build_header(tk::Widget& view);
    void build_run_card(tk::Widget& view);
    void build_progress_card(tk::Widget& view);
    void build_stat_grid(tk::Widget& view);
    void build_next_card(tk::Widget& view);
    void build_status_lines(tk::Widget& view);
    void build_file_row(tk::Widget& view, const std::filesystem::path& prompts_file);
    void build_file_actions(tk::Widget& view, const std::filesystem::path& prompts_file);
    void build_collapsed();
    void build_mini_progress(tk::Widget& body);
    void build_mini_next_row(tk::Widget& body);
    void build_mini_error(tk::Widget& body);
    void build_mini_bottom_row(tk::Widget& body);

    // Writes the warnings beside the big button (the label shows only while there are
    // some); returns whether the text changed.
    bool show_warnings(const std::string& warnings);
    // The window height that shows the whole expanded view as it is laid out now.
    int fitted_expanded_height() const;
    // Measures the view that shows again once the idle queue has laid it out, and fits the
    // window to it (refit_expanded; after an animation under way). The collapsed view is
    // never less than COLLAPSED_HEIGHT.
    void refit_when_idle();
    void refit_expanded();

    void enter_running_mode();
    void enter_paused_mode();
    void animation_step(int i, int h0, int target, const std::string& position);
    void set_geometry(int width, int height, const std::string& position);
    void repaint_view();
    void redraw_bar(bool mini);
    bool on_screen();

    tk::Widget& root_;
    tk::Interp& in_;
    std::function<void()> on_toggle_pause_;
    std::shared_ptr<Link> link_;
    bool is_running_ = false;
    bool applying_ = false;               // apply() is under way
    std::deque<bot::HudRecord> pending_;  // records that came meanwhile
    std::optional<tk::TimerId> resize_after_id_;
    // The window height of the expanded view: its requested height and the margins, measured
    // at construction, at every expansion and, while it shows, when the hint, the warnings or
    // the chat window's line change.
    int expanded_height_ = 0;
    std::optional<tk::TimerId> refit_id_;  // pending refit_expanded
    bool refit_after_animation_ = false;   // a refit waits for the animation's end
    std::string position_;                 // "+X+Y" where the window opens

    widgets::WidgetSet made_;  // every widget of the window, in the order made
    tk::Widget* container_ = nullptr;
    tk::Widget* expanded_frame_ = nullptr;
    widgets::ScrollArea* expanded_scroll_ = nullptr;  // holds the expanded view, scrolls it
    tk::Widget* collapsed_frame_ = nullptr;
    tk::Widget* pause_button_ = nullptr;
    tk::Widget* mini_pause_button_ = nullptr;
    tk::Widget* progress_canvas_ = nullptr;
    tk::Widget* mini_progress_canvas_ = nullptr;

    tk::Photo pause_photo_running_, pause_photo_paused_, mini_pause_photo_;
    tk::Photo file_glyph_photo_;
    std::string icon_image_;  // Tk image of the window icon, when one was made

    double progress_percent_ = 0.0;
    int progress_width_ = 1, mini_progress_width_ = 1;
    std::optional<std::string> progress_item_, mini_progress_item_;
    tk::Photo progress_photo_, mini_progress_photo_;
    std::array<int, 3> bar_key_{}, mini_bar_key_{};  // what the shown bar images were built for

    std::array<std::unique_ptr<tk::Var>, 6> value_vars_;  // STAT_CELLS order
    std::unique_ptr<tk::Var> running_var_, hint_var_, timer_var_, timer_caption_var_,
        progress_fraction_var_, progress_pct_var_, next_var_, status_var_, mini_fraction_var_,
        mini_next_var_, mini_timer_var_, mini_timer_caption_var_, mini_error_var_;
    std::unique_ptr<tk::Var> warning_var_, mini_hint_var_, chat_var_;
    tk::Widget* warning_label_ = nullptr;
    tk::Widget* mini_error_label_ = nullptr;
    // The warning signs ("\u26a0") beside the lines of a label, one per line, drawn as an image so
    // that no font must hold the sign; by the number of lines.
    struct Marks {
        std::string font, color;
        std::map<int, tk::Photo> photos;
        int shown = 0;
    };
    Marks warning_marks_, mini_error_marks_;
    void show_marks(tk::Widget& label, Marks& marks, int lines);
    bool warning_shown_ = false;
    bool f8_available_ = true;
    std::string key_name_ = "F8";

    Paths paths_;
    std::unique_ptr<widgets::FocusRing>
        focus_ring_;  // around a round button with the keyboard focus
    std::function<bool(const std::filesystem::path&)> opener_;
    std::unique_ptr<file_actions::ActionRow> file_actions_;
};

}  // namespace corvalen::hud_window
