// The settings window's reading of a saved (possibly hand-edited) settings file
// and its saving at a start.
#include "gui/setup_window.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sw = corvalen::setup_window;
namespace fs = std::filesystem;

namespace {

class SetupWindowSettings : public ::testing::Test {
protected:
    void SetUp() override { file_ = dir_ / "settings.json"; }
    sw::Choices load(const std::string& text) {
        {
            std::ofstream out(file_, std::ios::binary | std::ios::trunc);
            out << text;
        }
        return sw::load_choices(file_);
    }
    corvalen::test::TempDir dir_{"corvalen-setup-settings"};
    fs::path file_;
};

const sw::Choices DEFAULTS{4, 3, "16:9", "20", "35", false, false};

TEST_F(SetupWindowSettings, NoFileGivesTheDefaults) {
    EXPECT_EQ(sw::load_choices(file_), DEFAULTS);
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SetupWindowSettings, ValuesThatCannotServeFallBackKeyByKey) {
    struct Case {
        const char* json;
        sw::Choices expected;
    };
    auto with = [](auto change) {
        sw::Choices c = DEFAULTS;
        change(c);
        return c;
    };
    const Case cases[] = {
        // good values are kept
        {R"({"gen_pos": 6, "speed_pos": 5, "aspect_ratio": "9:16", "chaos_min": -3, "chaos_max": 7,
             "sleep_enabled": true, "additional_protection_enabled": true})",
         {6, 5, "9:16", "-3", "7", true, true}},
        {R"({"gen_pos": 1, "speed_pos": 1})",
         with([](auto& c) { c.gen_pos = 1, c.speed_pos = 1; })},
        {R"({"gen_pos": 8})", with([](auto& c) { c.gen_pos = 8; })},
        // positions out of range, of another type or not whole
        {R"({"gen_pos": 0})", DEFAULTS},
        {R"({"gen_pos": 9})", DEFAULTS},
        {R"({"gen_pos": -1})", DEFAULTS},
        {R"({"gen_pos": 6.5})", DEFAULTS},
        {R"({"gen_pos": 6.0})", DEFAULTS},
        {R"({"gen_pos": "6"})", DEFAULTS},
        {R"({"gen_pos": true})", DEFAULTS},
        {R"({"gen_pos": null})", DEFAULTS},
        {R"({"gen_pos": [6]})", DEFAULTS},
        {R"({"gen_pos": 18446744073709551615})", DEFAULTS},
        {R"({"gen_pos": 4294967302})", DEFAULTS},  // 2^32 + 6: no wrap-around to 6
        {R"({"speed_pos": 0})", DEFAULTS},
        {R"({"speed_pos": 6})", DEFAULTS},
        // one bad key leaves the others working
        {R"({"gen_pos": 9, "speed_pos": 5, "sleep_enabled": "yes"})",
         with([](auto& c) { c.speed_pos = 5; })},
        // switches must be booleans
        {R"({"sleep_enabled": 1, "additional_protection_enabled": "true"})", DEFAULTS},
        {R"({"notifications_enabled": false})",
         with([](auto& c) { c.notifications_enabled = false; })},
        {R"({"notifications_enabled": 0})", DEFAULTS},
        {R"({"sleep_enabled": null})", DEFAULTS},
        // an image size is any one-line text, listed or not, extra parameters and all
        {R"({"aspect_ratio": "5:4"})", with([](auto& c) { c.aspect_ratio = "5:4"; })},
        {R"({"aspect_ratio": "16:9 --style raw"})",
         with([](auto& c) { c.aspect_ratio = "16:9 --style raw"; })},
        {R"({"aspect_ratio": "\u00e9"})", with([](auto& c) { c.aspect_ratio = "\u00e9"; })},
        {R"({"aspect_ratio": "16:9\t"})", DEFAULTS},
        {R"({"aspect_ratio": 169})", DEFAULTS},
        // chaos: integers as their decimal text, texts as typed, anything else the default
        {R"({"chaos_min": "7", "chaos_max": "abc"})",
         with([](auto& c) { c.chaos_min = "7", c.chaos_max = "abc"; })},
        {R"({"chaos_min": 7.5, "chaos_max": false})", DEFAULTS},
        {R"({"chaos_min": 99999999999})", with([](auto& c) { c.chaos_min = "99999999999"; })},
        // not an object: the store gives the defaults
        {R"([1, 2])", DEFAULTS},
        {R"({"gen_pos": )", DEFAULTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(load(c.json), c.expected);
    }
}

TEST_F(SetupWindowSettings, SavesPositionsAndTheChaosValuesTheSessionGot) {
    const sw::Choices typed{6, 2, "9:16", " 50 ", "ten", true, false, false};
    sw::save_settings(file_, typed, sw::derive_session_params(typed));
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const auto saved = nlohmann::ordered_json::parse(ss.str());
    const auto expected = nlohmann::ordered_json::parse(R"({"gen_pos": 6, "speed_pos": 2,
        "aspect_ratio": "9:16", "chaos_min": 50, "chaos_max": 35, "sleep_enabled": true,
        "additional_protection_enabled": false, "notifications_enabled": false,
        "start_at_enabled": false, "start_at": "07:00", "hotkey": "F8"})");
    EXPECT_EQ(saved.dump(), expected.dump());  // members in this order
    EXPECT_EQ(sw::load_choices(file_), (sw::Choices{6, 2, "9:16", "50", "35", true, false, false}));
}

// The planned start and the key: saved in their own form; a time that is no time is
// saved as the default (a start with "Start at" on never gets that far).
TEST_F(SetupWindowSettings, PlannedStartAndKeyAreSavedInTheirOwnForm) {
    sw::Choices typed = DEFAULTS;
    typed.start_at_enabled = true;
    typed.start_at = " 6:05";
    typed.hotkey = "shift+ctrl+f11";
    sw::save_settings(file_, typed, sw::derive_session_params(typed));
    const sw::Choices back = sw::load_choices(file_);
    EXPECT_TRUE(back.start_at_enabled);
    EXPECT_EQ(back.start_at, "06:05");
    EXPECT_EQ(back.hotkey, "Ctrl+Shift+F11");
    typed.start_at = "half past six";
    typed.hotkey = "F13";
    sw::save_settings(file_, typed, sw::derive_session_params(typed));
    EXPECT_EQ(sw::load_choices(file_).start_at, "07:00");
    EXPECT_EQ(sw::load_choices(file_).hotkey, "F8");
    // Hand-written: what cannot serve falls back key by key.
    const sw::Choices mixed = load(
        R"({"start_at_enabled": 1, "start_at": "21:45", "hotkey": "Alt+F2"})");
    EXPECT_FALSE(mixed.start_at_enabled);
    EXPECT_EQ(mixed.start_at, "21:45");
    EXPECT_EQ(mixed.hotkey, "Alt+F2");
}

// A hand-written image size with extra parameters goes to the session as written and
// stays in the file after the start's save.
TEST_F(SetupWindowSettings, HandWrittenImageSizeIsSentAndKeptAsWritten) {
    { std::ofstream(file_, std::ios::binary) << R"({"aspect_ratio": "16:9 --style raw"})"; }
    const sw::Choices loaded = sw::load_choices(file_);
    const auto params = sw::derive_session_params(loaded);
    EXPECT_EQ(params.aspect_ratio, "16:9 --style raw");
    sw::save_settings(file_, loaded, params);
    EXPECT_EQ(sw::load_choices(file_).aspect_ratio, "16:9 --style raw");
}

}  // namespace
