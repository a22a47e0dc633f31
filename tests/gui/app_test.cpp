// The application shell: the last-resort reporter, and App leading a run through
// the settings, the ready notice and the HUD under a real Tk on a private Xvfb,
// with the simulated desktop behind the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "app_test_access.h"
#include "hud_test_access.h"
#include "core/bot.h"
#include "core/prompts_manager.h"
#include "core/prompts_manager_testing.h"
#include "core/schedule.h"
#include "core/sleep_mode.h"
#include "gui/finish_window.h"
#include "gui/dialog.h"
#include "gui/hud_window.h"
#include "gui/ready_notice.h"
#include "gui/widgets.h"
#include "platform/file_io.h"
#include "platform/sim/sim_desktop.h"
#include "tk_fixture.h"
#include "temp_files.h"

namespace corvalen::app {
namespace {

using hud_window::HudWindowTestAccess;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

struct BoxCatcher {
    std::vector<std::pair<std::string, std::string>> shown;
    ErrorBoxShower previous;
    BoxCatcher() {
        previous = set_error_box_shower([this](const std::string& title, const std::string& text) {
            shown.emplace_back(title, text);
        });
    }
    ~BoxCatcher() { set_error_box_shower(previous); }
};

struct LogRedirect {
    fs::path previous;
    explicit LogRedirect(const fs::path& p) { previous = set_error_log_file(p); }
    ~LogRedirect() { set_error_log_file(previous); }
};

class CustomFailure {};  // not a std::exception

TEST(Reporter, TwoFailuresLeaveOnlyTheSecondReportAndShowItsBox) {
    TempDir dir;
    const fs::path log = dir.path / "error_log.txt";
    LogRedirect redirect(log);
    BoxCatcher boxes;

    report_failure(std::make_exception_ptr(std::runtime_error("first failure")));
    ASSERT_NE(read_bytes(log).find("first failure"), std::string::npos);
    report_failure(std::make_exception_ptr(std::out_of_range("second failure")));

    const std::string report = read_bytes(log);
    EXPECT_EQ(report.find("first failure"), std::string::npos) << report;
    EXPECT_NE(report.find("Kind: std::out_of_range"), std::string::npos) << report;
    EXPECT_NE(report.find("Message: second failure"), std::string::npos) << report;
    EXPECT_NE(report.find("Call chain:"), std::string::npos) << report;
    EXPECT_GT(lines(report.substr(report.find("Call chain:"))).size(), 2u) << "frames follow";
#ifdef __linux__
    // The frames name our functions, which the program does not export.
    EXPECT_NE(report.find("(corvalen::app::report_failure(std::__exception_ptr::exception_ptr)+0x"),
              std::string::npos)
        << report;
#endif

    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].first, "Corvalen - Error");
    EXPECT_EQ(lines(boxes.shown[1].second),
              (std::vector<std::string>{"An error occurred:", "", "second failure", "",
                                        "Full details saved to:", log.string()}));
}

TEST(Reporter, KindOfAFailureThatIsNoStdException) {
    const FailureInfo info = describe_failure(std::make_exception_ptr(CustomFailure{}));
    EXPECT_NE(info.kind.find("CustomFailure"), std::string::npos) << info.kind;
    const FailureInfo std_info = describe_failure(std::make_exception_ptr(std::logic_error("x")));
    EXPECT_EQ(std_info.kind, "std::logic_error");
    EXPECT_EQ(std_info.message, "x");
}

TEST(Reporter, AnUnwritableLogStillShowsTheBox) {
    TempDir dir;
    LogRedirect redirect(dir.path);  // a folder: cannot be written as a file
    BoxCatcher boxes;
    EXPECT_NO_THROW(log_and_show_error("Kind", "the message", "chain"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].second.find("the message"), std::string::npos);
}

// Sets an environment variable for one test.
struct EnvVar {
    std::string name;
    std::optional<std::string> previous;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) previous = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(Reporter, AnUnwritableLogGoesToTheStateFolderAndTheBoxSaysWhere) {
    TempDir dir;
    LogRedirect redirect(dir.path / "no such folder" / "error_log.txt");
    EnvVar state("XDG_STATE_HOME", (dir.path / "state").string());
    BoxCatcher boxes;
    log_and_show_error("Kind", "the message", "chain");
    const fs::path real = dir.path / "state" / "corvalen" / "error_log.txt";
    EXPECT_NE(read_bytes(real).find("Message: the message"), std::string::npos);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(lines(boxes.shown[0].second),
              (std::vector<std::string>{"An error occurred:", "", "the message", "",
                                        "Full details saved to:", real.string()}));
}

TEST(Reporter, ALogWrittenNowhereIsSaidSoInTheBox) {
    TempDir dir;
    write_bytes(dir.path / "file", "x");
    LogRedirect redirect(dir.path / "file" / "error_log.txt");
    EnvVar state("XDG_STATE_HOME", (dir.path / "file").string());
    EnvVar tmp("TMPDIR", (dir.path / "file").string());
    BoxCatcher boxes;
    log_and_show_error("Kind", "the message", "chain");
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string& text = boxes.shown[0].second;
    EXPECT_EQ(text.find("Full details saved to"), std::string::npos) << text;
    EXPECT_NE(text.find("could not be saved"), std::string::npos) << text;
}

