// The HUD under a real Tk on a private Xvfb: records applied in order, the texts
// and bars they produce, the two views and the height animation between them, the
// pause buttons and the window's place above the others.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "core/bot.h"
#include "fake_prompts.h"
#include "gui/hud_window.h"
#include "hud_test_access.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "display_scale.h"
#include "tk_fixture.h"
#include "screen_grab.h"

namespace corvalen::hud_window {
namespace {

using testing::near;
using testing::rgb;
using Rgb = test::Pixels::Rgb;
using Clock = std::chrono::steady_clock;

// Sums the absolute differences of the three channels, so the result runs from 0 for equal colours
// to 765 for black against white. The subtraction is done in int, so a darker channel minus a
// brighter one does not wrap.
int distance(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Meant for antialiased pixels, whose blended colour would miss a fixed tolerance: it only asks
// which of two colours is nearer. A tie counts as not closer to `a`.
bool closer_to(Rgb p, Rgb a, Rgb b) { return distance(p, a) < distance(p, b); }

// Tests compare this count with a threshold to tell whether something was really painted. Text
// needs a wide tolerance because the edges of its glyphs blend into the background, while flat
// areas are counted with a tolerance of 2.
int count_near(const test::Pixels& px, Rgb c, int tol = 24) {
    int n = 0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            if (near(px.at(x, y), c, tol)) ++n;
    return n;
}


// The base record of the tests: paused unless told otherwise, with no countdown, warning or error
// set. The targets 5 and 6 are what the statistics case later expects behind the slash in "1 / 5"
// and "2 / 6".
bot::HudRecord record(int cycle, int target, bool running = false) {
    bot::HudRecord r;
    r.running = running;
    r.cycle = cycle;
    r.target_cycles = target;
    r.speed_percent = 100;
    r.target_m3 = 5;
    r.target_m4 = 6;
    r.status_text = running ? "Running..." : "PAUSED";
    r.next_action_string = "SendPrompt()";
    return r;
}

// Each test starts with a HUD in its paused, expanded view on a fresh fixture. Records go in
// through update(), the event loop is pumped on the test's own thread, and the outcome is read
// back from Tk, from the test access class or from the pixels on screen.
class HudWindowTest : public testing::TkFixture {
protected:
    // The base SetUp comes first because the HUD is built on its root window. The wait for the
    // expanded view matters to the tests: sizes and screen grabs mean nothing until the window is
    // mapped.
    void SetUp() override {
        TkFixture::SetUp();
        hud_ = std::make_unique<HudWindow>(*root_, [this] { ++toggles_; });
        wait_mapped(HudWindowTestAccess::paths(*hud_).expanded);
    }
    // The HUD is destroyed while its root still exists, and the errors are checked after that, so
    // those raised by the destruction count too. The message with errors_.front() is evaluated
    // only when the check fails, so an empty list is never read.
    void TearDown() override {
        hud_.reset();
        EXPECT_TRUE(errors_.empty()) << errors_.front();
        TkFixture::TearDown();
    }

    // Handles Tk events one by one on the calling thread until the predicate holds, and returns
    // false once the limit has passed. The predicate is tested before the clock, so a condition
    // met by the last event still counts as success.
    template <class Pred>
    bool pump_until(Pred pred, int limit_ms = 10000) {
        const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
        while (!pred()) {
            if (Clock::now() > end) return false;
            // With no event ready the loop sleeps for 200 microseconds, which keeps it from using
            // a whole core while timers or a worker thread are awaited.
            if (!in_->do_one_event(false))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool mapped(const std::string& path) { return in_->call_int({"winfo", "ismapped", path}) == 1; }
    // The 50 ms after mapping give the first drawing time to reach the screen before a test grabs
    // pixels. A failed ASSERT leaves only this helper: the test that called it goes on with the
    // failure recorded.
    void wait_mapped(const std::string& path) {
        ASSERT_TRUE(pump_until([&] { return mapped(path); }));
        settle(50);
    }
    int height() { return in_->call_int({"winfo", "height", "."}); }
    int width() { return in_->call_int({"winfo", "width", "."}); }
    // Posts and lets the UI thread apply it.
    void apply(const bot::HudRecord& r) {
        // update() only queues the record, even when called on the UI thread. Without the settle
        // that follows, a test would still read the texts of the record before.
        hud_->update(r);
        settle(20);
    }
    // Applies a record that switches the view and waits for the animation's end.
    void switch_to(bool running) { switch_to(record(1, 10, running)); }
    // Waits for the new state and for the end of the animation together. Right after update() the
    // record is still queued and nothing moves yet, so waiting for "not animating" alone would
    // succeed at once, before the switch had begun.
    void switch_to(const bot::HudRecord& r) {
        const bool running = r.running;
        hud_->update(r);
        ASSERT_TRUE(pump_until([&] {
            return HudWindowTestAccess::is_running(*hud_) == running &&
                   !HudWindowTestAccess::animating(*hud_);
        }));
        wait_mapped(running ? HudWindowTestAccess::paths(*hud_).collapsed
                            : HudWindowTestAccess::paths(*hud_).expanded);
    }
    // Records every `wm geometry . WxH...` the program sets, through a wrapper of `wm`.
    void record_geometry() {
        // Only calls with three arguments, such as `geometry . 460x222+50+50`, are logged; the
        // query `wm geometry .` has two and passes through unrecorded. A test's own geometry calls
        // are logged as well. Install it once per interpreter, since a second rename would find
        // ::_wm_real already there.
        in_->call({"eval",
                   "set ::geoms {}; rename wm ::_wm_real; "
                   "proc wm {args} { if {[lindex $args 0] eq {geometry} && [llength $args] == 3} "
                   "{ lappend ::geoms [lindex $args 2] }; uplevel 1 [list ::_wm_real {*}$args] }"});
    }
    // Gives what was logged since the wrapper was installed or since the test last emptied
    // ::geoms, oldest first.
    std::vector<std::string> geometries() { return tk::split_list(in_->call({"set", "::geoms"})); }
    // Reads the number after the 'x': for "460x525+50+50" atoi starts at "525" and stops at the
    // plus sign, giving 525.
    static std::vector<int> heights_of(const std::vector<std::string>& geoms) {
        std::vector<int> out;
        for (const auto& g : geoms) out.push_back(std::atoi(g.c_str() + g.find('x') + 1));
        return out;
    }

    // Held by pointer so that a test can destroy the HUD and build another with a different
    // callback or display scale. It has to be gone before the base TearDown takes the root away.
    std::unique_ptr<HudWindow> hud_;
    // Counts the calls of the pause callback. The callback of SetUp does nothing else, so a click
    // alone never switches the view here: only a record does.
    int toggles_ = 0;
};

// Checks the window before a record has arrived: its window manager settings, its size, which view
// is mapped, the placeholder texts and the colours on screen.
TEST_F(HudWindowTest, BuildsThePausedViewOnTopAtItsMeasuredHeight) {
    EXPECT_EQ(in_->call({"wm", "title", "."}), "Corvalen - HUD");
    EXPECT_EQ(in_->call({"wm", "attributes", ".", "-topmost"}), "1");
    // 222 is the collapsed height. The minimum must not be larger, or Tk would hold the window
    // above the height that the collapse animation ends at.
    EXPECT_EQ(in_->call({"wm", "minsize", "."}), "460 222");
    EXPECT_EQ(in_->call({"wm", "resizable", "."}), "1 1");
    EXPECT_EQ(width(), WINDOW_WIDTH);
    // The window is as high as the expanded view asks for plus 32 pixels, the container's margin
    // of 16 above and below.
    EXPECT_EQ(HudWindowTestAccess::expanded_height(*hud_),
              in_->call_int({"winfo", "reqheight", HudWindowTestAccess::paths(*hud_).expanded}) +
                  32);
    EXPECT_EQ(height(), HudWindowTestAccess::expanded_height(*hud_));
    EXPECT_GT(HudWindowTestAccess::expanded_height(*hud_), COLLAPSED_HEIGHT);
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).expanded));
    EXPECT_FALSE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    EXPECT_FALSE(HudWindowTestAccess::is_running(*hud_));

    // The placeholders differ a little from what a record produces: here the percentage is a bare
    // "0%", while a record gives one decimal, as in "0.2% completed". The speed is a dash until a
    // record brings a value.
    const std::pair<const char*, const char*> initial[] = {
        {"running_var", "PAUSED"},
        {"hint_var", "Press F8 to resume"},
        {"timer_var", "--"},
        {"timer_caption_var", ""},
        {"progress_fraction_var", "0 / 0"},
        {"progress_pct_var", "0% completed"},
        {"next_var", "-"},
        {"status_var", ""},
        {"mini_fraction_var", "0 / 0 \u00b7 0% completed"},
        {"mini_next_var", "-"},
        {"mini_timer_var", "--"},
        {"mini_error_var", ""},
        {"m1", "-"},
        {"speed_percent", "-"},
    };
    for (const auto& [name, text] : initial)
        EXPECT_EQ(HudWindowTestAccess::text(*hud_, name), text) << name;
    EXPECT_EQ(in_->call({HudWindowTestAccess::paths(*hud_).file_label, "cget", "-text"}),
              "Prompts file:\n" + config::PROMPTS_FILE.string());
    EXPECT_EQ(in_->call_int({HudWindowTestAccess::paths(*hud_).file_label, "cget", "-wraplength"}),
              400);

    // On screen: the page, the cards, the accent pause disc.
    const auto& t = config::THEME;
    // Page and card colour must each cover more than a quarter of the window. A window that is
    // mapped but not painted would have passed the checks on texts and sizes above.
    const auto px = test::grab(*in_, ".");
    EXPECT_GT(count_near(px, rgb(t.bg), 2), px.width * px.height / 4);
    EXPECT_GT(count_near(px, rgb(t.bg_secondary), 2), px.width * px.height / 4);
    const auto button = test::grab(*in_, HudWindowTestAccess::paths(*hud_).pause_button);
    EXPECT_EQ(button.width, PAUSE_BUTTON_SIZE);
    EXPECT_EQ(button.height, PAUSE_BUTTON_SIZE);
}

// Two threads post 301 records between them, and a trace on a Tk variable logs what the UI thread
// then writes. Comparing the whole log, not only the last text, reveals a record that was lost,
// merged with another or applied out of turn.
TEST_F(HudWindowTest, RecordsFromBothThreadsAreAppliedOneAtATimeInCallOrder) {
    // The trace is set before the first record is posted, so the log starts with "1 / 1000" and
    // does not hold the initial "0 / 0".
    const std::string var = HudWindowTestAccess::var_name(*hud_, "progress_fraction_var");
    in_->call({"eval", "set ::seen {}; trace add variable ::" + var +
                           " write {apply {{n1 n2 op} { upvar #0 $n1 v; lappend ::seen $v }}}"});
    // The worker and the UI thread call update() at the same time; the lock only
    // makes the order of the calls known (the cycle number is the call's rank).
    std::mutex calls;
    // Raised and used under the same lock as update(), so a record's cycle number is also its
    // place in the queue.
    int rank = 0;
    auto call = [&] {
        std::lock_guard lock(calls);
        hud_->update(record(++rank, 1000));
    };
    // The worker spins until the main thread is about to begin its own loop. Otherwise one side
    // could finish its calls before the other started, and the two would not overlap.
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) call();
    });
    go = true;
    for (int i = 0; i < 100; ++i) call();
    worker.join();
    // Made after the join, this call has the highest rank: 200 + 100 + 1 = 301. Once its text is
    // on display, every earlier record has been handled too.
    call();
    // Nothing is applied on the calling thread.
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "progress_fraction_var"), "0 / 0");
    ASSERT_TRUE(pump_until(
        [&] { return HudWindowTestAccess::text(*hud_, "progress_fraction_var") == "301 / 1000"; }));
    settle(20);
    const auto seen = tk::split_list(in_->call({"set", "::seen"}));
    // A hard assertion, because the loop below indexes 301 entries and a shorter log would be read
    // past its end.
    ASSERT_EQ(seen.size(), 301u);
    for (int i = 0; i < 301; ++i) EXPECT_EQ(seen[i], std::to_string(i + 1) + " / 1000");
}

