// The settings window: the main window's content before a session starts.
// The user picks the session length, speed, image shape, chaos range and two
// switches; Start (or F8 through the application) hands nine session
// parameters to `on_start`.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bot.h"
#include "platform/process.h"
#include "tk/tk.h"

namespace corvalen::setup_window {

inline constexpr const char* WINDOW_TITLE = "Corvalen - Settings";
inline constexpr const char* NOTHING_TO_RUN_TITLE = "Corvalen - Nothing to run";
// The beta tag's background: the one colour of the window outside the theme.
inline constexpr std::string_view BETA_TAG_BG = "#1c3550";

// The nine session parameters, in the order the session scheduler takes them.
using SessionParams = bot::SessionParams;

using OnStart = std::function<void(const SessionParams&)>;
// Shows a warning box and returns when the user has closed it.
using WarningBox = std::function<void(const std::string& title, const std::string& text)>;

// The seven choices as the window's controls hold them (chaos entries as typed).
struct Choices {
    int gen_pos = 0;
    int speed_pos = 0;
    std::string aspect_ratio;
    std::string chaos_min;
    std::string chaos_max;
    bool sleep_enabled = false;
    bool additional_protection_enabled = false;

    bool operator==(const Choices&) const = default;
};

// --- pure helpers ------------------------------------------------------------------

// A decimal integer: white space (Unicode's) at both ends ignored, an optional
// sign, digits of any script (Unicode decimal digits), a single underscore
// between two digits ignored. Nothing for any other text, the empty text, or a
// value that does not fit an int.
std::optional<int> parse_int_text(std::string_view text);

// parse_int_text, or `fallback` when the text holds no integer.
int parse_chaos_text(std::string_view text, int fallback);

// Value texts of the two sliders: "200 (Rec)" at the default generations
// position, the cycle count elsewhere; the speed label of the position.
std::string format_gen_value(int pos);
std::string format_speed_value(int pos);

// The display scale as a percentage text: 1.25 -> "125%" (halves to even).
std::string scale_text(double scale);

// The warning shown by Start when the prompts file has no usable prompt.
std::string nothing_to_run_text(const std::filesystem::path& prompts_file);

// The nine parameters a start derives from the choices.
SessionParams derive_session_params(const Choices& choices);

// The saved choices from the settings file. A value that cannot serve (a
// position that is no integer or outside its slider, a switch that is no
// boolean, an image size that is no text, a chaos value that is neither an
// integer nor a text) falls back to that key's default; the others keep theirs.
Choices load_choices(const std::filesystem::path& settings_file);

// Saves the seven settings of a start: positions, image size, the chaos values
// as the session got them (an entry that did not parse as its default), switches.
void save_settings(const std::filesystem::path& settings_file, const Choices& choices,
                   const SessionParams& params);

// --- the window ----------------------------------------------------------------------

struct Options {
    // Files read and written; the program's own unless a test points elsewhere.
    std::filesystem::path prompts_file;   // empty: config::PROMPTS_FILE
    std::filesystem::path settings_file;  // empty: config::SETTINGS_FILE
    // The "Nothing to run" box; empty: the program's modal warning box over the window.
    WarningBox warning_box;
    // False when another program holds F8: the hint under Start says so.
    bool f8_available = true;
    // The image size list drawn by the program (popup_list) rather than the toolkit's menu,
    // whose frame the system draws: the choice on Windows.
    bool drawn_menu = platform::windows_platform();
};

class SetupWindow {
public:
    // Configures `root` (title, colours, topmost, fixed size, icon), fills it with
    // the settings rows and sizes it. `on_start` receives the session parameters
    // when a start is accepted. `root` must outlive this object.
    SetupWindow(tk::Widget& root, OnStart on_start, Options options = {});
    ~SetupWindow();
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    // Reads the controls, saves the seven settings and calls on_start. Does not
    // validate the prompts file. on_start is the last thing it does, so the
    // handler may destroy this window.
    void start_bot_from_setup();

    // The choices as the controls hold them now.
    Choices choices() const;

    // Widget paths, for tests and screenshots.
    struct Paths {
        std::string container, rows, gen_value, speed_value, gen_slider, speed_slider, menu_button,
            menu, chaos_min_entry, chaos_max_entry, sleep_switch, protection_switch, start_button,
            prompts_label, resolution_value, scale_value, info_icon, beta_tag;
    };
    const Paths& paths() const { return paths_; }

private:
    friend struct SetupWindowTestAccess;
    struct Impl;
    void build();
    void set_window_icon();
    // The Start button's command: validates the prompts file, then warns or starts.
    void on_start_clicked();

    tk::Widget& root_;
    tk::Interp& in_;
    OnStart on_start_;
    Options options_;
    double scale_ = 1.0;
    std::unique_ptr<tk::Var> gen_pos_, speed_pos_, aspect_ratio_, chaos_min_, chaos_max_,
        sleep_enabled_, additional_protection_enabled_;
    std::unique_ptr<Impl> impl_;
    Paths paths_;
};

}  // namespace corvalen::setup_window
