// The settings window under a real Tk on a private Xvfb, with its files in a
// temporary folder and the simulated desktop answering the DPI query.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "core/automation.h"
#include "gui/file_actions.h"
#include "core/automation_testing.h"
#include "gui/setup_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "tk/tk.h"
#include "setup_window_test_access.h"
#include "display_scale.h"
#include "tk_fixture.h"
#include "temp_files.h"
#include "screen_grab.h"

namespace corvalen::setup_window {
namespace {

using test::read_bytes;

namespace fs = std::filesystem;
using testing::rgb;
using Rgb = test::Pixels::Rgb;

bool near(Rgb a, Rgb b, int tolerance = 12) { return testing::near(a, b, tolerance); }

using testing::count_near;

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

const char* USABLE_PROMPT = "a quiet harbour at dawn with fishing boats\n";

class SetupWindowTest : public testing::TkFixture {
protected:
    void SetUp() override {
        TkFixture::SetUp();
        sim_ = platform::sim::install();
        automation::reset_dpi_scale_cache();
        tmp_.emplace("corvalen-setup");
        dir_ = tmp_->path;
        prompts_ = dir_ / "Promt.txt";
        settings_ = dir_ / "settings.json";
        write_file(prompts_, USABLE_PROMPT);
    }
    void TearDown() override {
        win_.reset();
        TkFixture::TearDown();
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
        tmp_.reset();
    }

    SetupWindow& open(bool drawn_menu = false) {
        Options o;
        o.drawn_menu = drawn_menu;
        o.prompts_file = prompts_;
        o.settings_file = settings_;
        o.warning_box = [this](const std::string& title, const std::string& text) {
            warnings_.emplace_back(title, text);
        };
        win_ = std::make_unique<SetupWindow>(
            *root_, [this](const SessionParams& p) { starts_.push_back(p); }, o);
        return *win_;
    }

    std::string text_of(const std::string& path) { return in_->call({path, "cget", "-text"}); }
    // The window's rows from top to bottom: those of the view above Start, then Start and
    // the line under it.
    std::vector<std::string> window_rows(const SetupWindow::Paths& p) {
        auto rows = tk::split_list(in_->call({"pack", "slaves", p.rows}));
        const auto below = tk::split_list(in_->call({"pack", "slaves", p.container}));
        rows.insert(rows.end(), below.begin() + 1, below.end());
        return rows;
    }

    // A press of mouse button 1 on a widget, as Tk delivers a real one.
    void click(const std::string& path, int x = 4, int y = 4) {
        in_->call({"event", "generate", path, "<ButtonPress-1>", "-x", x, "-y", y});
        if (in_->call_int({"winfo", "exists", path}))
            in_->call({"event", "generate", path, "<ButtonRelease-1>", "-x", x, "-y", y});
        settle(10);
    }

    // Clicks the slider where the knob of `pos` sits.
    void click_slider(const std::string& path, int from, int to, int pos) {
        const int width = in_->call_int({"winfo", "width", path});
        const double pad = 10, usable = width - 2 * pad;
        click(path, static_cast<int>(pad + usable * (pos - from) / (to - from)), 14);
    }

    void type_into(const std::string& entry, const std::string& text) {
        in_->call({entry, "delete", 0, "end"});
        in_->call({entry, "insert", 0, text});
    }

    void press_start() {
        const std::string button = win_->paths().start_button;
        // A click on the empty margin of the button, left of its content.
        click(button, 6, 6);
    }

    // Pixels of the radio marks in the posted image size menu (its left margin).
    int menu_marks() {
        const std::string menu = win_->paths().menu;
        in_->call({menu, "post", 500, 100});
        settle(60);
        const auto px = test::grab(*in_, menu);
        in_->call({menu, "unpost"});
        settle(20);
        // Inside the menu's border, left of the labels.
        int n = 0;
        for (int y = 4; y < px.height - 4; ++y)
            for (int x = 4; x < std::min(px.width, 18); ++x)
                if (!near(px.at(x, y), rgb(config::THEME.field_bg), 40)) ++n;
        return n;
    }

    nlohmann::ordered_json saved() { return nlohmann::ordered_json::parse(read_bytes(settings_)); }

    std::shared_ptr<platform::sim::SimDesktop> sim_;
    std::optional<test::TempDir> tmp_;
    fs::path dir_, prompts_, settings_;
    std::unique_ptr<SetupWindow> win_;
    std::vector<SessionParams> starts_;
    std::vector<std::pair<std::string, std::string>> warnings_;
};

TEST_F(SetupWindowTest, WithoutSettingsFileShowsTheDefaults) {
    SetupWindow& w = open();
    settle(60);
    const auto& p = w.paths();
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "4");
    EXPECT_EQ(text_of(p.gen_value), "200 (Rec)");
    EXPECT_EQ(SetupWindowTestAccess::speed_pos(w).get(), "3");
    EXPECT_EQ(text_of(p.speed_value), "Standard");
    EXPECT_EQ(text_of(p.menu_button), "16:9");
    EXPECT_EQ(in_->call({p.chaos_min_entry, "get"}), "20");
    EXPECT_EQ(in_->call({p.chaos_max_entry, "get"}), "35");
    EXPECT_FALSE(SetupWindowTestAccess::sleep_enabled(w).get_bool());
    EXPECT_FALSE(SetupWindowTestAccess::additional_protection_enabled(w).get_bool());
    EXPECT_EQ(text_of(p.resolution_value), "1920 x 1080");
    EXPECT_EQ(text_of(p.scale_value), "100%");
    EXPECT_EQ(text_of(p.prompts_label), "Prompts file:\n" + prompts_.string());
    EXPECT_FALSE(fs::exists(settings_)) << "opening the window writes nothing";