// The function from updater() may be kept by a worker that outlives the window. One record is
// queued before the HUD goes and one is sent after it; both must be dropped silently, which
// TearDown confirms through errors_.
TEST_F(HudWindowTest, UpdaterOutlivesTheWindow) {
    auto sink = hud_->updater();
    sink(record(5, 10));
    hud_.reset();  // the queued record finds no window
    settle(50);
    sink(record(6, 10));
    settle(20);
    // A new HUD must still build on the same root after the old one has gone. No click happens
    // here, so its callback is empty.
    hud_ = std::make_unique<HudWindow>(*root_, [] {});
}

// Closing the main window in the middle of an animation, with records still queued,
// reports nothing: the steps and records that come later find no window and stop.
TEST_F(HudWindowTest, MainWindowClosedMidAnimationWithRecordsQueued) {
    // The first record starts the collapse, and the wait ensures that an animation step is
    // pending. The two further records, one with the same state and one that switches back, are
    // still in the queue when the main window is destroyed.
    hud_->update(record(1, 10, true));
    ASSERT_TRUE(pump_until([&] { return HudWindowTestAccess::animating(*hud_); }));
    hud_->update(record(2, 10, true));
    hud_->update(record(3, 10, false));
    in_->call({"destroy", "."});
    // Long enough for the pending step and the queued records to come up and find the window gone.
    settle(300);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    // The HUD object is destroyed after its Tk window, the reverse of the usual order, and that
    // must not report an error either.
    hud_.reset();
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    // The root is gone, so the fixture is taken down and set up again to give the closing TearDown
    // a live one. The base versions are called by name because this class's own SetUp would build
    // another HUD.
    TkFixture::TearDown();
    TkFixture::SetUp();
}

