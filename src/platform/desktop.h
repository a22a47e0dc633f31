// The one interface the core needs of an operating system's desktop.
//
// Everything above src/platform/ (core/automation, core/error_detector, core/bot,
// the finish window's sleep request) reaches the OS only through these classes.
// Backends: x11/ (Linux), win32/ (Windows), sim/ (a simulated desktop with a
// virtual clock, for tests only). `main` picks the native backend once at start-up
// and installs it with set_desktop(); tests install a simulated one.
//
// All positions and sizes are physical screen pixels. Strings are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen::platform {

using WindowHandle = std::uint64_t;

// The keyboard layout US English in the Windows form that keyboard_layout() gives:
// language 0x0409 with layout 0x0409.
inline constexpr std::uint32_t ENGLISH_US_LAYOUT = 0x04090409;

// A top-level window as the window facility lists it.
struct WindowInfo {
    WindowHandle handle = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::string title;  // UTF-8
    // What the window's program calls itself: on X11 the class of WM_CLASS (its
    // instance name in window_instance), on Windows the process image's file name
    // ("Discord.exe"). Empty when unknown.
    std::string window_class;
    std::string window_instance;
    std::string program;
    // One of this process's own windows (same process id).
    bool own = false;
};

// A screen capture: exactly the asked size, row-major, 3 bytes (R, G, B) a pixel.
// Pixels outside the screen are black.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    struct Pixel {
        std::uint8_t r, g, b;
    };
    Pixel at(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                       3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// BackSpace and End empty a message box that typing left text in.
enum class Key { Escape, Enter, Tab, Right, BackSpace, End };
enum class MouseButton { Left, Right };

// A failure of the desktop input facility or the keyboard. It is not absorbed by the
// automation layer: it ends the session worker.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fail-safe (core/fail_safe) stopped an input: the pointer rests in a corner of
// the screen.
class FailSafeError : public InputError {
public:
    using InputError::InputError;
};

// What keeps synthetic input from reaching the user's windows now.
enum class InputBlock {
    Clear,  // nothing blocks input
    // The session is locked (the login manager says so, a locked workstation) or
    // a screen saver is on.
    ScreenLocked,
    // Another client holds the keyboard (a locker, a full-screen menu, a secure
    // desktop): keys would go to it.
    KeyboardGrabbed,
};

// How an input sent only into a given window ended. The backend checks, right
// before the input and again once the system has handled it, that the window has
// the keyboard focus and that nothing blocks input; where the platform allows, the
// first check and the input are one step that no other program can come between.
enum class InputOutcome {
    Sent,        // sent into the window, which still had the focus afterwards
    NotFocused,  // not sent: another window had the focus
    Blocked,     // not sent: input_block() was not None
    LostAfter,   // sent, but afterwards the focus or the keyboard was elsewhere
    // Not sent: the keyboard map changed (a layout reload, a keyboard plugged in)
    // since the keys were lent; what lend_keys() lent before is gone.
    KeymapChanged,
};

// A rectangle of the screen (a monitor), in physical pixels.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Time as the session sees it. Real backends use a steady clock and sleep the
// calling thread; the simulated one advances virtual time at once.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;                // seconds since an arbitrary origin
    virtual void sleep(double seconds) = 0;  // seconds <= 0 returns at once
};

// The real backends' clock: a steady clock, sleeping the calling thread.
class SteadyClock final : public Clock {
public:
    double now() override;
    void sleep(double seconds) override;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // --- window facility ------------------------------------------------------
    // Visible top-level windows, topmost first. Matching titles is the caller's job.
    virtual std::vector<WindowInfo> list_windows() = 0;
    // Bring to the front with keyboard focus; false when that did not happen.
    virtual bool activate(WindowHandle window) = 0;
    // Restore a minimised window; false on failure.
    virtual bool restore(WindowHandle window) = 0;
    // The window with keyboard focus (its top-level window), if any.
    virtual std::optional<WindowHandle> active_window() = 0;
    // Marks a window of this process as its own (WindowInfo::own), where the OS does
    // not tell by itself. `window` may be any window inside the top-level one.
    virtual void claim_window(WindowHandle window) { (void)window; }

    // --- desktop input facility ------------------------------------------------
    virtual void click(int x, int y, MouseButton button) = 0;  // may throw InputError
    virtual std::pair<int, int> screen_size() = 0;             // primary screen (w, h)
    virtual Capture capture(int left, int top, int width, int height) = 0;
    // A capture of a screen rectangle as the given window shows it, without this
    // process's own windows in front of it (a backend that cannot see past them
    // hides them for the moment of the capture). The default is the plain screen.
    virtual Capture capture_window(WindowHandle window, int left, int top, int width, int height) {
        (void)window;
        return capture(left, top, width, height);
    }
    // Where the pointer is, in screen pixels; nothing when the system does not say.
    // With monitors(), what the fail-safe rule (core/fail_safe) is applied to.
    virtual std::optional<std::pair<int, int>> pointer() { return std::nullopt; }
    // The monitors' rectangles; by default the primary screen as the only one.
    virtual std::vector<ScreenRect> monitors();

