// The program's message boxes under a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config.h"
#include "gui/dialog.h"
#include "gui/widgets.h"
#include "tk/tk.h"
#include "tk_fixture.h"
#include "screen_grab.h"

namespace corvalen::dialog {
namespace {

using testing::rgb;

// Splits at every '\n' and keeps the empty pieces: "a\n\nb" gives "a", "" and "b", and an empty
// text gives one empty line. The result therefore holds at least one line, which lets a caller use
// back() without a check.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        // After the last newline end is npos, and passing it as the count takes the whole rest of
        // the text; otherwise end - start leaves the newline itself out.
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

class DialogTest : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        // The centring check below counts on this place and width: x 100 plus half of 500 is 350.
        in_->call({"wm", "geometry", ".", "500x400+100+100"});
        root_->configure({"-bg", "#ffffff"});
        in_->update();
    }
    std::string font() { return widgets::ui_font(*in_, 10); }
    // Measures in pixels with the same font that is handed to wrap_message, so a line's width and
    // the limit can be compared directly.
    int width_of(const std::string& s) { return in_->call_int({"font", "measure", font(), s}); }
    bool mapped(const std::string& w) {
        // Existence is asked first because Tk raises an error for "winfo ismapped" on a window
        // that is gone, and this is also called on boxes that have just closed.
        return in_->call_int({"winfo", "exists", w}) == 1 &&
               in_->call_int({"winfo", "ismapped", w}) == 1;
    }
};

TEST_F(DialogTest, LongLinesBreakBetweenWordsAndPathsAfterTheirSeparators) {
    const std::string path = "/home/someone/.local/share/applications/Corvalen/Promt.txt";
    const std::string text = "The prompts file doesn't contain any usable prompts yet.\n\nFile: " +
                             path + "\n\nPlease open it.";
    // A width that takes "File: " and the path's first folders but not all of it.
    const int width = width_of("File: /home/someone/.local/share/appli");
    const auto lines = lines_of(wrap_message(*in_, font(), text, width));
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(width_of(l), width) << l;
        joined += l;
    }
    // Only line breaks were added: the words and the path are all there, in order, and every
    // line of the path ends just after a separator.
    std::string flat = text;
    // A break between words can stand where a space was, so spaces are dropped from both sides
    // before they are compared: "usable prompts" and "usable" followed by "prompts" both become
    // "usableprompts".
    std::erase(flat, '\n');
    std::erase(flat, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, flat);
    bool in_path = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with("File: ")) in_path = true;
        // The path's last line, the one before the blank line, ends in the file name and not in a
        // separator, so the loop has to leave before the check below. Stopping one short of the
        // end keeps lines[i + 1] in range.
        if (in_path && lines[i + 1].empty()) break;
        if (in_path) {
            EXPECT_EQ(lines[i].back(), '/') << lines[i];
        }
    }
    EXPECT_EQ(lines.back(), "Please open it.");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.ends_with("/Promt.txt"); }),
              lines.end());
    // Without wrapping the text has five lines, two of them blank, so seven means that at least
    // two breaks were added.
    EXPECT_GE(lines.size(), 7u) << "the path takes more than one line";
    // A short text stays as it is; a word wider than a line is cut where it reaches the width.
    EXPECT_EQ(wrap_message(*in_, font(), "An error occurred:\n\nboom", width),
              "An error occurred:\n\nboom");
    // With no space or separator in it, this word can only be broken between its letters.
    const std::string wide(80, 'x');
    for (const std::string& l : lines_of(wrap_message(*in_, font(), wide, width)))
        EXPECT_LE(width_of(l), width);
}

