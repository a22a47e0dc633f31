// The application shell: the last-resort error reporter and (below) App, which
// leads one run through the settings, the ready notice and the HUD.
#pragma once

#include <cstdint>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <string_view>

#include "command_line.h"
#include "core/schedule.h"
#include "core/text_encoding.h"
#include "gui/setup_window.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/notifier.h"
#include "tk/tk.h"

namespace corvalen::bot {
class CorvalenBot;
}
namespace corvalen::hud_window {
class HudWindow;
}
namespace corvalen::ready_notice {
class ReadyNotice;
}
namespace corvalen::finish_window {
class FinishWindow;
}
namespace corvalen::session_notices {
struct Notice;
}

namespace corvalen::app {

// --- last-resort error reporter --------------------------------------------------

// The error log: the application directory joined with "error_log.txt".
std::filesystem::path error_log_file();

inline constexpr const char* ERROR_BOX_TITLE = "Corvalen - Error";

// Every file the program keeps, for --help: the prompts and settings files (the
// program's own unless given), the journal and the backup beside the prompts file, and
// the error log.
command_line::KeptFiles kept_files(const std::filesystem::path& prompts_file = {},
                                   const std::filesystem::path& settings_file = {});

// The full report written to the log: kind, message and call chain.
std::string error_report_text(std::string_view kind, std::string_view message,
                              std::string_view call_chain);
// The text of the "Corvalen - Error" box, naming the log where it was written;
// an empty path: the log could not be written anywhere, and the box says so.
std::string error_box_text(std::string_view message, const std::filesystem::path& log_file);

// Where the report may go, in this order: error_log_file (or the path of
// set_error_log_file), then error_log.txt in the user's state folder
// ($XDG_STATE_HOME/corvalen, else ~/.local/state/corvalen; %LOCALAPPDATA%\Corvalen
// on Windows), then corvalen-error_log.txt in the temporary folder.
std::vector<std::filesystem::path> error_log_candidates();

// Writes the report to the first of error_log_candidates that can be written
// (replacing what it held, atomically, never through a symbolic link) and shows
// the error box, which names the file really written. Neither step's failure
// stops the other; nothing is thrown.
void log_and_show_error(std::string_view kind, std::string_view message,
                        std::string_view call_chain);

// Kind and message of a caught failure (the exception's type name and what()).
struct FailureInfo {
    std::string kind;
    std::string message;
};
FailureInfo describe_failure(std::exception_ptr failure);

// Reports a caught failure with the current call chain.
void report_failure(std::exception_ptr failure);

// Who shows the error box when the platform has no native one. App installs the
// toolkit's message box while its root window exists; without one the text goes
// to standard error. Returns the previous shower.
using ErrorBoxShower = std::function<void(const std::string& title, const std::string& text)>;
ErrorBoxShower set_error_box_shower(ErrorBoxShower shower);

// Where the log is written; the default is error_log_file(). Tests point it
// elsewhere. Returns the previous path (empty = the default).
std::filesystem::path set_error_log_file(std::filesystem::path path);

// Process start: install the reporter for failures that nothing handles
// (std::set_terminate); after the report the process ends.
void install_terminate_reporter();

// --- one running copy per user -----------------------------------------------------

// What a second start writes to standard error before it ends.
std::string already_running_text(bool brought_to_front);

// How long a second start looks for the running copy's window (that copy may be
// starting at the same moment and show it only later).
inline constexpr int RUNNING_COPY_WINDOW_WAIT_MS = 5000;

// The platform's one-copy services; tests hand in others.
struct InstanceServices {
    std::function<platform::InstanceClaim()> claim = platform::claim_instance;
    std::function<bool(std::uint64_t pid)> bring_to_front = platform::bring_process_window_to_front;
    std::function<void(int ms)> sleep_ms;  // empty: the calling thread sleeps
};

struct SingleInstance {
    // Held for the life of the process by the one running copy (empty where no
    // claim could be made: that copy runs without one).
    std::unique_ptr<platform::InstanceLock> lock;
    // Another copy runs: this start ends, having tried to bring that copy's window
    // to the front.
    bool already_running = false;
    bool brought_to_front = false;
};

// Made at start-up before F8 is registered or any window exists: the claim of the
// one running copy, or, when another copy holds it, that copy's window brought to
// the front (looked for up to RUNNING_COPY_WINDOW_WAIT_MS).
SingleInstance claim_single_instance(const InstanceServices& services = {});

// --- the application ----------------------------------------------------------------

using SessionParams = setup_window::SessionParams;

enum class Phase { Settings, ReadyNotice, Hud, Closed };

inline constexpr int F8_POLL_MS = 50;
inline constexpr int READY_NOTICE_SEC = 3;
inline constexpr const char* ROOT_TITLE_READY = "Corvalen";
inline constexpr const char* ROOT_TITLE_HUD = "Corvalen - HUD";

// The warning of a start by the key with nothing to run; it names the key, unlike the
// settings window's own.
std::string nothing_to_run_f8_text(const std::filesystem::path& prompts_file,
                                   std::string_view key_name = "F8");
// The same warning when the file held lines but the cleaning kept none of them;
// it says where the file's previous text is kept.
std::string nothing_left_after_cleaning_text(const std::filesystem::path& prompts_file,
                                             std::string_view key_name = "F8");

// The root window's key binding for a hotkey that could not be registered:
// "<Key-F8>", "<Control-Shift-Key-F9>".
std::string key_binding_sequence(const platform::HotkeyChoice& key);

struct AppOptions {
    // The key of the settings (F8 unless another is chosen) as a global hotkey. Absent,
    // or refused by register_key(): the root window's binding of the key serves instead.
    std::unique_ptr<platform::GlobalHotkey> hotkey;
    // --start-at: the session is started at once, with the saved settings, and waits
    // for this time of day (that start only; the settings keep their own).
    std::optional<schedule::TimeOfDay> start_at;
    // The program's own files unless a test points elsewhere.
    std::filesystem::path prompts_file;   // empty: config::PROMPTS_FILE
    std::filesystem::path settings_file;  // empty: config::SETTINGS_FILE
    int ready_notice_seconds = READY_NOTICE_SEC;
    int finish_tick_ms = 1000;  // the sleep countdown's step
    // The time F8 presses are told apart by; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> f8_clock;
    // Where the session's notices go (its end, a stop, a protection hold) when the
    // settings' switch lets them; none: they are not sent.
    std::unique_ptr<platform::Notifier> notifier;
    // What the windows open the prompts file and the program folder with; empty: the
    // system's opener.
    std::function<bool(const std::filesystem::path&)> opener;
};

struct AppTestAccess;

// Owns the toolkit's root window and leads one run: settings, ready notice, HUD.
// Everything runs on the thread that made it (the UI thread); the session's
// worker reaches it only by posting to that thread (its end, the HUD records).
class App {
public:
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The event loop, until the root window is destroyed.
    void run();