    // The window: title, on top, fixed size = container's request + 44 x + 36.
    EXPECT_EQ(in_->call({"wm", "title", "."}), "Corvalen - Settings");
    EXPECT_EQ(in_->call({"wm", "attributes", ".", "-topmost"}), "1");
    EXPECT_EQ(in_->call({"wm", "resizable", "."}), "0 0");
    const int req_w = in_->call_int({"winfo", "reqwidth", p.container});
    const int req_h = in_->call_int({"winfo", "reqheight", p.container});
    EXPECT_EQ(in_->call_int({"winfo", "width", "."}), req_w + 44);
    EXPECT_EQ(in_->call_int({"winfo", "height", "."}), req_h + 36);
    EXPECT_EQ(in_->call_int({"winfo", "x", p.container}), 22);
    EXPECT_EQ(in_->call_int({"winfo", "y", p.container}), 20);

    // The rows from top to bottom, each spanning the container, with their spaces:
    // header, screen card, nine cards, divider, prompts file, the file buttons, Start, the
    // key's hint.
    const auto rows = window_rows(p);
    ASSERT_EQ(rows.size(), 16u);
    const int gaps[] = {18, 14, 12, 12, 12, 12, 12, 12, 12, 12, 12 + 4, 14, 10, 16, 6};
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const int bottom = in_->call_int({"winfo", "rooty", rows[i]}) +
                           in_->call_int({"winfo", "height", rows[i]});
        EXPECT_EQ(in_->call_int({"winfo", "rooty", rows[i + 1]}) - bottom, gaps[i]);
        EXPECT_EQ(in_->call_int({"winfo", "width", rows[i]}), req_w);  // all but the hint fill x
    }
    EXPECT_EQ(rows[13], p.file_actions);
    EXPECT_EQ(rows[14], p.start_button);
    EXPECT_EQ(in_->call_int({"winfo", "height", p.start_button}), 44);
    EXPECT_EQ(in_->call_int({"winfo", "height", rows[11]}), 1);  // the divider
    EXPECT_EQ(text_of(rows[15]), "(or press F8)");
    EXPECT_EQ(in_->call({p.start_at_entry, "get"}), "07:00");
    EXPECT_EQ(win_->choices().hotkey, "F8");
    EXPECT_FALSE(win_->start_at()) << "off until switched on";

    // The switches look off: the off track colour, no accent; notifications are on.
    EXPECT_TRUE(SetupWindowTestAccess::notifications_enabled(w).get_bool());
    for (const std::string& s : {p.sleep_switch, p.protection_switch, p.start_at_switch}) {
        const auto px = test::grab(*in_, s);
        EXPECT_GT(count_near(px, rgb(config::THEME.slate), 12), px.width * px.height / 3) << s;
        EXPECT_EQ(count_near(px, rgb(config::THEME.accent), 12), 0) << s;
    }
    // The beta tag shows its text (accent on its own colour) inside its rounded corners.
    const auto beta = test::grab(*in_, p.beta_tag);
    EXPECT_TRUE(near(beta.at(0, 0), rgb(config::THEME.bg_secondary)));
    EXPECT_GT(count_near(beta, rgb(BETA_TAG_BG), 4), beta.width * beta.height / 3);
    EXPECT_GT(count_near(beta, rgb(config::THEME.accent), 40), 20);
    // The page is the theme's background, the Start button its accent.
    EXPECT_TRUE(near(test::grab(*in_, ".").at(3, 3), rgb(config::THEME.bg)));
    const auto start = test::grab(*in_, p.start_button);
    EXPECT_TRUE(near(start.at(start.width / 2, 3), rgb(config::THEME.accent)));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SetupWindowTest, SavedGenerationsPositionShowsItsTextFromTheStart) {
    write_file(settings_, R"({"gen_pos": 6})");
    SetupWindow& w = open();
    // Before any event has been handled.
    EXPECT_EQ(text_of(w.paths().gen_value), "300");
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "6");
    EXPECT_EQ(text_of(w.paths().speed_value), "Standard");
    settle(60);
    // The knob is drawn at position 6: accent there, bare track at position 7.
    const std::string& s = w.paths().gen_slider;
    const auto px = test::grab(*in_, s);
    const double usable = px.width - 20;
    const int x6 = static_cast<int>(10 + usable * 5 / 7);
    const int x7 = static_cast<int>(10 + usable * 6 / 7);
    EXPECT_TRUE(near(px.at(x6, 14), rgb(config::THEME.accent), 30));
    EXPECT_TRUE(near(px.at(x7, 13), rgb(config::THEME.slate), 30));
}