// A table of records and the texts they must produce. The cases run in order on one HUD, so a
// later case also shows that what an earlier one left behind is cleared.
TEST_F(HudWindowTest, TextsOfTheEdgeCases) {
    // `texts` names only the variables that matter to the case; the others are not checked.
    struct Case {
        const char* name;
        bot::HudRecord r;
        std::vector<std::pair<const char*, const char*>> texts;
    };
    // Takes the record by value, changes the copy and returns it, so that a case can be written as
    // a single expression.
    auto with = [](bot::HudRecord r, auto&& change) {
        change(r);
        return r;
    };
    // The percentages have one decimal, with ties to the even digit: 1 of 400 is 0.25 and shows
    // 0.2, 3 of 400 is 0.75 and shows 0.8, 7 of 400 is 1.75 and shows 1.8. 1 of 150 is no tie:
    // 0.667 becomes 0.7.
    const Case cases[] = {
        {"end of a 200-cycle session: its last cycle shown as the 200th",
         with(record(201, 200),
              [](bot::HudRecord& r) {
                  // A finished session reports cycle 201 of 200, which is capped to "200 / 200".
                  // Its next action is shown as a dash although the record still carries
                  // "SendPrompt()".
                  r.finished = true;
                  r.status_text = "Session finished: 200 cycles.";
              }),
         {{"progress_fraction_var", "200 / 200"},
          {"progress_pct_var", "100.0% completed"},
          {"mini_fraction_var", "200 / 200 \u00b7 100.0%"},
          {"running_var", "FINISHED"},
          {"hint_var", "The session has finished"},
          {"mini_hint_var", "The session has finished"},
          {"next_var", "-"},
          {"mini_next_var", "-"}}},
        {"a tie goes to the even digit",
         record(1, 400),
         {{"progress_pct_var", "0.2% completed"}, {"mini_fraction_var", "1 / 400 \u00b7 0.2%"}}},
        {"3 of 400", record(3, 400), {{"progress_pct_var", "0.8% completed"}}},
        {"7 of 400", record(7, 400), {{"progress_pct_var", "1.8% completed"}}},
        {"1 of 150", record(1, 150), {{"progress_pct_var", "0.7% completed"}}},
        {"break",
         with(record(40, 200, true),
              [](auto& r) {
                  // With an active countdown the caption tells its kind. This status gives "Break
                  // time", a protection hold gives "Protection" and the cases below give
                  // "Cooldown".
                  r.timer_active = true;
                  r.seconds_left = 97;
                  r.status_text = "BREAK TIME";
              }),
         {{"timer_var", "97s"},
          {"timer_caption_var", "Break time"},
          {"mini_timer_var", "97s"},
          {"mini_timer_caption_var", "Break time"},
          {"running_var", "Running"},
          {"hint_var", "Press F8 to pause"}}},
        {"protection hold",
         with(record(8, 200, true),
              [](auto& r) {
                  // The same record feeds both views: the full status goes to the expanded one,
                  // and the mini bar has a line of its own with the short label behind "Found: ".
                  r.timer_active = true;
                  r.seconds_left = 600;
                  r.status_text = "CRITICAL: Orange (Job Queued) found. Pausing 10 min.";
                  r.found_error_label = "Orange (Job Queued)";
              }),
         {{"timer_caption_var", "Protection"},
          {"mini_timer_caption_var", "Protection"},
          {"mini_error_var", "Found: Orange (Job Queued)"},
          {"status_var", "CRITICAL: Orange (Job Queued) found. Pausing 10 min."}}},
        {"cooldown",
         with(record(9, 200, true),
              [](auto& r) {
                  // This follows the protection hold on the same HUD, so the empty mini_error_var
                  // shows that the error line went away with its label.
                  r.timer_active = true;
                  r.seconds_left = 12;
                  r.status_text = "Cooldown";
              }),
         {{"timer_var", "12s"}, {"timer_caption_var", "Cooldown"}, {"mini_error_var", ""}}},
        {"countdown frozen by a pause",
         with(record(9, 200),
              [](auto& r) {
                  // The status text stays "PAUSED" here, so "Cooldown" is also the caption of a
                  // countdown whose status says nothing about its kind. The remaining seconds stay
                  // visible during the pause.
                  r.timer_active = true;
                  r.seconds_left = 12;
              }),
         {{"timer_var", "12s"}, {"timer_caption_var", "Cooldown"}, {"running_var", "PAUSED"}}},
        {"no countdown",
         with(record(9, 200), [](auto& r) { r.seconds_left = 12; }),
         {{"timer_var", "--"}, {"timer_caption_var", ""}, {"mini_timer_caption_var", ""}}},
        {"statistics",
         with(record(12, 200),
              [](auto& r) {
                  // m1 and m2 are shown as bare counts, m3 and m4 against the targets 5 and 6 that
                  // record() sets.
                  r.m1 = 9;
                  r.m2 = 1;
                  r.m3 = 1;
                  r.m4 = 2;
                  // The expected texts fit 7500 x 1.1 = 8250 thousandths, that is 8.25 s, shown as
                  // "+8.2s" because the tie goes to the even digit, and 100 / 0.8 = 125 for the
                  // speed.
                  r.fatigue_sec = bot::fatigue_sec(7500, 1.1);
                  r.speed_percent = bot::speed_percent(0.8);
                  r.next_action_string = "SendSuffix()";
              }),
         {{"m1", "9"},
          {"m2", "1"},
          {"m3", "1 / 5"},
          {"m4", "2 / 6"},
          {"fatigue_sec", "+8.2s"},
          {"speed_percent", "125%"},
          {"next_var", "SendSuffix()"},
          {"mini_next_var", "SendSuffix()"}}},
        {"no fatigue", record(1, 200), {{"fatigue_sec", "+0.0s"}, {"mini_error_var", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.r);
        for (const auto& [name, text] : c.texts)
            EXPECT_EQ(HudWindowTestAccess::text(*hud_, name), text) << name;
    }
}

TEST_F(HudWindowTest, ErrorLineShowsInTheCollapsedViewAndClears) {
    // The error label belongs to the collapsed view, so the switch comes first: a label that is
    // not mapped has no pixels on screen to count.
    switch_to(true);
    const auto& t = config::THEME;
    auto r = record(8, 200, true);
    r.found_error_label = "Orange (Job Queued)";
    apply(r);
    // More than 20 pixels near the danger colour prove that the text is drawn, not merely stored.
    // The tolerance of 40 takes in part of the softened glyph edges.
    EXPECT_GT(count_near(test::grab(*in_, HudWindowTestAccess::paths(*hud_).error_label),
                         rgb(t.danger), 40),
              20);
    r.found_error_label.clear();
    apply(r);
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_error_var"), "");
    // Exactly zero pixels: emptying the variable is not enough, the old text must have left the
    // screen as well.
    EXPECT_EQ(count_near(test::grab(*in_, HudWindowTestAccess::paths(*hud_).error_label),
                         rgb(t.danger), 40),
              0);
}

// The mini bar grows to show every warning line whole, with its card and round button, and
// goes back to its own height once they are gone; it is never less than that height.
TEST_F(HudWindowTest, CollapsedViewGrowsToShowEveryWarningWhole) {
    switch_to(true);
    EXPECT_EQ(height(), COLLAPSED_HEIGHT);
    const std::string button = HudWindowTestAccess::paths(*hud_).mini_pause_button;
    // Where the round button ends, from the window's top; below it come the row's 4 px, the
    // card's padding of 20 and the container's margin of 16.
    auto button_bottom = [&] {
        // Idle tasks hold the layout that Tk has put off. Without running them the positions could
        // still be those from before the last record.
        in_->update_idletasks();
        return in_->call_int({"winfo", "rooty", button}) - in_->call_int({"winfo", "rooty", "."}) +
               in_->call_int({"winfo", "height", button});
    };
    const int room = 4 + 20 + 16;
    // Only "at least" here, because at its smallest height the bar may have space to spare. Once
    // the content sets the height, the checks below ask for exactly 40.
    EXPECT_GE(height() - button_bottom(), room);
    struct Case {
        const char* name;
        std::string warning, found;
    };
    // The second case has three warning lines and an error label, so the label holds more lines
    // than in the first.
    const Case cases[] = {
        {"two warnings", "Chat window not in front\nNo prompts left", ""},
        {"three and a stripe", "Chat window not found\nNo prompts left\nJournal not written",
         "Red (Queue full/Invalid/Failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record(5, 10, true);
        r.warning = c.warning;
        r.found_error_label = c.found;
        hud_->update(r);
        // Both conditions are needed: until the queued record is applied the window rests at the
        // old height, and "not animating" would already be true.
        ASSERT_TRUE(pump_until(
            [&] { return !HudWindowTestAccess::animating(*hud_) && height() > COLLAPSED_HEIGHT; }));
        settle(50);
        // Like the expanded view, the grown bar is the height its content asks for plus the two
        // margins of 16.
        EXPECT_EQ(height(), in_->call_int({"winfo", "reqheight",
                                           HudWindowTestAccess::paths(*hud_).collapsed}) +
                                32);
        EXPECT_EQ(height() - button_bottom(), room) << "the card's bottom is cut";
        // A label that got less height than it asked for would have lines cut off even if the
        // window itself had grown.
        EXPECT_EQ(
            in_->call_int({"winfo", "height", HudWindowTestAccess::paths(*hud_).error_label}),
            in_->call_int({"winfo", "reqheight", HudWindowTestAccess::paths(*hud_).error_label}));
        // The same state without warnings must bring the bar back to COLLAPSED_HEIGHT, although no
        // view switch takes place.
        hud_->update(record(5, 10, true));
        ASSERT_TRUE(pump_until([&] { return height() == COLLAPSED_HEIGHT; }));
    }
    // Expanded and collapsed again with two warnings: it glides straight to the taller height.
    auto r = record(5, 10, false);
    r.warning = "Chat window not in front\nNo prompts left";
    // The warnings are already in the record when the view expands and remain in it for the
    // collapse, so the final height has to be worked out before the second animation starts.
    switch_to(r);
    r.running = true;
    switch_to(r);
    settle(50);
    EXPECT_GT(height(), COLLAPSED_HEIGHT);
    EXPECT_EQ(height() - button_bottom(), room);
}

// The warning sign is an image (no font must hold it): one sign in the danger colour beside
// each line, in the left column of the label, and none once the warnings are gone.
TEST_F(HudWindowTest, WarningLinesEachHaveTheirSignDrawnAsAnImage) {
    const auto& t = config::THEME;
    const Rgb danger = rgb(t.danger);
    auto r = record(3, 200);
    r.warning = "Chat window not in front\nNo prompts left";
    // The record is paused, so the expanded view is showing and its warning label can be measured
    // and grabbed.
    apply(r);
    const std::string label = HudWindowTestAccess::paths(*hud_).warning_label;
    ASSERT_TRUE(mapped(label));
    const std::string image = in_->call({label, "cget", "-image"});
    ASSERT_FALSE(image.empty());
    const std::string font = in_->call({label, "cget", "-font"});
    const int linespace = in_->call_int({"font", "metrics", font, "-linespace"});
    // The image holds one sign per text line and each sign takes one line space. That equality
    // keeps signs and lines side by side; an image of another height would drift away from the
    // text.
    EXPECT_EQ(in_->call_int({"image", "height", image}), 2 * linespace);
    const int column = in_->call_int({"image", "width", image});
    const auto px = test::grab(*in_, label);
    // Text and image are centred in the label alike: the lines start where the image does.
    const int top = (px.height - 2 * linespace) / 2;
    // Counts danger-coloured pixels in a rectangle with exclusive right and lower bounds. The
    // rectangle is cut to the grabbed label, so a line that begins slightly outside it does not
    // read beyond the pixels.
    auto danger_in = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(px.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(px.width, x1); ++x)
                if (near(px.at(x, y), danger, 60)) ++n;
        return n;
    };
    // The image starts inside the label's padding and border, so the column of signs spans from
    // `pad` to `pad + column` and the text begins after it.
    const int pad = in_->call_int({label, "cget", "-padx"}) + in_->call_int({label, "cget", "-bd"});
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        const int y0 = top + line * linespace;
        // Sign and text are counted apart for each line. One count over the whole label would pass
        // with the second sign missing.
        EXPECT_GT(danger_in(pad, pad + column, y0, y0 + linespace), 12);
        EXPECT_GT(danger_in(pad + column, px.width, y0, y0 + linespace), 40);  // the text
    }
    // No sign in the text of the variable.
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "warning_var"),
              "Chat window not in front\nNo prompts left");

    // One line: a one-sign image; none at all once the warnings have gone.
    r.warning = "Chat window not found";
    apply(r);
    // The image is made anew for the number of lines: with one warning left it is a single line
    // space high.
    EXPECT_EQ(in_->call_int({"image", "height", in_->call({label, "cget", "-image"})}), linespace);
    r.warning.clear();
    apply(r);
    EXPECT_EQ(in_->call({label, "cget", "-image"}), "");

    // In the collapsed view a stopped session's reason is no warning: no sign.
    switch_to(true);
    const std::string error = HudWindowTestAccess::paths(*hud_).error_label;
    r = record(3, 200, true);
    r.found_error_label = "Orange (Job Queued)";
    apply(r);
    EXPECT_FALSE(in_->call({error, "cget", "-image"}).empty());
    // The label of the error found is still set, but the stop reason takes its place in the line,
    // and the sign that went with the error must go.
    r.stopped = true;
    r.status_text = "Stopped: capture failed";
    apply(r);
    EXPECT_EQ(in_->call({error, "cget", "-image"}), "");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_error_var"), "Stopped: capture failed");
}

