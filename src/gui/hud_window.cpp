#include "gui/hud_window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace corvalen::hud_window {

std::string _one_decimal(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) return "nan";
    return std::string(buf, end);
}

double _progress_percent(long long cycle, long long target_cycles) {
    const long long target = std::max<long long>(1, target_cycles);
    return std::min(100.0, static_cast<double>(cycle) / static_cast<double>(target) * 100.0);
}

std::string _timer_caption(std::string_view status_text) {
    std::string upper(status_text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("CRITICAL") != std::string::npos ||
        upper.find("PROTECTION") != std::string::npos)
        return "Protection";
    if (upper.find("BREAK") != std::string::npos) return "Break time";
    return "Cooldown";
}

double _fill_width(double width, double height, double percent) {
    const double frac = std::clamp(percent / 100.0, 0.0, 1.0);
    if (!(frac > 0.0)) return 0.0;
    return std::max(height, width * frac);
}

std::vector<int> _animation_heights(int h0, int target) {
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

HudTexts _texts_for_values(const RecordValues& r) {
    HudTexts t;
    t.running = r.running ? "Running" : "PAUSED";
    t.hint = r.running ? "Press F8 to pause" : "Press F8 to resume";
    t.stats = {
        std::to_string(r.m1),
        std::to_string(r.m2),
        std::to_string(r.m3) + " / " + std::to_string(r.target_m3),
        std::to_string(r.m4) + " / " + std::to_string(r.target_m4),
        "+" + _one_decimal(r.fatigue_sec) + "s",
        std::to_string(r.speed_percent) + "%",
    };
    t.next = r.next_action_string;
    t.mini_error = r.found_error_label.empty() ? "" : "\u26a0 Found: " + r.found_error_label;
    const long long target = std::max<long long>(1, r.target_cycles);
    const std::string fraction = std::to_string(r.cycle) + " / " + std::to_string(target);
    t.progress_percent = _progress_percent(r.cycle, r.target_cycles);
    const std::string pct = _one_decimal(t.progress_percent);
    t.progress_fraction = fraction;
    t.progress_pct = pct + "% completed";
    t.mini_fraction = fraction + " \u00b7 " + pct + "%";
    if (r.timer_active) {
        t.timer = std::to_string(r.seconds_left) + "s";
        t.timer_caption = _timer_caption(r.status_text);
    } else {
        t.timer = "--";
        t.timer_caption = "";
    }
    t.status = r.status_text;
    return t;
}

}  // namespace corvalen::hud_window