TEST_F(SetupWindowTest, StartWithoutUsablePromptWarnsAndSavesNothing) {
    write_file(prompts_, "");
    SetupWindow& w = open();
    settle(60);
    press_start();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].first, "Corvalen - Nothing to run");
    EXPECT_EQ(
        warnings_[0].second,
        "The prompts file doesn't contain any usable prompts yet.\n\nFile: " + prompts_.string() +
            "\n\nPlease open it, add at least one prompt (a line with more than 3 words), save "
            "the file, and then click Start again.");
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(settings_));

    // A prompt of three words is not usable either; the window stays and works on.
    write_file(prompts_, "three words only\n");
    click(w.paths().start_button, 6, 6);
    EXPECT_EQ(warnings_.size(), 2u);
    EXPECT_TRUE(starts_.empty());
    write_file(prompts_, USABLE_PROMPT);
    press_start();
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_TRUE(fs::exists(settings_));
}

// "Start at" on with no time in its field: a warning, nothing started or saved; with a
// time, the start goes on and the window gives the time; the file keeps both.
TEST_F(SetupWindowTest, StartAtNeedsATimeOfDayAndIsSavedWithTheOtherSettings) {
    SetupWindow& w = open();
    settle(60);
    const auto& p = w.paths();
    click(p.start_at_switch, 10, 10);
    EXPECT_TRUE(w.choices().start_at_enabled);
    type_into(p.start_at_entry, "25:00");
    press_start();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].first, "Corvalen - Start at");
    EXPECT_EQ(warnings_[0].second, bad_start_at_text("25:00"));
    EXPECT_NE(warnings_[0].second.find("is not a time of day"), std::string::npos);
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(settings_));
    EXPECT_FALSE(w.start_at());

    type_into(p.start_at_entry, "6:05");
    EXPECT_EQ(w.start_at(), (schedule::TimeOfDay{6, 5}));
    press_start();
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(saved()["start_at_enabled"], true);
    EXPECT_EQ(saved()["start_at"], "06:05");

    // Off, a time that is no time does not hold the start up.
    click(p.start_at_switch, 10, 10);
    type_into(p.start_at_entry, "later");
    press_start();
    EXPECT_EQ(starts_.size(), 2u);
    EXPECT_FALSE(w.start_at());
    EXPECT_EQ(saved()["start_at_enabled"], false);
    EXPECT_EQ(saved()["start_at"], "07:00");
}

// The key's menu: a function key and the modifiers; each change goes to the application,
// whose answer (free or held by another program) the hint under Start gives; the key is
// saved at the start, and a saved one comes back.
TEST_F(SetupWindowTest, TheChosenKeyIsOfferedSavedAndNamedUnderStart) {
    Options o;
    o.prompts_file = prompts_;
    o.settings_file = settings_;
    std::vector<platform::HotkeyChoice> asked;
    o.on_hotkey_changed = [&](const platform::HotkeyChoice& k) {
        asked.push_back(k);
        return !k.alt;  // keys with Alt are held by another program
    };
    win_ = std::make_unique<SetupWindow>(
        *root_, [this](const SessionParams& p) { starts_.push_back(p); }, o);
    settle(60);
    const auto& p = win_->paths();
    const std::string menu = p.hotkey_menu;
    ASSERT_EQ(in_->call_int({menu, "index", "end"}), 15);  // F1-F12, a separator, 3 modifiers
    EXPECT_EQ(in_->call({menu, "entrycget", 0, "-label"}), "F1");
    EXPECT_EQ(in_->call({menu, "entrycget", 11, "-label"}), "F12");
    EXPECT_EQ(in_->call({menu, "entrycget", 13, "-label"}), "Ctrl");
    EXPECT_EQ(in_->call({menu, "entrycget", 15, "-label"}), "Shift");
    in_->call({menu, "invoke", 8});   // F9
    in_->call({menu, "invoke", 13});  // Ctrl
    settle(10);
    EXPECT_EQ(win_->choices().hotkey, "Ctrl+F9");
    EXPECT_EQ(text_of(p.key_hint), "(or press Ctrl+F9)");
    in_->call({menu, "invoke", 14});  // Alt: held elsewhere
    settle(10);
    EXPECT_EQ(text_of(p.key_hint), "(Ctrl+Alt+F9 is in use by another program: click Start)");
    in_->call({menu, "invoke", 14});
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].function_key, 9);
    EXPECT_TRUE(asked[1].ctrl);
    EXPECT_TRUE(asked[2].alt);
    EXPECT_FALSE(asked[3].alt);
    EXPECT_EQ(win_->hotkey(), asked[3]);
    press_start();
    EXPECT_EQ(saved()["hotkey"], "Ctrl+F9");
    win_.reset();
    SetupWindow& again = open();
    settle(30);
    EXPECT_EQ(again.choices().hotkey, "Ctrl+F9");
    EXPECT_EQ(text_of(again.paths().key_hint), "(or press Ctrl+F9)");
    for (const std::string& e : errors_) ADD_FAILURE() << e;
}

