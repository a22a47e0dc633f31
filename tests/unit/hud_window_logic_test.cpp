// The HUD's text and geometry rules, without a display.
#include "config.h"
#include "gui/hud_window.h"
#include "gui/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hw = corvalen::hud_window;

namespace {

// Leaves running, stopped, finished and the timer at their defaults, so each test sets just the
// state it is about. The status and next action are filled in because texts_for passes them
// through.
corvalen::bot::HudRecord record(long long cycle, long long target) {
    corvalen::bot::HudRecord r;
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
    // Ties are judged on the stored double, not on the decimal as written. 0.25 and 0.75 are exact
    // in binary, so they go to the even digit, 0.2 and 0.8. 0.05 and 0.15 are not exact, so they
    // simply round to the nearer side.
    const Case cases[] = {
        {0.25, "0.2"},  // exact tie, even digit
        {0.75, "0.8"},  // exact tie, even digit
        {8.25, "8.2"},  // exact tie
        {6.75, "6.8"},  // exact tie
        {0.0, "0.0"},
        {100.0, "100.0"},
        {12.7, "12.7"},
        {4500 * 1.1 / 1000, "5.0"},    // a double just above 4.95
        {4500 * 0.9 / 1000, "4.0"},    // a double just below 4.05
        {11500 * 0.9 / 1000, "10.3"},  // just below 10.35
        {0.05, "0.1"},                 // 0.05 is stored a little above the tie
        {0.15, "0.1"},                 // 0.15 is stored a little below the tie
    };
    for (const auto& c : cases) EXPECT_EQ(hw::one_decimal(c.value), c.text) << c.value;
}

TEST(HudTexts, PercentFormattingOfTheProgress) {
    struct Case {
        long long cycle, target;
        const char* fraction;
        const char* pct;
        const char* mini;
    };
    // The percentages land on ties on purpose: 1 of 400 is 0.25 and shows 0.2, 3 of 400 is 0.75
    // and shows 0.8, 7 of 400 is 1.75 and shows 1.8. The cycle is capped at the target before both
    // the fraction and the percentage are made, so 201 of 200 gives 200 / 200, and 5 of 0 gives 1
    // / 1.
    const Case cases[] = {
        {1, 400, "1 / 400", "0.2% completed", "1 / 400 \u00b7 0.2%"},
        {3, 400, "3 / 400", "0.8% completed", "3 / 400 \u00b7 0.8%"},
        {7, 400, "7 / 400", "1.8% completed", "7 / 400 \u00b7 1.8%"},
        {1, 150, "1 / 150", "0.7% completed", "1 / 150 \u00b7 0.7%"},
        // the last record of a 200-cycle session: cycle 201, shown as the 200th, full bars
        {201, 200, "200 / 200", "100.0% completed", "200 / 200 \u00b7 100.0%"},
        {0, 200, "0 / 200", "0.0% completed", "0 / 200 \u00b7 0.0%"},
        // a target of 0 counts as 1
        {0, 0, "0 / 1", "0.0% completed", "0 / 1 \u00b7 0.0%"},
        {5, 0, "1 / 1", "100.0% completed", "1 / 1 \u00b7 100.0%"},
    };
    for (const auto& c : cases) {
        const auto t = hw::texts_for(record(c.cycle, c.target));
        EXPECT_EQ(t.progress_fraction, c.fraction);
        EXPECT_EQ(t.progress_pct, c.pct);
        EXPECT_EQ(t.mini_fraction, c.mini);
    }
    // The number that drives the bar is capped at 100 like the text but not rounded: 1 of 400
    // stays 0.25 here while its text says 0.2.
    EXPECT_DOUBLE_EQ(hw::texts_for(record(201, 200)).progress_percent, 100.0);
    EXPECT_DOUBLE_EQ(hw::texts_for(record(1, 400)).progress_percent, 0.25);
}

TEST(HudTexts, TimerAndCaptionFollowTheStatus) {
    struct Case {
        bool active;
        long long seconds;
        const char* status;
        const char* timer;
        const char* caption;
    };
    // The caption is picked by words in the status, whatever their case: "BREAK TIME" and "coffee
    // break" both give Break time, and "additional protection check" gives Protection. A status
    // with no such word falls back to Cooldown. An inactive timer shows "--" and no caption, even
    // with 42 seconds left in the record.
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
        const auto t = hw::texts_for(r);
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
    r.fatigue_sec = 8.2;    // 7500 ms at speed 1.1
    r.speed_percent = 125;  // speed 0.8
    r.next_action_string = "SendInfo()";
    r.found_error_label = "Orange (Job Queued)";
    auto t = hw::texts_for(r);
    EXPECT_EQ(t.running, "Running");
    EXPECT_EQ(t.hint, "Press F8 to pause");
    // The order is part of the contract, since the entries are told apart by position alone: m1,
    // m2, m3 with its target, m4 with its target, fatigue, speed. Just the two with a target get
    // the "1 / 5" form.
    const std::array<std::string, 6> stats{"9", "1", "1 / 5", "2 / 6", "+8.2s", "125%"};
    EXPECT_EQ(t.stats, stats);
    EXPECT_EQ(t.next, "SendInfo()");
    EXPECT_EQ(t.mini_error, "Found: Orange (Job Queued)");
    EXPECT_TRUE(t.mini_error_marked);

    // The same record is used again, so the other fields keep their values and the changed texts
    // can come only from these three.
    r.running = false;
    r.found_error_label.clear();
    r.fatigue_sec = 0.0;
    t = hw::texts_for(r);
    EXPECT_EQ(t.running, "PAUSED");
    EXPECT_EQ(t.hint, "Press F8 to resume");
    EXPECT_EQ(t.mini_error, "");
    EXPECT_EQ(t.stats[4], "+0.0s");
}

TEST(HudBar, FillIsNeverNarrowerThanTheBarIsHigh) {
    struct Case {
        double width, height, percent, fill;
    };
    // The fill is width times percent, clamped to the bar, then raised to at least the bar's
    // height so the round ends fit. For 400 x 8 at 0.25 the plain result is 1 px and becomes 8; at
    // 50 it is 200. Zero and negative progress stay at 0 and get no pill.
    const Case cases[] = {
        {400, 8, 0.0, 0.0},     {400, 8, 0.25, 8.0},  // 1 px of progress still shows an 8 px pill
        {400, 6, 0.25, 6.0},    {400, 8, 50.0, 200.0},
        {400, 8, 100.0, 400.0}, {400, 8, 250.0, 400.0},  // clamped to the full width
        {400, 8, -5.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(hw::fill_width(c.width, c.height, c.percent), c.fill)
            << c.width << "x" << c.height << " at " << c.percent;
}

TEST(HudAnimation, EasedHeights) {
    // Both ends are included, so 15 heights make 14 steps. The values fit a cubic ease-out: after
    // step i, 222 + 378 * (1 - i/14)^3 is left, rounded. Step 1 gives 524.7, so 525, and step 7
    // gives 269.25, so 269. The last two entries are equal because the final step is smaller than
    // half a pixel.
    const std::vector<int> down{600, 525, 460, 405, 360, 322, 293, 269,
                                252, 239, 231, 226, 223, 222, 222};
    EXPECT_EQ(hw::animation_heights(600, 222), down);

    const auto up = hw::animation_heights(222, 600);
    // An assertion that ends the test, since front() and back() below need a non-empty list.
    ASSERT_EQ(up.size(), 15u);
    EXPECT_EQ(up.front(), 222);
    EXPECT_EQ(up.back(), 600);
    // Neighbours may be equal near the end, where the eased steps round to the same pixel, so the
    // check is for no step back, not for strict growth.
    for (std::size_t i = 1; i < up.size(); ++i) EXPECT_GE(up[i], up[i - 1]);

    // With no distance to cover the list holds the one height, not fifteen copies and not nothing.
    EXPECT_EQ(hw::animation_heights(222, 222), std::vector<int>{222});
    EXPECT_EQ(hw::RESIZE_STEP_MS, 15);
}

namespace {

// Asks for a nearly opaque pixel as well as a matching colour, so a faint edge pixel of the right
// hue does not pass. The tolerance is per channel; calls near a glyph's edge widen it to allow for
// blending.
bool close_to(corvalen::render::Rgba p, std::string_view hex, int tol = 12) {
    const auto c = corvalen::render::hex_to_rgba(hex);
    return p.a > 240 && std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol &&
           std::abs(p.b - c.b) <= tol;
}

}  // namespace

TEST(HudImages, PauseButtonDiscWithCentredGlyph) {
    const auto& t = corvalen::config::THEME;
    const auto play = hw::build_pause_button_image(false, 52);
    const auto pause = hw::build_pause_button_image(true, 52);
    ASSERT_EQ(play.width(), 52);
    ASSERT_EQ(play.height(), 52);
    EXPECT_EQ(play.pixel(0, 0).a, 0) << "outside the disc";
    // In a 52 px disc the centre is at 26, so (26, 5) lies inside the top rim and well above the
    // glyph box, which starts at y 16.
    EXPECT_TRUE(close_to(play.pixel(26, 5), t.accent)) << "the disc";
    // The 20 px glyph sits at (16, 16): the play triangle covers the centre, the two
    // pause bars leave a gap there.
    EXPECT_TRUE(close_to(play.pixel(26, 26), t.bg_secondary, 20));
    EXPECT_TRUE(close_to(play.pixel(15, 26), t.accent)) << "left of the glyph box";
    EXPECT_TRUE(close_to(pause.pixel(26, 26), t.accent, 20));
    // Columns 22 and 30 lie four pixels either side of the centre, one in each bar. Together with
    // the accent at 26 they tell two bars from one solid block.
    EXPECT_TRUE(close_to(pause.pixel(22, 26), t.bg_secondary, 20));
    EXPECT_TRUE(close_to(pause.pixel(30, 26), t.bg_secondary, 20));
    EXPECT_TRUE(close_to(pause.pixel(22, 14), t.accent)) << "above the bars (glyph from y 16)";

    // 30 px: a 12 px glyph at (9, 9).
    const auto mini = hw::build_pause_button_image(true, 30);
    ASSERT_EQ(mini.width(), 30);
    EXPECT_GT(mini.pixel(15, 15).g, 120) << "the 1.7 px gap between the bars, mostly accent";
    // The bars are only a few pixels wide at this size, so the tolerance is wider to allow for
    // accent blended in at their sides.
    EXPECT_TRUE(close_to(mini.pixel(13, 15), t.bg_secondary, 30));
    EXPECT_TRUE(close_to(mini.pixel(17, 15), t.bg_secondary, 30));
}

TEST(HudImages, ProgressBarTrackAndFill) {
    const auto& t = corvalen::config::THEME;
    struct Case {
        double percent;
        int accent_until;  // columns [2, accent_until) on the middle row are accent
    };
    // On a bar of 100 x 8, 0.25 percent is raised to the 8 px minimum, so columns 2 to 5 are
    // surely accent. 50 percent fills 50 px and is checked up to column 47, just short of its
    // round end.
    for (const Case c : {Case{0.0, 0}, Case{0.25, 6}, Case{50.0, 48}, Case{100.0, 97}}) {
        const auto bar = hw::build_progress_bar_image(100, 8, c.percent);
        ASSERT_EQ(bar.width(), 100);
        ASSERT_EQ(bar.height(), 8);
        // Two columns at each end are left out, where the rounding of the bar itself could blend
        // the colour.
        for (int x = 2; x < 98; ++x) {
            const auto p = bar.pixel(x, 4);
            // Between the two checks lies a band that is not tested, because the fill's round end
            // mixes both colours there. At 50 percent, columns 48 to 56 are skipped and the track
            // is expected from 57 on. With an empty bar there is no such end, so the second
            // condition checks each column as track.
            if (x < c.accent_until) {
                EXPECT_TRUE(close_to(p, t.accent)) << c.percent << "% at " << x;
            } else if (x > c.accent_until + 8 || c.accent_until == 0) {
                EXPECT_TRUE(close_to(p, t.field_bg)) << c.percent << "% at " << x;
            }
        }
        EXPECT_LT(bar.pixel(0, 0).a, 200) << "rounded ends";
    }
}

TEST(HudImages, StadiumMatchesTheRoundedRectangleItStandsFor) {
    const auto c = corvalen::render::hex_to_rgba("#3b9dff");
    struct Case {
        double width, height;
    };
    // The sizes cover long bars, fractional widths, where the last column is partly covered, and 8
    // x 8, where the two round ends meet and no straight part is left.
    for (const Case k :
         {Case{396, 8}, Case{40.5, 8}, Case{19, 8}, Case{8, 8}, Case{401, 6}, Case{12.6, 6}}) {
        const auto fast = hw::stadium(k.width, k.height, c);
        const auto ref = corvalen::render::rounded_rect(k.width, k.height, k.height / 2, c);
        // The loop below reads both images with the reference's bounds, so a size mismatch has to
        // end the test first.
        ASSERT_EQ(fast.width(), ref.width()) << k.width;
        ASSERT_EQ(fast.height(), ref.height());
        int worst = 0;
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x) {
                const auto a = fast.pixel(x, y), b = ref.pixel(x, y);
                // Keeps the largest difference of any channel at any pixel, alpha included, so one
                // bad pixel fails the size and cannot be averaged away.
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g),
                                  std::abs(a.b - b.b), std::abs(a.a - b.a)});
            }
        EXPECT_LE(worst, 2) << k.width << " x " << k.height;
    }
}