TEST(Reporter, ALinkPlantedAsTheLogIsReplacedNotWrittenThrough) {
    TempDir dir;
    write_bytes(dir.path / "victim", "precious");
    fs::create_symlink(dir.path / "victim", dir.path / "error_log.txt");
    LogRedirect redirect(dir.path / "error_log.txt");
    BoxCatcher boxes;
    log_and_show_error("Kind", "the message", "chain");
    EXPECT_EQ(read_bytes(dir.path / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir.path / "error_log.txt"));
    EXPECT_NE(read_bytes(dir.path / "error_log.txt").find("the message"), std::string::npos);
}

TEST(Reporter, TheDefaultLogLiesInTheApplicationDirectory) {
    EXPECT_EQ(error_log_file().filename(), "error_log.txt");
    EXPECT_TRUE(fs::equivalent(error_log_file().parent_path(),
                               fs::read_symlink("/proc/self/exe").parent_path()));
}

void throw_escaped() { throw std::runtime_error("escaped everything"); }
void (*volatile g_thrower)() = &throw_escaped;
void fail_where_nothing_catches() noexcept { g_thrower(); }

TEST(ReporterDeathTest, AFailureThatNothingHandlesIsReportedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child sees this test's folder
    TempDir dir;
    const fs::path log = dir.path / "error_log.txt";
    EXPECT_DEATH(
        {
            set_error_log_file(log);
            set_error_box_shower([](const std::string& title, const std::string& text) {
                std::fprintf(stderr, "BOX[%s] %s\n", title.c_str(), text.c_str());
            });
            install_terminate_reporter();
            fail_where_nothing_catches();
        },
        "BOX\\[Corvalen - Error\\] An error occurred:");
    const std::string report = read_bytes(log);
    EXPECT_NE(report.find("Kind: std::runtime_error"), std::string::npos) << report;
    EXPECT_NE(report.find("escaped everything"), std::string::npos) << report;
}

// --- App on a real Tk ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr const char* ONE_PROMPT =
    "Profile\n\nA red fox crossing fresh snow at dawn\nshort line\n\n";

// The fixture's Xvfb, no interpreter of its own: App makes the one it leads.
class AppTest : public testing::TkFixture {
protected:
    void SetUp() override {
        sim_ = platform::sim::install();
        const auto chat_window = sim_->add_window("#general | Server - Discord", 0, 0, 1920, 1040);
        sim_->set_active(chat_window);
        prompts_ = dir_.path / "Corvalen" / "Promt.txt";
        settings_ = dir_.path / "Corvalen" / "settings.json";
        previous_log_ = set_error_log_file(dir_.path / "error_log.txt");
    }
    void TearDown() override {
        // The worker is detached and drives the simulated desktop: it is stopped, and
        // waited for, before the desktop goes with the fixture.
        if (app_ && app_->bot()) {
            app_->bot()->request_stop();
            sim_->virtual_clock().release();
            EXPECT_TRUE(app_->bot()->wait_ended(std::chrono::seconds(20)));
        }
        app_.reset();
        set_error_log_file(previous_log_);
        platform::set_desktop(nullptr);
    }

    void write_prompts(const std::string& text) {
        fs::create_directories(prompts_.parent_path());
        std::ofstream(prompts_, std::ios::binary) << text;
    }

    App& start(bool hotkey_ok = true, int notice_seconds = 1, int finish_tick_ms = 5) {
        auto hk = std::make_unique<platform::sim::SimHotkey>();
        hk->set_register_result(hotkey_ok);
        hotkey_ = hk.get();
        AppOptions o;
        o.hotkey = std::move(hk);
        o.prompts_file = prompts_;
        o.settings_file = settings_;
        o.ready_notice_seconds = notice_seconds;
        o.finish_tick_ms = finish_tick_ms;
        o.f8_clock = f8_clock_;
        o.notifier = std::move(notifier_);
        o.start_at = start_at_;
        app_ = std::make_unique<App>(std::move(o));
        return *app_;
    }

    tk::Interp& in() { return app_->interp(); }

    template <class Pred>
    bool pump_until(Pred pred, int limit_ms = 20000) {
        return testing::pump_until(in(), pred, limit_ms);
    }
    void pump(int ms) {
        pump_until([] { return false; }, ms);
    }

    // Answers the next message box (they are modal) and records it.
    struct Box {
        std::string title, text;
        bool seen = false;
    };
    void answer_next_box(Box& box) {
        in().after(20, [this, &box] {
            if (dialog::MessageBox* open = dialog::MessageBox::current()) {
                box.title = in().call({"wm", "title", open->paths().window});
                box.text = open->text();
                box.seen = true;
                open->close();
            } else {
                answer_next_box(box);
            }
        });
    }

    std::string title() { return in().call({"wm", "title", "."}); }

    // Resumes the paused session once the HUD shows and waits until the worker is held
    // in its first command (the clock held at 1 s), which comes only after its own look
    // at the prompts file.
    void resume_until_first_command(App& app) {
        ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud && app.bot(); }));
        app.bot()->toggle_pause();
        ASSERT_TRUE(sim_->virtual_clock().wait_held());
    }
    std::vector<std::string> root_children() {
        return tk::split_list(in().call({"winfo", "children", "."}));
    }

    TempDir dir_;
    fs::path prompts_, settings_, previous_log_;
    std::shared_ptr<platform::sim::SimDesktop> sim_;
    platform::sim::SimHotkey* hotkey_ = nullptr;
    std::function<std::chrono::steady_clock::time_point()> f8_clock_;  // empty: the real one
    std::unique_ptr<platform::Notifier> notifier_;                     // handed to the next App
    std::optional<schedule::TimeOfDay> start_at_;                      // as --start-at gives it
    std::unique_ptr<App> app_;
};

