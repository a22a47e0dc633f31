// The finish window under a real Tk on a private Xvfb, with the simulated
// desktop standing in for the machine (its system_sleep only counts).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "core/sleep_mode.h"
#include "gui/finish_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "tk/tk.h"
#include "display_scale.h"
#include "tk_fixture.h"
#include "screen_grab.h"

namespace corvalen::finish_window {
namespace {

using sleep_mode::countdown_text_for;
using sleep_mode::system_sleep;

using Clock = std::chrono::steady_clock;
using Rgb = test::Pixels::Rgb;

using testing::rgb;

using testing::count_near;

// Every test here also fails if a Tk callback reported an error, because TearDown checks errors_
// before the base class goes down. Sleep requests end in the simulated desktop's counter, which
// the tests read through sim_.
class FinishWindowTest : public testing::TkFixture {
protected:
    void SetUp() override {
        sim_ = platform::sim::install();
        TkFixture::SetUp();
        in_->call({"wm", "geometry", ".", "600x400+0+0"});
        in_->update();
    }
    void TearDown() override {
        // The text after << is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(errors_.empty()) << errors_.front();
        TkFixture::TearDown();
        platform::set_desktop(nullptr);
    }

    bool mapped(const std::string& path) {
        // The first question guards the second: for a destroyed window "winfo ismapped" would be
        // an error instead of 0.
        return in_->call_int({"winfo", "exists", path}) &&
               in_->call_int({"winfo", "ismapped", path});
    }

    // Tk lists children in stacking order, which is the order of creation as long as nothing is
    // raised or lowered. The tests index into this list, so adding a widget to the window shifts
    // their numbers.
    std::vector<std::string> children(const std::string& path) {
        return tk::split_list(in_->call({"winfo", "children", path}));
    }

