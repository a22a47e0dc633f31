// The settings window: the main window's content before a session starts.
// The user picks the session length, speed, image shape, chaos range, two
// switches, a planned start and the global key; Start (or that key through the
// application) hands nine session parameters to `on_start`.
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
#include "core/schedule.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "tk/tk.h"

namespace corvalen::file_actions {
class ActionRow;
}

namespace corvalen::setup_window {

inline constexpr const char* WINDOW_TITLE = "Corvalen - Settings";
inline constexpr const char* NOTHING_TO_RUN_TITLE = "Corvalen - Nothing to run";
inline constexpr const char* START_AT_TITLE = "Corvalen - Start at";
// The beta tag's background: the one colour of the window outside the theme.
inline constexpr std::string_view BETA_TAG_BG = "#1c3550";

// The nine session parameters, in the order the session scheduler takes them.
using SessionParams = bot::SessionParams;

using OnStart = std::function<void(const SessionParams&)>;
// Shows a warning box and returns when the user has closed it.
using WarningBox = std::function<void(const std::string& title, const std::string& text)>;
// Whether the prompts file holds a usable prompt, judged away from the UI thread: it
// is called with a receiver, to be called later on the UI thread with the answer
// (never after the window is gone; not at all when the judgement failed, which its
// caller reports and then ends the busy state with set_busy(false)).
using PromptsCheck = std::function<void(std::function<void(bool usable)> answer)>;

// The Start button's text while a start is being prepared (the prompts file
// checked and cleaned): the button takes no clicks meanwhile.
inline constexpr const char* START_BUSY_TEXT = "Preparing prompts...";

// The choices as the window's controls hold them (chaos entries and the start time
// as typed; the key by its name, "Ctrl+F9").
struct Choices {
    int gen_pos = 0;
    int speed_pos = 0;
    std::string aspect_ratio;
    std::string chaos_min;
    std::string chaos_max;
    bool sleep_enabled = false;
    bool additional_protection_enabled = false;
    bool notifications_enabled = true;
    bool start_at_enabled = false;
    std::string start_at = "07:00";
    std::string hotkey = "F8";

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

// The warning of a start with "Start at" on and no time of day in its field.
std::string bad_start_at_text(std::string_view typed);

// The line under Start: the key starts the session too, unless another program holds it.
std::string key_hint_text(std::string_view key_name, bool available);

// The nine parameters a start derives from the choices.
SessionParams derive_session_params(const Choices& choices);

// The saved choices from the settings file. A value that cannot serve (a
// position that is no integer or outside its slider, a switch that is no
// boolean, an image size that is no text, a chaos value that is neither an
// integer nor a text) falls back to that key's default; the others keep theirs.
Choices load_choices(const std::filesystem::path& settings_file);

// Saves the settings of a start: positions, image size, the chaos values as the
// session got them (an entry that did not parse as its default), switches (the
// notifications switch from the choices), the start time (its own form; the default
// when the field holds no time) and the key.
void save_settings(const std::filesystem::path& settings_file, const Choices& choices,
                   const SessionParams& params);

// --- the window ----------------------------------------------------------------------

struct Options {
    // Files read and written; the program's own unless a test points elsewhere.
    std::filesystem::path prompts_file;   // empty: config::PROMPTS_FILE
    std::filesystem::path settings_file;  // empty: config::SETTINGS_FILE
    // The "Nothing to run" box; empty: the program's modal warning box over the window.
    WarningBox warning_box;
    // False when another program holds the chosen key: the hint under Start says so.
    bool hotkey_available = true;
    // The user chose another key: the application takes it in place of the one it had
    // and says whether it got it. Empty: the hint says it is available.
    std::function<bool(const platform::HotkeyChoice&)> on_hotkey_changed;
    // What the buttons under the prompts file's path open files and folders with;
    // empty: the system's opener.
    std::function<bool(const std::filesystem::path&)> opener;
    // Start's check of the prompts file; empty: the file is judged at once, on the UI
    // thread.
    PromptsCheck check_prompts;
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

    // Reads the controls, saves the settings and calls on_start. Does not
    // validate the prompts file; with "Start at" on and no time in its field it shows
    // the START_AT_TITLE warning and starts nothing. on_start is the last thing it does,
    // so the handler may destroy this window.
    void start_bot_from_setup();

    // The choices as the controls hold them now.
    Choices choices() const;
    // The planned start: the time in the field while "Start at" is on and it holds one.
    std::optional<schedule::TimeOfDay> start_at() const;
    // The chosen key.
    platform::HotkeyChoice hotkey() const;

    // A start is being prepared: Start shows START_BUSY_TEXT and a busy cursor, and
    // its clicks do nothing. Start's own check sets it; whoever prepares the start
    // ends it (when the start is not accepted; an accepted start replaces the window).
    void set_busy(bool busy);
    bool busy() const { return busy_; }

    // Widget paths, for tests and screenshots.
    struct Paths {
        std::string container, rows, gen_value, speed_value, gen_slider, speed_slider, menu_button,
            menu, chaos_min_entry, chaos_max_entry, sleep_switch, protection_switch, start_button,
            start_text, prompts_label, resolution_value, scale_value, info_icon, beta_tag,
            notifications_switch, file_actions, start_at_switch, start_at_entry, hotkey_button,
            hotkey_menu, key_hint;
    };
    const Paths& paths() const { return paths_; }
    // The buttons that open the prompts file, the program folder and the Sent view.
    file_actions::ActionRow& file_actions();

private:
    friend struct SetupWindowTestAccess;
    struct Impl;
    void build();
    void set_window_icon();
    // The Start button's command: validates the prompts file, then warns or starts.
    void on_start_clicked();
    // The menu's key entries changed: the name, the registration and the hint follow.
    void on_hotkey_chosen();
    void warn(const std::string& title, const std::string& text);
    void start_checked(bool usable);

    tk::Widget& root_;
    tk::Interp& in_;
    OnStart on_start_;
    Options options_;
    double scale_ = 1.0;
    bool busy_ = false;
    std::unique_ptr<tk::Var> gen_pos_, speed_pos_, aspect_ratio_, chaos_min_, chaos_max_,
        sleep_enabled_, additional_protection_enabled_, notifications_enabled_, start_at_enabled_,
        start_at_, hotkey_;
    // The hotkey menu's entries: the function key's number and the three modifiers.
    std::unique_ptr<tk::Var> key_number_, key_ctrl_, key_alt_, key_shift_;
    std::unique_ptr<Impl> impl_;
    Paths paths_;
};

}  // namespace corvalen::setup_window