TEST_F(SetupWindowTest, ClicksOnTheButtonContentStartToo) {
    SetupWindow& w = open();
    settle(60);
    // The glyph, the text and the frame that holds them, found as the button's descendants.
    std::vector<std::string> inside;
    std::vector<std::string> todo = tk::split_list(
        in_->call({"winfo", "children", w.paths().start_button}));
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        inside.push_back(path);
        for (const std::string& c : tk::split_list(in_->call({"winfo", "children", path})))
            todo.push_back(c);
    }
    ASSERT_GE(inside.size(), 3u);
    for (const std::string& path : inside) click(path, 1, 1);
    EXPECT_EQ(starts_.size(), inside.size());
}

TEST_F(SetupWindowTest, ChaosEntriesAreReadAtStartAndSavedAsIntegers) {
    struct Case {
        const char *min_text, *max_text;
        int min, max;
    };
    const Case cases[] = {
        {"abc", "", 20, 35},
        {" 7 ", "-3", 7, -3},
        {"50", "10", 50, 10},  // order kept as typed
        {"\u0661\u0662", "1_0", 12, 10},
    };
    SetupWindow& w = open();
    settle(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min_text) + " / " + c.max_text);
        starts_.clear();
        type_into(w.paths().chaos_min_entry, c.min_text);
        type_into(w.paths().chaos_max_entry, c.max_text);
        press_start();
        ASSERT_EQ(starts_.size(), 1u);
        EXPECT_EQ(starts_[0].chaos_min, c.min);
        EXPECT_EQ(starts_[0].chaos_max, c.max);
        const auto s = saved();
        ASSERT_TRUE(s["chaos_min"].is_number_integer());
        ASSERT_TRUE(s["chaos_max"].is_number_integer());
        EXPECT_EQ(s["chaos_min"].get<int>(), c.min);
        EXPECT_EQ(s["chaos_max"].get<int>(), c.max);
        // The entries keep what was typed.
        EXPECT_EQ(in_->call({w.paths().chaos_min_entry, "get"}), c.min_text);
    }
}

TEST_F(SetupWindowTest, SliderPositionsGiveTheSessionParameters) {
    struct Case {
        int gen, speed;
        const char *gen_text, *speed_text;
        SessionParams expected;
    };
    const Case cases[] = {
        {2, 5, "100", "+20%", {100, 0.8, 2, 3, "16:9", 20, 35, false, false}},
        {6, 1, "300", "-20%", {300, 1.2, 8, 9, "16:9", 20, 35, false, false}},
        {8, 4, "400", "+10%", {400, 0.9, 10, 12, "16:9", 20, 35, false, false}},
    };
    SetupWindow& w = open();
    settle(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gen);
        starts_.clear();
        click_slider(w.paths().gen_slider, 1, 8, c.gen);
        click_slider(w.paths().speed_slider, 1, 5, c.speed);
        EXPECT_EQ(text_of(w.paths().gen_value), c.gen_text);
        EXPECT_EQ(text_of(w.paths().speed_value), c.speed_text);
        press_start();
        ASSERT_EQ(starts_.size(), 1u);
        EXPECT_EQ(starts_[0], c.expected);
        // Positions are saved, never the derived values; the keys in order.
        const auto s = saved();
        std::vector<std::string> keys;
        for (const auto& [k, v] : s.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"gen_pos", "speed_pos", "aspect_ratio",
                                                  "chaos_min", "chaos_max", "sleep_enabled",
                                                  "additional_protection_enabled",
                                                  "notifications_enabled", "start_at_enabled",
                                                  "start_at", "hotkey"}));
        EXPECT_EQ(s["gen_pos"], c.gen);
        EXPECT_EQ(s["speed_pos"], c.speed);
    }
}