    std::shared_ptr<platform::sim::SimDesktop> sim_;
};

// At display scale 1.5 the window and its spacing are 1.5 times their size at 1.0.
TEST_F(FinishWindowTest, TheLayoutFollowsTheDisplayScale) {
    struct Layout {
        int width, height, button_gap_below;
    };
    auto layout_at = [&](double scale) {
        // Locals are destroyed in reverse order, so the window built below is gone before the
        // guard is, and the two layouts do not overlap.
        testing::DisplayScale guard(scale);
        auto w = show_finish_window(*root_, "Session finished: 3 cycles.", false, 5);
        const std::string top = w->window().path();
        EXPECT_TRUE(pump_until([&] { return mapped(top); }));
        in_->update();
        const std::string ok = w->ok_button_path();
        // The requested height is what the contents ask for, padding included; the window's own
        // height is fixed and may be larger. Taking the button's bottom edge from it leaves just
        // the space below the button.
        const int below = in_->call_int({"winfo", "reqheight", top}) -
                          (in_->call_int({"winfo", "y", ok}) +
                           in_->call_int({"winfo", "height", ok}));
        Layout l{in_->call_int({"winfo", "width", top}), in_->call_int({"winfo", "height", top}),
                 below};
        return l;
    };
    const Layout one = layout_at(1.0);
    const Layout big = layout_at(1.5);
    EXPECT_EQ(one.width, 400);
    EXPECT_EQ(big.width, 600);
    // 1.5 times the 230 pixels of the unscaled window.
    EXPECT_EQ(big.height, 345);
    EXPECT_EQ(one.button_gap_below, 15);
    EXPECT_EQ(big.button_gap_below, 22) << "15 at 1.5, halves to even";
}

TEST_F(FinishWindowTest, WithoutSleepShowsSummaryAndOkAndNeverSleeps) {
    const std::string summary =
        "Session finished: 50 cycles. SendPrompt: 40, ClickRefresh: 5, SendInfo: 1/1, SendSuffix: 2/2";
    auto w = show_finish_window(*root_, summary, false, 5);
    const std::string top = w->window().path();
    ASSERT_TRUE(pump_until([&] { return mapped(top); }));
    in_->update();

    EXPECT_EQ(in_->call({"wm", "title", top}), "Corvalen - Finished");
    EXPECT_EQ(in_->call_int({"winfo", "width", top}), 400);
    EXPECT_EQ(in_->call_int({"winfo", "height", top}), 230);
    EXPECT_EQ(in_->call({"wm", "attributes", top, "-topmost"}), "1");
    EXPECT_EQ(w->countdown_text(), "");
    ASSERT_FALSE(w->ok_button_path().empty());
    EXPECT_TRUE(w->cancel_button_path().empty());

    // Title, summary and OK, top to bottom; the summary wraps at 360 pixels, centred.
    const auto kids = children(top);
    // Stopping here on a wrong count keeps the indexes below in range, and three children also
    // means that no countdown label was made.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(in_->call({kids[0], "cget", "-text"}), "Session finished!");
    // The heading says "Session finished!"; the summary under it does not say it again.
    EXPECT_EQ(in_->call({kids[1], "cget", "-text"}),
              "50 cycles. SendPrompt: 40, ClickRefresh: 5, SendInfo: 1/1, SendSuffix: 2/2");
    EXPECT_EQ(in_->call_int({kids[1], "cget", "-wraplength"}), 360);
    EXPECT_EQ(in_->call({kids[2], "cget", "-text"}), "OK");
    EXPECT_LT(in_->call_int({"winfo", "y", kids[0]}), in_->call_int({"winfo", "y", kids[1]}));
    EXPECT_LT(in_->call_int({"winfo", "y", kids[1]}), in_->call_int({"winfo", "y", kids[2]}));
    EXPECT_GT(in_->call_int({"winfo", "height", kids[1]}),
              in_->call_int({"winfo", "height", kids[0]}))
        << "a long summary takes two lines";

    // On screen: the page, the accent title text and the accent OK button.
    const auto px = test::grab(*in_, top);
    const auto& t = config::THEME;
    // More than half of the 92000 pixels must be page colour; the texts and the button take up the
    // rest.
    EXPECT_GT(count_near(px, rgb(t.bg), 2), 400 * 230 / 2);
    const auto ok = test::grab(*in_, w->ok_button_path());
    EXPECT_GT(count_near(ok, rgb(t.accent), 2), ok.width * ok.height / 2);
    // A wide tolerance makes a check for absence stricter, since shades merely close to the danger
    // colour count as well.
    EXPECT_EQ(count_near(px, rgb(t.danger), 24), 0) << "no countdown";

    // No timer runs: nothing happens however long the window stays.
    in_->pump(100);
    EXPECT_TRUE(w->open());
    in_->call({w->ok_button_path(), "invoke"});
    in_->update();
    EXPECT_FALSE(w->open());
    // The window must be destroyed, not just hidden.
    EXPECT_EQ(in_->call_int({"winfo", "exists", top}), 0);
    EXPECT_EQ(sim_->system_sleeps(), 0);
}

TEST_F(FinishWindowTest, WithSleepShowsTheCountdownInDangerAndCancel) {
    // The last argument is the length of one countdown tick in milliseconds. At 100000 the first
    // tick is far off, so the label still reads 60 through all the checks and screen grabs.
    auto w = show_finish_window(*root_, "Session finished: 50 cycles.", true, 100000);
    const std::string top = w->window().path();
    EXPECT_EQ(w->countdown_text(), "Computer will go to sleep in 60 sec.");
    EXPECT_TRUE(w->ok_button_path().empty());
    ASSERT_FALSE(w->cancel_button_path().empty());
    EXPECT_EQ(in_->call({w->cancel_button_path(), "cget", "-text"}), "Cancel");
    const auto kids = children(top);
    ASSERT_EQ(kids.size(), 4u);  // title, summary, countdown, Cancel
    // The label takes its text from a Tcl variable, so each tick has only to set that variable for
    // the label to follow.
    EXPECT_EQ(in_->call({kids[2], "cget", "-textvariable"}).empty(), false);

    ASSERT_TRUE(pump_until([&] { return mapped(top); }));
    in_->update();
    const auto label = test::grab(*in_, kids[2]);
    EXPECT_GT(count_near(label, rgb(config::THEME.danger), 40), 20)
        << "the countdown in the danger colour";
    const auto cancel = test::grab(*in_, w->cancel_button_path());
    EXPECT_GT(count_near(cancel, rgb(config::THEME.slate), 2), cancel.width * cancel.height / 2);
    in_->call({w->cancel_button_path(), "invoke"});
    EXPECT_FALSE(w->open());
    EXPECT_EQ(sim_->system_sleeps(), 0);
}

TEST_F(FinishWindowTest, CountdownReadsSixtyToOneThenClosesAndSleepsOnce) {
    // At 3 ms a tick the whole minute passes in about 180 ms.
    auto w = show_finish_window(*root_, "Session finished: 50 cycles.", true, 3);
    const std::string top = w->window().path();
    std::vector<std::string> seen;
    // The condition doubles as a recorder: it is evaluated between events, and a text is added
    // only when it differs from the last one. It adds the text before looking at open(), so
    // whatever the label reads at the moment of closing is recorded too.
    ASSERT_TRUE(pump_until([&] {
        const std::string s = w->countdown_text();
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        return !w->open();
    }));
    // Exactly sixty means that no second was skipped and that neither a "0 sec." nor a blank text
    // appeared at the end.
    ASSERT_EQ(seen.size(), 60u);
    // Entry 0 is the text for 60 and entry 59 the text for 1.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(seen[i], countdown_text_for(60 - i));
    EXPECT_TRUE(w->sleep_requested());
    EXPECT_FALSE(w->cancelled());
    EXPECT_EQ(in_->call_int({"winfo", "exists", top}), 0);
    // The extra time lets a second request show up, if there were one, before the count is taken.
    in_->pump(50);
    EXPECT_EQ(sim_->system_sleeps(), 1);
}

// Every road out of the countdown but its end leaves the computer awake: Cancel
// at the last second, the window closed on its own, the main window closed.
TEST_F(FinishWindowTest, CancelOrCloseDuringTheCountdownRequestsNoSleep) {
    struct Case {
        const char* name;
        int at_seconds;  // act when the label reads this
        enum { Cancel, DestroyWindow, DestroyRoot } how;
    };
    for (const Case c :
         {Case{"cancel at 1", 1, Case::Cancel}, Case{"cancel at 60", 60, Case::Cancel},
          Case{"window closed at 30", 30, Case::DestroyWindow},
          Case{"main window closed at 2", 2, Case::DestroyRoot}}) {
        SCOPED_TRACE(c.name);
        // The main window case below ends with a TearDown that leaves in_ empty, so a case placed
        // after it needs a new fixture first.
        if (!in_) SetUp();
        sim_->clear_transcript();
        auto w = show_finish_window(*root_, "done", true, 2);
        // At 60 this holds at once, before any tick. At 1 the action falls between the last label
        // and the end of the countdown, the closest a cancel can come to the sleep.
        ASSERT_TRUE(
            pump_until([&] { return w->countdown_text() == countdown_text_for(c.at_seconds); }));
        switch (c.how) {
            case Case::Cancel: in_->call({w->cancel_button_path(), "invoke"}); break;
            case Case::DestroyWindow: in_->call({"destroy", w->window().path()}); break;
            case Case::DestroyRoot: in_->call({"destroy", "."}); break;
        }
        EXPECT_FALSE(w->open());
        // Being destroyed from outside counts as cancelled, just like the button, so whoever asks
        // afterwards cannot take it for a countdown that ran out.
        EXPECT_TRUE(w->cancelled());
        // Even a full countdown of sixty ticks at 2 ms takes only about 120 ms, so a timer left
        // running would have reached its end by now.
        in_->pump(300);  // well past the remaining ticks
        EXPECT_FALSE(w->sleep_requested());
        EXPECT_EQ(sim_->system_sleeps(), 0);
        // The window object is let go while the interpreter still exists, as TearDown on the next
        // line may end it.
        w.reset();
        // The framework calls TearDown once more after the test body, so it has to stand being run
        // twice in a row.
        if (c.how == Case::DestroyRoot) TearDown();
    }
}

// Only the exact opening "Session finished: " is cut off, and only when text follows it; other
// summaries, such as a stop with its reason, pass through unchanged.
TEST(FinishSummary, TheHeadingIsNotSaidTwice) {
    EXPECT_EQ(summary_body("Session finished: 3 cycles. SendPrompt: 3"), "3 cycles. SendPrompt: 3");
    EXPECT_EQ(summary_body("Stopped: capture failed"), "Stopped: capture failed");
    EXPECT_EQ(summary_body("Session finished: "), "Session finished: ");  // nothing would be left
    EXPECT_EQ(summary_body(""), "");
}

// No Tk is needed here, so this runs without the fixture and has to install and remove the
// simulated desktop itself.
TEST(SystemSleep, GoesThroughTheDesktopAndSwallowsFailures) {
    auto sim = platform::sim::install();
    system_sleep();
    EXPECT_EQ(sim->system_sleeps(), 1);
    // The local sim keeps the simulated desktop alive after it is taken out. This also leaves no
    // desktop installed for the tests that follow.
    platform::set_desktop(nullptr);
    EXPECT_NO_THROW(system_sleep());  // no backend at all
}

}  // namespace
}  // namespace corvalen::finish_window