// Reads the bars as rows of pixels at 0, 0.25, 50 and 100 percent. The shortest fill is a dot as
// wide as the bar is high, so that a session that has just begun already shows something.
TEST_F(HudWindowTest, BarsFillWithTheProgressAndNeverThinnerThanHigh) {
    const auto& t = config::THEME;
    const Rgb accent = rgb(t.accent), track = rgb(t.field_bg);
    // Takes only the middle row, where the rounded ends of the bar reach furthest out.
    auto row = [&](const std::string& canvas) {
        const auto px = test::grab(*in_, canvas);
        std::vector<Rgb> out;
        for (int x = 0; x < px.width; ++x) out.push_back(px.at(x, px.height / 2));
        return out;
    };
    // Counts accent pixels anywhere in the row; it does not check that they lie side by side.
    auto accent_run = [&](const std::vector<Rgb>& r) {
        int n = 0;
        for (const auto& p : r)
            if (near(p, accent, 40)) ++n;
        return n;
    };
    const std::string bar = HudWindowTestAccess::paths(*hud_).progress_canvas;
    EXPECT_EQ(in_->call_int({"winfo", "height", bar}), 8);

    apply(record(0, 400));
    auto r0 = row(bar);
    // No progress means no dot at all: the smallest fill applies only above zero.
    EXPECT_EQ(accent_run(r0), 0);
    EXPECT_TRUE(near(r0[r0.size() / 2], track, 6));

    apply(record(1, 400));  // 0.25 %: far less than 8 px of a ~390 px bar
    auto r1 = row(bar);
    // A quarter of a percent of about 390 pixels would be a single pixel, so the 8 pixel dot is
    // what shows. The range from 6 to 9 allows for its softened edges.
    EXPECT_GE(accent_run(r1), 6);
    EXPECT_LE(accent_run(r1), 9);
    EXPECT_TRUE(near(r1[3], accent, 30));
    EXPECT_TRUE(near(r1[r1.size() / 2], track, 6));

    apply(record(100, 200));
    const int half = accent_run(row(bar));
    EXPECT_NEAR(half, static_cast<int>(r1.size()) / 2, 3);

    // Cycle 201 of 200 must not fill more than the bar. The pixel checked lies 5 from the right
    // edge, clear of the rounded corner.
    apply(record(201, 200));
    auto full = row(bar);
    EXPECT_TRUE(near(full[full.size() - 5], accent, 30));
    EXPECT_DOUBLE_EQ(HudWindowTestAccess::progress_percent(*hud_), 100.0);

    // The mini bar is first drawn when its view shows.
    switch_to(record(100, 200, true));
    const std::string mini = HudWindowTestAccess::paths(*hud_).mini_progress_canvas;
    EXPECT_EQ(in_->call_int({"winfo", "height", mini}), 6);
    auto m = row(mini);
    const int mw = static_cast<int>(m.size());
    EXPECT_GT(mw, 300);
    // At 50 percent the point a quarter along lies in the fill and the point three quarters along
    // in the track.
    EXPECT_TRUE(near(m[mw / 4], accent, 30));
    EXPECT_TRUE(near(m[3 * mw / 4], track, 6));
    // Reads the photo behind the canvas instead of the screen. The canvas must hold exactly one
    // item, since the result of `find all` is used as an item id. Row 3 is about the middle of the
    // 6 pixel bar.
    auto image_pixel = [&](int x) {
        const std::string item = in_->call({mini, "find", "all"});
        const std::string photo = in_->call({mini, "itemcget", item, "-image"});
        const auto v = tk::split_list(in_->call({photo, "get", x, 3}));
        return Rgb{static_cast<std::uint8_t>(std::stoi(v[0])),
                   static_cast<std::uint8_t>(std::stoi(v[1])),
                   static_cast<std::uint8_t>(std::stoi(v[2]))};
    };
    // Going from 50 percent back to 0.25 checks that the old fill is removed: the point a quarter
    // along has to be track again.
    apply(record(1, 400, true));
    EXPECT_TRUE(near(row(mini)[mw / 4], track, 6));
    EXPECT_TRUE(near(image_pixel(2), accent, 30)) << "a 6 px pill at 0.25 %";
    EXPECT_TRUE(near(image_pixel(12), track, 6));
}

// The screen shows `img` laid over `bg` at (x0, y0) of px, within tol per channel.
::testing::AssertionResult shows(const test::Pixels& px, int x0, int y0, const render::Image& img,
                                 std::string_view bg, int tol = 2) {
    // `bg` must be the colour that really lies under the widget, because the transparent parts of
    // the image are compared with it. Only the area of `img` is checked, and it has to fit into
    // the grab from (x0, y0) on.
    const Rgb b = rgb(bg);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const render::Rgba c = img.pixel(x, y);
            auto mix = [&](int f, int g) {
                // Straight alpha blending in whole numbers, where 127 rounds to the nearest. With
                // f = 200, g = 100 and alpha 128 this is (25600 + 12700 + 127) / 255 = 150. Alpha
                // 255 gives exactly f and alpha 0 exactly g.
                return static_cast<std::uint8_t>((f * c.a + g * (255 - c.a) + 127) / 255);
            };
            const Rgb want{mix(c.r, b.r), mix(c.g, b.g), mix(c.b, b.b)};
            const Rgb got = px.at(x0 + x, y0 + y);
            // Stops at the first pixel that differs and names its place and both colours, which
            // tells a shifted image from a covered corner.
            if (!near(got, want, tol))
                return ::testing::AssertionFailure()
                       << "at " << x << "," << y << ": (" << int(got.r) << "," << int(got.g) << ","
                       << int(got.b) << ") want (" << int(want.r) << "," << int(want.g) << ","
                       << int(want.b) << ")";
        }
    return ::testing::AssertionSuccess();
}