// Keeps what the App asked the desktop to tell (on the UI thread, where it is asked).
struct RecordingNotifier : platform::Notifier {
    explicit RecordingNotifier(std::vector<std::pair<std::string, std::string>>& kept)
        : out(kept) {}
    void notify(const std::string& summary, const std::string& body) override {
        out.emplace_back(summary, body);
    }
    std::vector<std::pair<std::string, std::string>>& out;
};

TEST_F(AppTest, StartsInTheSettingsWithTheProgramFolderAndF8Registered) {
    App& app = start();
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_TRUE(app.f8_hotkey_registered());
    EXPECT_TRUE(hotkey_->registered());
    EXPECT_NE(app.setup_win(), nullptr);
    EXPECT_EQ(title(), "Corvalen - Settings");
    EXPECT_TRUE(fs::exists(prompts_)) << "an empty prompts file is made";
    EXPECT_EQ(fs::file_size(prompts_), 0u);
    // Tk's points follow the desktop's DPI: 96 / 72.
    EXPECT_NEAR(in().call_double({"tk", "scaling"}), 96.0 / 72.0, 0.01);
}

TEST_F(AppTest, TkScalingFollowsTheDesktopDpi) {
    sim_->set_dpi(144);
    start();
    EXPECT_NEAR(in().call_double({"tk", "scaling"}), 2.0, 0.01);
    // The pictures of the widget kit follow the same scale.
    EXPECT_DOUBLE_EQ(widgets::display_scale(), 1.5);
    widgets::set_display_scale(1.0);
}

TEST_F(AppTest, F8InTheSettingsWithNothingToRunWarnsAboutF8AndStays) {
    write_prompts("too short\n\n");
    App& app = start();
    Box box;
    answer_next_box(box);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
    EXPECT_EQ(box.title, "Corvalen - Nothing to run");
    EXPECT_EQ(box.text, nothing_to_run_f8_text(prompts_));
    EXPECT_NE(box.text.find("and then click Start (or press F8) again."), std::string::npos);
    pump(100);
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_EQ(title(), "Corvalen - Settings");
    EXPECT_FALSE(fs::exists(settings_)) << "nothing saved";
    EXPECT_EQ(read_bytes(prompts_), "too short\n\n") << "nothing cleaned";
}

TEST_F(AppTest, StartWithNothingToRunWarnsWithoutF8AndTheButtonTakesClicksAgain) {
    write_prompts("too short\n\n");
    App& app = start();
    Box box;
    answer_next_box(box);
    const std::string button = app.setup_win()->paths().start_button;
    in().call({"event", "generate", button, "<ButtonPress-1>", "-x", 6, "-y", 6});
    in().call({"event", "generate", button, "<ButtonRelease-1>", "-x", 6, "-y", 6});
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
    EXPECT_EQ(box.title, "Corvalen - Nothing to run");
    EXPECT_EQ(box.text, setup_window::nothing_to_run_text(prompts_));
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_FALSE(app.setup_win()->busy());
    EXPECT_EQ(in().call({app.setup_win()->paths().start_text, "cget", "-text"}), "Start");
    EXPECT_FALSE(fs::exists(settings_)) << "nothing saved";
    // With a prompt in the file, the button starts.
    write_prompts(ONE_PROMPT);
    in().call({"event", "generate", button, "<ButtonPress-1>", "-x", 6, "-y", 6});
    in().call({"event", "generate", button, "<ButtonRelease-1>", "-x", 6, "-y", 6});
    EXPECT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 5000));
    EXPECT_TRUE(fs::exists(settings_));
}

TEST_F(AppTest, NothingLeftAfterCleaningWarnsAndOpensNoHud) {
    // "a  b  c" validates (five words) but the cleaning keeps nothing.
    write_prompts("a  b  c");
    App& app = start(true, 1);
    Box box;
    answer_next_box(box);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
    EXPECT_EQ(box.title, "Corvalen - Nothing to run");
    EXPECT_EQ(box.text, nothing_left_after_cleaning_text(prompts_));
    EXPECT_NE(box.text.find("File: " + prompts_.string()), std::string::npos);
    EXPECT_NE(box.text.find("Promt.backup.txt"), std::string::npos);
    pump(1500);  // longer than the notice would show
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_EQ(app.notice(), nullptr);
    EXPECT_EQ(app.hud_win(), nullptr);
    EXPECT_EQ(app.bot(), nullptr);
    EXPECT_NE(app.setup_win(), nullptr);
    EXPECT_EQ(read_bytes(prompts_), "");
    EXPECT_EQ(read_bytes(prompts_.parent_path() / "Promt.backup.txt"), "a  b  c");
    // F8 still starts from the settings once there is a prompt.
    write_prompts("a red fox crossing fresh snow");
    hotkey_->press();
    EXPECT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
}

TEST_F(AppTest, StartUpRemovesTemporaryFilesOfAKilledRewrite) {
    write_prompts("old text of the user, kept");
    const fs::path stale = prompts_.parent_path() / ".Promt.txt.4294967292.0.tmp";
    const fs::path live = prompts_.parent_path() /
                          (".Promt.txt." + std::to_string(::getpid()) + ".9.tmp");
    write_bytes(stale, "half written");
    write_bytes(live, "being written");
    start();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a running process's file stays";
    EXPECT_EQ(read_bytes(prompts_), "old text of the user, kept");
}

