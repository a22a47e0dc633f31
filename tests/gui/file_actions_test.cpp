// The program's files one click away, under a real Tk on a private Xvfb: the buttons of
// the settings window and the HUD hand the prompts file and the program folder to the
// opener (a stand-in that records what it was asked), and the Sent view lists the
// journal newest first, scrolls and closes by keyboard, and opens sent.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/sent_journal.h"
#include "gui/dialog.h"
#include "gui/file_actions.h"
#include "gui/hud_window.h"
#include "gui/sent_view.h"
#include "gui/setup_window.h"
#include "platform/sim/sim_desktop.h"
#include "hud_test_access.h"
#include "setup_window_test_access.h"
#include "temp_files.h"
#include "tk_fixture.h"

namespace corvalen::file_actions {
namespace {

namespace fs = std::filesystem;
using hud_window::HudWindowTestAccess;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Each test works on a temporary "Corvalen" folder with Promt.txt in it; settings.json and
// sent.txt belong beside that file and exist only once something writes them. Windows are kept in
// setup_ and hud_ so that TearDown can end them in the right order, and what they ask to have
// opened collects in opened_.
class FileActionsTest : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        sim_ = platform::sim::install();
        // The scale is cached across tests in one process, so it is dropped here and again in
        // TearDown; otherwise a value read under one desktop would carry over to the next.
        automation::reset_dpi_scale_cache();
        prompts_ = dir_.path / "Corvalen" / "Promt.txt";
        fs::create_directories(prompts_.parent_path());
        write_bytes(prompts_, "a quiet harbour at dawn with fishing boats\n");
        journal_ = prompts_.parent_path() / "sent.txt";
    }
    void TearDown() override {
        // Both windows are built on root_, so they go before the base class takes Tk down. Left to
        // the member destructors they would outlive it.
        setup_.reset();
        hud_.reset();
        TkFixture::TearDown();
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
    }

    // The flag is read at the time of each call, not when the opener is made, so a test can make
    // an open window's opener start failing. The path is recorded in both cases.
    Opener recorder() {
        return [this](const fs::path& p) {
            opened_.push_back(p);
            return opener_works_;
        };
    }

    // The returned reference is good until setup_ is reset or assigned again. On a second call the
    // new window is built before the assignment destroys the old one, so a test that wants them
    // one after the other resets setup_ first.
    setup_window::SetupWindow& open_settings() {
        setup_window::Options o;
        o.prompts_file = prompts_;
        o.settings_file = prompts_.parent_path() / "settings.json";
        // Warnings are swallowed here so that none of them can hold up a test by waiting for an
        // answer.
        o.warning_box = [](const std::string&, const std::string&) {};
        o.opener = recorder();
        // Starting only raises a counter; no session runs.
        setup_ = std::make_unique<setup_window::SetupWindow>(
            *root_, [this](const setup_window::SessionParams&) { ++starts_; }, o);
        settle(60);
        return *setup_;
    }

    void key(const std::string& target, const char* k) {
        // Tk sends generated key events to the window that has the focus, whatever target they
        // name, so the focus is forced there first and given a moment to arrive.
        in_->call({"focus", "-force", target});
        settle(5);
        in_->call({"event", "generate", target, std::string("<KeyPress-") + k + ">"});
        settle(10);
    }
    void click(const std::string& path) {
        // Only the press is sent, with no release, so the buttons have to act on the press. The
        // offset puts it a little inside the widget.
        in_->call({"event", "generate", path, "<Button-1>", "-x", 5, "-y", 5});
        settle(10);
    }

    // Closes the next message box once it shows, and keeps its title and text.
    void answer_next_box() {
        // Call this before the step that opens the box, since that step may not return until the
        // box is closed. It looks every 20 ms and schedules itself again until a box is there.
        // Title and text are copied before close(), while the window can still be asked.
        in_->after(20, [this] {
            if (dialog::MessageBox* box = dialog::MessageBox::current()) {
                box_title_ = in_->call({"wm", "title", box->paths().window});
                box_text_ = box->text();
                box->close();
            } else {
                answer_next_box();
            }
        });
    }