// Compares the screen with the images that the program's own builders return. It therefore finds a
// widget that cuts, shifts or covers its picture, not a mistake in the drawing itself, which would
// appear on both sides.
TEST_F(HudWindowTest, BarEndsProgressDotAndBadgesShowWholeWithNothingOverThem) {
    const auto& t = config::THEME;
    // The bars with the first-cycle dot, then half full: every pixel is the bar's own image
    // on the card, its rounded ends included.
    for (auto [cycle, target] : {std::pair{1, 400}, {100, 200}}) {
        apply(record(cycle, target));
        const std::string bar = HudWindowTestAccess::paths(*hud_).progress_canvas;
        const auto px = test::grab(*in_, bar);
        // The expected bar is built at the size just grabbed and with the percentage the HUD
        // holds, so no size is fixed in the test.
        EXPECT_TRUE(shows(px, 0, 0,
                          build_progress_bar_image(px.width, px.height,
                                                   HudWindowTestAccess::progress_percent(*hud_)),
                          t.bg_secondary))
            << "progress bar at " << cycle << "/" << target;
    }
    switch_to(record(1, 400, true));
    for (auto [cycle, target] : {std::pair{1, 400}, {100, 200}}) {
        apply(record(cycle, target, true));
        const auto px = test::grab(*in_, HudWindowTestAccess::paths(*hud_).mini_progress_canvas);
        EXPECT_TRUE(shows(px, 0, 0,
                          build_progress_bar_image(px.width, px.height,
                                                   HudWindowTestAccess::progress_percent(*hud_)),
                          t.bg_secondary))
            << "mini bar at " << cycle << "/" << target;
    }
    // Back to the expanded view, because the badges sit there and must be on screen to be grabbed.
    switch_to(record(1, 400, false));

    // The six statistic badges, each the whole badge drawing, corners included.
    std::vector<std::string> todo = {HudWindowTestAccess::paths(*hud_).expanded}, badges;
    // Walks the widget tree with a stack. The children are pushed before the class is tested, so
    // frames are passed over as badges but still searched. The walk starts at the expanded view
    // because the mini pause button in the other one is 30 pixels wide too.
    while (!todo.empty()) {
        const std::string w = todo.back();
        todo.pop_back();
        for (const std::string& c : tk::split_list(in_->call({"winfo", "children", w})))
            todo.push_back(c);
        if (in_->call({"winfo", "class", w}) != "Label" || in_->call({w, "cget", "-image"}).empty())
            continue;
        if (in_->call_int({"winfo", "width", w}) == 30 &&
            in_->call_int({"winfo", "height", w}) == 30)
            badges.push_back(w);
    }
    // The loop over the badges would pass without checking anything if the walk found none, so the
    // count is asserted first.
    ASSERT_EQ(badges.size(), 6u);
    // The glyph and colour of each badge. The walk gives no useful order, so each label is
    // compared with all six drawings and needs to match one of them.
    const std::pair<const char*, const char*> cells[] = {{"send", "green"},  {"refresh", "blue"},
                                                         {"info", "coral"},  {"slash", "blue"},
                                                         {"moon", "purple"}, {"bolt", "amber"}};
    for (const std::string& b : badges) {
        const auto px = test::grab(*in_, b);
        bool matched = false;
        for (auto [glyph, colour] : cells) {
            const config::ColorPair pair = config::BADGE_COLORS.at(colour);
            if (shows(px, 0, 0, widgets::IconBadge::render_image(glyph, pair.bg, pair.fg, 30),
                      t.bg_secondary))
                matched = true;
        }
        EXPECT_TRUE(matched) << b << " is not a whole badge drawing";
    }
}

// Checks every geometry the program sets during a switch, in both directions, then one animation
// from a chosen height and one that has no distance to cover.
TEST_F(HudWindowTest, ViewSwitchGlidesThroughFifteenHeights) {
    record_geometry();
    const int expanded = HudWindowTestAccess::expanded_height(*hud_);
    switch_to(true);
    EXPECT_EQ(height(), COLLAPSED_HEIGHT);
    EXPECT_EQ(width(), WINDOW_WIDTH);
    EXPECT_FALSE(mapped(HudWindowTestAccess::paths(*hud_).expanded));
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    auto geoms = geometries();
    ASSERT_EQ(geoms.size(), 15u);
    // The real animation must follow the list that animation_heights() gives for the same ends.
    // Other tests rely on this function in the same way to recognise a single unbroken animation.
    EXPECT_EQ(heights_of(geoms), animation_heights(expanded, COLLAPSED_HEIGHT));
    for (const auto& g : geoms) EXPECT_EQ(g.substr(0, 4), "460x") << g;
    // The steps carry the window's position along with the size, so it stays where it stood while
    // its height changes.
    EXPECT_EQ(geoms.front().substr(geoms.front().find_first_of("+-")), "+50+50");

    // A second record with the same state switches nothing.
    in_->call({"set", "::geoms", ""});
    apply(record(2, 10, true));
    EXPECT_TRUE(geometries().empty());

    switch_to(false);
    EXPECT_EQ(height(), expanded);
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).expanded));
    EXPECT_FALSE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    // The log was emptied after the collapse and stayed empty for the repeated state, so it holds
    // the steps of this expansion alone.
    EXPECT_EQ(heights_of(geometries()), animation_heights(COLLAPSED_HEIGHT, expanded));

    // From 600 px the animation takes exactly the heights a person would see.
    in_->call({"wm", "geometry", ".", "460x600"});
    // The resize must have taken effect before the animation starts, since the animation begins at
    // the window's current height. The test's own call was logged too, hence the reset on the next
    // line.
    in_->update();
    in_->call({"set", "::geoms", ""});
    HudWindowTestAccess::animate_resize(*hud_, COLLAPSED_HEIGHT);
    ASSERT_TRUE(pump_until([&] { return !HudWindowTestAccess::animating(*hud_); }));
    // The heights fit 222 + 378 x (1 - i/14)^3, rounded, for i from 0 to 14: i = 1 gives 524.7 and
    // so 525, i = 7 gives 269.25 and so 269. The steps shrink towards the end, and the last two
    // are both 222.
    EXPECT_EQ(heights_of(geometries()), (std::vector<int>{600, 525, 460, 405, 360, 322, 293, 269,
                                                          252, 239, 231, 226, 223, 222, 222}));

    // Already there: one geometry, no animation.
    in_->call({"set", "::geoms", ""});
    HudWindowTestAccess::animate_resize(*hud_, COLLAPSED_HEIGHT);
    EXPECT_FALSE(HudWindowTestAccess::animating(*hud_));
    EXPECT_EQ(heights_of(geometries()), std::vector<int>{COLLAPSED_HEIGHT});
}

// Where the platform loses the paints of windows mapped during the resize (Wine), a label
// whose text never changes would stay blank: once the view has its final size, every shown
// window of it is drawn again.
TEST_F(HudWindowTest, EveryWindowOfTheNewViewIsDrawnAgainAtItsFinalSize) {
    // One log of the geometries set and of the Expose events each window of both views takes.
    in_->call({"eval",
               "set ::log {}; rename wm ::real_wm; "
               "proc wm {args} { if {[lindex $args 0] eq {geometry} && [llength $args] == 3} "
               "{ lappend ::log geometry }; uplevel 1 [list ::real_wm {*}$args] }; "
               "proc tree {w} { set out [list $w]; foreach c [winfo children $w] "
               "{ lappend out {*}[tree $c] }; return $out }"});
    // Windows of both views are bound before the first switch, while one view is still hidden, so
    // that its first drawing is logged. The plus sign adds the script to bindings that are already
    // there instead of replacing them.
    for (const std::string& view :
         {HudWindowTestAccess::paths(*hud_).collapsed, HudWindowTestAccess::paths(*hud_).expanded})
        for (const auto& w : tk::split_list(in_->call({"tree", view})))
            in_->call({"bind", w, "<Expose>", "+lappend ::log " + tk::list({w})});
    // Reads the log from its end back to the last geometry, so only drawing that came after the
    // final size counts. It returns the mapped windows that are missing from that part; hidden
    // ones are left out since they cannot be drawn.
    auto drawn_after_last_geometry = [&](const std::string& view) {
        const auto log = tk::split_list(in_->call({"set", "::log"}));
        std::set<std::string> drawn;
        for (auto it = log.rbegin(); it != log.rend() && *it != "geometry"; ++it) drawn.insert(*it);
        std::vector<std::string> missing;
        for (const auto& w : tk::split_list(in_->call({"tree", view})))
            if (mapped(w) && !drawn.count(w)) missing.push_back(w);
        return missing;
    };
    switch_to(true);
    EXPECT_EQ(drawn_after_last_geometry(HudWindowTestAccess::paths(*hud_).collapsed),
              std::vector<std::string>{});
    switch_to(false);
    EXPECT_EQ(drawn_after_last_geometry(HudWindowTestAccess::paths(*hud_).expanded),
              std::vector<std::string>{});
}

TEST_F(HudWindowTest, SwitchDuringTheAnimationStartsFromTheCurrentHeight) {
    record_geometry();
    const int expanded = HudWindowTestAccess::expanded_height(*hud_);
    hud_->update(record(1, 10, true));
    // Five heights set means the first animation is about a third of the way through its fifteen,
    // far enough from both ends for the checks on the starting height below.
    ASSERT_TRUE(pump_until([&] { return geometries().size() >= 5; }));
    ASSERT_TRUE(HudWindowTestAccess::animating(*hud_));
    hud_->update(record(1, 10, false));
    // Waits for the state as well as the animation: the first one is still running when the second
    // record is queued, and its end alone would not show that the view had switched back.
    ASSERT_TRUE(pump_until([&] {
        return !HudWindowTestAccess::is_running(*hud_) && !HudWindowTestAccess::animating(*hud_);
    }));
    settle(100);  // no stray step of the first animation comes later
    const auto h = heights_of(geometries());
    EXPECT_EQ(height(), expanded);
    EXPECT_EQ(h.back(), expanded);
    // The second animation: 15 heights from wherever the first had got to.
    ASSERT_GE(h.size(), 20u);
    // The last fifteen entries are the second animation. A stray step of the first one among them
    // would break the comparison with animation_heights() below.
    const std::vector<int> second(h.end() - 15, h.end());
    // A start strictly between the two heights shows that the window neither jumped to the
    // collapsed height nor back to the full one before it turned round.
    EXPECT_LT(second.front(), expanded);
    EXPECT_GT(second.front(), COLLAPSED_HEIGHT);
    EXPECT_EQ(second, animation_heights(second.front(), expanded));
}

