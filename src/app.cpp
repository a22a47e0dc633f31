#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define CORVALEN_HAVE_CXXABI 1
#endif

#include "config.h"
#include "core/bot.h"
#include "core/hotkey_choice.h"
#include "core/prompts_manager.h"
#include "core/session_notices.h"
#include "gui/dialog.h"
#include "gui/finish_window.h"
#include "gui/hud_window.h"
#include "gui/ready_notice.h"
#include "gui/widgets.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "text.h"
#include "tk/tk_native.h"
#include "tk/tk.h"

namespace corvalen::app {
namespace {

std::mutex g_reporter_mutex;
ErrorBoxShower g_box_shower;
std::filesystem::path g_log_override;

std::string demangle(const char* name) {
#ifdef CORVALEN_HAVE_CXXABI
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        std::string s = out;
        std::free(out);
        return s;
    }
    std::free(out);
#endif
    return name;
}

std::filesystem::path default_log_file() {
    static const std::filesystem::path path = [] { return config::app_dir() / "error_log.txt"; }();
    return path;
}

std::filesystem::path log_file() {
    std::lock_guard lock(g_reporter_mutex);
    return g_log_override.empty() ? default_log_file() : g_log_override;
}

bool write_log(const std::filesystem::path& path, const std::string& report) {
    try {
        const std::string bytes = platform::native_line_ends(report);
        // One report at a time, replaced whole; a symbolic link planted in its
        // place is replaced, never written through.
        platform::ReplaceOptions o;
        o.follow_symlink = false;
        return platform::replace_file_atomically(path, bytes, o);
    } catch (...) {
        return false;
    }
}

void show_box(const std::string& text) {
    ErrorBoxShower shower;
    {
        std::lock_guard lock(g_reporter_mutex);
        shower = g_box_shower;
    }
    if (shower) {
        try {
            shower(ERROR_BOX_TITLE, text);
            return;
        } catch (...) {
            // The window is gone or this is not its thread: the system's box below.
        }
    }
    try {
        if (platform::show_native_error_box(ERROR_BOX_TITLE, text)) return;
    } catch (...) {
    }
    if (!shower) {
        try {
            // No window of ours to show it over (a failure at start-up, say): a
            // toolkit of its own, just for the box.
            tk::Interp in;
            in.call({"wm", "withdraw", "."});
            auto root = tk::Widget::wrap(in, ".");
            dialog::show_message(*root, ERROR_BOX_TITLE, text, dialog::Kind::Error);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "%s\n%s\n", ERROR_BOX_TITLE, text.c_str());
}

[[noreturn]] void terminate_reporter() {
    // Reached when a failure escapes everything (std::terminate); report once.
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::exception_ptr failure = std::current_exception();
        if (failure) {
            report_failure(failure);
        } else {
            log_and_show_error("std::terminate", "The program ended unexpectedly.",
                               platform::call_chain());
        }
    }
    std::abort();
}

}  // namespace

std::filesystem::path error_log_file() { return default_log_file(); }

command_line::KeptFiles kept_files(const std::filesystem::path& prompts_file,
                                   const std::filesystem::path& settings_file) {
    command_line::KeptFiles f;
    f.prompts = prompts_file.empty() ? config::PROMPTS_FILE : prompts_file;
    f.settings = settings_file.empty() ? config::SETTINGS_FILE : settings_file;
    f.sent = prompts_manager::journal_file_for(f.prompts);
    f.backup = prompts_manager::backup_file_for(f.prompts);
    f.error_log = error_log_file();
    return f;
}

std::vector<std::filesystem::path> error_log_candidates() {
    std::vector<std::filesystem::path> out{log_file()};
    if (auto state = platform::user_state_folder(); !state.empty())
        out.push_back(state / "error_log.txt");
    std::error_code ec;
    if (auto tmp = std::filesystem::temp_directory_path(ec); !ec && !tmp.empty())
        out.push_back(tmp / "corvalen-error_log.txt");
    return out;
}

