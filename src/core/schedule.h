// A planned start: the time of day a session starts by itself, and what the
// windows and the session say about it.
//
// The moment is found on the wall clock in the local time zone: the next time the
// clock shows that time, today if it is still ahead, else tomorrow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalen::schedule {

struct TimeOfDay {
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59

    bool operator==(const TimeOfDay&) const = default;
};

// "23:30", "7:05", " 07:05 ": one or two digits of hour (0 to 23), a colon, two digits
// of minute (00 to 59), spaces around ignored. Nothing for anything else.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);
// Always two digits each: "07:05".
std::string time_of_day_text(TimeOfDay at);

// The next moment, in seconds since 1970-01-01 UTC, at which the local wall clock
// shows `at` (its minute's first second) after `now` (same unit): today when that
// is still ahead, else tomorrow. A time that a change to summer time skips falls
// within an hour of the change, as the C library's mktime places it.
double next_occurrence(TimeOfDay at, double now);

// What the local wall clock shows at `wall` (seconds since 1970-01-01 UTC): "07:12".
std::string local_time_text(double wall);

// The countdown of a wait: "42s" under a minute, "4:05" under an hour, "1:04:05" from
// there (minutes and seconds of two digits after the first figure). Below 0 reads "0s".
std::string countdown_text(int seconds);

// How late a planned start may come before it says so (the wait is looked at every
// fraction of a second; a sleep of the machine makes it come late).
inline constexpr double LATE_AFTER_SEC = 60.0;

}  // namespace corvalen::schedule