TEST_F(HudWindowTest, WidenedWindowReturnsToItsWidthAtTheNextSwitch) {
    in_->call({"wm", "geometry", ".",
               "700x" + std::to_string(HudWindowTestAccess::expanded_height(*hud_))});
    // The new width arrives through the window manager and Tk's events, so it is awaited;
    // otherwise the switch could start from the old width and prove nothing.
    ASSERT_TRUE(pump_until([&] { return width() == 700; }));
    switch_to(true);
    EXPECT_EQ(width(), WINDOW_WIDTH);
    EXPECT_EQ(height(), COLLAPSED_HEIGHT);
}

// An ordinary status line that wraps makes the view ask for more height, but the open window keeps
// its size. Warnings, chat titles and stop reasons do enlarge it, as a later test shows.
TEST_F(HudWindowTest, LongStatusGrowsTheViewButNotTheWindow) {
    const int expanded = HudWindowTestAccess::expanded_height(*hud_);
    auto r = record(3, 10);
    // Spaces at positions 50, 150 and 250 split the 400 letters into words of 50, 99, 99 and 149,
    // which gives the label places to wrap.
    r.status_text =
        std::string(400, 'x').replace(50, 1, " ").replace(150, 1, " ").replace(250, 1, " ");
    apply(r);
    settle(50);
    EXPECT_GT(in_->call_int({"winfo", "reqheight", HudWindowTestAccess::paths(*hud_).expanded}) +
                  32,
              expanded);
    EXPECT_EQ(height(), expanded);
    // The stored height must not change either, as it is the height that the next switch would be
    // measured against.
    EXPECT_EQ(HudWindowTestAccess::expanded_height(*hud_), expanded);
    EXPECT_EQ(
        in_->call_int({HudWindowTestAccess::paths(*hud_).status_label, "cget", "-wraplength"}),
        424);
}

// At display scale 1.5 the HUD's pictures are 1.5 times as large: the round buttons, and the
// accent disc on screen across the big one's middle row.
TEST_F(HudWindowTest, RoundButtonsFollowTheDisplayScale) {
    const auto& t = config::THEME;
    // Counts the pixels of the middle row that are nearer to the accent than to the card. The
    // glyph has the card's colour and is not counted, but it grows with the button, so the ratio
    // between two scales still holds.
    auto disc_across = [&](const std::string& path) {
        const auto px = test::grab(*in_, path);
        int n = 0;
        for (int x = 0; x < px.width; ++x)
            if (closer_to(px.at(x, px.height / 2), rgb(t.accent), rgb(t.bg_secondary))) ++n;
        return n;
    };
    auto image_width = [&](const std::string& path) {
        return in_->call_int({"image", "width", in_->call({path, "cget", "-image"})});
    };
    const int big_one = disc_across(HudWindowTestAccess::paths(*hud_).pause_button);
    EXPECT_EQ(image_width(HudWindowTestAccess::paths(*hud_).pause_button), PAUSE_BUTTON_SIZE);
    EXPECT_EQ(image_width(HudWindowTestAccess::paths(*hud_).mini_pause_button),
              MINI_PAUSE_BUTTON_SIZE);
    // The HUD takes its sizes from the scale when it is built. The old one goes before the scale
    // changes, and a new one is made under the guard.
    hud_.reset();
    testing::DisplayScale guard(1.5);
    hud_ = std::make_unique<HudWindow>(*root_, [this] { ++toggles_; });
    wait_mapped(HudWindowTestAccess::paths(*hud_).expanded);
    // 52 x 1.5 = 78 for the big button and 30 x 1.5 = 45 for the small one.
    EXPECT_EQ(image_width(HudWindowTestAccess::paths(*hud_).pause_button), 78);
    EXPECT_EQ(image_width(HudWindowTestAccess::paths(*hud_).mini_pause_button), 45);
    EXPECT_NEAR(disc_across(HudWindowTestAccess::paths(*hud_).pause_button), 1.5 * big_one, 1.0);
}

// At display scale 1.5 the layout is 1.5 times as large too (the fonts follow Tk's own
// scaling, which stays): the window's width, the collapsed height, the margins and bars, the
// statistic cells.
TEST_F(HudWindowTest, LayoutFollowsTheDisplayScale) {
    // Collects named sizes in a fixed order so that two runs can be compared entry by entry. It
    // ends in the collapsed view, so a second run needs a newly built HUD.
    auto measure = [&] {
        std::vector<std::pair<std::string, int>> m;
        // Subtracts the window's own screen position, so the offsets do not depend on where the
        // window manager put it.
        auto in_window = [&](const std::string& path, const char* what) {
            return in_->call_int({"winfo", what, path}) - in_->call_int({"winfo", what, "."});
        };
        m.emplace_back("window width", width());
        m.emplace_back("margin at the left",
                       in_window(HudWindowTestAccess::paths(*hud_).container, "rootx"));
        m.emplace_back("margin at the top",
                       in_window(HudWindowTestAccess::paths(*hud_).container, "rooty"));
        m.emplace_back(
            "margin below",
            height() - in_window(HudWindowTestAccess::paths(*hud_).container, "rooty") -
                in_->call_int({"winfo", "height", HudWindowTestAccess::paths(*hud_).container}));
        m.emplace_back(
            "bar height",
            in_->call_int({"winfo", "height", HudWindowTestAccess::paths(*hud_).progress_canvas}));
        m.emplace_back("bar inset in its card",
                       in_window(HudWindowTestAccess::paths(*hud_).progress_canvas, "rootx") -
                           in_window(HudWindowTestAccess::paths(*hud_).container, "rootx"));
        for (const auto& w : tk::split_list(
                 in_->call({"winfo", "children", HudWindowTestAccess::paths(*hud_).expanded}))) {
            // The statistics are laid out with grid, so a child that has grid slaves is their
            // container, and its first slave stands for the cells.
            const auto cells = tk::split_list(in_->call({"grid", "slaves", w}));
            if (!cells.empty())
                m.emplace_back("statistic cell width",
                               in_->call_int({"winfo", "width", cells.front()}));
        }
        switch_to(true);
        m.emplace_back("collapsed height", height());
        m.emplace_back("mini bar height",
                       in_->call_int({"winfo", "height",
                                      HudWindowTestAccess::paths(*hud_).mini_progress_canvas}));
        return m;
    };
    const auto at_one = measure();
    // Fixes the number of entries: six from the upper part, one cell width and two from the
    // collapsed view. If the search for the grid found nothing, the count would be eight.
    ASSERT_EQ(at_one.size(), 9u);
    EXPECT_EQ(at_one.front().second, WINDOW_WIDTH);
    EXPECT_EQ(at_one.back().second, 6);
    hud_.reset();
    testing::DisplayScale guard(1.5);
    hud_ = std::make_unique<HudWindow>(*root_, [this] { ++toggles_; });
    wait_mapped(HudWindowTestAccess::paths(*hud_).expanded);
    const auto at_one_and_a_half = measure();
    ASSERT_EQ(at_one_and_a_half.size(), at_one.size());
    for (std::size_t i = 0; i < at_one.size(); ++i)
        EXPECT_NEAR(at_one_and_a_half[i].second, 1.5 * at_one[i].second, 1.0) << at_one[i].first;
    // 460 x 1.5 = 690 and 222 x 1.5 = 333, so the smallest size follows the scale together with
    // the layout.
    EXPECT_EQ(in_->call({"wm", "minsize", "."}), "690 333");
}