TEST_F(SetupWindowTest, MenuSwitchesAndSavedChoicesReachTheStart) {
    write_file(
        settings_,
        R"({"aspect_ratio": "9:16", "sleep_enabled": true, "chaos_min": 50, "chaos_max": 10})");
    SetupWindow& w = open();
    settle(60);
    const auto& p = w.paths();
    EXPECT_EQ(text_of(p.menu_button), "9:16");
    EXPECT_GT(menu_marks(), 0) << "the saved size is marked in the menu";
    // The menu lists the image sizes in order; picking one changes the button's text.
    const int last = in_->call_int({p.menu, "index", "end"});
    std::vector<std::string> labels;
    for (int i = 0; i <= last; ++i) labels.push_back(in_->call({p.menu, "entrycget", i, "-label"}));
    EXPECT_EQ(labels,
              (std::vector<std::string>{"1:1", "16:9", "9:16", "4:3", "3:4", "3:2", "2:3"}));
    in_->call({p.menu, "invoke", 5});
    EXPECT_EQ(text_of(p.menu_button), "3:2");
    // The button's text turns to the accent while the pointer is over it; its background stays.
    auto text_pixels = [&](Rgb c) { return count_near(test::grab(*in_, p.menu_button), c, 40); };
    EXPECT_EQ(text_pixels(rgb(config::THEME.accent)), 0);
    in_->call({"event", "generate", p.menu_button, "<Enter>"});
    settle(20);
    EXPECT_GT(text_pixels(rgb(config::THEME.accent)), 20);
    EXPECT_TRUE(near(test::grab(*in_, p.menu_button).at(0, 0), rgb(config::THEME.field_bg)));
    in_->call({"event", "generate", p.menu_button, "<Leave>"});
    settle(20);
    EXPECT_EQ(text_pixels(rgb(config::THEME.accent)), 0);

    // The sleep switch shows on from the file; a click turns protection on.
    EXPECT_GT(count_near(test::grab(*in_, p.sleep_switch), rgb(config::THEME.accent), 12), 100);
    click(p.protection_switch, 10, 10);
    EXPECT_TRUE(SetupWindowTestAccess::additional_protection_enabled(w).get_bool());
    EXPECT_GT(count_near(test::grab(*in_, p.protection_switch), rgb(config::THEME.accent), 12),
              100);

    press_start();
    ASSERT_EQ(starts_.size(), 1u);
    const SessionParams expected{200, 1.0, 5, 6, "3:2", 50, 10, true, true};
    EXPECT_EQ(starts_[0], expected);
    const auto s = saved();
    EXPECT_EQ(s["aspect_ratio"], "3:2");
    EXPECT_EQ(s["sleep_enabled"], true);
    EXPECT_EQ(s["additional_protection_enabled"], true);
}

TEST_F(SetupWindowTest, HandEditedValuesFallBackKeyByKey) {
    // Positions out of range or not integers, a switch that is no boolean: their
    // defaults; an unknown image size and the other values: kept.
    write_file(settings_, R"({"gen_pos": 9, "speed_pos": "5", "aspect_ratio": "16:9 --style raw",
                              "chaos_min": 44, "chaos_max": "x", "sleep_enabled": "yes",
                              "additional_protection_enabled": true})");
    SetupWindow& w = open();
    settle(60);
    const auto& p = w.paths();
    EXPECT_EQ(text_of(p.gen_value), "200 (Rec)");
    EXPECT_EQ(text_of(p.speed_value), "Standard");
    EXPECT_EQ(text_of(p.menu_button), "16:9 --style raw");
    EXPECT_EQ(menu_marks(), 0) << "a size outside the list marks no entry";
    EXPECT_EQ(in_->call({p.chaos_min_entry, "get"}), "44");
    EXPECT_FALSE(SetupWindowTestAccess::sleep_enabled(w).get_bool());
    EXPECT_TRUE(SetupWindowTestAccess::additional_protection_enabled(w).get_bool());
    press_start();
    ASSERT_EQ(starts_.size(), 1u);
    const SessionParams expected{200, 1.0, 5, 6, "16:9 --style raw", 44, 35, false, true};
    EXPECT_EQ(starts_[0], expected);
    const auto s = saved();
    EXPECT_EQ(s["gen_pos"], 4);
    EXPECT_EQ(s["speed_pos"], 3);
    EXPECT_EQ(s["aspect_ratio"], "16:9 --style raw");
    EXPECT_EQ(s["chaos_max"], 35);
    EXPECT_EQ(s["sleep_enabled"], false);
}

// The longest image size the file may hold is shown whole, and the window keeps the
// width it has for the listed sizes.
TEST_F(SetupWindowTest, LongHandWrittenImageSizeIsShownWholeWithinTheWindowsWidth) {
    open();
    settle(60);
    const int usual = in_->call_int({"winfo", "reqwidth", "."});
    win_.reset();
    const std::string long_text =
        "16:9 --style raw --stylize 250 --weird 40 --no people, text --q2";
    ASSERT_EQ(long_text.size(), 64u);
    write_file(settings_, R"({"aspect_ratio": ")" + long_text + R"("})");
    SetupWindow& w = open();
    settle(60);
    EXPECT_EQ(text_of(w.paths().menu_button), long_text);
    EXPECT_EQ(in_->call_int({"winfo", "reqwidth", "."}), usual);
}

TEST_F(SetupWindowTest, ScaleBlockShowsTheDisplayScale) {
    struct Case {
        std::optional<int> dpi;
        const char* text;
    };
    for (const Case& c : {Case{120, "125%"}, Case{144, "150%"}, Case{std::nullopt, "100%"}}) {
        sim_->set_dpi(c.dpi);
        automation::reset_dpi_scale_cache();
        SetupWindow& w = open();
        EXPECT_EQ(text_of(w.paths().scale_value), c.text);
        win_.reset();
    }
}