// A run that ended after journaling its prompt and before taking it out: the next
// start request takes it out without counting or sending it.
TEST_F(AppTest, AStartRequestTakesOutAPromptTheJournalShowsWasSent) {
    write_prompts("a prompt sent before the end\nA red fox crossing fresh snow at dawn");
    std::ofstream(prompts_.parent_path() / "sent.txt", std::ios::binary)
        << "2026-01-02 03:04:05\ta prompt sent before the end\n";
    fs::last_write_time(prompts_, fs::last_write_time(prompts_.parent_path() / "sent.txt") -
                                      std::chrono::seconds(2));
    App& app = start(true, 3);
    sim_->virtual_clock().hold_at(30.0);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
    EXPECT_EQ(in().call({app.notice()->count_label_path(), "cget", "-text"}), "Found 1 prompt");
    EXPECT_EQ(read_bytes(prompts_), "A red fox crossing fresh snow at dawn\n");
}

// The road of one run: F8 in the settings, the notice with the cleaned count
// (F8 meanwhile does nothing), the HUD, and F8 starting the paused session.
TEST_F(AppTest, F8LeadsThroughTheNoticeToTheHudAndStartsThePausedSession) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 3);
    sim_->virtual_clock().hold_at(30.0);  // keep the session from running away

    const auto start_request = Clock::now();
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
    EXPECT_EQ(app.setup_win(), nullptr);
    EXPECT_EQ(title(), "Corvalen");
    ASSERT_NE(app.notice(), nullptr);
    EXPECT_EQ(root_children(), std::vector<std::string>{app.notice()->window().path()})
        << "the root is emptied; the notice is a window of its own";
    EXPECT_EQ(in().call({app.notice()->count_label_path(), "cget", "-text"}), "Found 1 prompt");
    EXPECT_EQ(read_bytes(prompts_), "A red fox crossing fresh snow at dawn\n")
        << "cleaned at the request";
    EXPECT_TRUE(fs::exists(settings_)) << "the settings are saved at the start";

    // F8 while the notice shows: nothing, neither now nor later.
    pump(200);
    hotkey_->press(3);
    pump(200);
    EXPECT_EQ(app.phase(), Phase::ReadyNotice);
    EXPECT_EQ(app.bot(), nullptr);

    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }, 6000));
    EXPECT_GE(Clock::now() - start_request, std::chrono::milliseconds(2900));
    EXPECT_TRUE(app.notice()->closed());
    EXPECT_EQ(title(), "Corvalen - HUD");
    ASSERT_NE(app.hud_win(), nullptr);
    ASSERT_NE(app.bot(), nullptr);
    pump(300);
    EXPECT_FALSE(app.bot()->running()) << "the session starts paused, whatever F8 did before";
    EXPECT_EQ(app.bot()->snapshot().status_text, "PAUSED");

    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.bot()->running(); }, 3000));
    EXPECT_TRUE(sim_->virtual_clock().wait_held(std::chrono::seconds(10))) << "the session runs";
    sim_->virtual_clock().release();
}

// Holds the first rewrite of the prompts file (right before it replaces the file),
// on whichever thread makes it, until released; counts the rewrites.
class RewriteGate {
public:
    RewriteGate() {
        previous_ = prompts_manager::set_before_rename_hook([this] {
            std::unique_lock lock(m_);
            if (rewrites_++ > 0) return;
            thread_ = std::this_thread::get_id();
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
        });
    }
    ~RewriteGate() {
        release();
        prompts_manager::set_before_rename_hook(std::move(previous_));
    }
    bool entered() {
        std::lock_guard lock(m_);
        return rewrites_ > 0;
    }
    std::thread::id thread() {
        std::lock_guard lock(m_);
        return thread_;
    }
    int rewrites() {
        std::lock_guard lock(m_);
        return rewrites_;
    }
    void release() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int rewrites_ = 0;
    bool open_ = false;
    std::thread::id thread_;
    std::function<void()> previous_;
};

// Lines that every cleaning changes again ("Profile Profile" loses a word each
// time), so that a second cleaning shows in the file.
std::string lines_every_cleaning_changes(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "Profile Profile Profile a red fox number " + std::to_string(i) +
                " in the snow\r\n";
    return text;
}

TEST_F(AppTest, TheWindowAnswersWhileABigFileIsCleanedAndTheSessionDoesNotCleanAgain) {
    write_prompts(lines_every_cleaning_changes(std::size_t{4} << 20));
    App& app = start(true, 1);
    sim_->virtual_clock().hold_at(1.0);
    RewriteGate gate;
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return gate.entered(); }));
    EXPECT_NE(gate.thread(), std::this_thread::get_id()) << "cleaned off the UI thread";
    // The cleaning is held: the window still answers, and Start says a start is on its way.
    bool fired = false;
    in().after(20, [&] { fired = true; });
    EXPECT_TRUE(pump_until([&] { return fired; }, 5000)) << "a timer fires meanwhile";
    ASSERT_NE(app.setup_win(), nullptr);
    EXPECT_TRUE(app.setup_win()->busy());
    EXPECT_EQ(in().call({app.setup_win()->paths().start_text, "cget", "-text"}),
              setup_window::START_BUSY_TEXT);
    // Starting again meanwhile, by F8 or by the button, does nothing.
    hotkey_->press();
    const std::string button = app.setup_win()->paths().start_button;
    in().call({"event", "generate", button, "<ButtonPress-1>", "-x", 6, "-y", 6});
    in().call({"event", "generate", button, "<ButtonRelease-1>", "-x", 6, "-y", 6});
    pump(200);
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_EQ(gate.rewrites(), 1);

    EXPECT_EQ(in().call({".", "cget", "-cursor"}), "watch");

    gate.release();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }));
    EXPECT_EQ(in().call({".", "cget", "-cursor"}), "") << "the busy cursor goes with the settings";
    const std::string cleaned = read_bytes(prompts_);
    ASSERT_EQ(cleaned.rfind("Profile Profile a red fox number 0 in the snow\n", 0), 0u);
    resume_until_first_command(app);
    EXPECT_EQ(read_bytes(prompts_), cleaned) << "the session took the start's cleaning";
    EXPECT_EQ(gate.rewrites(), 1);
}

