#include "core/schedule.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace corvalen::schedule {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// std::localtime and std::mktime share static state.
std::mutex g_time_mutex;

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > 2) return std::nullopt;
    const std::string_view h = text.substr(0, colon), m = text.substr(colon + 1);
    if (m.size() != 2) return std::nullopt;
    for (const char c : h)
        if (!is_digit(c)) return std::nullopt;
    for (const char c : m)
        if (!is_digit(c)) return std::nullopt;
    TimeOfDay at;
    at.hour = h.size() == 1 ? h[0] - '0' : (h[0] - '0') * 10 + (h[1] - '0');
    at.minute = (m[0] - '0') * 10 + (m[1] - '0');
    if (at.hour > 23 || at.minute > 59) return std::nullopt;
    return at;
}

std::string time_of_day_text(TimeOfDay at) {
    auto two = [](int v) {
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    return two(at.hour) + ":" + two(at.minute);
}

double next_occurrence(TimeOfDay at, double now) {
    std::lock_guard lock(g_time_mutex);
    const std::time_t now_t = static_cast<std::time_t>(std::floor(now));
    const std::tm* local = std::localtime(&now_t);
    if (!local) return now;
    std::tm day = *local;
    for (int days_ahead = 0; days_ahead < 3; ++days_ahead) {
        std::tm t = day;
        t.tm_mday += days_ahead;
        t.tm_hour = at.hour;
        t.tm_min = at.minute;
        t.tm_sec = 0;
        t.tm_isdst = -1;
        const std::time_t when = std::mktime(&t);
        if (when == static_cast<std::time_t>(-1)) continue;
        if (static_cast<double>(when) > now) return static_cast<double>(when);
    }
    return now + 24 * 3600.0;
}

std::string local_time_text(double wall) {
    std::lock_guard lock(g_time_mutex);
    const std::time_t t = static_cast<std::time_t>(std::floor(wall));
    const std::tm* local = std::localtime(&t);
    if (!local) return "--:--";
    return time_of_day_text({local->tm_hour, local->tm_min});
}

std::string countdown_text(int seconds) {
    if (seconds < 0) seconds = 0;
    auto two = [](int v) {
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    const int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
    if (m > 0) return std::to_string(m) + ":" + two(s);
    return std::to_string(s) + "s";
}

}  // namespace corvalen::schedule