std::string error_report_text(std::string_view kind, std::string_view message,
                              std::string_view call_chain) {
    std::string out;
    out += "Corvalen - Error\n\n";
    out += "Kind: ";
    out += kind;
    out += "\nMessage: ";
    out += message;
    out += "\n\nCall chain:\n";
    if (call_chain.empty()) {
        out += "(not available)\n";
    } else {
        out += call_chain;
        if (call_chain.back() != '\n') out += '\n';
    }
    return out;
}

std::string error_box_text(std::string_view message, const std::filesystem::path& log_file_path) {
    std::string out = "An error occurred:\n\n";
    out += message;
    if (log_file_path.empty()) {
        out +=
            "\n\nThe full details could not be saved: no folder for error_log.txt could be "
            "written (beside the program, the user's state folder, the temporary folder).";
        return out;
    }
    out += "\n\nFull details saved to:\n";
    const auto u8 = log_file_path.u8string();
    out.append(reinterpret_cast<const char*>(u8.data()), u8.size());
    return out;
}

void log_and_show_error(std::string_view kind, std::string_view message,
                        std::string_view call_chain) {
    std::string report;
    std::vector<std::filesystem::path> candidates;
    try {
        report = error_report_text(kind, message, call_chain);
        candidates = error_log_candidates();
    } catch (...) {
        return;  // out of memory: nothing sensible is left to do
    }
    std::filesystem::path written;
    for (std::size_t i = 0; i < candidates.size() && written.empty(); ++i) {
        const auto& path = candidates[i];
        if (i > 0 && i + 1 < candidates.size()) {
            // The state folder is made when first needed.
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
        }
        if (write_log(path, report)) written = path;
    }
    std::string box;
    try {
        box = error_box_text(message, written);
    } catch (...) {
        return;
    }
    show_box(box);
}

FailureInfo describe_failure(std::exception_ptr failure) {
    FailureInfo info{"unknown failure", "unknown failure"};
    if (!failure) return info;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        info.kind = demangle(typeid(e).name());
        info.message = e.what();
    } catch (...) {
#ifdef CORVALEN_HAVE_CXXABI
        if (const std::type_info* t = abi::__cxa_current_exception_type()) {
            info.kind = demangle(t->name());
        }
#endif
        info.message = "a failure of kind " + info.kind;
    }
    return info;
}

void report_failure(std::exception_ptr failure) {
    FailureInfo info;
    try {
        info = describe_failure(failure);
    } catch (...) {
    }
    std::string chain;
    try {
        chain = platform::call_chain();
    } catch (...) {
    }
    log_and_show_error(info.kind, info.message, chain);
}

ErrorBoxShower set_error_box_shower(ErrorBoxShower shower) {
    std::lock_guard lock(g_reporter_mutex);
    std::swap(shower, g_box_shower);
    return shower;
}

std::filesystem::path set_error_log_file(std::filesystem::path path) {
    std::lock_guard lock(g_reporter_mutex);
    std::swap(path, g_log_override);
    return path;
}

void install_terminate_reporter() { std::set_terminate(terminate_reporter); }

// ---------------------------------------------------------------------------------
// One running copy

std::string already_running_text(bool brought_to_front) {
    return brought_to_front ? "Corvalen is already running: its window is brought to the front."
                            : "Corvalen is already running.";
}