TEST_F(SetupWindowTest, StartHandlerMayDestroyTheWindow) {
    Options o;
    o.prompts_file = prompts_;
    o.settings_file = settings_;
    int calls = 0;
    win_ = std::make_unique<SetupWindow>(
        *root_,
        [&](const SessionParams&) {
            ++calls;
            win_.reset();  // as the application does: the settings rows go
        },
        o);
    settle(60);
    const std::string button = win_->paths().start_button;
    click(button, 6, 6);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(win_, nullptr);
    EXPECT_TRUE(tk::split_list(in_->call({"winfo", "children", "."})).empty());
    settle(30);
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace corvalen::setup_window

namespace corvalen::setup_window {
namespace {

TEST_F(SetupWindowTest, LongPathsWrapAfterSeparatorsAndTheScreenHalvesAreEqual) {
    // A path far wider than the 380-pixel line, with names that a wrap inside would cut.
    prompts_ = dir_ / "Corvalen prompts for the long winter" / "Corvalen" /
               "Another folder of prompts" / "And one more with a long name" / "Corvalen" /
               "Prompts of the evening.txt";
    fs::create_directories(prompts_.parent_path());
    write_file(prompts_, USABLE_PROMPT);
    SetupWindow& w = open();
    settle(60);
    const std::string label = w.paths().prompts_label;
    const std::string text = text_of(label);
    ASSERT_EQ(text.rfind("Prompts file:\n", 0), 0u);
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        std::string rest = text.substr(std::string("Prompts file:\n").size());
        std::size_t at;
        while ((at = rest.find('\n')) != std::string::npos) {
            v.push_back(rest.substr(0, at));
            rest = rest.substr(at + 1);
        }
        v.push_back(rest);
        return v;
    }();
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    const std::string font = in_->call({label, "cget", "-font"});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i];
        EXPECT_LE(in_->call_int({"font", "measure", font, lines[i]}), 380) << lines[i];
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].back(), '/') << "line " << i << ": " << lines[i];
        }
    }
    EXPECT_EQ(joined, prompts_.string());
    // Tk wraps nothing further: the label is as many lines tall as the text holds.
    const int linespace = in_->call_int({"font", "metrics", font, "-linespace"});
    EXPECT_EQ(in_->call_int({"winfo", "reqheight", label}),
              static_cast<int>(lines.size() + 1) * linespace +
                  2 * in_->call_int({label, "cget", "-pady"}));

    // The screen card's two blocks each start a half of the card's content (or the second
    // a small gap after the first, where the first is wider than its half).
    const std::string block_a = in_->call(
        {"winfo", "parent", in_->call({"winfo", "parent", w.paths().resolution_value})});
    const std::string block_b = in_->call(
        {"winfo", "parent", in_->call({"winfo", "parent", w.paths().scale_value})});
    const std::string content = in_->call({"winfo", "parent", block_a});
    const int cw = in_->call_int({"winfo", "width", content});
    EXPECT_EQ(in_->call_int({"winfo", "x", block_a}), 0);
    EXPECT_EQ(in_->call_int({"winfo", "x", block_b}),
              cw - std::min(cw / 2, cw - in_->call_int({"winfo", "reqwidth", block_a}) - 12));
}

}  // namespace
}  // namespace corvalen::setup_window

namespace corvalen::setup_window {
namespace {

TEST_F(SetupWindowTest, MenuInTheThemeAndTheMarkDrawnWithoutAFont) {
    SetupWindow& w = open();
    settle(60);
    const std::string menu = w.paths().menu;
    EXPECT_EQ(in_->call({"font", "actual", in_->call({menu, "cget", "-font"}), "-family"}),
              widgets::ui_font_family(*in_));
    EXPECT_EQ(in_->call({"font", "actual", in_->call({menu, "cget", "-font"}), "-size"}), "10");
    EXPECT_EQ(in_->call({menu, "cget", "-relief"}), "flat");
    EXPECT_EQ(in_->call({menu, "cget", "-activeborderwidth"}), "0");
    EXPECT_EQ(in_->call({menu, "cget", "-background"}), config::THEME.field_bg);
    EXPECT_EQ(in_->call({menu, "cget", "-activebackground"}), config::THEME.accent);
    // The chosen entry's mark is drawn in the accent colour, visible on the menu's ground.
    in_->call({menu, "post", 500, 100});
    settle(60);
    const auto px = test::grab(*in_, menu);
    in_->call({menu, "unpost"});
    settle(20);
    int accent = 0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < std::min(px.width, 24); ++x)
            if (near(px.at(x, y), rgb(config::THEME.accent), 40)) ++accent;
    EXPECT_GT(accent, 8) << "the mark of the chosen entry in the accent colour";
    // The drop-down mark beside the button is an image, not a character of some font.
    const std::string pill_inner = in_->call({"winfo", "parent", w.paths().menu_button});
    const auto kids = tk::split_list(in_->call({"winfo", "children", pill_inner}));
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_FALSE(in_->call({kids[1], "cget", "-image"}).empty());
    EXPECT_EQ(in_->call({kids[1], "cget", "-text"}), "");
    const auto mark = test::grab(*in_, kids[1]);
    int muted = 0;
    for (int y = 0; y < mark.height; ++y)
        for (int x = 0; x < mark.width; ++x)
            if (near(mark.at(x, y), rgb(config::THEME.text_muted), 40)) ++muted;
    EXPECT_GE(muted, 3);
}

}  // namespace
}  // namespace corvalen::setup_window

