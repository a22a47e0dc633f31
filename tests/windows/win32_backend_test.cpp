// The Win32 desktop backend against real windows of its own process (run under Wine on
// a private X server): window listing, activation, typing through KEYEVENTF_UNICODE,
// named keys, clicks, captures, the fail-safe, DPI, keyboard layout and F8.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fail_safe.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_text.h"

namespace corvalen::platform::win32 {
namespace {

// What a probe window saw; written on the probe's thread, read by the test.
struct Seen {
    std::mutex mutex;
    std::wstring chars;
    std::vector<WPARAM> keys_down;
    std::vector<WPARAM> keys_up;
    std::vector<std::pair<char, POINT>> clicks;  // 'L' or 'R', client position
};

LRESULT CALLBACK probe_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (seen) {
        std::lock_guard lock(seen->mutex);
        switch (msg) {
            case WM_CHAR: seen->chars.push_back(static_cast<wchar_t>(wp)); return 0;
            case WM_KEYDOWN: seen->keys_down.push_back(wp); return 0;
            case WM_KEYUP: seen->keys_up.push_back(wp); return 0;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN: {
                POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                seen->clicks.emplace_back(msg == WM_LBUTTONDOWN ? 'L' : 'R', p);
                return 0;
            }
            default: break;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}

// A top-level window filled with one colour, recording what reaches it. It lives on a
// thread of its own, like the window of another program.
class Probe {
public:
    Probe(const std::string& title, int x, int y, int w, int h, COLORREF colour) {
        std::promise<HWND> made;
        auto hwnd = made.get_future();
        thread_ = std::thread([&, title] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = probe_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"CorvalenProbe";
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            RegisterClassW(&wc);  // fails harmlessly when already registered
            HBRUSH brush = CreateSolidBrush(colour);
            const std::wstring t = widen(title);
            HWND made_hwnd = CreateWindowExW(0, L"CorvalenProbe", t.c_str(), WS_OVERLAPPEDWINDOW, x,
                                             y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr),
                                             nullptr);
            SetWindowLongPtrW(made_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen_));
            SetClassLongPtrW(made_hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
            ShowWindow(made_hwnd, SW_SHOW);
            UpdateWindow(made_hwnd);
            thread_id_ = GetCurrentThreadId();
            made.set_value(made_hwnd);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            DeleteObject(brush);
        });
        hwnd_ = hwnd.get();
        Sleep(150);  // mapped and painted
    }
    ~Probe() {
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    HWND hwnd() const { return hwnd_; }
    WindowHandle handle() const {
        return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd_));
    }
    bool has_focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(thread_id_, &info) && info.hwndFocus == hwnd_;
    }
    // A copy of what the window saw so far.
    std::wstring chars() {
        std::lock_guard lock(seen_.mutex);
        return seen_.chars;
    }
    std::vector<WPARAM> keys_down() {
        std::lock_guard lock(seen_.mutex);
        return seen_.keys_down;
    }
    std::vector<WPARAM> keys_up() {
        std::lock_guard lock(seen_.mutex);
        return seen_.keys_up;
    }
    std::vector<std::pair<char, POINT>> clicks() {
        std::lock_guard lock(seen_.mutex);
        return seen_.clicks;
    }
    // Where the window's client area starts on the screen.
    POINT client_origin() const {
        POINT p{0, 0};
        ClientToScreen(hwnd_, &p);
        return p;
    }
    RECT rect() const {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return r;
    }

private:
    HWND hwnd_ = nullptr;
    DWORD thread_id_ = 0;
    Seen seen_;
    std::thread thread_;
};

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override {
        // Keep the pointer away from the corners unless a test wants it there.
        SetCursorPos(400, 300);
    }
    Win32Desktop desktop;

    // Activate through the backend and wait until the window has the keyboard focus.
    void focus(Probe& p) {
        // A busy machine may let one request lapse; a caller asks again (as the session does).
        ASSERT_TRUE(desktop.activate(p.handle()) || desktop.activate(p.handle()));
        ASSERT_TRUE(wait_until([&] { return p.has_focus(); }));
    }
};