    // --- keyboard ----------------------------------------------------------------
    virtual void key_press(Key key) = 0;    // may throw InputError
    virtual void key_release(Key key) = 0;  // may throw InputError
    // Type one Unicode code point into the focused field. May throw InputError.
    virtual void type_char(char32_t code_point) = 0;
    // Called after the last character of a typed text: a backend that borrowed
    // keys for characters outside the layout gives them back here.
    virtual void end_typing() {}
    // Keys lent to characters that no key of the keyboard carries (X11 remaps
    // spare keycodes for them). needs_lent_key tells whether typing the code point
    // needs one; lend_keys lends keys to `chars` (distinct code points in the order
    // they will be typed) in one change of the keyboard map, taking back what was
    // lent before, and returns how many of them (a prefix) now have a key. The
    // focused client reads keys with their new meaning only keymap_settle_seconds()
    // after such a change. A backend that types every character directly keeps
    // these defaults.
    virtual bool needs_lent_key(char32_t) { return false; }
    virtual std::size_t lend_keys(std::u32string_view chars) { return chars.size(); }
    // The same without waiting: only keys free at once take characters (a key
    // pressed lately keeps its character until the client has surely read the
    // press), so that keys can be lent in the gaps ahead of the characters. Gives
    // the characters of `chars` that have a key once it returns.
    virtual std::u32string lend_keys_ahead(std::u32string_view chars) {
        return std::u32string(chars.substr(0, lend_keys(chars)));
    }
    virtual double keymap_settle_seconds() { return 0.0; }
    // The same inputs, sent only while `window` has the keyboard focus and nothing
    // blocks input (see InputOutcome). tap_key_to presses and releases the key. The
    // defaults check before and after the plain input; backends that can make the
    // check and the input one step override them.
    virtual InputOutcome type_char_to(WindowHandle window, char32_t code_point);
    virtual InputOutcome tap_key_to(WindowHandle window, Key key);
    virtual InputOutcome click_in(WindowHandle window, int x, int y, MouseButton button);
    // What blocks input now (a lock, a screen saver, another client's keyboard grab).
    virtual InputBlock input_block() { return InputBlock::Clear; }
    // False where the input language belongs to the whole keyboard (X11's group),
    // not to the window: no switch is asked for there, as typing needs none.
    virtual bool layout_per_window() { return true; }

    // --- display scale and keyboard layout ---------------------------------------
    // Horizontal DPI of the screen; nothing when it cannot be asked.
    virtual std::optional<int> horizontal_dpi() = 0;
    // The part of the screen windows may cover: the screen less the panels, docks and
    // taskbar that the system keeps free; nothing when the system does not tell.
    virtual std::optional<ScreenRect> work_area() { return std::nullopt; }
    // The keyboard layout of the window's input thread, in the Windows form
    // (0x04090409 is US English); nothing when it cannot be read.
    virtual std::optional<std::uint64_t> keyboard_layout(WindowHandle window) = 0;
    // Ask the window to switch its input language; false when the request failed.
    virtual bool request_layout(WindowHandle window, std::uint32_t layout) = 0;

    // --- time and power ------------------------------------------------------------
    virtual Clock& clock() = 0;
    // The wall clock: seconds since 1970-01-01 UTC, as the system's time of day says.
    // Unlike clock(), it moves on while the machine sleeps.
    virtual double wall_time();
    // Seconds the machine has spent asleep (suspended or hibernated) since it
    // started: it grows only across a sleep. 0 where it cannot be told.
    virtual double seconds_asleep() { return 0.0; }
    // Put the machine to sleep. Failures are swallowed.
    virtual void system_sleep() = 0;
    // While on, the system does not go to sleep (or blank the screen) for lack of
    // input; off releases that. Called from either thread. Failures are swallowed.
    virtual void keep_awake(bool on) { static_cast<void>(on); }

protected:
    // The check before, the input, the check after, for the defaults above.
    template <class Send>
    InputOutcome checked_input(WindowHandle window, Send&& send) {
        if (input_block() != InputBlock::Clear) return InputOutcome::Blocked;
        if (active_window() != window) return InputOutcome::NotFocused;
        send();
        if (active_window() != window || input_block() != InputBlock::Clear)
            return InputOutcome::LostAfter;
        return InputOutcome::Sent;
    }
};

// A key for the global hotkey: one of the function keys F1 to F12, with the
// modifiers that must be held with it (and no others).
struct HotkeyChoice {
    int function_key = 8;  // 1 to 12
    bool ctrl = false;
    bool alt = false;
    bool shift = false;

    bool operator==(const HotkeyChoice&) const = default;
};

// A global hotkey, registered without a window. Polled from the UI thread.
class GlobalHotkey {
public:
    virtual ~GlobalHotkey() = default;
    // Register the key for the whole desktop; false when refused (another owner).
    // Unregister before registering another one.
    virtual bool register_key(const HotkeyChoice& key) = 0;
    bool register_f8() { return register_key(HotkeyChoice{}); }
    // Presses since the last call (0 when none). Never blocks.
    virtual int take_presses() = 0;
    virtual void unregister() = 0;
    // A file descriptor that turns readable when presses may be waiting, where the platform
    // gives F8 as an event; the caller then takes them instead of polling. None by default.
    virtual std::optional<int> event_fd() { return std::nullopt; }
};

// The process-wide desktop. set_desktop() is called once by main (or by a test
// before it drives the core); desktop() throws std::logic_error when none is set.
void set_desktop(std::shared_ptr<Desktop> desktop);
Desktop& desktop();
bool has_desktop();

// The native backend of this build's platform (X11 or Win32).
std::shared_ptr<Desktop> make_native_desktop();
std::unique_ptr<GlobalHotkey> make_native_hotkey();

}  // namespace corvalen::platform