// The expanded view fits what it shows: a warning of several lines, a stop reason or a chat
// window's title that wraps makes the window taller so that the file row stays whole inside
// it, and the window shrinks back once the text is gone. Set while collapsed, the text is
// fitted by the next expansion itself.
TEST_F(HudWindowTest, ExpandedWindowFitsTextsThatTakeMoreLines) {
    const std::string file_row = HudWindowTestAccess::paths(*hud_).file_row;
    // The file row is the last of the view, so once it is inside the window, what stands above it
    // is too. Its height is compared with what it asks for because Tk's packer squeezes the last
    // row when space runs out, and a squeezed row could still end inside the window.
    auto file_row_inside = [&] {
        in_->update_idletasks();
        const int bottom = in_->call_int({"winfo", "rooty", file_row}) -
                           in_->call_int({"winfo", "rooty", "."}) +
                           in_->call_int({"winfo", "height", file_row});
        return mapped(file_row) &&
               in_->call_int({"winfo", "height", file_row}) ==
                   in_->call_int({"winfo", "reqheight", file_row}) &&
               bottom <= height();
    };
    auto fitted = [&] {
        return in_->call_int({"winfo", "reqheight", HudWindowTestAccess::paths(*hud_).expanded}) +
               32;
    };
    const int plain = HudWindowTestAccess::expanded_height(*hud_);
    const std::string long_line =
        "The chat window was not found: the session waits for it and tries again at "
        "the next cycle, and after three skipped actions it pauses";
    // The change is a plain function pointer, so its lambdas cannot capture anything; the long
    // text is passed to them as an argument.
    struct Case {
        const char* name;
        void (*change)(bot::HudRecord&, const std::string&);
    };
    const Case cases[] = {
        {"a warning of four lines",
         [](bot::HudRecord& r, const std::string&) {
             r.warning = "Chat window not in front\nNo prompts left\nJournal not written\nOne more";
         }},
        {"a warning that wraps", [](bot::HudRecord& r, const std::string& l) { r.warning = l; }},
        {"a chat window title that wraps",
         [](bot::HudRecord& r, const std::string& l) { r.chat_window = l + " - Discord"; }},
        {"a stop reason that wraps",
         [](bot::HudRecord& r, const std::string& l) {
             r.stopped = true;
             r.status_text = "Stopped: " + l;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record(3, 10);
        c.change(r, long_line);
        hud_->update(r);
        // A greater height alone could be reached midway through the growth, so the file row must
        // be whole as well.
        ASSERT_TRUE(pump_until([&] { return height() > plain && file_row_inside(); }));
        settle(50);
        EXPECT_EQ(height(), fitted());
        // The stored height has to move with the window, since later switches animate to it.
        EXPECT_EQ(HudWindowTestAccess::expanded_height(*hud_), height());
        hud_->update(record(3, 10));
        // The plain record takes the text away, and both the window and its stored height must
        // return to where they began, or the next case would start from a wrong base.
        ASSERT_TRUE(pump_until([&] { return height() == plain; }));
        EXPECT_TRUE(file_row_inside());
        EXPECT_EQ(HudWindowTestAccess::expanded_height(*hud_), plain);
    }

    // Set while collapsed (warnings, which show in the mini bar too, or a session's summary,
    // which comes while the session runs): the expansion glides straight to the height that
    // shows them.
    const std::pair<const char*, void (*)(bot::HudRecord&)> while_collapsed[] = {
        {"warnings",
         [](bot::HudRecord& r) {
             r.warning = "Chat window not in front\nNo prompts left\nJournal not written";
         }},
        {"a summary in the status line",
         [](bot::HudRecord& r) {
             r.status_text =
                 "Session finished: 200 cycles. SendPrompt: 180, ClickRefresh: 14, "
                 "SendInfo: 5/5, SendSuffix: 6/6, and a few words more to wrap";
         }},
    };
    record_geometry();
    for (const auto& [name, change] : while_collapsed) {
        SCOPED_TRACE(name);
        auto r = record(4, 10, true);
        change(r);
        switch_to(r);
        // Measured, not assumed to be COLLAPSED_HEIGHT: with warnings the mini bar is already
        // taller than that.
        const int collapsed = height();
        in_->call({"set", "::geoms", ""});
        r.running = false;
        switch_to(r);
        settle(50);
        EXPECT_TRUE(file_row_inside());
        EXPECT_GT(height(), plain);
        EXPECT_EQ(height(), fitted());
        // The log must equal one animation from the collapsed height to the final one. A window
        // that first went to its plain height and then corrected itself would leave more entries.
        EXPECT_EQ(heights_of(geometries()), animation_heights(collapsed, height()));
    }
}

// Checks the buttons by their events and by single pixels. The fixed positions assume display
// scale 1.0, where the big button is 52 pixels wide and the small one 30.
TEST_F(HudWindowTest, PauseButtonsClickAndShowTheirGlyphs) {
    const auto& t = config::THEME;
    const std::string big = HudWindowTestAccess::paths(*hud_).pause_button,
                      mini = HudWindowTestAccess::paths(*hud_).mini_pause_button;
    EXPECT_EQ(in_->call({big, "cget", "-cursor"}), "hand2");
    EXPECT_EQ(in_->call({mini, "cget", "-cursor"}), "hand2");
    EXPECT_EQ(in_->call({big, "cget", "-takefocus"}), "1");

    // Paused: the play triangle covers the disc's centre.
    auto centre = [&](const std::string& path) {
        const auto px = test::grab(*in_, path);
        return px.at(px.width / 2, px.height / 2);
    };
    // Row 3 at mid-width lies just inside the top of the disc, above the glyph, so it shows the
    // disc's own colour.
    auto edge_of_disc = [&](const std::string& path) {
        const auto px = test::grab(*in_, path);
        return px.at(px.width / 2, 3);
    };
    EXPECT_TRUE(near(centre(big), rgb(t.bg_secondary), 30));
    EXPECT_TRUE(near(edge_of_disc(big), rgb(t.accent), 30));

    // A left press toggles; other buttons do nothing.
    in_->call({"event", "generate", big, "<ButtonPress-1>", "-x", 26, "-y", 26});
    in_->call({"event", "generate", big, "<ButtonPress-3>", "-x", 26, "-y", 26});
    in_->update();
    // Two presses were sent and one counted, so the right button had no effect.
    EXPECT_EQ(toggles_, 1);
    // With the keyboard focus, Space presses it, and a ring in the accent colour shows.
    in_->call({"focus", "-force", big});
    in_->update();
    in_->call({"event", "generate", big, "<KeyPress-space>"});
    in_->update();
    EXPECT_EQ(toggles_, 2);
    {
        // The focus ring lies outside the button, so the container around it is grabbed and the
        // button's offset within it worked out from the screen positions.
        const auto px = test::grab(*in_, HudWindowTestAccess::paths(*hud_).container);
        const int bx = in_->call_int({"winfo", "rootx", big}) -
                       in_->call_int(
                           {"winfo", "rootx", HudWindowTestAccess::paths(*hud_).container});
        const int by = in_->call_int({"winfo", "rooty", big}) -
                       in_->call_int(
                           {"winfo", "rooty", HudWindowTestAccess::paths(*hud_).container});
        EXPECT_TRUE(near(px.at(bx - 3, by + 26), rgb(t.accent), 8)) << "ring left of the button";
        EXPECT_TRUE(near(px.at(bx + 26, by + 52 + 2), rgb(t.accent), 8)) << "ring below the button";
    }
    in_->call({"focus", "."});
    in_->update();
    // The focus has been taken away again and the count is put at 1, so that the one press on the
    // small button below brings it to 2.
    toggles_ = 1;

    // Running: the pause glyph, whose gap leaves the disc's centre in the accent.
    switch_to(true);
    const auto m = test::grab(*in_, mini);
    // The points checked next hold only for a 30 pixel button, so another size ends the test here.
    ASSERT_EQ(m.width, MINI_PAUSE_BUTTON_SIZE);
    ASSERT_EQ(m.height, MINI_PAUSE_BUTTON_SIZE);
    // The 1.7 px gap between the bars: mostly accent.
    EXPECT_TRUE(closer_to(m.at(15, 15), rgb(t.accent), rgb(t.bg_secondary))) << "the gap";
    // Columns 13 and 17 fall on the two bars either side of the gap at 15. The wider tolerance
    // allows for bars only a few pixels across.
    EXPECT_TRUE(near(m.at(13, 15), rgb(t.bg_secondary), 40)) << "left bar";
    EXPECT_TRUE(near(m.at(17, 15), rgb(t.bg_secondary), 40)) << "right bar";
    in_->call({"event", "generate", mini, "<ButtonPress-1>", "-x", 15, "-y", 15});
    in_->update();
    EXPECT_EQ(toggles_, 2);
    // The hidden big button changes its image with the state too.
    const std::string running_image = in_->call({big, "cget", "-image"});
    // The big button was hidden when its image changed; after the switch back it must show the
    // play glyph again, not the picture it had while running.
    switch_to(false);
    EXPECT_NE(in_->call({big, "cget", "-image"}), running_image);
    EXPECT_TRUE(near(centre(big), rgb(t.bg_secondary), 30)) << "the play glyph again";
}

// A real session on the simulated desktop behind the HUD, wired as the application
// wires it: the buttons post toggle_pause to the UI thread, the worker reports
// through the HUD's updater.
TEST_F(HudWindowTest, DrivesAndShowsARealSession) {
    // The HUD of SetUp only counts clicks. It makes way for one whose callback also drives the
    // session.
    hud_.reset();
    auto sim = platform::sim::install();
    // The session is given an active window whose title names the chat, on a simulated desktop
    // that takes the place of the real one.
    sim->set_active(sim->add_window("#prompts | Studio - Discord", 0, 0, 1920, 1040));
    test::FakePrompts fake;  // only the worker touches the lines
    for (int i = 1; i <= 20; ++i)
        fake.lines.push_back("prompt " + std::to_string(i) + " of the day");
    const bot::PromptsFile prompts = fake.ops();

    // Declared ahead of the HUD because the callback refers to it, but filled in afterwards
    // because it needs the HUD's updater. The pointer is still null in between, and no click may
    // be handled until it is set.
    std::unique_ptr<bot::CorvalenBot> session;
    hud_ = std::make_unique<HudWindow>(*root_, [&] {
        ++toggles_;
        in_->post([&] { session->toggle_pause(); });
    });
    session = std::make_unique<bot::CorvalenBot>(
        bot::SessionParams{.target_cycles = 4, .target_m3 = 1, .target_m4 = 1}, hud_->updater());
    session->set_prompts_file(prompts);
    wait_mapped(HudWindowTestAccess::paths(*hud_).expanded);
    // The worker starts paused, and its first record brings the target of 4 to the screen, which
    // is what the next wait looks for.
    session->start_thread();

    // The worker's first record, while it waits for the first resume: still paused.
    ASSERT_TRUE(pump_until(
        [&] { return HudWindowTestAccess::text(*hud_, "progress_fraction_var") == "0 / 4"; }));
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "running_var"), "PAUSED");
    EXPECT_FALSE(HudWindowTestAccess::is_running(*hud_));

    // The big button starts it; the worker runs the session to its end in virtual time.
    in_->call({"event", "generate", HudWindowTestAccess::paths(*hud_).pause_button,
               "<ButtonPress-1>", "-x", 26, "-y", 26});
    // The limit of 60 seconds is real time and only bounds a failing run, as the simulated waits
    // do not last that long.
    ASSERT_TRUE(pump_until([&] { return session->ended(); }, 60000));
    // ended() can be true while the worker's last records are still queued, so the loop runs on
    // before the view is examined.
    settle(100);
    ASSERT_TRUE(pump_until([&] { return !HudWindowTestAccess::animating(*hud_); }));
    // The finished session still counts as running for the HUD, so the mini bar stays and only its
    // texts tell that it is over.
    EXPECT_TRUE(HudWindowTestAccess::is_running(*hud_));
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    EXPECT_EQ(height(), COLLAPSED_HEIGHT);
    // The last record is on screen: the fifth cycle for a target of four shown as the fourth,
    // full bars, the end said, nothing next and no F8 to press.
    const HudTexts last = texts_for(session->snapshot());
    EXPECT_TRUE(session->snapshot().finished);
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "progress_fraction_var"), "4 / 4");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_fraction_var"), "4 / 4 \u00b7 100.0%");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "running_var"), "FINISHED");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_hint_var"), "The session has finished");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_next_var"), "-");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "progress_pct_var"), "100.0% completed");
    // The counts depend on how the session went, so they are compared with the texts made from its
    // own snapshot, not with fixed numbers.
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "status_var"), last.status);
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "m1"), last.stats[0]);
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "m3"), last.stats[2]);

    // After the end the small button (as F8) changes nothing: the view stays as it is.
    in_->call({"event", "generate", HudWindowTestAccess::paths(*hud_).mini_pause_button,
               "<ButtonPress-1>", "-x", 15, "-y", 15});
    settle(200);
    // The press did reach the callback, so the count rises to 2; it is the ended session that
    // ignores the toggle.
    EXPECT_EQ(toggles_, 2);
    EXPECT_TRUE(HudWindowTestAccess::is_running(*hud_));
    EXPECT_FALSE(HudWindowTestAccess::animating(*hud_));
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    EXPECT_EQ(height(), COLLAPSED_HEIGHT);
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "running_var"), "FINISHED");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_hint_var"), "The session has finished");

    // The HUD goes before the session its callback refers to, and the simulated desktop is unset
    // last, once no session is left to use it.
    hud_.reset();
    session.reset();
    platform::set_desktop(nullptr);
}