    tk::Interp& interp() { return *interp_; }
    tk::Widget& root() { return *root_; }
    Phase phase() const { return phase_; }
    bool f8_hotkey_registered() const { return f8_hotkey_registered_; }
    // The global key as chosen in the settings.
    const platform::HotkeyChoice& hotkey_choice() const { return hotkey_choice_; }
    setup_window::SetupWindow* setup_win() { return setup_win_.get(); }
    hud_window::HudWindow* hud_win() { return hud_win_.get(); }
    bot::CorvalenBot* bot() { return bot_.get(); }
    ready_notice::ReadyNotice* notice() { return notice_.get(); }
    finish_window::FinishWindow* finish_win() { return finish_win_.get(); }
    const std::filesystem::path& prompts_file() const { return prompts_file_; }

private:
    // Tests reach the handlers through tests/support/app_test_access.h.
    friend struct AppTestAccess;
    void show_setup_window();
    void poll_f8();
    void take_f8();  // the presses waiting on the hotkey's event socket
    void dispatch_f8();
    // Whether presses taken now make a dispatch: presses within F8_POLL_MS of the last
    // dispatch belong to its poll, however they reached us (a poll or the event socket).
    bool f8_due(int presses);
    // Registers `key` in place of the current one (or binds it on the root window when it
    // is refused); whether it was registered.
    bool take_hotkey(const platform::HotkeyChoice& key);
    void release_hotkey();
    // The planned start of a start request: the command line's (once), else the settings
    // window's; on the wall clock.
    struct PlannedStart {
        double wall_time = 0;
        std::string text;
    };
    std::optional<PlannedStart> planned_start_for_request();
    void handle_f8_setup_phase();
    void start_bot_from_setup();
    void on_start_requested(const SessionParams& params);
    void build_hud_and_bot();
    void toggle_pause();
    void on_close();
    void destroy_root_children();
    void on_bot_finished_ui(const std::string& summary_text, bool sleep_enabled);
    // The status callback of the session: the HUD's, and the notices its records mark.
    bot::StatusCallback session_status();
    void send_notice(const session_notices::Notice& notice);
    // The start's work on the prompts file runs on a thread of its own, one job at a
    // time, so that a big file never holds up the window: `work` there, then `done`
    // here on the UI thread with its failure, if any (unless the window was closed
    // meanwhile). The App waits for the job before it goes.
    void off_ui_thread(std::function<void()> work, std::function<void(std::exception_ptr)> done);
    void check_prompts(std::function<void(bool usable)> answer, bool from_f8);
    void set_setup_busy(bool busy);

