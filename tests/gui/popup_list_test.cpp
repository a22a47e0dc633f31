// The drawn drop-down list under a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/popup_list.h"
#include "screen_grab.h"
#include "tk/tk.h"
#include "tk_fixture.h"

namespace corvalen::popup_list {
namespace {

using testing::near;
using testing::rgb;

// The three colours go into the list's Look and come back as the expected pixels, so changing one
// moves both sides of the checks together.
constexpr const char* GROUND = "#262a31";
constexpr const char* ACTIVE = "#3b9dff";
constexpr const char* BORDER = "#3a4250";

// Each test starts with a packed owner button, a variable holding "4:3" and an unposted list of
// three rows, so the chosen row is index 1. The tests send Tk events to the list and read the
// result from the variable, from the list's own state and from Tk's view of the window.
class PopupListTest : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        in_->call({"wm", "geometry", ".", "300x200+50+50"});
        owner_ = std::make_unique<tk::Widget>(*root_, "button",
                                              std::initializer_list<tk::Arg>{"-text", "16:9"});
        owner_->pack();
        choice_ = std::make_unique<tk::Var>(*in_, "4:3");
        list_ = std::make_unique<PopupList>(
            *owner_, std::vector<std::string>{"1:1", "4:3", "16:9"}, *choice_,
            Look{"TkDefaultFont", GROUND, "#e8eaed", ACTIVE, ACTIVE, BORDER, 2, 6, 2, 6});
        in_->update();
    }
    // Taken down in the reverse of the order they were made: the list was built on the variable
    // and the owner, and all three need the interpreter of the base fixture.
    void TearDown() override {
        list_.reset();
        choice_.reset();
        owner_.reset();
        TkFixture::TearDown();
    }
    void key(const std::string& keysym) {
        in_->call({"event", "generate", list_->path(), "<KeyPress-" + keysym + ">"});
        settle(20);
    }
    // Asks Tk whether the window is on the screen. That can lag behind posted(), so tests wait for
    // this one with pump_until.
    bool shown() { return in_->call_int({"winfo", "ismapped", list_->path()}) == 1; }
    // A failed ASSERT leaves this helper only; the calling test goes on.
    void post() {
        list_->post(120, 160);
        ASSERT_TRUE(pump_until([&] { return shown(); }));
        settle(40);
    }

    std::unique_ptr<tk::Widget> owner_;
    std::unique_ptr<tk::Var> choice_;
    std::unique_ptr<PopupList> list_;
};

TEST_F(PopupListTest, KeysMoveWrapPickAndClose) {
    post();
    EXPECT_EQ(list_->active(), 1) << "the chosen row is highlighted first";
    EXPECT_EQ(in_->call({"focus"}), list_->path());
    // From row 1, the first Down reaches row 2, the last, and the second wraps to row 0; Up from
    // there wraps back to 2.
    key("Down");
    key("Down");
    EXPECT_EQ(list_->active(), 0) << "Down past the last row wraps to the first";
    key("Up");
    EXPECT_EQ(list_->active(), 2);
    key("Escape");
    EXPECT_FALSE(list_->posted());
    EXPECT_TRUE(pump_until([&] { return !shown(); }));
    EXPECT_EQ(choice_->get(), "4:3") << "Escape changes nothing";
    EXPECT_EQ(in_->call({"focus"}), owner_->path()) << "the focus goes back to the owner";

    for (const char* pick : {"Return", "space"}) {
        // The first pass leaves "1:1" chosen. Setting "4:3" again makes both passes start at row
        // 1, so one Up reaches "1:1".
        choice_->set(std::string_view("4:3"));
        post();
        key("Up");
        key(pick);
        EXPECT_EQ(choice_->get(), "1:1") << pick;
        EXPECT_FALSE(list_->posted()) << pick;
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(PopupListTest, AClickOnARowPicksItAndAPressOutsideCloses) {
    post();
    const std::string row = list_->row_paths()[2];
    in_->call({"event", "generate", row, "<ButtonPress-1>", "-x", 3, "-y", 3});
    in_->call({"event", "generate", row, "<ButtonRelease-1>", "-x", 3, "-y", 3});
    settle(20);
    EXPECT_EQ(choice_->get(), "16:9");
    EXPECT_FALSE(list_->posted());

    post();
    EXPECT_EQ(in_->call({"grab", "current"}), list_->path()) << "presses elsewhere come to it";
    // The grab brings outside presses to the list itself, with coordinates beyond its edges. The
    // list was posted at 120,160, so -30,-30 inside it is 90,130 on the screen.
    in_->call({"event", "generate", list_->path(), "<ButtonPress-1>", "-x", -30, "-y", -30,
               "-rootx", 90, "-rooty", 130});
    settle(20);
    EXPECT_FALSE(list_->posted());
    EXPECT_EQ(choice_->get(), "16:9");
    // A grab left behind would keep presses from the rest of the program.
    EXPECT_TRUE(in_->call({"grab", "current"}).empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(PopupListTest, DrawnInTheLooksColoursWithNoFrameOfTheSystem) {
    post();
    EXPECT_EQ(in_->call({"wm", "overrideredirect", list_->path()}), "1");
    const auto px = test::grab(*in_, list_->path());
    ASSERT_GT(px.width, 20);
    // The border all round, then the rows' ground; the highlighted (chosen) row is lit and
    // its disc takes the text's colour.
    for (int x : {0, 1, px.width - 2, px.width - 1})
        EXPECT_TRUE(near(px.at(x, px.height / 2), rgb(BORDER), 8)) << x;
    for (int y : {0, 1, px.height - 2, px.height - 1})
        EXPECT_TRUE(near(px.at(px.width / 2, y), rgb(BORDER), 8)) << y;
    // The 2-pixel border at top and bottom takes 4 off the height, and the three rows share the
    // rest.
    const int row_h = (px.height - 4) / 3;
    EXPECT_TRUE(near(px.at(px.width - 4, 2 + row_h / 2), rgb(GROUND), 8));
    EXPECT_TRUE(near(px.at(px.width - 4, 2 + row_h + row_h / 2), rgb(ACTIVE), 8));
    // Moved off the chosen row, its disc shows in the mark's colour on the ground.
    key("Down");
    settle(40);
    const auto moved = test::grab(*in_, list_->path());
    int marks = 0;
    // Scans the left margin of the second row, which is still the chosen one after the highlight
    // has moved to the third.
    for (int y = 2 + row_h; y < 2 + 2 * row_h; ++y)
        for (int x = 2; x < 24; ++x)
            if (near(moved.at(x, y), rgb(ACTIVE), 40)) ++marks;
    EXPECT_GT(marks, 8);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(PopupListTest, NearTheScreensBottomItOpensUpwardAndStaysOnTheScreen) {
    const int screen_h = in_->call_int({"winfo", "screenheight", "."});
    const int screen_w = in_->call_int({"winfo", "screenwidth", "."});
    // Only 5 pixels are left to the right and 10 below, so the list must shift left until its
    // right edge meets the screen's, and open upward with its bottom edge at the third argument.
    list_->post(screen_w - 5, screen_h - 10, screen_h - 200);
    ASSERT_TRUE(pump_until([&] { return shown(); }));
    settle(40);
    const std::string top = list_->path();
    EXPECT_EQ(in_->call_int({"winfo", "rooty", top}) + in_->call_int({"winfo", "height", top}),
              screen_h - 200);
    EXPECT_EQ(in_->call_int({"winfo", "rootx", top}) + in_->call_int({"winfo", "width", top}),
              screen_w);
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace corvalen::popup_list