TEST_F(AppTest, AFileSavedAfterTheStartsCleaningIsCleanedAgainByTheSession) {
    write_prompts(lines_every_cleaning_changes(200));
    App& app = start(true, 1);
    sim_->virtual_clock().hold_at(1.0);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }));
    // The user saves while the notice shows.
    const std::string saved = "Profile Profile a grey owl on a birch branch\n";
    write_prompts(saved);
    resume_until_first_command(app);
    EXPECT_EQ(read_bytes(prompts_), "Profile a grey owl on a birch branch\n");
    EXPECT_EQ(read_bytes(prompts_.parent_path() / "Promt.backup.txt"), saved)
        << "the saved text is kept before it is cleaned";
}

TEST_F(AppTest, ClosingTheWindowWhileTheFileIsCleanedLeavesItCleanedWhole) {
    const std::string text = lines_every_cleaning_changes(std::size_t{1} << 20);
    write_prompts(text);
    App& app = start(true, 1);
    auto gate = std::make_unique<RewriteGate>();
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return gate->entered(); }));
    in().after(0, [&] { AppTestAccess::on_close(app); });
    app.run();  // returns with the window gone, the cleaning still held
    EXPECT_EQ(app.phase(), Phase::Closed);
    EXPECT_FALSE(hotkey_->registered());
    gate->release();
    app_.reset();  // waits for the cleaning
    gate.reset();
    const std::string cleaned = read_bytes(prompts_);
    EXPECT_EQ(cleaned.rfind("Profile Profile a red fox number 0 in the snow\n", 0), 0u);
    EXPECT_EQ(read_bytes(prompts_.parent_path() / "Promt.backup.txt"), text);
    for (const auto& entry : fs::directory_iterator(prompts_.parent_path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(AppTest, ACleaningThatFailsIsReportedAndTheSettingsStay) {
    const std::string text = lines_every_cleaning_changes(300);
    write_prompts(text);
    App& app = start(true, 1);
    // The disk fills up as the cleaned file is written.
    const std::string temp_prefix = "." + prompts_.filename().string() + ".";
    auto previous = platform::set_file_op_hook([&](platform::FileOp op, const fs::path& p) {
        if (op == platform::FileOp::Write && p.filename().string().rfind(temp_prefix, 0) == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        return std::error_code();
    });
    Box box;
    answer_next_box(box);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
    platform::set_file_op_hook(std::move(previous));
    EXPECT_EQ(box.title, "Corvalen - Error");
    EXPECT_NE(box.text.find("No space left on device"), std::string::npos) << box.text;
    EXPECT_EQ(app.phase(), Phase::Settings);
    EXPECT_EQ(app.notice(), nullptr);
    ASSERT_NE(app.setup_win(), nullptr);
    EXPECT_FALSE(app.setup_win()->busy());
    EXPECT_EQ(in().call({app.setup_win()->paths().start_text, "cget", "-text"}), "Start");
    EXPECT_EQ(read_bytes(prompts_), text) << "the file is as it was";
    // With room on the disk, F8 starts from the settings again.
    hotkey_->press();
    EXPECT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 5000));
}

// A short session straight from the start request, so that its end comes soon.
void start_short_session(App& app, bool sleep_enabled) {
    SessionParams p;
    p.target_cycles = 1;
    p.speed_modifier = 1.0;
    p.target_m3 = 1;
    p.target_m4 = 1;
    p.aspect_ratio = "16:9";
    p.chaos_min = 20;
    p.chaos_max = 35;
    p.sleep_enabled = sleep_enabled;
    AppTestAccess::on_start_requested(app, p);
}

TEST_F(AppTest, TheNoticeSaysWhichLinesWereReadByAGuess) {
    // Mac Roman, which the charset detector does not know.
    write_prompts(
        "Un vieux ch\x89teau pr\x8Fs de la rivi\x8Fre \x88 l'aube\r\n"
        "For\x90t enneig\x8E"
        "e en hiver, cerf majestueux sous les sapins\r\n");
    App& app = start(true, 3);
    sim_->virtual_clock().hold_at(30.0);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
    ASSERT_NE(app.notice(), nullptr);
    ASSERT_NE(app.notice()->notes_label_path(), "");
    EXPECT_EQ(in().call({app.notice()->notes_label_path(), "cget", "-text"}),
              "Lines 1, 2 read as Mac Roman (uncertain)");
    EXPECT_EQ(read_bytes(prompts_),
              "Un vieux ch\xC3\xA2teau pr\xC3\xA8s de la rivi\xC3\xA8re \xC3\xA0 l'aube\n"
              "For\xC3\xAAt enneig\xC3\xA9"
              "e en hiver, cerf majestueux sous les sapins\n");
}

TEST_F(AppTest, TheFinishWindowOpensOverTheHudAtTheEndOfTheSession) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0);
    start_short_session(app, false);
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.finish_win() != nullptr; }, 60000))
        << app.bot()->snapshot().status_text;
    EXPECT_TRUE(app.bot()->ended());
    finish_window::FinishWindow& fw = *app.finish_win();
    const auto kids = tk::split_list(in().call({"winfo", "children", fw.window().path()}));
    ASSERT_GE(kids.size(), 2u);
    const std::string summary = in().call({kids[1], "cget", "-text"});
    EXPECT_EQ(summary.rfind("1 cycles. SendPrompt: 1, ", 0), 0u) << summary;
    EXPECT_EQ("Session finished: " + summary, app.bot()->snapshot().status_text);
    EXPECT_FALSE(fw.ok_button_path().empty()) << "no sleep chosen: OK, no countdown";
    EXPECT_EQ(app.phase(), Phase::Hud) << "the HUD stays";
    EXPECT_NE(app.hud_win(), nullptr);
    EXPECT_EQ(read_bytes(prompts_), "") << "the one prompt was sent";
    EXPECT_EQ(sim_->system_sleeps(), 0);
}

