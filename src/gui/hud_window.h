// The heads-up display shown while a session runs: an expanded view while paused,
// a mini bar while running, both built once and kept current with every record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    std::string_view field;   // record field it shows
    std::string_view label;
    std::string_view badge;   // key of BADGE_COLORS
    std::string_view glyph;   // glyph name for render_icon
};

inline constexpr std::array<StatCell, 6> _STAT_CELLS{{
    {"m1", "SendPrompt", "green", "send"},
    {"m2", "ClickRefresh", "blue", "refresh"},
    {"m3", "SendInfo", "coral", "info"},
    {"m4", "SendSuffix", "blue", "slash"},
    {"fatigue_sec", "Fatigue", "purple", "moon"},
    {"speed_percent", "Speed", "amber", "bolt"},
}};

// ---- pure text and geometry rules (no Tk) -------------------------------------

// Correctly rounded fixed-point text with one decimal: the exact value of the
// double decides, exact ties go to the even digit (0.25 -> "0.2", 0.75 -> "0.8").
std::string _one_decimal(double value);

// Progress in percent, cycle / max(1, target) * 100, at most 100.
double _progress_percent(long long cycle, long long target_cycles);

// Caption under a running timer, from the status text: "Protection", "Break time"
// or "Cooldown".
std::string _timer_caption(std::string_view status_text);

// Width of the bar's fill for a bar of width x height at percent: 0 for no
// progress, else the larger of height and width * fraction (fraction clamped to
// [0, 1]). Fractional; the drawing primitive rounds it.
double _fill_width(double width, double height, double percent);

// The window heights of one height animation from h0 to target: one entry when
// they are equal, else RESIZE_ANIM_STEPS + 1 entries eased out (cubic), the last
// one the target itself.
std::vector<int> _animation_heights(int h0, int target);

// Every text the record puts on screen, and the bars' percent.
struct HudTexts {
    std::string running;              // running_var
    std::string hint;                 // hint_var
    std::array<std::string, 6> stats; // value text of each cell, _STAT_CELLS order
    std::string next;                 // next_var and mini_next_var
    std::string mini_error;           // mini_error_var
    std::string progress_fraction;    // progress_fraction_var
    std::string progress_pct;         // progress_pct_var
    std::string mini_fraction;        // mini_fraction_var
    double progress_percent = 0.0;    // both bars
    std::string timer;                // timer_var and mini_timer_var
    std::string timer_caption;        // timer_caption_var and mini_timer_caption_var
    std::string status;               // status_var
};

// The values a record brings, as plain fields (filled from the session's HUD
// record by _texts_for).
struct RecordValues {
    bool running = false;
    long long cycle = 0;
    long long target_cycles = 0;
    long long speed_percent = 0;
    long long m1 = 0, m2 = 0, m3 = 0, target_m3 = 0, m4 = 0, target_m4 = 0;
    double fatigue_sec = 0.0;
    long long seconds_left = 0;
    bool timer_active = false;
    std::string status_text;
    std::string next_action_string;
    std::string found_error_label;
};

HudTexts _texts_for_values(const RecordValues& r);

}  // namespace corvalen::hud_window