TEST_F(DialogTest, ShowsItsTextInTheThemeOverItsParentWithTheFocusOnOk) {
    const std::string text =
        "An error occurred:\n\nboom\n\nFull details saved to:\n/tmp/x/error_log.txt";
    // Constructing the box does not wait for an answer, so the test has to pump events itself
    // until the box is mapped and has the focus.
    MessageBox box(*root_, "Corvalen - Error", text, Kind::Error);
    const auto& p = box.paths();
    ASSERT_TRUE(pump_until([&] { return mapped(p.window); }));
    ASSERT_TRUE(pump_until([&] { return in_->call({"focus"}) == p.ok_button; }, 5000));
    settle(50);
    EXPECT_EQ(MessageBox::current(), &box);
    EXPECT_EQ(in_->call({"wm", "title", p.window}), "Corvalen - Error");
    EXPECT_EQ(in_->call({p.message, "cget", "-text"}), text);
    EXPECT_EQ(in_->call({"wm", "transient", p.window}), ".");
    EXPECT_EQ(in_->call({"grab", "current"}), p.window);
    // Over the middle of its parent.
    const int cx = in_->call_int({"winfo", "rootx", p.window}) +
                   in_->call_int({"winfo", "width", p.window}) / 2;
    EXPECT_NEAR(cx, 100 + 250, 2);
    // The theme's dark page, the accent button, the theme's text colour in the message.
    const auto px = test::grab(*in_, p.window);
    EXPECT_TRUE(testing::near(px.at(2, 2), rgb(config::THEME.bg), 2));
    const auto ok = test::grab(*in_, p.ok_button);
    // Three rows below the button's top edge the sample meets its fill, clear of the label's
    // letters in the middle.
    EXPECT_TRUE(testing::near(ok.at(ok.width / 2, 3), rgb(config::THEME.accent), 2));
    // Smoothed letters have few pixels of the exact colour, hence the wide tolerance and a minimum
    // count in place of an exact one.
    EXPECT_GT(testing::count_near(test::grab(*in_, p.message), rgb(config::THEME.text), 40), 20);
    EXPECT_EQ(testing::count_near(px, rgb("#ffffff"), 8), 0)
        << "nothing of Tk's light grey or white";
}

TEST_F(DialogTest, EnterEscapeTheButtonAndTheWindowsCloseButtonCloseIt) {
    // Each way of closing gets a box of its own, destroyed at the end of its round, so current()
    // and the grab are checked from a fresh start each time.
    for (const std::string how : {"Return", "Escape", "click", "close"}) {
        SCOPED_TRACE(how);
        MessageBox box(*root_, "Corvalen - Nothing to run", "Nothing.", Kind::Warning);
        const auto& p = box.paths();
        ASSERT_TRUE(pump_until([&] { return in_->call({"focus"}) == p.ok_button; }, 5000));
        // For "close", "wm protocol" without a command returns the one the box registered, and the
        // outer call runs it, as a click on the title bar's close button would.
        if (how == "click")
            in_->call({"event", "generate", p.ok_button, "<Button-1>"});
        else if (how == "close")
            in_->call({in_->call({"wm", "protocol", p.window, "WM_DELETE_WINDOW"})});
        else
            in_->call({"event", "generate", p.ok_button, "<KeyPress-" + how + ">"});
        EXPECT_TRUE(pump_until([&] { return !box.open(); }, 2000));
        EXPECT_FALSE(mapped(p.window));
        EXPECT_EQ(MessageBox::current(), nullptr);
        // A grab left behind would keep the parent window from getting any clicks.
        EXPECT_EQ(in_->call({"grab", "current"}), "");
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(DialogTest, ShowMessageReturnsWhenTheBoxIsClosed) {
    bool answered = false;
    // The answer has to be scheduled before show_message, which holds this function until the box
    // closes; the callback runs from the event loop inside that call. That also keeps the captured
    // local alive while it is needed.
    in_->after(50, [&] {
        ASSERT_NE(MessageBox::current(), nullptr);
        EXPECT_EQ(MessageBox::current()->text(), "Nothing.");
        MessageBox::current()->close();
        answered = true;
    });
    show_message(*root_, "Corvalen - Nothing to run", "Nothing.", Kind::Warning);
    EXPECT_TRUE(answered);
    EXPECT_EQ(MessageBox::current(), nullptr);
}

}  // namespace
}  // namespace corvalen::dialog