SingleInstance claim_single_instance(const InstanceServices& services) {
    auto sleep_ms = [&](int ms) {
        if (services.sleep_ms)
            services.sleep_ms(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    SingleInstance result;
    constexpr int STEP_MS = 100;
    // The running copy writes its process id right after its claim and shows its
    // window a moment later: both are looked for again until the wait is over. A
    // copy that ends meanwhile leaves the claim to this one.
    for (int waited = 0;; waited += STEP_MS) {
        platform::InstanceClaim claim;
        try {
            claim = services.claim();
        } catch (...) {
            claim = {};
        }
        if (!claim.other_running) {
            result.lock = std::move(claim.lock);
            result.already_running = false;
            return result;
        }
        result.already_running = true;
        bool brought = false;
        try {
            brought = claim.other_pid != 0 && services.bring_to_front(claim.other_pid);
        } catch (...) {
            brought = false;
        }
        if (brought) {
            result.brought_to_front = true;
            return result;
        }
        if (waited >= RUNNING_COPY_WINDOW_WAIT_MS) return result;
        sleep_ms(STEP_MS);
    }
}

// ---------------------------------------------------------------------------------
// App

namespace {

// Marks the root window as this process's own where the OS does not tell by
// itself: never taken for the chat window, and found by a second start.
void claim_root_window(tk::Interp& in) {
    if (!platform::has_desktop()) return;
    try {
        const std::string id = in.call({"winfo", "id", "."});
        platform::desktop().claim_window(std::stoull(id, nullptr, 0));
    } catch (...) {
    }
}

}  // namespace

std::string nothing_to_run_f8_text(const std::filesystem::path& prompts_file,
                                   std::string_view key_name) {
    return "The prompts file doesn't contain any usable prompts yet.\n\nFile: " +
           text::path_utf8(prompts_file) +
           "\n\nPlease open it, add at least one prompt (a line with more than 3 words), save the "
           "file, and then click Start (or press " +
           std::string(key_name) + ") again.";
}

std::string key_binding_sequence(const platform::HotkeyChoice& key) {
    std::string out = "<";
    if (key.ctrl) out += "Control-";
    if (key.alt) out += "Alt-";
    if (key.shift) out += "Shift-";
    return out + "Key-F" + std::to_string(key.function_key) + ">";
}

std::string nothing_left_after_cleaning_text(const std::filesystem::path& prompts_file,
                                             std::string_view key_name) {
    return "The prompts file doesn't contain any usable prompts yet.\n\nFile: " +
           text::path_utf8(prompts_file) +
           "\n\nAfter cleaning, no line has more than 3 words. The file's previous text is kept "
           "in " +
           text::path_utf8(prompts_manager::backup_file_for(prompts_file).filename()) +
           " beside it.\n\nPlease open it, add at least one prompt (a line with more than 3 "
           "words), save the file, and then click Start (or press " +
           std::string(key_name) + ") again.";
}

App::BoxShowerReset::~BoxShowerReset() { set_error_box_shower(nullptr); }

App::App(AppOptions options)
    : options_(std::move(options)),
      prompts_file_(options_.prompts_file.empty() ? config::PROMPTS_FILE : options_.prompts_file),
      settings_file_(options_.settings_file.empty() ? config::SETTINGS_FILE
                                                    : options_.settings_file) {
    // The root window.
    interp_ = std::make_unique<tk::Interp>();
    root_ = tk::Widget::wrap(*interp_, ".");
    poster_ = interp_->poster();
    // Off the screen until the settings window is drawn in it, from before anything makes
    // its frame (setting the icon does on Windows): a frame shown at its first mapping and
    // withdrawn again at once leaves Wine waiting for the window manager for seconds.
    tk::native::hold_until_drawn(*root_);

    // Failures escaping event callbacks reach the last-resort reporter, whose
    // box is the toolkit's while this window exists (on this thread only).
    tk::set_error_handler([](std::exception_ptr e) { report_failure(e); });
    const auto ui_thread = std::this_thread::get_id();
    tk::Interp* in = interp_.get();
    std::weak_ptr<int> alive = alive_;
    set_error_box_shower([in, ui_thread, alive](const std::string& title, const std::string& text) {
        if (std::this_thread::get_id() != ui_thread || alive.expired())
            throw std::runtime_error("no toolkit box here");
        auto root = tk::Widget::wrap(*in, ".");
        dialog::show_message(*root, title, text, dialog::Kind::Error);
    });

    // Points follow the desktop's font DPI where Tk does not ask for it itself, and the
    // kit's pictures and layout follow the display scale as the text does.
    if (platform::has_desktop()) {
        std::optional<int> dpi;
        try {
            dpi = platform::desktop().horizontal_dpi();
        } catch (...) {
            dpi.reset();
        }
        try {
            tk::native::follow_desktop_dpi(*interp_, dpi);
        } catch (...) {
        }
        if (dpi && *dpi > 0) widgets::set_display_scale(*dpi / 96.0);
    }

    // The window icon; a failure keeps the toolkit's.
    ready_notice::set_window_icon(*root_);

    // The program folder and an empty prompts file; temporary files of a
    // rewrite that was killed are removed.
    prompts_manager::ensure_prompts_file_exists(prompts_file_);
    platform::remove_stale_temp_files(prompts_file_.parent_path());
    if (settings_file_.parent_path() != prompts_file_.parent_path())
        platform::remove_stale_temp_files(settings_file_.parent_path());

    // The key of the settings: a global hotkey (read when its connection has input, or
    // polled every 50 ms where the platform gives no such connection), else the root
    // window's own key.
    hotkey_choice_ = hotkey_choice::parse(setup_window::load_choices(settings_file_).hotkey)
                         .value_or(platform::HotkeyChoice{});
    take_hotkey(hotkey_choice_);

    // Closing the root window.
    close_command_ = interp_->command([this] { on_close(); });
    interp_->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", close_command_.name()});

    // The settings phase; the window goes on the screen once it is drawn.
    show_setup_window();
    // The root window on the screen, and marked as ours.
    interp_->call({"update", "idletasks"});
    tk::native::deiconify_drawn(*root_);
    claim_root_window(*interp_);
    // --start-at: the start the key would make, once the event loop runs.
    if (options_.start_at) {
        interp_->after(0, [this, still = std::weak_ptr<int>(alive_)] {
            if (!still.expired() && phase_ == Phase::Settings) start_bot_from_setup();
        });
    }
}

bool App::take_hotkey(const platform::HotkeyChoice& key) {
    release_hotkey();
    hotkey_choice_ = key;
    if (options_.hotkey) {
        try {
            f8_hotkey_registered_ = options_.hotkey->register_key(key);
        } catch (...) {
            f8_hotkey_registered_ = false;
        }
    }
    if (f8_hotkey_registered_) {
        // Where the key arrives as an event on a socket, wake only then; else poll.
        std::optional<int> fd;
        try {
            fd = options_.hotkey->event_fd();
        } catch (...) {
            fd.reset();
        }
        if (fd) {
            f8_fd_ = *fd;
            interp_->on_readable(*fd, [this] { take_f8(); });
            take_f8();  // presses read into the queue while registering
        } else {
            poll_timer_ = interp_->after(F8_POLL_MS, [this] { poll_f8(); });
        }
    } else {
        key_binding_ = key_binding_sequence(key);
        root_->bind(key_binding_, [this] { dispatch_f8(); });
    }
    return f8_hotkey_registered_;
}

void App::release_hotkey() {
    if (poll_timer_) {
        interp_->cancel(poll_timer_);
        poll_timer_ = 0;
    }
    if (f8_fd_ >= 0) {
        interp_->forget_readable(f8_fd_);
        f8_fd_ = -1;
    }
    if (f8_hotkey_registered_ && options_.hotkey) {
        try {
            options_.hotkey->unregister();
        } catch (...) {
        }
    }
    f8_hotkey_registered_ = false;
    if (!key_binding_.empty()) {
        root_->unbind(key_binding_);
        key_binding_.clear();
    }
}

std::optional<App::PlannedStart> App::planned_start_for_request() {
    std::optional<schedule::TimeOfDay> at;
    if (options_.start_at) {
        at = options_.start_at;
        options_.start_at.reset();  // the command line's time serves its own start only
    } else if (setup_win_) {
        at = setup_win_->start_at();
    }
    if (!at) return std::nullopt;
    using namespace std::chrono;
    double now = duration<double>(system_clock::now().time_since_epoch()).count();
    try {
        if (platform::has_desktop()) now = platform::desktop().wall_time();
    } catch (...) {
    }
    return PlannedStart{schedule::next_occurrence(*at, now), schedule::time_of_day_text(*at)};
}

App::~App() {
    alive_.reset();
    // A start's cleaning runs to its end (a file is replaced whole or not at all);
    // what it posts finds the App gone.
    if (job_.joinable()) job_.join();
    if (bot_) bot_->request_stop();
    bot_.reset();
    if (poll_timer_) interp_->cancel(poll_timer_);
    if (f8_fd_ >= 0) interp_->forget_readable(f8_fd_);
    if (f8_hotkey_registered_ && options_.hotkey) {
        try {
            options_.hotkey->unregister();
        } catch (...) {
        }
        f8_hotkey_registered_ = false;
    }
    notice_.reset();
    finish_win_.reset();
    hud_win_.reset();
    setup_win_.reset();
    close_command_ = tk::Command();
    root_.reset();
    interp_.reset();
}

void App::run() {
    if (phase_ != Phase::Closed) interp_->run();
}

void App::show_setup_window() {
    setup_window::Options o;
    o.prompts_file = prompts_file_;
    o.settings_file = settings_file_;
    o.hotkey_available = f8_hotkey_registered_;
    o.on_hotkey_changed = [this](const platform::HotkeyChoice& key) { return take_hotkey(key); };
    o.opener = options_.opener;
    o.check_prompts = [this](std::function<void(bool)> answer) {
        check_prompts(std::move(answer), false);
    };
    setup_win_ = std::make_unique<setup_window::SetupWindow>(
        *root_, [this](const SessionParams& p) { on_start_requested(p); }, std::move(o));
    phase_ = Phase::Settings;
    f8_handler_ = [this] { handle_f8_setup_phase(); };
}

void App::poll_f8() {
    poll_timer_ = 0;
    bool pressed = false;
    try {
        pressed = options_.hotkey && f8_due(options_.hotkey->take_presses());
    } catch (...) {
        pressed = false;
    }
    // The next poll is due whatever the dispatch does; a failing handler is
    // reported by the toolkit layer and F8 keeps working.
    struct Again {
        App* app;
        ~Again() {
            if (app->phase_ != Phase::Closed)
                app->poll_timer_ = app->interp_->after(F8_POLL_MS, [a = app] { a->poll_f8(); });
        }
    } again{this};
    if (pressed) dispatch_f8();
}

void App::take_f8() {
    bool pressed = false;
    try {
        pressed = options_.hotkey && f8_due(options_.hotkey->take_presses());
    } catch (...) {
        pressed = false;
    }
    if (pressed && phase_ != Phase::Closed) dispatch_f8();
}

bool App::f8_due(int presses) {
    if (presses <= 0) return false;
    const auto now = options_.f8_clock ? options_.f8_clock() : std::chrono::steady_clock::now();
    if (last_f8_ && now - *last_f8_ < std::chrono::milliseconds(F8_POLL_MS)) return false;
    last_f8_ = now;
    return true;
}

void App::dispatch_f8() {
    if (f8_handler_) {
        auto handler = f8_handler_;  // the handler may replace itself
        handler();
    }
}

void App::handle_f8_setup_phase() { start_bot_from_setup(); }

void App::start_bot_from_setup() {
    if (!setup_win_ || setup_win_->busy() || job_running_) return;  // a start is on its way
    check_prompts(
        [this](bool usable) {
            if (!usable) {
                set_setup_busy(false);
                dialog::show_message(*root_, setup_window::NOTHING_TO_RUN_TITLE,
                                     nothing_to_run_f8_text(prompts_file_, hotkey_choice::name_of(hotkey_choice_)),
                                     dialog::Kind::Warning);
                return;
            }
            if (setup_win_) setup_win_->start_bot_from_setup();
        },
        true);
}

void App::off_ui_thread(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    if (job_.joinable()) job_.join();  // the last job has posted its end: it is over
    job_running_ = true;
    std::weak_ptr<int> alive = alive_;
    tk::Poster poster = poster_;
    job_ = std::thread([work = std::move(work), done = std::move(done), alive, poster]() mutable {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        poster.post([done = std::move(done), failure, alive] {
            if (!alive.expired()) done(failure);
        });
    });
}

void App::set_setup_busy(bool busy) {
    if (setup_win_) setup_win_->set_busy(busy);
}

void App::check_prompts(std::function<void(bool usable)> answer, bool from_f8) {
    if (from_f8) set_setup_busy(true);
    auto usable = std::make_shared<bool>(false);
    const std::filesystem::path file = prompts_file_;
    off_ui_thread([usable, file] { *usable = prompts_manager::validate_prompts_file(file); },
                  [this, usable, answer = std::move(answer)](std::exception_ptr failure) {
                      job_running_ = false;
                      if (phase_ != Phase::Settings || !setup_win_) return;
                      if (failure) {
                          set_setup_busy(false);
                          std::rethrow_exception(failure);
                      }
                      answer(*usable);
                  });
}

void App::on_start_requested(const SessionParams& params) {
    if (phase_ != Phase::Settings || job_running_) return;  // a start is on its way
    planned_start_ = planned_start_for_request();
    auto previous_handler = std::move(f8_handler_);
    f8_handler_ = nullptr;  // F8 does nothing until the HUD exists
    pending_session_params_ = std::make_unique<SessionParams>(params);
    notifications_enabled_ = setup_win_
                                 ? setup_win_->choices().notifications_enabled
                                 : setup_window::load_choices(settings_file_).notifications_enabled;
    set_setup_busy(true);
    auto cleaned = std::make_shared<StartCleaning>();
    const std::filesystem::path file = prompts_file_;
    auto work = [cleaned, file] {
        prompts_manager::ensure_prompts_file_exists(file);
        // A prompt journaled by a run that ended before taking it out is not counted
        // or sent again; this comes before the cleaning, which may rewrite the file.
        (void)prompts_manager::remove_journaled_prompt(file);
        const platform::FileStamp written_before = platform::last_written_stamp(file);
        const platform::FileStamp before = platform::file_stamp(file);
        const bool before_tells = platform::stamp_tells_version(before);
        cleaned->count = prompts_manager::clean_prompts_file(file, cleaned->reading,
                                                             prompts_manager::CleaningPass::First);
        // The version the cleaning left: the one it wrote, or, when the file was
        // clean already, the one it read, if nothing was saved meanwhile.
        const platform::FileStamp written = platform::last_written_stamp(file);
        const platform::FileStamp now = platform::file_stamp(file);
        if (written != written_before) {
            if (platform::same_version(now, written)) cleaned->left = now;
        } else if (before_tells && platform::same_version(now, before)) {
            cleaned->left = now;
        }
    };
    auto done = [this, cleaned, previous_handler](std::exception_ptr failure) mutable {
        job_running_ = false;
        if (phase_ != Phase::Settings) return;
        if (failure || cleaned->count == 0) {
            // Still in the settings: F8 goes on starting from there.
            f8_handler_ = std::move(previous_handler);
            pending_session_params_.reset();
            set_setup_busy(false);
            if (failure) std::rethrow_exception(failure);
            // The cleaning kept no line: no session to run, so no notice and no HUD.
            dialog::show_message(*root_, setup_window::NOTHING_TO_RUN_TITLE,
                                 nothing_left_after_cleaning_text(
                                     prompts_file_, hotkey_choice::name_of(hotkey_choice_)),
                                 dialog::Kind::Warning);
            return;
        }
        start_cleaned(*cleaned);
    };
    off_ui_thread(std::move(work), std::move(done));
}

void App::start_cleaned(const StartCleaning& cleaned) {
    start_cleaning_ = cleaned;
    destroy_root_children();
    interp_->call({"wm", "title", ".", ROOT_TITLE_READY});
    phase_ = Phase::ReadyNotice;
    notice_ = ready_notice::show_ready_notice(
        *root_, static_cast<int>(cleaned.count), [this] { build_hud_and_bot(); },
        options_.ready_notice_seconds, cleaned.reading.summary());
}

void App::destroy_root_children() {
    setup_win_.reset();
    hud_win_.reset();
    for (const auto& child : tk::split_list(interp_->call({"winfo", "children", "."}))) {
        interp_->call({"destroy", child});
    }
}

void App::build_hud_and_bot() {
    if (phase_ != Phase::ReadyNotice || !pending_session_params_) return;
    destroy_root_children();
    interp_->call({"wm", "title", ".", ROOT_TITLE_HUD});
    // Built out of sight and laid out in full, so that the window shows again with every
    // picture in it (Wine paints a window mapped half-built in black until it is drawn).
    interp_->call({"wm", "withdraw", "."});
    hud_win_ = std::make_unique<hud_window::HudWindow>(
        *root_, [this] { toggle_pause(); }, prompts_file_, f8_hotkey_registered_,
        hotkey_choice::name_of(hotkey_choice_), options_.opener);
    interp_->update_idletasks();
    tk::native::deiconify_drawn(*root_);
    claim_root_window(*interp_);

    const SessionParams& p = *pending_session_params_;
    tk::Poster poster = poster_;
    std::weak_ptr<int> alive = alive_;
    bot::FinishedCallback on_finished = [this, poster, alive](const std::string& summary,
                                                              bool sleep_enabled) {
        // Worker thread: only post; the App is looked at on the UI thread.
        poster.post([this, alive, summary, sleep_enabled] {
            if (alive.expired()) return;
            on_bot_finished_ui(summary, sleep_enabled);
        });
    };
    bot_ = std::make_unique<bot::CorvalenBot>(p, session_status(), std::move(on_finished));
    bot::PromptsFile prompts = bot::prompts_file_at(prompts_file_);
    if (start_cleaning_ && start_cleaning_->left) {
        // The session's cleaning is the start's while the file is still the version
        // that cleaning left; a file saved since is cleaned again.
        prompts.clean = [file = prompts_file_, left = *start_cleaning_->left,
                         count = static_cast<int>(start_cleaning_->count),
                         clean = std::move(prompts.clean), first = true]() mutable {
            const bool reuse = first && platform::same_version(platform::file_stamp(file), left);
            first = false;
            return reuse ? count : clean();
        };
    }
    bot_->set_prompts_file(std::move(prompts));
    if (planned_start_) bot_->schedule_start(planned_start_->wall_time, planned_start_->text);
    phase_ = Phase::Hud;
    f8_handler_ = [this] { toggle_pause(); };
    bot_->start_thread();
}

bot::StatusCallback App::session_status() {
    bot::StatusCallback hud = hud_win_->updater();
    if (!options_.notifier || !notifications_enabled_) return hud;
    // Any thread (the worker's, or this one for a pause): the record goes to the HUD, and
    // a notice it marks is sent from this thread.
    auto watcher = std::make_shared<session_notices::Watcher>();
    tk::Poster poster = poster_;
    std::weak_ptr<int> alive = alive_;
    return [this, hud, watcher, poster, alive](const bot::HudRecord& record) {
        hud(record);
        if (auto notice = watcher->see(record))
            poster.post([this, alive, n = std::move(*notice)] {
                if (!alive.expired()) send_notice(n);
            });
    };
}

void App::send_notice(const session_notices::Notice& notice) {
    if (phase_ == Phase::Closed || !options_.notifier) return;
    try {
        options_.notifier->notify(notice.summary, notice.body);
    } catch (...) {
        // A notice is only a courtesy: the session goes on without it.
    }
}

void App::toggle_pause() {
    if (!bot_) return;
    std::weak_ptr<int> alive = alive_;
    interp_->after(0, [this, alive] {
        if (!alive.expired() && bot_) bot_->toggle_pause();
    });
}

void App::on_bot_finished_ui(const std::string& summary_text, bool sleep_enabled) {
    if (phase_ == Phase::Closed) return;
    finish_win_ = finish_window::show_finish_window(*root_, summary_text, sleep_enabled,
                                                 options_.finish_tick_ms);
}

void App::on_close() {
    if (phase_ == Phase::Closed) return;
    if (bot_) bot_->request_stop();
    if (f8_hotkey_registered_ && options_.hotkey) {
        try {
            options_.hotkey->unregister();
        } catch (...) {
        }
        f8_hotkey_registered_ = false;
    }
    if (poll_timer_) {
        interp_->cancel(poll_timer_);
        poll_timer_ = 0;
    }
    phase_ = Phase::Closed;
    f8_handler_ = nullptr;
    interp_->call({"destroy", "."});
    // The windows went with the root; their objects go too, so that nothing still
    // queued (a HUD record, a countdown step) reaches a window that is gone.
    notice_.reset();
    finish_win_.reset();
    hud_win_.reset();
    setup_win_.reset();
}

}  // namespace corvalen::app