namespace corvalen::setup_window {
namespace {

TEST_F(SetupWindowTest, EveryControlByKeyboardInReadingOrderWithARing) {
    SetupWindow& w = open();
    settle(60);
    const auto& p = w.paths();
    const auto& files = w.file_actions().paths();
    const std::vector<std::string> order = {
        p.gen_slider,         p.speed_slider,      p.menu_button,          p.chaos_min_entry,
        p.chaos_max_entry,    p.sleep_switch,      p.protection_switch,    p.notifications_switch,
        p.start_at_entry,     p.start_at_switch,   p.hotkey_button,        files.edit_button,
        files.folder_button,  files.sent_button,   p.start_button};
    // Tab and Shift+Tab walk the controls in reading order, and round again.
    in_->call({"focus", "-force", "."});
    settle(10);
    std::string at = ".";
    for (std::size_t i = 0; i < order.size() + 1; ++i) {
        at = in_->call({"tk_focusNext", at});
        EXPECT_EQ(at, order[i % order.size()]) << "Tab " << i;
    }
    at = order[0];
    for (std::size_t i = order.size(); i-- > 0;) {
        at = in_->call({"tk_focusPrev", at});
        EXPECT_EQ(at, order[i]) << "Shift+Tab";
    }
    // A real Tab moves the focus, and the ring in the accent colour goes with it.
    in_->call({"focus", "-force", p.gen_slider});
    settle(10);
    in_->call({"event", "generate", p.gen_slider, "<KeyPress-Tab>"});
    settle(10);
    EXPECT_EQ(in_->call({"focus"}), p.speed_slider);
    auto ring_at = [&](const std::string& around) {
        const auto px = test::grab(*in_, p.container);
        const int x = in_->call_int({"winfo", "rootx", around}) -
                      in_->call_int({"winfo", "rootx", p.container});
        const int y = in_->call_int({"winfo", "rooty", around}) -
                      in_->call_int({"winfo", "rooty", p.container});
        const int h = in_->call_int({"winfo", "height", around});
        return near(px.at(x - 3, y + h / 2), rgb(config::THEME.accent), 8);
    };
    EXPECT_TRUE(ring_at(p.speed_slider));
    EXPECT_FALSE(ring_at(p.gen_slider));

    auto key = [&](const std::string& target, const char* k) {
        in_->call({"focus", "-force", target});
        settle(5);
        in_->call({"event", "generate", target, std::string("<KeyPress-") + k + ">"});
        settle(5);
    };
    // Sliders: arrows step, Home and End go to the ends; the value text follows.
    key(p.gen_slider, "Right");
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "5");
    EXPECT_EQ(text_of(p.gen_value), "250");
    key(p.gen_slider, "Home");
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "1");
    key(p.gen_slider, "Left");
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "1");
    key(p.gen_slider, "End");
    EXPECT_EQ(SetupWindowTestAccess::gen_pos(w).get(), "8");
    EXPECT_EQ(text_of(p.gen_value), "400");
    key(p.speed_slider, "Down");
    EXPECT_EQ(SetupWindowTestAccess::speed_pos(w).get(), "2");
    EXPECT_EQ(text_of(p.speed_value), "-10%");
    key(p.speed_slider, "Up");
    key(p.speed_slider, "Up");
    EXPECT_EQ(SetupWindowTestAccess::speed_pos(w).get(), "4");
    // Switches: Space.
    key(p.sleep_switch, "space");
    EXPECT_TRUE(SetupWindowTestAccess::sleep_enabled(w).get_bool());
    key(p.protection_switch, "space");
    key(p.protection_switch, "space");
    EXPECT_FALSE(SetupWindowTestAccess::additional_protection_enabled(w).get_bool());
    // The menu opens with Enter (and Space), the arrows move, Enter picks.
    key(p.menu_button, "Return");
    settle(30);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", p.menu}), 1);
    const std::string first = in_->call({p.menu, "index", "active"});
    for (int i = 0; i < 3; ++i) in_->call({"event", "generate", p.menu, "<KeyPress-Down>"});
    const std::string moved = in_->call({p.menu, "index", "active"});
    EXPECT_NE(moved, first);
    const std::string picked = in_->call({p.menu, "entrycget", moved, "-value"});
    in_->call({"event", "generate", p.menu, "<KeyPress-Return>"});
    settle(30);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", p.menu}), 0);
    EXPECT_EQ(SetupWindowTestAccess::aspect_ratio(w).get(), picked);
    EXPECT_NE(picked, "16:9");
    key(p.menu_button, "space");
    settle(30);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", p.menu}), 1);
    in_->call({"event", "generate", p.menu, "<KeyPress-Escape>"});
    settle(30);
    in_->call({"tk::MenuUnpost", p.menu});
    settle(10);
    // The planned start: Space on its switch; the key's menu as the image size menu.
    key(p.start_at_switch, "space");
    EXPECT_TRUE(w.choices().start_at_enabled);
    key(p.start_at_switch, "space");
    key(p.hotkey_button, "Return");
    settle(30);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", p.hotkey_menu}), 1);
    in_->call({p.hotkey_menu, "activate", 8});  // F9
    in_->call({"event", "generate", p.hotkey_menu, "<KeyPress-Return>"});
    settle(30);
    EXPECT_EQ(in_->call_int({"winfo", "ismapped", p.hotkey_menu}), 0);
    EXPECT_EQ(w.choices().hotkey, "F9");
    EXPECT_EQ(text_of(p.key_hint), "(or press F9)");
    // Start: Enter and Space.
    key(p.start_button, "Return");
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].target_cycles, 400);
    key(p.start_button, "space");
    EXPECT_EQ(starts_.size(), 2u);
    for (const std::string& e : errors_) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace corvalen::setup_window