// The fail-safe stops a running session: the mini bar, still in front, says so with
// the reason in its error line, and neither button brings back a session that ended.
TEST_F(HudWindowTest, CollapsedViewShowsTheStopReasonAfterTheFailSafe) {
    hud_.reset();
    auto sim = platform::sim::install();
    sim->set_active(sim->add_window("#prompts | Studio - Discord", 0, 0, 1920, 1040));
    // Makes simulated key presses fail with this message, so the session stops by itself as soon
    // as it types. The message must then reappear as the reason on the HUD.
    sim->fail_input(
        [](const platform::sim::Event& e) { return e.kind == platform::sim::EventKind::KeyPress; },
        "fail-safe: the pointer rests in a corner of the screen", true);
    // The prompts file is replaced by small functions that report a file that exists and is valid,
    // so the test needs nothing on disk.
    bot::PromptsFile prompts;
    prompts.ensure_exists = [] {};
    prompts.validate = [] { return true; };
    prompts.clean = [] { return 1; };
    prompts.exists = [] { return true; };

    std::unique_ptr<bot::CorvalenBot> session;
    hud_ = std::make_unique<HudWindow>(*root_, [&] {
        ++toggles_;
        in_->post([&] { session->toggle_pause(); });
    });
    session = std::make_unique<bot::CorvalenBot>(
        bot::SessionParams{.target_cycles = 4, .target_m3 = 1, .target_m4 = 1}, hud_->updater());
    session->set_prompts_file(prompts);
    wait_mapped(HudWindowTestAccess::paths(*hud_).expanded);
    session->start_thread();
    ASSERT_TRUE(pump_until(
        [&] { return HudWindowTestAccess::text(*hud_, "progress_fraction_var") == "0 / 4"; }));
    // The chat window's title is already on display while the session waits for its first resume.
    EXPECT_NE(HudWindowTestAccess::text(*hud_, "chat_var").find("#prompts | Studio - Discord"),
              std::string::npos);

    in_->call({"event", "generate", HudWindowTestAccess::paths(*hud_).pause_button,
               "<ButtonPress-1>", "-x", 26, "-y", 26});
    ASSERT_TRUE(pump_until([&] { return session->ended(); }, 60000));
    // The session may have ended before the HUD handled the record that started it, so both the
    // running state and the end of the animation are awaited.
    ASSERT_TRUE(pump_until([&] {
        return HudWindowTestAccess::is_running(*hud_) && !HudWindowTestAccess::animating(*hud_);
    }));
    // The worker's last record reaches the window through the event queue.
    ASSERT_TRUE(
        pump_until([&] { return HudWindowTestAccess::text(*hud_, "running_var") == "STOPPED"; }));
    settle(100);
    EXPECT_TRUE(mapped(HudWindowTestAccess::paths(*hud_).collapsed));
    // The mini bar puts "Stopped: " before the reason, while the hint of the expanded view,
    // checked below, carries the reason alone under the heading "STOPPED".
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_error_var"),
              "Stopped: fail-safe: the pointer rests in a corner of the screen");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_hint_var"),
              "Session stopped: nothing to resume");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "running_var"), "STOPPED");
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "hint_var"),
              "fail-safe: the pointer rests in a corner of the screen");
    // A stopped session has no countdown left to show.
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_timer_var"), "--");
    const auto& t = config::THEME;
    EXPECT_GT(count_near(test::grab(*in_, HudWindowTestAccess::paths(*hud_).error_label),
                         rgb(t.danger), 40),
              20);

    // Neither button changes anything now.
    in_->call({"event", "generate", HudWindowTestAccess::paths(*hud_).mini_pause_button,
               "<ButtonPress-1>", "-x", 15, "-y", 15});
    // Time enough for a wrongly started switch to become visible before the state is read again.
    settle(300);
    EXPECT_TRUE(HudWindowTestAccess::is_running(*hud_));
    EXPECT_EQ(HudWindowTestAccess::text(*hud_, "mini_error_var"),
              "Stopped: fail-safe: the pointer rests in a corner of the screen");
    // One press before the stop and one after it: the second was counted but did not change the
    // view or its texts.
    EXPECT_EQ(toggles_, 2);

    hud_.reset();
    session.reset();
    platform::set_desktop(nullptr);
}

}  // namespace
}  // namespace corvalen::hud_window