    // What the start's cleaning left: the count for the notice, the lines read by a
    // guess, and the version of the file it left, when its stamp tells it (a save
    // since then has another one). The session cleans again only when the file is
    // no longer that version.
    struct StartCleaning {
        std::size_t count = 0;
        text_encoding::ReadReport reading;
        std::optional<platform::FileStamp> left;
    };
    void start_cleaned(const StartCleaning& cleaned);

    AppOptions options_;
    std::filesystem::path prompts_file_;
    std::filesystem::path settings_file_;
    std::unique_ptr<tk::Interp> interp_;
    // Takes the toolkit's error box away again when the App goes, also when its
    // start-up fails half-way.
    struct BoxShowerReset {
        ~BoxShowerReset();
    } box_shower_reset_;
    std::unique_ptr<tk::Widget> root_;
    std::unique_ptr<setup_window::SetupWindow> setup_win_;
    std::unique_ptr<hud_window::HudWindow> hud_win_;
    std::unique_ptr<bot::CorvalenBot> bot_;
    std::shared_ptr<ready_notice::ReadyNotice> notice_;
    std::shared_ptr<finish_window::FinishWindow> finish_win_;
    std::unique_ptr<SessionParams> pending_session_params_;
    bool notifications_enabled_ = true;  // the settings' switch, as the session started
    std::function<void()> f8_handler_;
    bool f8_hotkey_registered_ = false;
    platform::HotkeyChoice hotkey_choice_;
    std::string key_binding_;  // the root window's binding of the key, when it has one
    std::optional<PlannedStart> planned_start_;
    Phase phase_ = Phase::Settings;
    tk::TimerId poll_timer_ = 0;
    int f8_fd_ = -1;  // the hotkey's event socket being watched, or -1
    std::optional<std::chrono::steady_clock::time_point> last_f8_;  // the last dispatch
    tk::Command close_command_;
    tk::Poster poster_;
    // Alive while this App is: what the worker posts checks it on the UI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::thread job_;
    bool job_running_ = false;
    std::optional<StartCleaning> start_cleaning_;
};

}  // namespace corvalen::app
