// The HUD's text and geometry rules, without a display.
#include "gui/hud_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hw = corvalen::hud_window;

namespace {

hw::RecordValues record(long long cycle, long long target) {
    hw::RecordValues r;
    r.cycle = cycle;
    r.target_cycles = target;
    r.status_text = "PAUSED";
    r.next_action_string = "SendPrompt()";
    return r;
}

}  // namespace

TEST(HudOneDecimal, CorrectlyRoundedWithTiesToEven) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.25, "0.2"},   // exact tie, even digit
        {0.75, "0.8"},   // exact tie, even digit
        {8.25, "8.2"},   // exact tie
        {6.75, "6.8"},   // exact tie
        {0.0, "0.0"},
        {100.0, "100.0"},
        {12.7, "12.7"},
        {4500 * 1.1 / 1000, "5.0"},    // a double just above 4.95
        {4500 * 0.9 / 1000, "4.0"},    // a double just below 4.05
        {11500 * 0.9 / 1000, "10.3"},  // just below 10.35
        {0.05, "0.1"},                 // 0.05 is stored a little above the tie
        {0.15, "0.1"},                 // 0.15 is stored a little below the tie
    };
    for (const auto& c : cases) EXPECT_EQ(hw::_one_decimal(c.value), c.text) << c.value;
}

TEST(HudTexts, PercentFormattingOfTheProgress) {
    struct Case {
        long long cycle, target;
        const char* fraction;
        const char* pct;
        const char* mini;
    };
    const Case cases[] = {
        {1, 400, "1 / 400", "0.2% completed", "1 / 400 \u00b7 0.2%"},
        {3, 400, "3 / 400", "0.8% completed", "3 / 400 \u00b7 0.8%"},
        {7, 400, "7 / 400", "1.8% completed", "7 / 400 \u00b7 1.8%"},
        {1, 150, "1 / 150", "0.7% completed", "1 / 150 \u00b7 0.7%"},
        // the last record of a 200-cycle session: cycle 201, full bars
        {201, 200, "201 / 200", "100.0% completed", "201 / 200 \u00b7 100.0%"},
        {0, 200, "0 / 200", "0.0% completed", "0 / 200 \u00b7 0.0%"},
        // a target of 0 counts as 1
        {0, 0, "0 / 1", "0.0% completed", "0 / 1 \u00b7 0.0%"},
        {5, 0, "5 / 1", "100.0% completed", "5 / 1 \u00b7 100.0%"},
    };
    for (const auto& c : cases) {
        const auto t = hw::_texts_for_values(record(c.cycle, c.target));
        EXPECT_EQ(t.progress_fraction, c.fraction);
        EXPECT_EQ(t.progress_pct, c.pct);
        EXPECT_EQ(t.mini_fraction, c.mini);
    }
    EXPECT_DOUBLE_EQ(hw::_texts_for_values(record(201, 200)).progress_percent, 100.0);
    EXPECT_DOUBLE_EQ(hw::_texts_for_values(record(1, 400)).progress_percent, 0.25);
}

TEST(HudTexts, TimerAndCaptionFollowTheStatus) {
    struct Case {
        bool active;
        long long seconds;
        const char* status;
        const char* timer;
        const char* caption;
    };
    const Case cases[] = {
        {true, 95, "Cooldown", "95s", "Cooldown"},
        {true, 120, "BREAK TIME", "120s", "Break time"},
        {true, 600, "CRITICAL: Orange (Job Queued) found. Pausing 10 min.", "600s", "Protection"},
        {true, 3, "additional protection check", "3s", "Protection"},
        {true, 7, "coffee break", "7s", "Break time"},
        // a countdown frozen by a pause: the status is then "PAUSED"
        {true, 42, "PAUSED", "42s", "Cooldown"},
        {false, 42, "BREAK TIME", "--", ""},
        {false, 0, "Running...", "--", ""},
    };
    for (const auto& c : cases) {
        auto r = record(1, 10);
        r.timer_active = c.active;
        r.seconds_left = c.seconds;
        r.status_text = c.status;
        const auto t = hw::_texts_for_values(r);
        EXPECT_EQ(t.timer, c.timer) << c.status;
        EXPECT_EQ(t.timer_caption, c.caption) << c.status;
        EXPECT_EQ(t.status, c.status);
    }
}

TEST(HudTexts, StatisticsStateAndErrorLine) {
    auto r = record(12, 200);
    r.running = true;
    r.m1 = 9;
    r.m2 = 1;
    r.m3 = 1;
    r.target_m3 = 5;
    r.m4 = 2;
    r.target_m4 = 6;
    r.fatigue_sec = 8.2;   // 7500 ms at speed 1.1
    r.speed_percent = 125; // speed 0.8
    r.next_action_string = "SendInfo()";
    r.found_error_label = "Orange (Job Queued)";
    auto t = hw::_texts_for_values(r);
    EXPECT_EQ(t.running, "Running");
    EXPECT_EQ(t.hint, "Press F8 to pause");
    const std::array<std::string, 6> stats{"9", "1", "1 / 5", "2 / 6", "+8.2s", "125%"};
    EXPECT_EQ(t.stats, stats);
    EXPECT_EQ(t.next, "SendInfo()");
    EXPECT_EQ(t.mini_error, "\u26a0 Found: Orange (Job Queued)");

    r.running = false;
    r.found_error_label.clear();
    r.fatigue_sec = 0.0;
    t = hw::_texts_for_values(r);
    EXPECT_EQ(t.running, "PAUSED");
    EXPECT_EQ(t.hint, "Press F8 to resume");
    EXPECT_EQ(t.mini_error, "");
    EXPECT_EQ(t.stats[4], "+0.0s");
}

TEST(HudBar, FillIsNeverNarrowerThanTheBarIsHigh) {
    struct Case {
        double width, height, percent, fill;
    };
    const Case cases[] = {
        {400, 8, 0.0, 0.0},
        {400, 8, 0.25, 8.0},    // 1 px of progress still shows an 8 px pill
        {400, 6, 0.25, 6.0},
        {400, 8, 50.0, 200.0},
        {400, 8, 100.0, 400.0},
        {400, 8, 250.0, 400.0}, // clamped to the full width
        {400, 8, -5.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(hw::_fill_width(c.width, c.height, c.percent), c.fill)
            << c.width << "x" << c.height << " at " << c.percent;
}

TEST(HudAnimation, EasedHeights) {
    const std::vector<int> down{600, 525, 460, 405, 360, 322, 293, 269,
                                252, 239, 231, 226, 223, 222, 222};
    EXPECT_EQ(hw::_animation_heights(600, 222), down);

    const auto up = hw::_animation_heights(222, 600);
    ASSERT_EQ(up.size(), 15u);
    EXPECT_EQ(up.front(), 222);
    EXPECT_EQ(up.back(), 600);
    for (std::size_t i = 1; i < up.size(); ++i) EXPECT_GE(up[i], up[i - 1]);

    EXPECT_EQ(hw::_animation_heights(222, 222), std::vector<int>{222});
    EXPECT_EQ(hw::RESIZE_STEP_MS, 15);
}