TEST_F(Win32Backend, ListsVisibleWindowsTopmostFirstWithUtf8Titles) {
    Probe back("Zurück — Ж Discord", 100, 100, 300, 200, RGB(10, 20, 30));
    Probe front("Front Discord", 150, 120, 320, 240, RGB(30, 20, 10));
    Probe hidden("Hidden Discord", 0, 0, 50, 50, RGB(0, 0, 0));
    ShowWindow(hidden.hwnd(), SW_HIDE);
    focus(front);

    const auto windows = desktop.list_windows();
    int i_front = -1, i_back = -1;
    for (int i = 0; i < static_cast<int>(windows.size()); ++i) {
        const auto& w = windows[static_cast<std::size_t>(i)];
        EXPECT_NE(w.handle, hidden.handle()) << "hidden windows are not listed";
        if (w.handle == front.handle()) {
            i_front = i;
            const RECT r = front.rect();
            EXPECT_EQ(w.title, "Front Discord");
            EXPECT_EQ(w.left, r.left);
            EXPECT_EQ(w.top, r.top);
            EXPECT_EQ(w.width, r.right - r.left);
            EXPECT_EQ(w.height, r.bottom - r.top);
            EXPECT_GT(w.width, 0);
        }
        if (w.handle == back.handle()) {
            i_back = i;
            EXPECT_EQ(w.title, "Zurück — Ж Discord");
        }
    }
    ASSERT_GE(i_front, 0);
    ASSERT_GE(i_back, 0);
    EXPECT_LT(i_front, i_back) << "the active window comes before the one under it";

    focus(back);
    EXPECT_EQ(desktop.active_window(), back.handle());
    const auto again = desktop.list_windows();
    int j_front = -1, j_back = -1;
    for (int i = 0; i < static_cast<int>(again.size()); ++i) {
        if (again[static_cast<std::size_t>(i)].handle == front.handle()) j_front = i;
        if (again[static_cast<std::size_t>(i)].handle == back.handle()) j_back = i;
    }
    EXPECT_LT(j_back, j_front);
}

TEST_F(Win32Backend, MinimisedWindowNeedsRestoreBeforeActivation) {
    Probe p("Minimised Discord", 100, 100, 200, 150, RGB(1, 2, 3));
    ShowWindow(p.hwnd(), SW_MINIMIZE);
    wait_until([&] { return IsIconic(p.hwnd()) != 0; });
    EXPECT_FALSE(desktop.activate(p.handle()));
    EXPECT_TRUE(desktop.restore(p.handle()));
    EXPECT_TRUE(desktop.activate(p.handle()));
    EXPECT_FALSE(desktop.activate(0)) << "a handle of no window";
    EXPECT_FALSE(desktop.restore(0));
}

TEST_F(Win32Backend, TypesEveryCodePointThroughUnicodeInput) {
    Probe p("Typing Discord", 200, 150, 400, 200, RGB(255, 255, 255));
    focus(p);
    // ASCII, Latin-1, an em dash, Cyrillic and one character above U+FFFF (a surrogate pair).
    const std::u32string text = U"/imagine é—Ж \U0001F600!";
    for (char32_t c : text) desktop.type_char(c);
    const std::wstring expected = widen("/imagine é—Ж \xF0\x9F\x98\x80!");
    EXPECT_TRUE(wait_until([&] { return p.chars().size() >= expected.size(); }));
    EXPECT_EQ(narrow(p.chars()), narrow(expected));

    EXPECT_THROW(desktop.type_char(0xD800), InputError);
    EXPECT_THROW(desktop.type_char(0x110000), InputError);
}

