// The ready notice under a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "gui/ready_notice.h"
#include "gui/widgets.h"
#include "display_scale.h"
#include "tk_fixture.h"
#include "screen_grab.h"

namespace corvalen::ready_notice {
namespace {

using testing::near;
using testing::rgb;
using Rgb = test::Pixels::Rgb;
using Clock = std::chrono::steady_clock;

// The tests show a notice over the fixture's root and read it back through Tk: its texts, its
// place, its pixels and whether its window still exists. The last argument but the notes is the
// time in seconds; tests that only look at the notice pass 60 so it does not close under them.
class ReadyNoticeTest : public testing::TkFixture {
protected:
    void TearDown() override {
        // Every test of this fixture also fails on an error collected while it ran. The message is
        // built only when the check fails, so front() is not reached on an empty list.
        EXPECT_TRUE(errors_.empty()) << errors_.front();
        TkFixture::TearDown();
    }

    bool mapped(const std::string& path) {
        // Existence is asked first because Tk raises an error when ismapped is given the path of a
        // destroyed window.
        return in_->call_int({"winfo", "exists", path}) &&
               in_->call_int({"winfo", "ismapped", path});
    }

    // x, y, width, height of the notice as placed.
    std::vector<int> placed(ReadyNotice& n) {
        const std::string top = n.window().path();
        // Tk works out requested sizes in idle handlers, so they have to run before the sizes are
        // read.
        in_->update_idletasks();
        return {in_->call_int({"winfo", "x", top}), in_->call_int({"winfo", "y", top}),
                in_->call_int({"winfo", "reqwidth", top}),
                in_->call_int({"winfo", "reqheight", top})};
    }
};

// Only exactly 1 takes the singular; 11 shows that the last digit does not decide.
TEST(ReadyNoticeText, CountWordFollowsTheNumber) {
    EXPECT_EQ(found_text(1), "Found 1 prompt");
    EXPECT_EQ(found_text(0), "Found 0 prompts");
    EXPECT_EQ(found_text(2), "Found 2 prompts");
    EXPECT_EQ(found_text(11), "Found 11 prompts");
}

// Two limits apply in turn. Half the spare room is added to the root's corner but never less than
// 0, so a root of 100x80 at 300,200 gives 300,200; then a negative result becomes 0. In the first
// case x is 100 + (800 - 414) / 2 = 293 and y is 50 + (600 - 218) / 2 = 241.
TEST(ReadyNoticePlace, CentredOnTheRootAndNeverOffTheScreenOrigin) {
    struct Case {
        int w, h, rx, ry, rw, rh;
        const char* geometry;
    };
    for (const Case c : {
             Case{414, 218, 100, 50, 800, 600, "414x218+293+241"},  // centred, halves rounded down
             Case{414, 218, 300, 200, 100, 80, "414x218+300+200"},  // root smaller: its top-left
             Case{414, 218, -60, -30, 200, 100, "414x218+0+0"},     // root past the left/top edge
             Case{414, 218, -60, 40, 600, 100, "414x218+33+40"},  // (-60 + 186 // 2) and y from rh
             Case{415, 219, 0, 0, 800, 600, "415x219+192+190"},   // odd remainder rounds down
         }) {
        EXPECT_EQ(notice_geometry(c.w, c.h, c.rx, c.ry, c.rw, c.rh), c.geometry)
            << c.rx << "," << c.ry << " " << c.rw << "x" << c.rh;
    }
}

TEST_F(ReadyNoticeTest, ShowsTheCountInTheLayoutOfTheNotice) {
    in_->call({"wm", "geometry", ".", "800x600+100+50"});
    in_->update();
    for (const int count : {1, 0, 2}) {
        SCOPED_TRACE(count);
        auto n = show_ready_notice(*root_, count, {}, 60);
        const std::string top = n->window().path();
        EXPECT_EQ(in_->call({n->count_label_path(), "cget", "-text"}), found_text(count));
        // The counts 0 and 2 differ in their text only; the layout and pixels are checked once,
        // for 1.
        if (count != 1) continue;

        EXPECT_EQ(in_->call({"wm", "title", top}), "Corvalen");
        EXPECT_EQ(in_->call({"wm", "resizable", top}), "0 0");
        ASSERT_TRUE(pump_until([&] { return mapped(top); }));
        settle(100);
        EXPECT_EQ(in_->call({"wm", "attributes", top, "-topmost"}), "1");  // X11: once mapped

        // Sized to the content frame plus its padding, centred on the root.
        const int w = in_->call_int({"winfo", "reqwidth", n->content_path()}) + 36;
        const int h = in_->call_int({"winfo", "reqheight", n->content_path()}) + 32;
        // Plain centring, which holds while the notice is smaller than the 800x600 root; a larger
        // one would be put at the root's corner.
        EXPECT_EQ(in_->call({"wm", "geometry", top}), std::to_string(w) + "x" + std::to_string(h) +
                                                          "+" +
                                                          std::to_string(100 + (800 - w) / 2) +
                                                          "+" + std::to_string(50 + (600 - h) / 2));

        const auto& t = config::THEME;
        const auto px = test::grab(*in_, top);
        // Stops here on a wrong width, as the pixel positions below are reckoned from w.
        ASSERT_EQ(px.width, w);
        EXPECT_TRUE(near(px.at(2, 2), rgb(t.bg), 0));
        EXPECT_TRUE(near(px.at(w - 3, h - 3), rgb(t.bg), 0));

        // The card: its own colour inside, the page's colour in its rounded corner.
        const int cx = in_->call_int({"winfo", "rootx", n->card_path()}) -
                       in_->call_int({"winfo", "rootx", top});
        // Root coordinates are subtracted because winfo x and y count from a widget's parent, not
        // from the notice's window.
        const int cy = in_->call_int({"winfo", "rooty", n->card_path()}) -
                       in_->call_int({"winfo", "rooty", top});
        EXPECT_TRUE(near(px.at(cx, cy), rgb(t.bg), 8)) << "rounded corner";
        EXPECT_TRUE(near(px.at(cx + 8, cy + 30), rgb(t.bg_secondary), 0));

        // The check badge: an accent disc, the check cut in the card's colour.
        const auto badge = test::grab(*in_, n->badge_canvas_path());
        // The loops below run to 44 and take 22,22 as the centre, so they have to change together
        // with CHECK_BADGE_SIZE.
        ASSERT_EQ(badge.width, CHECK_BADGE_SIZE);
        ASSERT_EQ(badge.height, CHECK_BADGE_SIZE);
        EXPECT_TRUE(near(badge.at(0, 0), rgb(t.bg_secondary), 0)) << "outside the disc";
        EXPECT_TRUE(near(badge.at(3, 22), rgb(t.accent), 8)) << "the disc's left edge";
        EXPECT_TRUE(near(badge.at(22, 3), rgb(t.accent), 8)) << "the disc's top edge";
        int accent = 0, cut = 0;
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x) {
                // Measured from the middle of the pixel, hence the 0.5, to the centre of the disc.
                const double d = std::hypot(x + 0.5 - 22, y + 0.5 - 22);
                if (near(badge.at(x, y), rgb(t.accent), 8)) ++accent;
                // The card's colour also fills the corners outside the disc, so only pixels within
                // 12 of the centre count as the check.
                if (d < 12 && near(badge.at(x, y), rgb(t.bg_secondary), 24)) ++cut;
            }
        // A full disc of radius 22 covers about 1520 pixels; the bound leaves room for the cut
        // check and the blended edge.
        EXPECT_GT(accent, 1000);
        EXPECT_GT(cut, 30) << "the check glyph in the middle";

        // The two lines of text: bright title above the muted count.
        const auto count_px = test::grab(*in_, n->count_label_path());
        int muted = 0;
        for (int y = 0; y < count_px.height; ++y)
            for (int x = 0; x < count_px.width; ++x)
                muted += near(count_px.at(x, y), rgb(t.text_muted), 30);
        EXPECT_GT(muted, 10);
    }
}

// Without notes there is no label and its path is empty. With them, one label holds a line for
// each note, shares its parent with the count label and makes the notice ask for more height.
TEST_F(ReadyNoticeTest, ReadingNotesStandUnderTheCount) {
    auto plain = show_ready_notice(*root_, 2, {}, 60);
    EXPECT_EQ(plain->notes_label_path(), "");
    const int plain_height = placed(*plain)[3];
    plain.reset();
    const std::vector<std::string> notes = {"Lines 4, 9 read as Windows-1250 (uncertain)",
                                            "Line 3: stray bytes read as Windows-1252 (uncertain)"};
    auto n = show_ready_notice(*root_, 2, {}, 60, notes);
    ASSERT_NE(n->notes_label_path(), "");
    EXPECT_EQ(in_->call({n->notes_label_path(), "cget", "-text"}), notes[0] + "\n" + notes[1]);
    EXPECT_EQ(in_->call({"winfo", "parent", n->notes_label_path()}),
              in_->call({"winfo", "parent", n->count_label_path()}));
    EXPECT_GT(placed(*n)[3], plain_height);
}

TEST_F(ReadyNoticeTest, ClosesOnceAfterItsTimeAndCallsOnClosedOnce) {
    int closed = 0;
    auto n = show_ready_notice(
        *root_, 3, [&] { ++closed; }, 1);
    // The path is kept now, as the window is gone by the time it is looked up again.
    const std::string top = n->window().path();
    const auto start = Clock::now();
    ASSERT_TRUE(pump_until([&] { return closed > 0; }, 5000));
    // The clock starts after the notice was made, when its one-second timer may already be
    // running, so 50 ms are allowed for.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_TRUE(n->closed());
    EXPECT_EQ(in_->call_int({"winfo", "exists", top}), 0);
    n->close();  // the close step runs once only
    settle(100);
    EXPECT_EQ(closed, 1);
}

TEST_F(ReadyNoticeTest, AWindowManagerCloseIsTheCloseStepAtOnce) {
    int closed = 0;
    auto n = show_ready_notice(
        *root_, 3, [&] { ++closed; }, 1);
    const std::string top = n->window().path();
    settle(50);
    // Given no command, wm protocol returns the script registered for the close request;
    // evaluating it does what the window manager's close button would.
    in_->call({"eval", in_->call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(in_->call_int({"winfo", "exists", top}), 0);
    settle(1300);  // past the timer
    // The one-second timer has passed by now, and the callback must not have run a second time.
    EXPECT_EQ(closed, 1);
}

TEST_F(ReadyNoticeTest, WithoutOnClosedItSimplyCloses) {
    auto n = show_ready_notice(*root_, 5, {}, 0);
    ASSERT_TRUE(pump_until([&] { return n->closed(); }));
    EXPECT_EQ(in_->call_int({"winfo", "exists", n->window().path()}), 0);
}

// Destroying the root takes the notice's window with it while n still holds the object. The notice
// must then report itself closed without calling back, even though its time of 0 is up during the
// wait.
TEST_F(ReadyNoticeTest, GoneWithTheRootItCallsNothing) {
    int closed = 0;
    auto n = show_ready_notice(
        *root_, 3, [&] { ++closed; }, 0);
    in_->call({"destroy", "."});
    settle(100);
    EXPECT_TRUE(n->closed());
    EXPECT_EQ(closed, 0);
}

TEST_F(ReadyNoticeTest, PlacedOnScreenForASmallRootAndOneReachingPastTheEdge) {
    struct Case {
        const char* root_geometry;
        bool at_root_corner;  // else at the screen's origin
    };
    // In Tk's geometry "+-60" means 60 pixels beyond the left edge, while "-60" would count from
    // the right one. Both roots are smaller than the notice, so no centring offset is added.
    for (const Case c : {Case{"100x80+300+200", true}, Case{"200x100+-60+-40", false}}) {
        SCOPED_TRACE(c.root_geometry);
        in_->call({"wm", "geometry", ".", c.root_geometry});
        in_->update();
        // The root's place is asked of Tk and not taken from the string, so the check holds
        // wherever the window really landed.
        const int rx = in_->call_int({"winfo", "rootx", "."});
        const int ry = in_->call_int({"winfo", "rooty", "."});
        auto n = show_ready_notice(*root_, 3, {}, 60);
        ASSERT_TRUE(pump_until([&] { return mapped(n->window().path()); }));
        settle(50);
        const auto p = placed(*n);
        if (c.at_root_corner) {
            EXPECT_EQ(p[0], rx);
            EXPECT_EQ(p[1], ry);
        } else {
            // Without a root that truly reaches past the edge, a place of 0,0 would prove nothing
            // about the limit.
            ASSERT_LT(rx, 0);
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], 0);
        }
    }
}

TEST_F(ReadyNoticeTest, LayoutDistancesFollowTheDisplayScale) {
    // Distances that do not depend on any text's width: the content's inset, what the notice
    // adds to the content's request, the card's text inset, the check badge and the space
    // below it.
    in_->call({"wm", "geometry", ".", "800x600+100+50"});
    in_->update();
    // Builds a new notice on each call, so its distances are laid out at the scale then in force.
    auto measure = [&] {
        auto n = show_ready_notice(*root_, 2, {}, 60);
        const std::string top = n->window().path();
        EXPECT_TRUE(pump_until([&] { return mapped(top); }));
        settle(50);
        auto at = [&](std::string_view what, const std::string& path) {
            return in_->call_int({"winfo", what, path});
        };
        int width = 0, height = 0;
        // The geometry reads like "414x218+293+241"; sscanf takes the two sizes, returns 2 and
        // leaves the position alone.
        EXPECT_EQ(std::sscanf(in_->call({"wm", "geometry", top}).c_str(), "%dx%d", &width, &height),
                  2);
        const std::string badge = n->badge_canvas_path();
        const std::string body = in_->call({"winfo", "parent", badge});
        // Pack order is top to bottom here: the badge is first and the title second.
        const std::string title = tk::split_list(in_->call({"pack", "slaves", body})).at(1);
        const std::vector<std::pair<std::string, int>> d = {
            {"content x", at("x", n->content_path())},
            {"content y", at("y", n->content_path())},
            {"added width", width - at("reqwidth", n->content_path())},
            {"added height", height - at("reqheight", n->content_path())},
            {"text x in card", at("rootx", body) - at("rootx", n->card_path())},
            {"text y in card", at("rooty", body) - at("rooty", n->card_path())},
            {"badge size", at("width", badge)},
            {"space below badge", at("y", title) - at("y", badge) - at("height", badge)},
        };
        n.reset();
        settle(20);
        return d;
    };
    const auto at_one = measure();
    // Fixes the unscaled inset at 18 pixels, so that the comparison below has a known base; at 1.5
    // it should be 27.
    ASSERT_EQ(at_one.front().second, 18);
    // Made only after the first measurement, which has to run unscaled.
    testing::DisplayScale guard(1.5);
    const auto at_one_and_a_half = measure();
    for (std::size_t i = 0; i < at_one.size(); ++i)
        EXPECT_NEAR(at_one_and_a_half[i].second, 1.5 * at_one[i].second, 1.0) << at_one[i].first;
}

}  // namespace
}  // namespace corvalen::ready_notice
