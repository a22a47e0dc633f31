// A simulated desktop with a virtual clock, for tests and tools.
//
// It implements platform::Desktop over scriptable state: top-level windows (title,
// rectangle, content image, minimised, whether activation succeeds, keyboard
// layout), the active window, screen size, DPI, and a VirtualClock whose sleep()
// advances virtual time at once. Every input the core sends (keys, typed code
// points, clicks, captures, sleeps, activations, layout requests, system sleep) is
// appended to a transcript together with the virtual time at which it happened.
//
// Typical use in a test:
//
//     auto sim = corvalen::platform::sim::install();          // set_desktop() too
//     auto chat = sim->add_window("#general | Srv - Discord", 0, 0, 1920, 1040);
//     sim->set_active(chat);
//     sim->set_dpi(120);                                      // scale 1.25
//     corvalen::automation::send_info(1.0);
//     EXPECT_EQ(sim->actions(), (std::vector<std::string>{
//         "activate 1 ok", "type /info", "key enter", "key enter"}));
//     EXPECT_NEAR(sim->clock().now(), 2.0, 0.5);
//
// Waiting for virtual time from a test (the worker thread sleeps on the clock,
// which returns at once, so a whole session runs in milliseconds of real time):
//
//   * clock.at(t, fn): one-shot hook, run ON THE SLEEPING THREAD when a sleep
//     reaches virtual time t (now() == t while it runs, the sleep then finishes).
//     "At t = 1 s, pause":  sim->virtual_clock().at(1.0, [&] { bot.toggle_pause(); });
//   * clock.on_sleep(fn): run on the sleeping thread after every sleep.
//   * clock.hold_at(t) + wait_held() + release(): the sleep that reaches t blocks
//     the sleeping thread (now() == t) until another thread calls release(); the
//     test thread meanwhile acts from its own thread (toggle_pause, request_stop)
//     and then releases. Deterministic cross-thread scripting.
//   * clock.wait_until(t, timeout): the test thread blocks (real time) until
//     virtual time has reached t.
//
// Failures: fail_input(rule, message, fail_safe) makes every input for which the
// rule holds throw InputError (or FailSafeError) before it is recorded.
//
// Message boxes: every window has one along its bottom that keeps what is typed
// into it while the window is active, as a chat client's does: each character shows
// as a light block in the window's pixels (so a capture of the band sees the text
// come and go), BackSpace takes the last one away, Enter sends the text (it is kept
// in sent_messages()) and empties the box. set_taking_keys(w, false) makes the box
// drop every key until a click lands in it, as a browser does after a restore.
//
// All members are thread-safe. Hooks and rules run without any lock held, so they
// may call back into the desktop, the clock or the code under test.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace corvalen::platform::sim {

using Rgb = Capture::Pixel;

enum class EventKind {
    KeyPress,
    KeyRelease,
    Type,  // one code point
    EndTyping,
    Click,
    Capture,
    Sleep,          // time = when it began, seconds = its length
    Activate,       // ok = result
    Restore,        // ok = result
    LayoutRequest,  // window, layout, ok = result
    SystemSleep,
    LendKeys,  // chars = the characters that got keys
    // A check of a guarded input (recorded only with set_record_checks): window =
    // the active window then, ok = it was the input's window and nothing blocked input.
    Check,
};

struct Event {
    double time = 0;  // virtual seconds
    EventKind kind = EventKind::Sleep;
    Key key = Key::Escape;
    MouseButton button = MouseButton::Left;
    char32_t code_point = 0;
    int x = 0, y = 0, width = 0, height = 0;  // click position; capture rectangle
    double seconds = 0;
    WindowHandle window = 0;  // for inputs: the window that was active when it came
    std::uint32_t layout = 0;
    bool ok = true;
    std::u32string chars;
};

// "esc", "enter", "tab", "right".
const char* key_name(Key key);
// One line per event, e.g. "1.250 key-press enter", "3.000 sleep 0.050".
std::string to_string(const Event& event);

class VirtualClock : public Clock {
public:
    using Hook = std::function<void()>;
    using SleepHook = std::function<void(double start, double seconds)>;
    using Recorder = std::function<void(double start, double seconds)>;