TEST_F(Win32Backend, NamedKeysArePressedAndReleased) {
    Probe p("Keys Discord", 200, 150, 300, 200, RGB(255, 255, 255));
    focus(p);
    const std::vector<std::pair<Key, WPARAM>> table = {{Key::Escape, VK_ESCAPE},
                                                       {Key::Enter, VK_RETURN},
                                                       {Key::Tab, VK_TAB},
                                                       {Key::Right, VK_RIGHT}};
    for (const auto& [key, vk] : table) {
        desktop.key_press(key);
        desktop.key_release(key);
    }
    ASSERT_TRUE(wait_until([&] { return p.keys_up().size() >= table.size(); }));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(p.keys_down().at(i), table[i].second);
        EXPECT_EQ(p.keys_up().at(i), table[i].second);
    }
}

// Input into a window goes only while it is in front and nothing blocks input: the
// desktop is the user's here (under Wine too), and the machine has not slept.
TEST_F(Win32Backend, InputsIntoAWindowGoOnlyWhileItIsInFront) {
    EXPECT_EQ(desktop.input_block(), platform::InputBlock::Clear);
    EXPECT_GE(desktop.seconds_asleep(), 0.0);
    EXPECT_LT(desktop.seconds_asleep(), 2.0);
    Probe p("Guarded Discord", 200, 150, 300, 200, RGB(255, 255, 255));
    Probe other("Other window", 550, 150, 300, 200, RGB(255, 255, 255));
    focus(p);
    EXPECT_EQ(desktop.type_char_to(p.handle(), U'a'), platform::InputOutcome::Sent);
    EXPECT_EQ(desktop.tap_key_to(p.handle(), Key::Right), platform::InputOutcome::Sent);
    // What was sent is queued; it reaches the window before the focus is moved (a
    // focus moved while it is still queued takes it along, which the delivery check
    // above the backend is there for).
    EXPECT_TRUE(wait_until([&] { return p.chars().size() >= 1 && !p.keys_up().empty(); }));
    focus(other);
    EXPECT_EQ(desktop.type_char_to(p.handle(), U'b'), platform::InputOutcome::NotFocused);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(narrow(p.chars()), "a");
    EXPECT_TRUE(other.chars().empty());
}

TEST_F(Win32Backend, ClicksLandOnTheExactScreenPixel) {
    Probe p("Clicks Discord", 120, 80, 400, 300, RGB(200, 200, 200));
    focus(p);
    const POINT o = p.client_origin();
    desktop.click(o.x + 37, o.y + 211, MouseButton::Left);
    desktop.click(o.x + 299, o.y + 1, MouseButton::Right);
    ASSERT_TRUE(wait_until([&] { return p.clicks().size() >= 2; }));
    const auto clicks = p.clicks();
    EXPECT_EQ(clicks[0].first, 'L');
    EXPECT_EQ(clicks[0].second.x, 37);
    EXPECT_EQ(clicks[0].second.y, 211);
    EXPECT_EQ(clicks[1].first, 'R');
    EXPECT_EQ(clicks[1].second.x, 299);
    EXPECT_EQ(clicks[1].second.y, 1);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, o.x + 299);
    EXPECT_EQ(at.y, o.y + 1);
}

// The backend reports the pointer and the monitors; the rule over them is the core's
// (the macros ask it before each input), and the backend sends what it is asked.
TEST_F(Win32Backend, FailSafeCornerIsSeenInWhatTheBackendReports) {
    Probe p("Fail-safe Discord", 200, 150, 300, 200, RGB(255, 255, 255));
    focus(p);
    const auto [w, h] = desktop.screen_size();
    for (POINT corner : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}}) {
        SetCursorPos(corner.x, corner.y);
        EXPECT_EQ(desktop.pointer(),
                  std::make_pair(static_cast<int>(corner.x), static_cast<int>(corner.y)));
        EXPECT_THROW(fail_safe::check(desktop), FailSafeError);
    }
    SetCursorPos(0, 300);  // an edge, not a corner
    EXPECT_NO_THROW(fail_safe::check(desktop));
    EXPECT_NO_THROW(desktop.type_char(U'a'));
    SetCursorPos(0, 0);
    EXPECT_NO_THROW(desktop.type_char(U'b'));
    ASSERT_TRUE(wait_until([&] { return p.chars().size() >= 2; }));
    EXPECT_EQ(narrow(p.chars()), "ab");
}