// What the session's state means on screen, in both views: a stopped session says so
// with its reason and invites no resume; warnings show while they hold; the hints
// follow whether F8 is ours.
TEST(HudTexts, StoppedWarningsAndF8Hints) {
    // The first fields go into the record and f8 is passed to texts_for on its own. The rest is
    // expected output. Aggregate initialisation fills them by position, so a new field needs its
    // place in each row below.
    struct Case {
        const char* name;
        bool running;
        bool stopped;
        std::string status;
        std::string warning;
        std::string found;
        bool f8;
        // expected
        std::string headline, hint, mini_hint, warning_line, mini_error;
        bool mini_error_marked;
    };
    const std::string taken_pause =
        "F8 is in use by another program:\nclick the round button to pause";
    const std::string taken_resume =
        "F8 is in use by another program:\nclick the round button to resume";
    const std::string taken_mini = "F8 is in use by another program:\nclick the button to pause";
    // Stopped outranks running: the headline is STOPPED either way, the hint is the status without
    // its "Stopped: " prefix, and the warning line is emptied. In the mini view warnings come
    // first and the found stripe last, one a line, and either marks the text. A stop reason shows
    // there in full but unmarked. The mini hint says "to pause" even when paused; only the large
    // view's hint changes to "to resume".
    const Case cases[] = {
        {"running, all well", true, false, "Cooldown", "", "", true, "Running", "Press F8 to pause",
         "Press F8 to pause", "", "", false},
        {"no chat window", true, false, "Cooldown", "Chat window not found", "", true, "Running",
         "Press F8 to pause", "Press F8 to pause", "Chat window not found", "Chat window not found",
         true},
        {"two warnings and a stripe", true, false, "Cooldown",
         "Chat window not in front\nNo prompts left", "Red (Queue full/Invalid/Failed)", true,
         "Running", "Press F8 to pause", "Press F8 to pause",
         "Chat window not in front\nNo prompts left",
         "Chat window not in front\nNo prompts left\nFound: Red (Queue full/Invalid/Failed)", true},
        {"paused by three skips", false, false,
         "PAUSED: 3 actions in a row skipped (Chat window not found)", "Chat window not found", "",
         true, "PAUSED", "Press F8 to resume", "Press F8 to pause", "Chat window not found",
         "Chat window not found", true},
        {"fail-safe while running", true, true,
         "Stopped: fail-safe: the pointer rests in a corner of the screen",
         "Chat window not in front", "", true, "STOPPED",
         "fail-safe: the pointer rests in a corner of the screen",
         "Session stopped: nothing to resume", "",
         "Stopped: fail-safe: the pointer rests in a corner of the screen", false},
        {"failure while paused", false, true, "Stopped: capture failed", "", "", false, "STOPPED",
         "capture failed", "Session stopped: nothing to resume", "", "Stopped: capture failed",
         false},
        {"F8 taken, running", true, false, "Cooldown", "", "", false, "Running", taken_pause,
         taken_mini, "", "", false},
        {"F8 taken, paused", false, false, "PAUSED", "", "", false, "PAUSED", taken_resume,
         taken_mini, "", "", false},
    };
    // Finished outranks the running flag and a taken F8 alike, and it drops the warning and the
    // found stripe, so nothing is marked. The first row carries both to show that they vanish.
    const Case finished[] = {
        {"finished", false, false, "Session finished: 50 cycles.", "No prompts left",
         "Red (Queue full/Invalid/Failed)", true, "FINISHED", "The session has finished",
         "The session has finished", "", "", false},
        {"finished, F8 taken", true, false, "Session finished: 50 cycles.", "", "", false,
         "FINISHED", "The session has finished", "The session has finished", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record(3, 200);
        r.running = c.running;
        r.stopped = c.stopped;
        r.status_text = c.status;
        r.warning = c.warning;
        r.found_error_label = c.found;
        // The second argument says whether the key is ours; when false the hints point to the
        // button instead.
        const auto t = hw::texts_for(r, c.f8);
        EXPECT_EQ(t.running, c.headline);
        EXPECT_EQ(t.hint, c.hint);
        EXPECT_EQ(t.mini_hint, c.mini_hint);
        EXPECT_EQ(t.warning, c.warning_line);
        EXPECT_EQ(t.mini_error, c.mini_error);
        EXPECT_EQ(t.mini_error_marked, c.mini_error_marked);
        EXPECT_EQ(t.status, c.status);
        // A stopped session has no next action, although the record still carries one.
        EXPECT_EQ(t.next, c.stopped ? "-" : "SendPrompt()");
    }
    // Finished: the last cycle as the target's, nothing next, no F8 to press.
    for (const auto& c : finished) {
        SCOPED_TRACE(c.name);
        // Cycle 51 of 50 is what a session past its last cycle reports; the cap turns it into 50 /
        // 50.
        auto r = record(51, 50);
        r.running = c.running;
        r.finished = true;
        r.status_text = c.status;
        r.warning = c.warning;
        r.found_error_label = c.found;
        const auto t = hw::texts_for(r, c.f8);
        EXPECT_EQ(t.running, c.headline);
        EXPECT_EQ(t.hint, c.hint);
        EXPECT_EQ(t.mini_hint, c.mini_hint);
        EXPECT_EQ(t.warning, c.warning_line);
        EXPECT_EQ(t.mini_error, c.mini_error);
        EXPECT_EQ(t.mini_error_marked, c.mini_error_marked);
        EXPECT_EQ(t.next, "-");
        EXPECT_EQ(t.progress_fraction, "50 / 50");
        EXPECT_EQ(t.progress_pct, "100.0% completed");
    }
    auto r = record(1, 50);
    r.chat_window = "#general | Studio - Discord";
    EXPECT_EQ(hw::texts_for(r).chat, "Chat window: #general | Studio - Discord");
    // Without a title the whole line is empty, prefix included.
    r.chat_window.clear();
    EXPECT_EQ(hw::texts_for(r).chat, "");
}

namespace corvalen::hud_window {
namespace {

// The chosen key in every hint; the wait for a planned start with its time, the way to
// start at once and the countdown; the wait's texts go once the session runs.
TEST(HudTexts, ChosenKeyAndThePlannedStart) {
    // A default record is not running, so its hint offers to resume.
    bot::HudRecord r;
    EXPECT_EQ(texts_for(r, true, "Ctrl+F9").hint, "Press Ctrl+F9 to resume");
    EXPECT_EQ(texts_for(r, false, "Ctrl+F9").hint,
              "Ctrl+F9 is in use by another program:\nclick the round button to resume");
    r.running = true;
    EXPECT_EQ(texts_for(r, true, "Shift+F2").mini_hint, "Press Shift+F2 to pause");

    bot::HudRecord wait;
    wait.start_at = "23:30";
    wait.status_text = "Starts at 23:30";
    wait.timer_active = true;
    // 3845 is 3600 + 4 * 60 + 5, hence 1:04:05 with minutes and seconds padded to two digits.
    wait.seconds_left = 3845;
    HudTexts t = texts_for(wait, true, "F8");
    EXPECT_EQ(t.running, "WAITING");
    EXPECT_EQ(t.hint, "Starts by itself at 23:30\nPress F8 to start now");
    EXPECT_EQ(t.timer, "1:04:05");
    EXPECT_EQ(t.timer_caption, "Until start");
    EXPECT_EQ(t.status, "Starts at 23:30");
    EXPECT_EQ(texts_for(wait, false, "F9").hint,
              "Starts by itself at 23:30\nF9 is in use: click the round button to start now");
    // With 59 seconds left the wait uses the plain seconds form of the other countdowns.
    wait.seconds_left = 59;
    EXPECT_EQ(texts_for(wait).timer, "59s");
    // A stop while waiting is a stop.
    wait.stopped = true;
    // start_at is still set here, so this proves that stopped is decided before waiting.
    EXPECT_EQ(texts_for(wait).running, "STOPPED");
}

}  // namespace
}  // namespace corvalen::hud_window