namespace corvalen::setup_window {
namespace {

TEST_F(SetupWindowTest, LayoutDistancesFollowTheDisplayScale) {
    // Distances that do not depend on any text's width: the container's inset, the space
    // between each row and the next, a card's content inset, the heights of Start and the
    // divider, and what the window adds to the container's request.
    auto measure = [&] {
        SetupWindow& w = open();
        settle(60);
        const auto& p = w.paths();
        auto at = [&](std::string_view what, const std::string& path) {
            return in_->call_int({"winfo", what, path});
        };
        std::vector<std::pair<std::string, int>> d = {
            {"container x", at("x", p.container)},
            {"container y", at("y", p.container)},
            {"added width", at("width", ".") - at("reqwidth", p.container)},
            {"added height", at("height", ".") - at("reqheight", p.container)},
            {"start height", at("height", p.start_button)},
        };
        // (The gap between the view's last row and Start is the view's to scroll at 1.5,
        // where the window is taller than the screen.)
        const auto rows = window_rows(p);
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            if (i != 13)
                d.emplace_back("gap below row " + std::to_string(i), at("rooty", rows[i + 1]) -
                                                                         at("rooty", rows[i]) -
                                                                         at("height", rows[i]));
        d.emplace_back("divider height", at("height", rows.at(11)));
        // The generations card: slider -> row -> content -> card.
        std::string card = p.gen_slider;
        for (int i = 0; i < 3; ++i) card = in_->call({"winfo", "parent", card});
        const std::string header =
            tk::split_list(in_->call({"pack", "slaves",
                                      in_->call({"winfo", "parent",
                                                 in_->call({"winfo", "parent", p.gen_slider})})}))
                .at(0);
        d.emplace_back("card content x", at("rootx", p.gen_slider) - at("rootx", card));
        d.emplace_back("card content y", at("rooty", header) - at("rooty", card));
        EXPECT_TRUE(errors_.empty());
        win_.reset();
        return d;
    };
    const auto at_one = measure();
    ASSERT_EQ(at_one.front().second, 22);
    testing::DisplayScale guard(1.5);
    const auto at_one_and_a_half = measure();
    ASSERT_EQ(at_one_and_a_half.size(), at_one.size());
    for (std::size_t i = 0; i < at_one.size(); ++i)
        EXPECT_NEAR(at_one_and_a_half[i].second, 1.5 * at_one[i].second, 1.0) << at_one[i].first;
}

// The image size list as the Windows build shows it: drawn by the program under the pill,
// opened from the keyboard, in the theme with no frame of the system's.
TEST_F(SetupWindowTest, DrawnImageSizeListOpensFromTheKeyboardAndPicks) {
    SetupWindow& w = open(true);
    settle(60);
    const auto& p = w.paths();
    EXPECT_EQ(in_->call({"wm", "overrideredirect", p.menu}), "1");
    for (const char* opener : {"<KeyPress-Return>", "<KeyPress-space>"}) {
        in_->call({"focus", "-force", p.menu_button});
        settle(20);
        in_->call({"event", "generate", p.menu_button, opener});
        ASSERT_TRUE(pump_until([&] {
            return in_->call_int({"winfo", "ismapped", p.menu}) == 1;
        })) << opener;
        settle(40);
        // Under the button, in the menu's colours.
        EXPECT_GT(in_->call_int({"winfo", "rooty", p.menu}),
                  in_->call_int({"winfo", "rooty", p.menu_button}));
        const auto px = test::grab(*in_, p.menu);
        EXPECT_TRUE(near(px.at(0, px.height / 2), rgb(config::THEME.field_bg), 8));
        EXPECT_GT(count_near(px, rgb(config::THEME.accent), 40), 40) << "the chosen row is lit";
        in_->call({"event", "generate", p.menu, "<KeyPress-Down>"});
        in_->call({"event", "generate", p.menu, "<KeyPress-Return>"});
        ASSERT_TRUE(pump_until([&] { return in_->call_int({"winfo", "ismapped", p.menu}) == 0; }));
        EXPECT_EQ(in_->call({"focus"}), p.menu_button);
    }
    // From 16:9 two rows down: 9:16, then 4:3.
    EXPECT_EQ(text_of(p.menu_button), "4:3");
    EXPECT_EQ(w.choices().aspect_ratio, "4:3");
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace corvalen::setup_window
