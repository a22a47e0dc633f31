// The planned start's time of day: reading it, finding its next moment on the wall
// clock (today or tomorrow, across a change to summer time), and the countdown text.
#include "core/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>

namespace corvalen::schedule {
namespace {

// Sets the process's time zone for one test, and puts the old one back.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(tz);
    }
    ~Zone() { set(old_ ? old_->c_str() : nullptr); }

private:
    static void set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz ? tz : "");
        _tzset();
#else
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    std::optional<std::string> old_;
};

// 2026-01-05 08:00:00 UTC.
constexpr double MONDAY_8 = 1767600000.0;

TEST(TimeOfDay, ReadsHoursAndMinutesAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<TimeOfDay> want;
    };
    const Case cases[] = {
        {"23:30", TimeOfDay{23, 30}},  {"7:05", TimeOfDay{7, 5}},    {" 07:05 ", TimeOfDay{7, 5}},
        {"00:00", TimeOfDay{0, 0}},    {"23:59", TimeOfDay{23, 59}}, {"24:00", std::nullopt},
        {"12:60", std::nullopt},       {"7:5", std::nullopt},        {"123:00", std::nullopt},
        {"12.30", std::nullopt},       {"", std::nullopt},           {":30", std::nullopt},
        {"12:3x", std::nullopt},       {"-1:30", std::nullopt},      {"12:30:00", std::nullopt},
        {"\xD9\xA1:30", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_time_of_day(c.text), c.want) << c.text;
    EXPECT_EQ(time_of_day_text({7, 5}), "07:05");
    EXPECT_EQ(time_of_day_text({23, 30}), "23:30");
}

TEST(TimeOfDay, NextOccurrenceIsTodayWhileAheadElseTomorrow) {
    Zone utc("UTC0");
    EXPECT_EQ(next_occurrence({9, 15}, MONDAY_8), MONDAY_8 + 75 * 60);
    EXPECT_EQ(next_occurrence({8, 1}, MONDAY_8 + 59.5), MONDAY_8 + 60);
    // The minute under way, or one gone by: tomorrow.
    EXPECT_EQ(next_occurrence({8, 0}, MONDAY_8), MONDAY_8 + 24 * 3600);
    EXPECT_EQ(next_occurrence({8, 0}, MONDAY_8 + 30), MONDAY_8 + 24 * 3600);
    EXPECT_EQ(next_occurrence({7, 0}, MONDAY_8), MONDAY_8 + 23 * 3600);
    // Past midnight.
    EXPECT_EQ(next_occurrence({0, 0}, MONDAY_8 + 15 * 3600 + 59 * 60), MONDAY_8 + 16 * 3600);
    EXPECT_EQ(local_time_text(MONDAY_8 + 72 * 60 + 59), "09:12");
}

#ifndef _WIN32
TEST(TimeOfDay, TheLocalClockDecidesAcrossAChangeToSummerTime) {
    // Central European time: on 2026-03-29 the clocks go from 02:00 to 03:00.
    Zone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    const double saturday_23_local = 1774656000.0 + 22 * 3600;  // 2026-03-28 22:00 UTC
    ASSERT_EQ(local_time_text(saturday_23_local), "23:00");
    // 06:00 the next morning is seven hours of the clock, six of real time.
    EXPECT_EQ(next_occurrence({6, 0}, saturday_23_local), saturday_23_local + 6 * 3600);
    // A time the clock skips comes within an hour of the change (01:00 UTC), that night.
    const double skipped = next_occurrence({2, 30}, saturday_23_local);
    const double change = saturday_23_local + 3 * 3600;
    EXPECT_GE(skipped, change - 3600);
    EXPECT_LE(skipped, change + 3600);
    // In the local zone as well as in UTC.
    Zone utc("UTC0");
    EXPECT_EQ(local_time_text(saturday_23_local), "22:00");
}
#endif

TEST(TimeOfDay, CountdownTextGrowsWithTheWait) {
    struct Case {
        int seconds;
        const char* want;
    };
    const Case cases[] = {{-3, "0s"},        {0, "0s"},         {42, "42s"},
                          {60, "1:00"},      {245, "4:05"},     {3599, "59:59"},
                          {3600, "1:00:00"}, {3845, "1:04:05"}, {86399, "23:59:59"}};
    for (const auto& c : cases) EXPECT_EQ(countdown_text(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace corvalen::schedule