    // Records are written oldest first, as a journal grows. The tens of i give the hour and the
    // units the minute, from 10 to 55 in steps of five: record 12 is at 01:20 and record 39 at
    // 03:55. The hour has room for one digit, so keep records at 100 or below.
    void write_journal(int records) {
        std::string text;
        for (int i = 0; i < records; ++i)
            text += "2026-12-21 0" + std::to_string(i / 10) + ":" +
                    std::to_string(10 + i % 10 * 5) + ":00\tprompt number " + std::to_string(i) +
                    " of the night run\n";
        write_bytes(journal_, text);
    }

    std::string list_text(sent_view::SentView& v) {
        // A Tk text widget keeps a newline of its own at the end; leaving off one character makes
        // an empty list read as "".
        return in_->call({v.paths().list, "get", "1.0", "end - 1 chars"});
    }
    // "yview" returns two fractions, the top and the bottom of the visible part: 0.0 first means
    // scrolled fully up, 1.0 second means scrolled fully down.
    double top_fraction(sent_view::SentView& v) {
        return std::stod(tk::split_list(in_->call({v.paths().list, "yview"})).at(0));
    }
    double bottom_fraction(sent_view::SentView& v) {
        return std::stod(tk::split_list(in_->call({v.paths().list, "yview"})).at(1));
    }
    // Tk reports an error for a window that does not exist, so ask only about one that is still
    // there.
    bool mapped(const std::string& w) { return in_->call_int({"winfo", "ismapped", w}) == 1; }

    TempDir dir_;
    fs::path prompts_, journal_;
    std::shared_ptr<platform::sim::SimDesktop> sim_;
    std::unique_ptr<setup_window::SetupWindow> setup_;
    std::unique_ptr<hud_window::HudWindow> hud_;
    std::vector<fs::path> opened_;
    bool opener_works_ = true;
    int starts_ = 0;
    std::string box_title_, box_text_;
};

TEST_F(FileActionsTest, TheSettingsWindowOpensThePromptsFileAndTheFolderByMouseAndKeyboard) {
    auto& w = open_settings();
    const auto& p = w.file_actions().paths();
    click(p.edit_button);
    key(p.folder_button, "Return");
    key(p.edit_button, "space");
    EXPECT_EQ(opened_, (std::vector<fs::path>{prompts_, prompts_.parent_path(), prompts_}));
    EXPECT_EQ(starts_, 0) << "nothing else happens";

    // An opener that fails: the window says so, naming what it could not open.
    opener_works_ = false;
    // Armed before the click, because the failing opener brings up the box while the click is
    // being handled.
    answer_next_box();
    click(p.folder_button);
    EXPECT_EQ(box_title_, "Corvalen - Could not open");
    EXPECT_NE(box_text_.find(prompts_.parent_path().string()), std::string::npos) << box_text_;
    EXPECT_TRUE(errors_.empty());
}

TEST_F(FileActionsTest, TheNotificationsSwitchIsOnByDefaultAndItsChoiceIsSaved) {
    auto& w = open_settings();
    EXPECT_TRUE(setup_window::SetupWindowTestAccess::notifications_enabled(w).get_bool());
    key(w.paths().notifications_switch, "space");
    EXPECT_FALSE(w.choices().notifications_enabled);
    // The start goes through the window's own steps with a callback that only counts, and
    // settings.json has to be on disk when it returns, as the next line parses it.
    w.start_bot_from_setup();
    const auto saved = nlohmann::json::parse(read_bytes(prompts_.parent_path() / "settings.json"));
    EXPECT_EQ(saved["notifications_enabled"], false);
    // The first window is gone before the second is built, so the choice can only come back
    // through the settings file.
    setup_.reset();
    EXPECT_FALSE(open_settings().choices().notifications_enabled) << "kept for the next run";
}