TEST_F(Win32Backend, AKeyPressedIsReleasedEvenWhenThePointerReachesACornerMeanwhile) {
    Probe p("Release Discord", 200, 150, 300, 200, RGB(255, 255, 255));
    focus(p);
    SetCursorPos(400, 300);
    desktop.key_press(Key::Enter);
    SetCursorPos(0, 0);
    EXPECT_NO_THROW(desktop.key_release(Key::Enter));
    ASSERT_TRUE(wait_until([&] { return !p.keys_up().empty(); }));
    EXPECT_EQ(p.keys_up().front(), static_cast<WPARAM>(VK_RETURN));
    EXPECT_EQ(GetAsyncKeyState(VK_RETURN) & 0x8000, 0);
    SetCursorPos(400, 300);
}

TEST_F(Win32Backend, CaptureIsExactSizeRgbAndBlackOutsideTheScreen) {
    Probe red("Capture Discord", 50, 60, 200, 160, RGB(255, 0, 0));
    Probe orange("Orange", 400, 60, 120, 100, RGB(247, 203, 115));
    focus(red);
    Sleep(300);
    const POINT r = red.client_origin();
    const POINT og = orange.client_origin();

    // A rectangle from the red client area's left edge inward.
    Capture c = desktop.capture(r.x, r.y + 10, 30, 20);
    ASSERT_EQ(c.width, 30);
    ASSERT_EQ(c.height, 20);
    ASSERT_EQ(c.rgb.size(), 30u * 20u * 3u);
    const auto px = c.at(15, 5);
    EXPECT_EQ(px.r, 255);
    EXPECT_EQ(px.g, 0);
    EXPECT_EQ(px.b, 0);
    const auto o = desktop.capture(og.x + 10, og.y + 10, 5, 5).at(2, 2);
    EXPECT_EQ(o.r, 247);
    EXPECT_EQ(o.g, 203);
    EXPECT_EQ(o.b, 115);

    // Reaching past the top-left corner of the screen: the outside part is black, the
    // inside part is what the screen shows.
    Probe corner("Corner", 0, 0, 200, 200, RGB(0, 0, 255));
    focus(corner);
    Sleep(300);
    const POINT k = corner.client_origin();
    ASSERT_LT(k.x, 60);
    ASSERT_LT(k.y, 60);
    Capture off = desktop.capture(-10, -10, 100, 100);
    ASSERT_EQ(off.width, 100);
    ASSERT_EQ(off.height, 100);
    for (int i = 0; i < 10; ++i) {
        const auto b = off.at(i, i);
        EXPECT_EQ(b.r + b.g + b.b, 0) << i;
        const auto b2 = off.at(50, i);
        EXPECT_EQ(b2.r + b2.g + b2.b, 0) << i;
    }
    const auto inside = off.at(k.x + 10 + 20, k.y + 10 + 20);
    EXPECT_EQ(inside.r, 0);
    EXPECT_EQ(inside.b, 255);
    const auto [w, h] = desktop.screen_size();
    Capture beyond = desktop.capture(w + 5, h + 5, 4, 3);
    EXPECT_EQ(beyond.width, 4);
    EXPECT_EQ(beyond.rgb, std::vector<std::uint8_t>(4 * 3 * 3, 0));
}