TEST_F(AppTest, TheEndOfTheSessionIsNotifiedOnceUnlessTheSwitchIsOff) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        std::vector<std::pair<std::string, std::string>> notices;
        notifier_ = std::make_unique<RecordingNotifier>(notices);
        write_prompts(ONE_PROMPT);
        write_bytes(settings_, enabled ? "{}" : R"({"notifications_enabled": false})");
        App& app = start(true, 0);
        start_short_session(app, false);
        ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
        hotkey_->press();
        ASSERT_TRUE(pump_until([&] { return app.finish_win() != nullptr; }, 60000))
            << app.bot()->snapshot().status_text;
        pump(200);  // anything posted after the end has come by now
        if (enabled) {
            EXPECT_EQ(notices,
                      (std::vector<std::pair<std::string, std::string>>{
                          {"Corvalen - Session finished", "Done: 1 cycle, 1 prompt sent."}}));
        } else {
            EXPECT_TRUE(notices.empty());
        }
        EXPECT_TRUE(app.bot()->wait_ended(std::chrono::seconds(20)));
        app_.reset();
    }
}

TEST_F(AppTest, EveryLaterF8TogglesPauseThroughTheEventQueue) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0);
    // Keep the worker inside its first cooldown, so that the toggles meet a live session.
    sim_->virtual_clock().hold_at(60.0);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    pump(100);
    // Presses drained by one poll dispatch once: two of them still toggle once.
    for (const auto& [presses, expect_running] :
         {std::pair{1, true}, std::pair{2, false}, std::pair{1, true}}) {
        hotkey_->press(presses);
        ASSERT_TRUE(pump_until([&] { return app.bot()->running() == expect_running; }, 3000));
        pump(100);  // one press, one toggle
        EXPECT_EQ(app.bot()->running(), expect_running);
    }
    // The HUD's own button goes the same way.
    AppTestAccess::toggle_pause(app);
    EXPECT_TRUE(app.bot()->running()) << "posted, not run at once";
    ASSERT_TRUE(pump_until([&] { return !app.bot()->running(); }, 3000));
    sim_->virtual_clock().release();
}

// Presses within one poll period of a dispatch belong to it, even when a poll falls
// between them: F8 pressed twice in quick succession toggles once. The presses' times
// come from a clock the test sets, so the machine's load cannot move them apart.
TEST_F(AppTest, PressesWithinOnePollPeriodToggleOnce) {
    using std::chrono::milliseconds;
    int now_ms = 0;
    f8_clock_ = [&] { return std::chrono::steady_clock::time_point(milliseconds(now_ms)); };
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0);
    sim_->virtual_clock().hold_at(60.0);  // the worker stays in its first cooldown
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    pump(100);
    now_ms = 1000;
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.bot()->running(); }, 3000));
    for (int at : {1005, 1020}) {  // 5 and 20 ms after the first: each taken by a poll
        now_ms = at;
        hotkey_->press();
        pump(150);
        EXPECT_TRUE(app.bot()->running()) << at;
    }
    // A poll period after the dispatch, F8 toggles again.
    now_ms = 1050;
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return !app.bot()->running(); }, 3000));
    pump(150);
    EXPECT_FALSE(app.bot()->running());
    sim_->virtual_clock().release();
}

TEST_F(AppTest, SleepAfterTheSessionCountsDownAndSleepsOnce) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0, 2);
    start_short_session(app, true);
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.finish_win() != nullptr; }, 60000));
    ASSERT_TRUE(pump_until([&] { return app.finish_win()->sleep_requested(); }, 10000));
    pump(50);
    EXPECT_EQ(sim_->system_sleeps(), 1);
}