    explicit VirtualClock(Recorder recorder = {});

    double now() override;
    void sleep(double seconds) override;

    void set_time(double t);
    std::uint64_t sleep_count();

    void at(double t, Hook fn);
    void on_sleep(SleepHook fn);  // replaces the previous one; empty removes it

    void hold_at(double t);
    bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release();
    bool wait_until(double t, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Timer {
        double t;
        std::uint64_t order;
        Hook fn;  // empty: a hold point
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    double now_ = 0;
    std::uint64_t sleeps_ = 0;
    std::uint64_t order_ = 0;
    std::vector<Timer> timers_;
    SleepHook on_sleep_;
    Recorder recorder_;
    bool held_ = false;
    bool release_ = false;
};

class SimDesktop : public Desktop {
public:
    // A 1920 x 1080 screen at 96 dpi, no windows, virtual time 0, no pointer reported.
    SimDesktop();
    ~SimDesktop() override;

    // --- scripting: windows -----------------------------------------------------
    // A new window on top of the others (not made active). Handles count from 1.
    // Its content is filled with fill_color (Discord's dark grey by default).
    WindowHandle add_window(std::string title, int left, int top, int width, int height,
                            Rgb fill_color = {49, 51, 56});
    void remove_window(WindowHandle window);
    // What the window's program calls itself (X11 class and instance, Windows image
    // name), and whether it is one of our own windows.
    void set_identity(WindowHandle window, std::string window_class, std::string program = {},
                      bool own = false, std::string window_instance = {});
    void set_window_rect(WindowHandle window, int left, int top, int width, int height);
    void set_minimized(WindowHandle window, bool minimized);
    // activate() fails while the window is minimised or activate_ok is false;
    // restore() clears "minimised" unless restore_ok is false.
    void set_activation(WindowHandle window, bool activate_ok, bool restore_ok = true);
    void set_active(std::optional<WindowHandle> window);
    void fill_window(WindowHandle window, Rgb color);
    // Paint a rectangle of the window's content, in window coordinates (clipped).
    void paint(WindowHandle window, int x, int y, int width, int height, Rgb color);
    std::optional<WindowInfo> window(WindowHandle window);

    // --- scripting: message boxes ------------------------------------------------
    // The box's place in window coordinates; by default 16 pixels in from the sides,
    // from 70 to 20 logical pixels above the bottom (at the simulated DPI), and none in
    // a window less than twice that high or 64 pixels wide.
    void set_message_box(WindowHandle window, int x, int y, int width, int height);
    void set_taking_keys(WindowHandle window, bool taking);
    bool taking_keys(WindowHandle window);
    std::string box_text(WindowHandle window);
    std::vector<std::string> sent_messages(WindowHandle window);
    // false: capture_window() of this window sees nothing (all black), as where a
    // backend cannot read a window's pixels.
    void set_capture_readable(WindowHandle window, bool readable);

    // --- scripting: screen, DPI, keyboard layout ----------------------------------
    void set_screen_size(int width, int height);
    void set_desktop_color(Rgb color);     // screen area no window covers
    void set_dpi(std::optional<int> dpi);  // nothing: the query fails
    int dpi_queries();
    void set_work_area(std::optional<ScreenRect> area);  // nothing (default): not told
    // Where pointer() says the pointer is; nothing (default): not told.
    void set_pointer(std::optional<std::pair<int, int>> at);
    // The window's layout value; nothing makes keyboard_layout() fail.
    void set_layout(WindowHandle window, std::optional<std::uint64_t> layout);
    // Whether request_layout() succeeds and switches the window's layout.
    void set_layout_request_result(WindowHandle window, bool ok);
    std::optional<std::uint64_t> layout(WindowHandle window);

    // --- scripting: characters that no key carries --------------------------------
    // needs_lent_key() is true for these; there are `capacity` keys to lend them
    // (a key keeps its character while lendings want it); type_char() of one
    // without a key lent, or sooner than `settle_seconds` after its key was lent,
    // throws InputError. A key typed less than `hold_seconds` ago is not lent
    // again: lend_keys() waits for it, lend_keys_ahead() leaves it.
    void set_keyless(std::u32string chars, std::size_t capacity = 16, double settle_seconds = 0.1,
                     double hold_seconds = 0);
    // What layout_per_window() answers (true by default, as on Windows).
    void set_layout_per_window(bool per_window);

    // --- scripting: what blocks input, sleeps, keyboard map reloads ----------------
    void set_input_block(InputBlock block);
    // The machine sleeps for `seconds`: seconds_asleep() grows by it (the virtual
    // clock does not move).
    void sleep_machine(double seconds);
    // Another program reloads the keyboard map: the keys lent are gone, and the next
    // type_char_to() says so (KeymapChanged) without typing.
    void reload_keymap();
    int keymap_reloads_reported();
    // Guarded inputs record their checks before and after the input (Check events).
    void set_record_checks(bool on);

    // --- scripting: failures -------------------------------------------------------
    using FailRule = std::function<bool(const Event&)>;
    void fail_input(FailRule when, std::string message, bool fail_safe = false);
    void clear_failure();

    // --- the transcript --------------------------------------------------------------
    std::vector<Event> transcript();
    void clear_transcript();
    void set_record_sleeps(bool on);  // long soak runs may turn sleep records off
    // Everything typed (Type events) as UTF-8.
    std::string typed_text();
    // The inputs without sleeps, compactly: "type /imagine" (adjacent Type events
    // merged), "key tab" (press directly followed by its release), "press tab" /
    // "release tab" otherwise, "click left 638,885", "capture 310,123 65x764",
    // "activate 1 ok" / "activate 1 failed", "restore 1 ok", "layout 1 0x04090409 ok",
    // "end-typing", "system-sleep".
    std::vector<std::string> actions();
    // Lengths of all recorded sleeps, in order.
    std::vector<double> sleeps();
    int system_sleeps();
    // The keep-awake state and every request made, in order (not in the transcript).
    bool awake();
    std::vector<bool> awake_requests();

    VirtualClock& virtual_clock() { return clock_; }

    // --- Desktop ------------------------------------------------------------------------
    std::vector<WindowInfo> list_windows() override;
    bool activate(WindowHandle window) override;
    bool restore(WindowHandle window) override;
    std::optional<WindowHandle> active_window() override;
    void claim_window(WindowHandle window) override;  // marks it own, when it exists
    void click(int x, int y, MouseButton button) override;
    std::pair<int, int> screen_size() override;
    platform::Capture capture(int left, int top, int width, int height) override;
    // The window's own pixels, whatever lies in front of it.
    platform::Capture capture_window(WindowHandle window, int left, int top, int width,
                                     int height) override;
    std::optional<std::pair<int, int>> pointer() override;
    void key_press(Key key) override;
    void key_release(Key key) override;
    void type_char(char32_t code_point) override;
    // Check, input, check, as the defaults do, recording the checks when asked to.
    InputOutcome type_char_to(WindowHandle window, char32_t code_point) override;
    InputOutcome tap_key_to(WindowHandle window, Key key) override;
    InputOutcome click_in(WindowHandle window, int x, int y, MouseButton button) override;
    InputBlock input_block() override;
    double seconds_asleep() override;
    void end_typing() override;
    bool needs_lent_key(char32_t code_point) override;
    std::size_t lend_keys(std::u32string_view chars) override;
    std::u32string lend_keys_ahead(std::u32string_view chars) override;
    double keymap_settle_seconds() override;
    bool layout_per_window() override;
    std::optional<int> horizontal_dpi() override;
    std::optional<ScreenRect> work_area() override;
    std::optional<std::uint64_t> keyboard_layout(WindowHandle window) override;
    bool request_layout(WindowHandle window, std::uint32_t layout) override;
    Clock& clock() override { return clock_; }
    // Virtual: it moves with the virtual clock and with sleep_machine().
    double wall_time() override;
    // The wall clock reads t now (and goes on from there).
    void set_wall_time(double t);
    void system_sleep() override;
    void keep_awake(bool on) override;

private:
    struct SimWindow {
        WindowInfo info;
        bool minimized = false;
        bool activate_ok = true;
        bool restore_ok = true;
        std::optional<std::uint64_t> layout = 0x04090409;
        bool layout_request_ok = true;
        Rgb fill{};
        std::vector<Rgb> pixels;                     // width * height, row-major
        std::optional<std::array<int, 4>> box_rect;  // x, y, width, height; none: default
        std::u32string box_text;
        bool taking_keys = true;
        std::vector<std::string> sent;
        bool capture_readable = true;
    };
    // The box's rectangle in window coordinates (mutex_ held).
    std::array<int, 4> box_of(const SimWindow& w) const;
    // How far apart the box's characters are drawn (mutex_ held).
    int box_advance() const;
    // The window's pixel with its box drawn over it (mutex_ held).
    Rgb pixel_of(const SimWindow& w, int x, int y) const;
    // What an input that was sent does to the active window's box.
    void to_box(const Event& event);
    SimWindow* find(WindowHandle window);  // mutex_ held
    SimWindow& get(WindowHandle window);   // mutex_ held; throws std::out_of_range
    template <class Send>
    InputOutcome guarded(WindowHandle window, Send&& send);
    bool check(WindowHandle window);
    // Checks the failure rule (no lock held), then appends the event.
    void input(Event event);
    void append(Event event);
    // Lends keys to `chars`, waiting for held keys or not; the characters of
    // `chars` with a key afterwards.
    std::u32string lend(std::u32string_view chars, bool wait);

    std::mutex mutex_;
    VirtualClock clock_;
    std::list<SimWindow> windows_;  // topmost first
    WindowHandle next_handle_ = 1;
    std::optional<WindowHandle> active_;
    int screen_w_ = 1920, screen_h_ = 1080;
    Rgb desktop_color_{0, 0, 0};
    std::optional<int> dpi_ = 96;
    int dpi_queries_ = 0;
    std::optional<ScreenRect> work_area_;
    std::optional<std::pair<int, int>> pointer_;
    int system_sleeps_ = 0;
    bool awake_ = false;
    std::vector<bool> awake_requests_;
    bool record_sleeps_ = true;
    FailRule fail_rule_;
    std::string fail_message_;
    bool fail_safe_error_ = false;
    std::vector<Event> transcript_;
    std::u32string keyless_;
    struct LentKey {
        char32_t code_point = 0;  // 0: nothing lent
        double lent_at = 0;
        double typed_at = -1e300;
    };
    std::vector<LentKey> keys_ = std::vector<LentKey>(16);
    double settle_seconds_ = 0.1;
    double key_hold_seconds_ = 0;
    bool layout_per_window_ = true;
    InputBlock input_block_ = InputBlock::Clear;
    double asleep_ = 0;
    double wall_origin_ = 1767600000.0;  // 2026-01-05 08:00 UTC at virtual time 0
    bool keymap_reloaded_ = false;
    int keymap_reloads_reported_ = 0;
    bool record_checks_ = false;
};

// A scriptable hotkey.
class SimHotkey : public GlobalHotkey {
public:
    bool register_key(const HotkeyChoice& key) override;
    int take_presses() override;
    void unregister() override;

    // Every registration is refused (false) or granted (true, the default).
    void set_register_result(bool ok);
    // This key is held by another program: registering it is refused.
    void refuse(const HotkeyChoice& key);
    // The registered key is pressed (nothing when none is registered).
    void press(int times = 1);
    // `key` is pressed: counted only when it is the registered one.
    void press_key(const HotkeyChoice& key, int times = 1);
    bool registered();
    // The key registered now (or last, once unregistered); how many registrations.
    HotkeyChoice key();
    int registrations();

private:
    std::mutex mutex_;
    bool register_ok_ = true;
    bool registered_ = false;
    int presses_ = 0;
    HotkeyChoice key_;
    int registrations_ = 0;
    std::vector<HotkeyChoice> refused_;
};

// Makes a SimDesktop, installs it with platform::set_desktop() and returns it.
std::shared_ptr<SimDesktop> install();

}  // namespace corvalen::platform::sim