// Our own windows (the HUD, always on top) stay out of the capture of the chat window,
// and stay where they are.
TEST_F(Win32Backend, OurWindowsStayOutOfTheChatWindowsCaptureAndInPlace) {
    Probe chat("Capture chat - Discord", 50, 60, 320, 260, RGB(255, 0, 0));
    Probe hud("Corvalen - HUD", 120, 110, 160, 120, RGB(0, 0, 255));
    focus(chat);
    SetWindowPos(hud.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Sleep(300);
    const RECT before = hud.rect();
    const POINT h = hud.client_origin();
    const auto on_screen = desktop.capture(h.x + 20, h.y + 20, 4, 4).at(1, 1);
    ASSERT_EQ(on_screen.b, 255) << "our window does not cover the chat window";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Capture c = desktop.capture_window(chat.handle(), h.x + 20, h.y + 20, 4, 4);
        ASSERT_EQ(c.width, 4);
        const auto px = c.at(1, 1);
        EXPECT_EQ(px.r, 255);
        EXPECT_EQ(px.g, 0);
        EXPECT_EQ(px.b, 0);
        const RECT after = hud.rect();
        EXPECT_EQ(after.left, before.left);
        EXPECT_EQ(after.top, before.top);
        EXPECT_TRUE(IsWindowVisible(hud.hwnd()));
    }
    // What the system made of the exclusion (Windows 10 2004 and later keeps it).
    DWORD affinity = 0;
    const BOOL asked = GetWindowDisplayAffinity(hud.hwnd(), &affinity);
    RecordProperty("display_affinity", asked ? std::to_string(affinity) : "unknown");
    std::printf("display affinity of our window: %s\n",
                asked ? std::to_string(affinity).c_str() : "unknown");
    EXPECT_TRUE(chat.has_focus());
    // Both are this process's windows; the list says so and names the program.
    for (const auto& w : desktop.list_windows()) {
        if (w.handle != chat.handle()) continue;
        EXPECT_TRUE(w.own);
        EXPECT_NE(w.program.find(".exe"), std::string::npos) << w.program;
    }
}

TEST_F(Win32Backend, DpiLayoutAndScreen) {
    const auto dpi = desktop.horizontal_dpi();
    ASSERT_TRUE(dpi.has_value());
    EXPECT_EQ(*dpi, 96);
    const auto [w, h] = desktop.screen_size();
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);

    Probe p("Layout Discord", 100, 100, 200, 100, RGB(9, 9, 9));
    const auto layout = desktop.keyboard_layout(p.handle());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(*layout & 0xFFFF, 0x0409u) << std::hex << *layout;
    EXPECT_TRUE(desktop.request_layout(p.handle(), 0x04090409));
    EXPECT_FALSE(desktop.keyboard_layout(0).has_value());
    EXPECT_FALSE(desktop.request_layout(0, 0x04090409));
}

TEST_F(Win32Backend, F8PressesReachThePollerFromTheHotkeyThread) {
    Probe p("Hotkey", 100, 100, 200, 100, RGB(9, 9, 9));
    focus(p);
    Win32Hotkey hotkey;
    ASSERT_TRUE(hotkey.register_f8());
    EXPECT_EQ(hotkey.take_presses(), 0);
    // A second owner is refused while the first holds F8.
    Win32Hotkey other;
    EXPECT_FALSE(other.register_f8());

    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_F8;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    SendInput(2, in, sizeof(INPUT));
    int got = 0;
    EXPECT_TRUE(wait_until([&] {
        got += hotkey.take_presses();
        return got >= 2;
    }));
    EXPECT_EQ(got, 2);
    // The hotkey's owner takes F8 from every window: the focused one never sees it, so
    // a key binding of ours could not stand in while another program holds F8.
    Sleep(100);
    int f8_in_window = 0;
    for (WPARAM k : p.keys_down()) f8_in_window += k == VK_F8;
    EXPECT_EQ(f8_in_window, 0);
    EXPECT_EQ(hotkey.take_presses(), 0);

    // Held down, F8 repeats (no MOD_NOREPEAT): every repeated key-down is a press.
    for (int i = 0; i < 3; ++i) SendInput(1, &in[0], sizeof(INPUT));
    SendInput(1, &in[1], sizeof(INPUT));
    got = 0;
    EXPECT_TRUE(wait_until([&] {
        got += hotkey.take_presses();
        return got >= 3;
    }));
    EXPECT_EQ(got, 3);

    hotkey.unregister();
    SendInput(2, in, sizeof(INPUT));
    Sleep(200);
    EXPECT_EQ(hotkey.take_presses(), 0) << "nothing counted once unregistered";
    EXPECT_TRUE(other.register_f8()) << "F8 is free again after unregister";
    other.unregister();
}