TEST_F(AppTest, ClosingDuringTheCountdownEndsTheRunAndRequestsNoSleep) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0, 1000);
    start_short_session(app, true);
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.finish_win() != nullptr; }, 60000));
    EXPECT_EQ(app.finish_win()->countdown_text(), "Computer will go to sleep in 60 sec.");
    in().after(50, [&] {
        in().call({"eval", in().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
    });
    app.run();  // returns once the root window is gone
    EXPECT_EQ(app.phase(), Phase::Closed);
    EXPECT_FALSE(hotkey_->registered()) << "F8 unregistered at close";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (in().do_one_event(false)) {
    }
    EXPECT_EQ(sim_->system_sleeps(), 0);
}

TEST_F(AppTest, TheWorkerNeverHoldsUpTheClose) {
    write_prompts(ONE_PROMPT);
    App& app = start(true, 0);
    sim_->virtual_clock().hold_at(1.0);  // the worker blocks inside its first macro
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }));
    hotkey_->press();
    ASSERT_TRUE(sim_->virtual_clock().wait_held(std::chrono::seconds(10)));
    // The worker stays held until the clock is released, so a close that waited for it would
    // never return from run().
    in().after(0, [&] { AppTestAccess::on_close(app); });
    app.run();
    EXPECT_TRUE(app.bot()->stop_requested());
    EXPECT_FALSE(app.bot()->ended()) << "still held, and the run is over all the same";
    EXPECT_FALSE(hotkey_->registered());
    sim_->virtual_clock().release();
    EXPECT_TRUE(app.bot()->wait_ended(std::chrono::seconds(10)));
}

TEST_F(AppTest, ARefusedHotkeyGivesWayToTheRootWindowsF8) {
    write_prompts(ONE_PROMPT);
    App& app = start(false);
    EXPECT_FALSE(app.f8_hotkey_registered());
    // The settings say F8 is taken and point to Start instead.
    std::function<std::vector<std::string>(const std::string&)> texts = [&](const std::string& w) {
        std::vector<std::string> out;
        if (in().call({"winfo", "class", w}) == "Label")
            out.push_back(in().call({w, "cget", "-text"}));
        for (const auto& child : tk::split_list(in().call({"winfo", "children", w}))) {
            const auto more = texts(child);
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    };
    const auto shown = texts(".");
    EXPECT_NE(
        std::find(shown.begin(), shown.end(), "(F8 is in use by another program: click Start)"),
        shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "(or press F8)"), shown.end());
    hotkey_->press();  // nothing is polled
    pump(200);
    EXPECT_EQ(app.phase(), Phase::Settings);
    in().call({"focus", "-force", "."});
    in().call({"event", "generate", ".", "<KeyPress-F8>", "-when", "now"});
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
    // The HUD's hints point to its round buttons.
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }, 6000));
    EXPECT_EQ(HudWindowTestAccess::text(*app.hud_win(), "hint_var"),
              "F8 is in use by another program:\nclick the round button to resume");
    EXPECT_EQ(HudWindowTestAccess::text(*app.hud_win(), "mini_hint_var"),
              "F8 is in use by another program:\nclick the button to pause");
    in().after(0, [&] { AppTestAccess::on_close(app); });
    app.run();
    EXPECT_EQ(app.phase(), Phase::Closed);
}

TEST_F(AppTest, TwoCallbackFailuresLeaveOnlyTheSecondReportAndTheLoopGoesOn) {
    write_prompts(ONE_PROMPT);
    App& app = start();
    const fs::path log = dir_.path / "error_log.txt";
    for (const char* message : {"first failure", "second failure"}) {
        Box box;
        answer_next_box(box);
        in().after(0, [message] { throw std::runtime_error(message); });
        ASSERT_TRUE(pump_until([&] { return box.seen; }));
        EXPECT_EQ(box.title, "Corvalen - Error");
        EXPECT_EQ(lines(box.text),
                  (std::vector<std::string>{"An error occurred:", "", message, "",
                                            "Full details saved to:", log.string()}));
    }
    const std::string report = read_bytes(log);
    EXPECT_EQ(report.find("first failure"), std::string::npos) << report;
    EXPECT_NE(report.find("Message: second failure"), std::string::npos) << report;
    // The loop goes on, and F8 with it.
    hotkey_->press();
    EXPECT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
}

TEST_F(AppTest, F8KeepsWorkingAfterItsHandlerFailed) {
    // A prompts "file" that cannot be read: the F8 start fails and is reported.
    fs::create_directories(prompts_);
    App& app = start();
    Box box;
    answer_next_box(box);
    hotkey_->press();
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
    EXPECT_EQ(box.title, "Corvalen - Error");
    EXPECT_EQ(app.phase(), Phase::Settings);
    // Mended, F8 works again: the poll went on.
    fs::remove(prompts_);
    write_prompts(ONE_PROMPT);
    hotkey_->press();
    EXPECT_TRUE(pump_until([&] { return app.phase() == Phase::ReadyNotice; }, 2000));
}

