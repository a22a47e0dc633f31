// The X11 desktop backend: Xlib for windows and captures, XTest for input, XKB
// for typing and the keyboard group. Opens its own connection to $DISPLAY.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace corvalen::platform::x11 {

// Counters of the typing engine, for tests and benchmarks.
struct TypingStats {
    long taps = 0;         // characters typed
    long group_locks = 0;  // taps that borrowed another group
    long remaps = 0;       // spare keycodes given a character
    long restores = 0;     // spare keycodes given back their empty mapping
    long map_changes = 0;  // changes of the keyboard map that lent keys
};

class X11Desktop final : public Desktop {
public:
    X11Desktop();  // throws std::runtime_error without a usable display
    ~X11Desktop() override;

    std::vector<WindowInfo> list_windows() override;
    bool activate(WindowHandle window) override;
    bool restore(WindowHandle window) override;
    std::optional<WindowHandle> active_window() override;
    // Sets _NET_WM_PID of the top-level window that holds `window` to this process.
    void claim_window(WindowHandle window) override;

    void click(int x, int y, MouseButton button) override;
    std::pair<int, int> screen_size() override;
    Capture capture(int left, int top, int width, int height) override;
    // The window's own pixels through the Composite extension (the window is kept
    // redirected from its first capture on), so windows in front of it do not show.
    // Without the extension: the screen.
    Capture capture_window(WindowHandle window, int left, int top, int width, int height) override;
    std::optional<std::pair<int, int>> pointer() override;
    std::vector<ScreenRect> monitors() override;  // RandR's monitors, else the screen

    // Sent under a server grab: between the checks before the input, the input and
    // the checks after it, no other client's request is carried out (a window
    // manager's focus change, another client's keyboard grab, a keyboard map change).
    InputOutcome type_char_to(WindowHandle window, char32_t code_point) override;
    InputOutcome tap_key_to(WindowHandle window, Key key) override;
    InputOutcome click_in(WindowHandle window, int x, int y, MouseButton button) override;
    // The login manager's LockedHint, the screen saver extension's state, and
    // another client's active keyboard grab (our own grab of the keyboard is refused).
    InputBlock input_block() override;
    double seconds_asleep() override;  // CLOCK_BOOTTIME - CLOCK_MONOTONIC

    void key_press(Key key) override;
    void key_release(Key key) override;
    void type_char(char32_t code_point) override;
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

    Clock& clock() override;
    void system_sleep() override;
    // The login manager's idle inhibitor; without one, the X screen saver
    // extension's suspend on this connection.
    void keep_awake(bool on) override;
    // How the system is being kept awake now, for tests.
    enum class AwakeBy { Nothing, LoginManager, ScreenSaverSuspend };
    AwakeBy awake_by();

    // Counters of the typing engine, for tests and benchmarks.
    TypingStats typing_stats();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class X11Hotkey final : public GlobalHotkey {
public:
    X11Hotkey();  // throws std::runtime_error without a usable display
    ~X11Hotkey() override;
    bool register_key(const HotkeyChoice& key) override;
    int take_presses() override;
    void unregister() override;
    std::optional<int> event_fd() override;  // the hotkey connection's socket, while registered

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The layout value (Windows form) of an XKB group name; 0 when unknown.
std::uint32_t layout_of_group_name(const std::string& name);

}  // namespace corvalen::platform::x11