// A key of the user's choice with its modifiers: only that combination is counted; F8
// and the bare key are left to the focused window, and F8 stays free for another owner.
TEST_F(Win32Backend, AChosenKeyWithModifiersIsTheOnlyOneCounted) {
    Probe p("Hotkey", 100, 100, 200, 100, RGB(9, 9, 9));
    focus(p);
    Win32Hotkey hotkey;
    platform::HotkeyChoice key;
    key.function_key = 9;
    key.ctrl = true;
    key.shift = true;
    ASSERT_TRUE(hotkey.register_key(key));
    Win32Hotkey other;
    EXPECT_FALSE(other.register_key(key)) << "held by the first";
    EXPECT_TRUE(other.register_f8()) << "F8 is not taken";
    other.unregister();

    auto tap = [](std::vector<WORD> keys) {
        std::vector<INPUT> in;
        for (WORD k : keys) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = k;
            in.push_back(i);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = *it;
            i.ki.dwFlags = KEYEVENTF_KEYUP;
            in.push_back(i);
        }
        SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    };
    tap({VK_CONTROL, VK_SHIFT, VK_F9});
    int got = 0;
    EXPECT_TRUE(wait_until([&] {
        got += hotkey.take_presses();
        return got >= 1;
    }));
    EXPECT_EQ(got, 1);
    tap({VK_F9});
    tap({VK_F8});
    tap({VK_CONTROL, VK_F9});
    Sleep(200);
    EXPECT_EQ(hotkey.take_presses(), 0);
    hotkey.unregister();
    EXPECT_TRUE(other.register_key(key)) << "free again after unregister";
    other.unregister();
}

// The session takes the request on the UI thread and may give it back on the worker:
// the state must follow the last call, whichever thread made it.
TEST(Win32Power, KeepAwakeFollowsTheLastCallFromAnyThread) {
    Win32Desktop d;
    EXPECT_EQ(d.awake_flags(), 0u);
    d.keep_awake(false);  // never taken: nothing happens
    EXPECT_EQ(d.awake_flags(), 0u);
    d.keep_awake(true);
    EXPECT_EQ(d.awake_flags(), static_cast<unsigned long>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    std::thread([&] { d.keep_awake(false); }).join();
    EXPECT_EQ(d.awake_flags(), 0u);
    std::thread([&] { d.keep_awake(true); }).join();
    EXPECT_EQ(d.awake_flags(), static_cast<unsigned long>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    d.keep_awake(false);
    EXPECT_EQ(d.awake_flags(), 0u);
}

TEST(Win32Process, ExecutablePathAndCallChain) {
    const auto exe = executable_path();
    EXPECT_EQ(exe.filename().wstring(), L"win32_backend_test.exe");
    EXPECT_TRUE(std::filesystem::exists(exe));
    const std::string chain = call_chain();
    EXPECT_NE(chain.find("win32_backend_test.exe+0x"), std::string::npos) << chain;
}

TEST(Win32Text, Utf16Boundary) {
    wchar_t u[2];
    EXPECT_EQ(utf16_units(U'A', u), 1);
    EXPECT_EQ(u[0], L'A');
    EXPECT_EQ(utf16_units(0x1F600, u), 2);
    EXPECT_EQ(u[0], 0xD83D);
    EXPECT_EQ(u[1], 0xDE00);
    EXPECT_EQ(utf16_units(0x10FFFF, u), 2);
    EXPECT_EQ(u[0], 0xDBFF);
    EXPECT_EQ(u[1], 0xDFFF);
    EXPECT_EQ(utf16_units(0xDFFF, u), 0);
    EXPECT_EQ(narrow(widen("Ж — é \xF0\x9F\x98\x80")), "Ж — é \xF0\x9F\x98\x80");
    EXPECT_EQ(narrow(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

}  // namespace
}  // namespace corvalen::platform::win32