// --start-at: the session starts at once from the saved settings and the HUD waits,
// counting down on the wall clock, with nothing keeping the machine awake; at the time
// it runs by itself, without a key pressed. The settings keep their own choice.
TEST_F(AppTest, StartAtFromTheCommandLineWaitsInTheHudAndRunsByItself) {
    write_prompts(ONE_PROMPT);
    const double wall = sim_->wall_time();
    // A minute or two ahead on the local clock (the start of the minute after next).
    start_at_ = schedule::parse_time_of_day(schedule::local_time_text(wall + 120));
    ASSERT_TRUE(start_at_);
    const double planned = schedule::next_occurrence(*start_at_, wall);
    ASSERT_GT(planned - wall, 60.0);
    ASSERT_LE(planned - wall, 120.0);
    sim_->virtual_clock().hold_at(sim_->clock().now() + 30.0);
    App& app = start(true, 0);
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }, 6000));
    ASSERT_TRUE(sim_->virtual_clock().wait_held(std::chrono::seconds(10)));
    hud_window::HudWindow& hud = *app.hud_win();
    ASSERT_TRUE(pump_until(
        [&] { return HudWindowTestAccess::text(hud, "running_var") == "WAITING"; }, 3000));
    const auto hint = HudWindowTestAccess::text(hud, "hint_var");
    EXPECT_EQ(hint, "Starts by itself at " + schedule::time_of_day_text(*start_at_) +
                        "\nPress F8 to start now");
    EXPECT_EQ(HudWindowTestAccess::text(hud, "timer_caption_var"), "Until start");
    const int left = static_cast<int>(std::ceil(planned - sim_->wall_time()));
    EXPECT_NEAR(static_cast<double>(left), planned - wall - 30, 1.0);
    ASSERT_TRUE(pump_until(
        [&] {
            return HudWindowTestAccess::text(hud, "timer_var") == schedule::countdown_text(left) ||
                   HudWindowTestAccess::text(hud, "timer_var") ==
                       schedule::countdown_text(left + 1);
        },
        3000))
        << HudWindowTestAccess::text(hud, "timer_var");
    EXPECT_FALSE(app.bot()->running());
    EXPECT_FALSE(sim_->awake()) << "waiting lets the machine sleep";
    const auto so_far = sim_->transcript();
    EXPECT_TRUE(std::none_of(so_far.begin(), so_far.end(), [](const platform::sim::Event& e) {
        return e.kind == platform::sim::EventKind::Type;
    })) << "nothing typed before the time";
    sim_->virtual_clock().release();
    ASSERT_TRUE(pump_until([&] { return app.bot()->running(); }, 10000));
    EXPECT_GE(sim_->wall_time(), planned);
    ASSERT_TRUE(pump_until([&] { return read_bytes(prompts_).empty(); }, 20000))
        << "the first prompt went without a key";
    EXPECT_FALSE(nlohmann::json::parse(read_bytes(settings_)).value("start_at_enabled", true));
}

// A key chosen in the settings: it is what is registered, it starts and toggles, F8
// does nothing; choosing another takes the new one in its place, and one held by another
// program gives way to the root window's binding of it, as F8 does.
TEST_F(AppTest, AChosenKeyTogglesAndF8ThenDoesNot) {
    write_prompts(ONE_PROMPT);
    fs::create_directories(settings_.parent_path());
    std::ofstream(settings_, std::ios::binary) << R"({"hotkey": "Ctrl+F9"})";
    App& app = start(true, 0);
    sim_->virtual_clock().hold_at(30.0);
    platform::HotkeyChoice ctrl_f9;
    ctrl_f9.function_key = 9;
    ctrl_f9.ctrl = true;
    EXPECT_EQ(hotkey_->key(), ctrl_f9);
    EXPECT_EQ(app.hotkey_choice(), ctrl_f9);
    EXPECT_EQ(in().call({app.setup_win()->paths().key_hint, "cget", "-text"}),
              "(or press Ctrl+F9)");

    // Another key from the menu: registered in place of the old one.
    const std::string menu = app.setup_win()->paths().hotkey_menu;
    in().call({menu, "invoke", 9});  // F10
    platform::HotkeyChoice ctrl_f10 = ctrl_f9;
    ctrl_f10.function_key = 10;
    EXPECT_EQ(hotkey_->key(), ctrl_f10);
    EXPECT_TRUE(hotkey_->registered());
    EXPECT_EQ(hotkey_->registrations(), 2);
    // Held by another program: the root window's binding, and the hint says so.
    platform::HotkeyChoice ctrl_f11 = ctrl_f9;
    ctrl_f11.function_key = 11;
    hotkey_->refuse(ctrl_f11);
    in().call({menu, "invoke", 10});  // F11
    EXPECT_FALSE(app.f8_hotkey_registered());
    EXPECT_EQ(in().call({app.setup_win()->paths().key_hint, "cget", "-text"}),
              "(Ctrl+F11 is in use by another program: click Start)");
    EXPECT_EQ(in().call({"bind", ".", "<Control-Key-F11>"}).empty(), false);
    in().call({menu, "invoke", 8});  // back to F9
    EXPECT_TRUE(app.f8_hotkey_registered());
    EXPECT_TRUE(in().call({"bind", ".", "<Control-Key-F11>"}).empty());

    platform::HotkeyChoice f8;
    hotkey_->press_key(f8);
    pump(200);
    EXPECT_EQ(app.phase(), Phase::Settings) << "F8 is not the key";
    hotkey_->press_key(ctrl_f9);
    ASSERT_TRUE(pump_until([&] { return app.phase() == Phase::Hud; }, 6000));
    EXPECT_EQ(HudWindowTestAccess::text(*app.hud_win(), "hint_var"), "Press Ctrl+F9 to resume");
    pump(200);
    hotkey_->press_key(f8);
    pump(300);
    EXPECT_FALSE(app.bot()->running());
    hotkey_->press_key(ctrl_f9);
    ASSERT_TRUE(pump_until([&] { return app.bot()->running(); }, 3000));
    EXPECT_EQ(nlohmann::json::parse(read_bytes(settings_)).value("hotkey", ""), "Ctrl+F9");
}

}  // namespace
}  // namespace corvalen::app
