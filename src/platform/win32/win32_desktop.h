// The Win32 desktop: windows through EnumWindows, input through SendInput, captures
// through GDI, the hotkey through RegisterHotKey on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop.h"

namespace corvalen::platform::win32 {

class Win32Desktop final : public Desktop {
public:
    Win32Desktop();
    ~Win32Desktop() override;
    Win32Desktop(const Win32Desktop&) = delete;
    Win32Desktop& operator=(const Win32Desktop&) = delete;

    std::vector<WindowInfo> list_windows() override;
    bool activate(WindowHandle window) override;
    bool restore(WindowHandle window) override;
    std::optional<WindowHandle> active_window() override;

    void click(int x, int y, MouseButton button) override;
    std::pair<int, int> screen_size() override;
    Capture capture(int left, int top, int width, int height) override;
    // The screen with this process's windows kept out of it: each of them is asked
    // to stay out of captures (WDA_EXCLUDEFROMCAPTURE); where that is refused, our
    // visible windows are hidden for the moment of the capture.
    Capture capture_window(WindowHandle window, int left, int top, int width, int height) override;
    std::optional<std::pair<int, int>> pointer() override;  // GetCursorPos
    std::vector<ScreenRect> monitors() override;            // EnumDisplayMonitors

    void key_press(Key key) override;
    void key_release(Key key) override;
    void type_char(char32_t code_point) override;

    std::optional<int> horizontal_dpi() override;
    std::optional<ScreenRect> work_area() override;
    std::optional<std::uint64_t> keyboard_layout(WindowHandle window) override;
    bool request_layout(WindowHandle window, std::uint32_t layout) override;

    // A locked workstation (the terminal services' session state), a screen saver
    // that runs, or an input desktop other than the user's ("Default"): a secure
    // desktop holds the keyboard. What cannot be asked counts as not blocking.
    InputBlock input_block() override;
    // GetTickCount64 counts a sleep, QueryUnbiasedInterruptTime does not.
    double seconds_asleep() override;

    Clock& clock() override;
    void system_sleep() override;
    // SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED). The state belongs
    // to the thread that sets it, and the session changes it from two threads, so
    // one small thread of this desktop holds it; the call returns once it is set.
    void keep_awake(bool on) override;
    // The execution state the keeper thread last set successfully (0 when none),
    // for tests.
    unsigned long awake_flags();

private:
    void keep_awake_thread();
    std::mutex awake_mutex_;
    std::condition_variable awake_cv_;
    std::thread awake_thread_;
    bool awake_wanted_ = false;
    bool awake_quit_ = false;
    unsigned long awake_requests_ = 0;  // asked so far
    unsigned long awake_applied_ = 0;   // carried out so far
    unsigned long awake_flags_ = 0;
    std::unique_ptr<Clock> clock_;
};

// The hotkey for the whole desktop. Tcl's event loop on Windows takes every message of the
// UI thread with GetMessageW and dispatches it, so a thread hotkey registered there
// would never reach a poll. The hotkey therefore lives on a small thread of its own
// (register, wait, drain with PeekMessageW, unregister, all on that thread); each
// press is counted and the UI thread picks the count up with take_presses().
class Win32Hotkey final : public GlobalHotkey {
public:
    Win32Hotkey() = default;
    ~Win32Hotkey() override;
    Win32Hotkey(const Win32Hotkey&) = delete;
    Win32Hotkey& operator=(const Win32Hotkey&) = delete;

    bool register_key(const HotkeyChoice& key) override;
    int take_presses() override;
    void unregister() override;

private:
    void run(std::promise<bool> registered);
    HotkeyChoice key_;  // written before the thread starts
    std::thread thread_;
    std::atomic<unsigned long> thread_id_{0};
    std::atomic<int> presses_{0};
};

}  // namespace corvalen::platform::win32