TEST_F(FileActionsTest, TheSentViewListsTheJournalNewestFirstAndWorksByKeyboard) {
    // Forty records are more than the list shows at once; with fewer the scroll positions below
    // could not move.
    write_journal(40);
    auto& w = open_settings();
    key(w.file_actions().paths().sent_button, "space");
    sent_view::SentView* v = w.file_actions().sent();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(pump_until([&] { return mapped(v->paths().window); }));
    EXPECT_EQ(in_->call({"wm", "title", v->paths().window}), "Corvalen - Sent prompts");
    EXPECT_EQ(in_->call({v->paths().caption, "cget", "-text"}), "40 prompts sent, newest first.");
    const std::string text = list_text(*v);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "2026-12-21 03:55:00\tprompt number 39 of the night run");
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "2026-12-21 00:10:00\tprompt number 0 of the night run");
    EXPECT_EQ(in_->call({v->paths().list, "tag", "names", "1.0"}), "time");
    // This has to come before the first key(), which forces the focus onto the list and would hide
    // a view that never took it.
    ASSERT_TRUE(pump_until([&] { return in_->call({"focus"}) == v->paths().list; }))
        << "the list has the keyboard";

    // It scrolls by the keyboard: End, Home, the arrows, the pages.
    key(v->paths().list, "End");
    EXPECT_DOUBLE_EQ(bottom_fraction(*v), 1.0);
    key(v->paths().list, "Home");
    EXPECT_DOUBLE_EQ(top_fraction(*v), 0.0);
    // From the top, Down moves the view by a line and Next by a page more; Prior and Up then undo
    // both, which is why the top fraction must be exactly 0.0 again.
    key(v->paths().list, "Down");
    const double one_line = top_fraction(*v);
    EXPECT_GT(one_line, 0.0);
    key(v->paths().list, "Next");
    EXPECT_GT(top_fraction(*v), one_line);
    key(v->paths().list, "Prior");
    key(v->paths().list, "Up");
    EXPECT_DOUBLE_EQ(top_fraction(*v), 0.0);

    // Tab reaches Open sent.txt, then Close; Enter on the first opens the journal.
    EXPECT_EQ(in_->call({"tk_focusNext", v->paths().list}), v->paths().open_button);
    EXPECT_EQ(in_->call({"tk_focusNext", v->paths().open_button}), v->paths().close_button);
    key(v->paths().open_button, "Return");
    EXPECT_EQ(opened_, (std::vector<fs::path>{journal_}));

    // Escape closes it; asked again, it reads the journal again.
    key(v->paths().list, "Escape");
    EXPECT_FALSE(v->is_open());
    EXPECT_FALSE(mapped(v->paths().window));
    { std::ofstream(journal_, std::ios::app) << "2026-12-21 04:00:00\tthe very last prompt\n"; }
    // The added record is already in the file, since the temporary stream closes at the end of its
    // statement. The pointer is fetched again after the click instead of trusting the one from the
    // first opening.
    click(w.file_actions().paths().sent_button);
    v = w.file_actions().sent();
    ASSERT_TRUE(pump_until([&] { return mapped(v->paths().window); }));
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the new record is the first line.
    EXPECT_EQ(list_text(*v).rfind("2026-12-21 04:00:00\tthe very last prompt\n", 0), 0u);
    click(v->paths().close_button);
    EXPECT_FALSE(v->is_open());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(FileActionsTest, WithNothingSentTheViewSaysSoAndOffersNoFile) {
    auto& w = open_settings();
    w.file_actions().show_sent();
    sent_view::SentView* v = w.file_actions().sent();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(pump_until([&] { return mapped(v->paths().close_button); }));
    EXPECT_EQ(in_->call({v->paths().caption, "cget", "-text"}), sent_view::NOTHING_SENT);
    EXPECT_EQ(list_text(*v), "");
    // An empty path stands for a button that was not made, and Tab then goes from the list
    // straight to Close.
    EXPECT_TRUE(v->paths().open_button.empty());
    EXPECT_EQ(in_->call({"tk_focusNext", v->paths().list}), v->paths().close_button);
}

TEST_F(FileActionsTest, TheHudOffersTheSameButtonsUnderItsFileRow) {
    write_journal(3);
    hud_ = std::make_unique<hud_window::HudWindow>(
        *root_, [] {}, prompts_, true, "F8", recorder());
    settle(60);
    const auto& p = HudWindowTestAccess::file_actions(*hud_).paths();
    // "pack slaves" lists widgets in packing order, so the last entry is the row packed after all
    // the others.
    EXPECT_EQ(
        tk::split_list(in_->call({"pack", "slaves", HudWindowTestAccess::paths(*hud_).expanded}))
            .back(),
        p.row);
    click(p.edit_button);
    key(p.folder_button, "space");
    EXPECT_EQ(opened_, (std::vector<fs::path>{prompts_, prompts_.parent_path()}));
    click(p.sent_button);
    sent_view::SentView* v = HudWindowTestAccess::file_actions(*hud_).sent();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(pump_until([&] { return mapped(v->paths().window); }));
    EXPECT_EQ(in_->call({v->paths().caption, "cget", "-text"}), "3 prompts sent, newest first.");
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace corvalen::file_actions
