#include "platform/win32/win32_desktop.h"

#include <windows.h>
#include <wtsapi32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/system_function.h"
#include "platform/win32/win32_text.h"

namespace corvalen::platform::win32 {
namespace {

HWND to_hwnd(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
WindowHandle to_handle(HWND h) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h));
}

std::string last_error_text(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

struct ListState {
    std::vector<WindowInfo>* out;
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
    auto* state = reinterpret_cast<ListState*>(param);
    if (!IsWindowVisible(hwnd)) return TRUE;
    // Owned windows (tool windows, dialogs) are not top-level application windows.
    if (GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = length > 0 ? GetWindowTextW(hwnd, title.data(), length + 1) : 0;
    title.resize(static_cast<std::size_t>(std::max(got, 0)));
    RECT r{};
    if (!GetWindowRect(hwnd, &r)) return TRUE;
    WindowInfo info;
    info.handle = to_handle(hwnd);
    info.left = r.left;
    info.top = r.top;
    info.width = r.right - r.left;
    info.height = r.bottom - r.top;
    info.title = narrow(title);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    info.own = pid == GetCurrentProcessId();
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        wchar_t path[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &size)) {
            std::wstring image(path, size);
            const auto slash = image.find_last_of(L"\\/");
            info.program = narrow(slash == std::wstring::npos ? image : image.substr(slash + 1));
        }
        CloseHandle(process);
    }
    state->out->push_back(std::move(info));
    return TRUE;
}

WORD virtual_key(Key key) {
    switch (key) {
        case Key::Escape: return VK_ESCAPE;
        case Key::Enter: return VK_RETURN;
        case Key::Tab: return VK_TAB;
        case Key::Right: return VK_RIGHT;
        case Key::BackSpace: return VK_BACK;
        case Key::End: return VK_END;
    }
    return 0;
}

void send(INPUT* inputs, UINT count, const char* what) {
    const UINT sent = SendInput(count, inputs, sizeof(INPUT));
    if (sent != count) {
        throw InputError(std::string("SendInput refused ") + what + " (error " +
                         std::to_string(GetLastError()) + ")");
    }
}

void send_key(Key key, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtual_key(key);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(in.ki.wVk, MAPVK_VK_TO_VSC));
    // The arrow and End of the navigation block, not of the number pad.
    const bool extended = key == Key::Right || key == Key::End;
    in.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0u) | (down ? 0u : KEYEVENTF_KEYUP);
    send(&in, 1, "a key");
}

}  // namespace

Win32Desktop::Win32Desktop() : clock_(std::make_unique<SteadyClock>()) {}

Win32Desktop::~Win32Desktop() {
    {
        std::lock_guard lock(awake_mutex_);
        awake_quit_ = true;
    }
    awake_cv_.notify_all();
    if (awake_thread_.joinable()) awake_thread_.join();
}

std::vector<WindowInfo> Win32Desktop::list_windows() {
    std::vector<WindowInfo> out;
    ListState state{&out};
    // EnumWindows walks the top-level windows in Z order, topmost first.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&state));
    return out;
}

bool Win32Desktop::activate(WindowHandle window) {
    HWND hwnd = to_hwnd(window);
    if (!IsWindow(hwnd) || IsIconic(hwnd)) return false;
    if (GetForegroundWindow() == hwnd) return true;
    // Windows hands the foreground only to the thread that has the input; joining
    // the foreground thread's input for the call lets the request through.
    const DWORD me = GetCurrentThreadId();
    const DWORD other = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const bool attached = other != 0 && other != me && AttachThreadInput(me, other, TRUE);
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    if (attached) AttachThreadInput(me, other, FALSE);
    // The switch may take a round trip through the window manager (Wine's does).
    for (int i = 0; i < 50; ++i) {
        if (GetForegroundWindow() == hwnd) return true;
        Sleep(10);
    }
    return false;
}

bool Win32Desktop::restore(WindowHandle window) {
    HWND hwnd = to_hwnd(window);
    if (!IsWindow(hwnd)) return false;
    ShowWindow(hwnd, SW_RESTORE);
    // The restore may take a round trip through the window manager (Wine's does).
    for (int i = 0; i < 50; ++i) {
        if (!IsIconic(hwnd)) return true;
        Sleep(10);
    }
    return false;
}

std::optional<WindowHandle> Win32Desktop::active_window() {
    HWND hwnd = GetForegroundWindow();
    if (!hwnd) return std::nullopt;
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return to_handle(root ? root : hwnd);
}

std::optional<std::pair<int, int>> Win32Desktop::pointer() {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return std::make_pair(static_cast<int>(p.x), static_cast<int>(p.y));
}

std::vector<ScreenRect> Win32Desktop::monitors() {
    std::vector<ScreenRect> monitors;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM out) -> BOOL {
            reinterpret_cast<std::vector<ScreenRect>*>(out)->push_back(
                {r->left, r->top, r->right - r->left, r->bottom - r->top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    if (monitors.empty()) {
        const auto [w, h] = screen_size();
        monitors.push_back({0, 0, w, h});
    }
    return monitors;
}

void Win32Desktop::click(int x, int y, MouseButton button) {
    // Absolute positions are given in 0..65535 over the whole virtual desktop; the
    // value is rounded up so that the system's truncation lands on the pixel.
    const long long vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const long long vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const long long vw = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    const long long vh = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const auto norm = [](long long p, long long origin, long long size) {
        const long long v = ((p - origin) * 65536 + size - 1) / size;
        return static_cast<LONG>(std::clamp(v, 0LL, 65535LL));
    };
    // Move, press and release in one call, each carrying the position: the button
    // events land where they were aimed whenever the pointer catches up.
    const bool left = button == MouseButton::Left;
    const DWORD at = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    const DWORD flags[3] = {at, at | (left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN),
                            at | (left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP)};
    INPUT events[3]{};
    for (int i = 0; i < 3; ++i) {
        events[i].type = INPUT_MOUSE;
        events[i].mi.dx = norm(x, vx, vw);
        events[i].mi.dy = norm(y, vy, vh);
        events[i].mi.dwFlags = flags[i];
    }
    send(events, 3, "a click");
}

std::pair<int, int> Win32Desktop::screen_size() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

Capture Win32Desktop::capture(int left, int top, int width, int height) {
    Capture c;
    c.width = std::max(width, 0);
    c.height = std::max(height, 0);
    c.rgb.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3, 0);
    if (c.rgb.empty()) return c;

    // Only the part inside the virtual desktop is copied; the rest stays black.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vr = vx + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int vb = vy + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int x0 = std::max(left, vx), y0 = std::max(top, vy);
    const int x1 = std::min(left + width, vr), y1 = std::min(top + height, vb);
    if (x0 >= x1 || y0 >= y1) return c;
    const int cw = x1 - x0, ch = y1 - y0;

    HDC screen = GetDC(nullptr);
    if (!screen) throw InputError(last_error_text("GetDC"));
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = mem ? CreateCompatibleBitmap(screen, cw, ch) : nullptr;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch) * 4);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(mem, bitmap);
        ok = BitBlt(mem, 0, 0, cw, ch, screen, x0, y0, SRCCOPY | CAPTUREBLT) != 0;
        SelectObject(mem, old);
        if (ok) {
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = cw;
            bi.bmiHeader.biHeight = -ch;  // top-down rows
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            ok = GetDIBits(mem, bitmap, 0, static_cast<UINT>(ch), bgra.data(), &bi,
                           DIB_RGB_COLORS) == ch;
        }
    }
    const std::string failure = ok ? std::string() : last_error_text("screen capture");
    if (bitmap) DeleteObject(bitmap);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (!ok) throw InputError(failure);

    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* src = bgra.data() +
                                  static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) * 4;
        std::uint8_t* dst = c.rgb.data() + (static_cast<std::size_t>(y0 - top + y) *
                                                static_cast<std::size_t>(c.width) +
                                            static_cast<std::size_t>(x0 - left)) *
                                               3;
        for (int x = 0; x < cw; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return c;
}

namespace {

struct OwnWindows {
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_own_window(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd))
        reinterpret_cast<OwnWindows*>(param)->windows.push_back(hwnd);
    return TRUE;
}

// WDA_EXCLUDEFROMCAPTURE (Windows 10 2004 and later).
constexpr DWORD EXCLUDE_FROM_CAPTURE = 0x00000011;

}  // namespace

Capture Win32Desktop::capture_window(WindowHandle window, int left, int top, int width,
                                     int height) {
    OwnWindows own;
    EnumWindows(collect_own_window, reinterpret_cast<LPARAM>(&own));
    std::erase(own.windows, to_hwnd(window));  // the window looked at stays, ours or not
    using SetAffinity = BOOL(WINAPI*)(HWND, DWORD);
    using GetAffinity = BOOL(WINAPI*)(HWND, DWORD*);
    static const auto set_affinity = system_function<SetAffinity>(L"user32.dll",
                                                                  "SetWindowDisplayAffinity");
    static const auto get_affinity = system_function<GetAffinity>(L"user32.dll",
                                                                  "GetWindowDisplayAffinity");
    std::vector<HWND> hidden;
    const RECT wanted{left, top, left + width, top + height};
    for (HWND hwnd : own.windows) {
        // A window clear of the rectangle stays as it is: hiding and showing it again
        // may move the keyboard focus (a window manager focuses a window it maps).
        RECT r{};
        RECT overlap{};
        if (GetWindowRect(hwnd, &r) && !IntersectRect(&overlap, &r, &wanted)) continue;
        DWORD current = 0;
        bool excluded = get_affinity && get_affinity(hwnd, &current) &&
                        current == EXCLUDE_FROM_CAPTURE;
        if (!excluded && set_affinity && set_affinity(hwnd, EXCLUDE_FROM_CAPTURE))
            excluded = get_affinity && get_affinity(hwnd, &current) &&
                       current == EXCLUDE_FROM_CAPTURE;
        // Asked back: a system that accepts the call and ignores it (Wine's is a
        // stub that reports no affinity) gets our windows hidden instead.
        if (!excluded) hidden.push_back(hwnd);
    }
    // Hidden without moving: shown again in place, without taking the focus.
    for (HWND hwnd : hidden) ShowWindow(hwnd, SW_HIDE);
    if (!hidden.empty()) Sleep(100);  // let the desktop redraw what was under them
    Capture c;
    try {
        c = capture(left, top, width, height);
    } catch (...) {
        for (HWND hwnd : hidden) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        throw;
    }
    for (HWND hwnd : hidden) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return c;
}

void Win32Desktop::key_press(Key key) { send_key(key, true); }

void Win32Desktop::key_release(Key key) { send_key(key, false); }

void Win32Desktop::type_char(char32_t code_point) {
    wchar_t units[2];
    const int n = utf16_units(code_point, units);
    if (n == 0) {
        throw InputError("cannot type U+" + std::to_string(static_cast<unsigned long>(code_point)) +
                         ": not a Unicode character");
    }
    // Each UTF-16 unit goes as its own key down and up (VK_PACKET); a character above
    // U+FFFF arrives as its surrogate pair.
    INPUT in[4]{};
    for (int i = 0; i < n; ++i) {
        for (int up = 0; up < 2; ++up) {
            INPUT& e = in[i * 2 + up];
            e.type = INPUT_KEYBOARD;
            e.ki.wScan = static_cast<WORD>(units[i]);
            e.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0u);
        }
    }
    send(in, static_cast<UINT>(n * 2), "a typed character");
}

std::optional<int> Win32Desktop::horizontal_dpi() {
    using SetAware = BOOL(WINAPI*)();
    if (auto set_aware = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware"))
        set_aware();
    HDC dc = GetDC(nullptr);
    if (!dc) return std::nullopt;
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    if (dpi <= 0) return std::nullopt;
    return dpi;
}

std::optional<ScreenRect> Win32Desktop::work_area() {
    // The primary monitor less the taskbar and docked bars.
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0) || r.right <= r.left || r.bottom <= r.top)
        return std::nullopt;
    return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::optional<std::uint64_t> Win32Desktop::keyboard_layout(WindowHandle window) {
    HWND hwnd = to_hwnd(window);
    if (!IsWindow(hwnd)) return std::nullopt;
    const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    if (thread == 0) return std::nullopt;
    HKL layout = GetKeyboardLayout(thread);
    if (!layout) return std::nullopt;
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(layout));
}

bool Win32Desktop::request_layout(WindowHandle window, std::uint32_t layout) {
    // A null handle would post to this thread's own queue instead.
    if (!IsWindow(to_hwnd(window))) return false;
    return PostMessageW(to_hwnd(window), WM_INPUTLANGCHANGEREQUEST, 0,
                        static_cast<LPARAM>(layout)) != 0;
}

namespace {

// The start of WTSINFOEXW (Windows 7 SDK and later), which this build's target version
// does not declare: the level, then the level-1 record's session id, state and flags.
struct SessionInfoExHead {
    DWORD level;
    struct alignas(8) {
        ULONG session_id;
        int session_state;
        LONG session_flags;
    } data;
};
constexpr auto SESSION_INFO_EX = static_cast<WTS_INFO_CLASS>(25);  // WTSSessionInfoEx
constexpr LONG SESSION_STATE_LOCK = 0;
constexpr LONG SESSION_STATE_UNLOCK = 1;

// The session's lock state from the terminal services; nothing when it cannot be told
// (before Windows 8 the flag is not given reliably, and Wine does not give it).
std::optional<bool> session_locked() {
    using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using Free = void(WINAPI*)(PVOID);
    static const auto query = system_function<Query>(L"wtsapi32.dll",
                                                     "WTSQuerySessionInformationW");
    static const auto free_memory = system_function<Free>(L"wtsapi32.dll", "WTSFreeMemory");
    if (!query || !free_memory) return std::nullopt;
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, SESSION_INFO_EX, &buffer, &bytes) ||
        !buffer)
        return std::nullopt;
    std::optional<bool> locked;
    if (bytes >= sizeof(SessionInfoExHead)) {
        SessionInfoExHead info{};
        std::memcpy(&info, buffer, sizeof info);
        if (info.level == 1) {
            if (info.data.session_flags == SESSION_STATE_LOCK) locked = true;
            if (info.data.session_flags == SESSION_STATE_UNLOCK) locked = false;
        }
    }
    free_memory(buffer);
    return locked;
}

// The name of the desktop that receives input; nothing when it cannot be opened or named.
std::optional<std::wstring> input_desktop_name() {
    HDESK desk = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desk) return std::nullopt;
    wchar_t name[256] = {};
    DWORD needed = 0;
    const BOOL ok = GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, &needed);
    CloseDesktop(desk);
    if (!ok) return std::nullopt;
    return std::wstring(name);
}

}  // namespace

InputBlock Win32Desktop::input_block() {
    // Windows 7 gives the two lock states the other way round.
    static const bool lock_flag_usable = [] {
        OSVERSIONINFOW v{};
        v.dwOSVersionInfoSize = sizeof v;
        using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        const auto get = system_function<GetVersionFn>(L"ntdll.dll", "RtlGetVersion");
        if (!get || get(&v) != 0) return false;
        return v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 2);
    }();
    if (lock_flag_usable && session_locked().value_or(false)) return InputBlock::ScreenLocked;
    BOOL saver = FALSE;
    if (SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0) && saver)
        return InputBlock::ScreenLocked;
    // A desktop that cannot be opened is not taken for a lock: the state above says
    // when the workstation is locked.
    const auto name = input_desktop_name();
    if (name && _wcsicmp(name->c_str(), L"Default") != 0) return InputBlock::KeyboardGrabbed;
    return InputBlock::Clear;
}

double Win32Desktop::seconds_asleep() {
    using Unbiased = BOOL(WINAPI*)(PULONGLONG);
    static const auto unbiased = system_function<Unbiased>(L"kernel32.dll",
                                                           "QueryUnbiasedInterruptTime");
    if (!unbiased) return 0;
    ULONGLONG awake_100ns = 0;
    if (!unbiased(&awake_100ns)) return 0;
    const double since_boot = static_cast<double>(GetTickCount64()) / 1000.0;
    const double awake = static_cast<double>(awake_100ns) / 1e7;
    return since_boot > awake ? since_boot - awake : 0.0;
}

Clock& Win32Desktop::clock() { return *clock_; }

void Win32Desktop::system_sleep() {
    // Sleep, not hibernate; forced; wake-up events left on.
    using Suspend = BOOLEAN(WINAPI*)(BOOLEAN, BOOLEAN, BOOLEAN);
    if (auto suspend = system_function<Suspend>(L"powrprof.dll", "SetSuspendState")) {
        suspend(FALSE, TRUE, FALSE);
    }
}

void Win32Desktop::keep_awake(bool on) {
    std::unique_lock lock(awake_mutex_);
    if (!awake_thread_.joinable()) {
        if (!on) return;  // never asked: nothing to give back
        awake_thread_ = std::thread([this] { keep_awake_thread(); });
    }
    awake_wanted_ = on;
    const unsigned long ticket = ++awake_requests_;
    awake_cv_.notify_all();
    awake_cv_.wait(lock, [&] { return awake_applied_ >= ticket; });
}

unsigned long Win32Desktop::awake_flags() {
    std::lock_guard lock(awake_mutex_);
    return awake_flags_;
}

void Win32Desktop::keep_awake_thread() {
    std::unique_lock lock(awake_mutex_);
    for (;;) {
        awake_cv_.wait(lock, [&] { return awake_quit_ || awake_applied_ < awake_requests_; });
        const bool on = awake_wanted_ && !awake_quit_;
        const EXECUTION_STATE flags = ES_CONTINUOUS | (on ? ES_SYSTEM_REQUIRED : 0);
        if (SetThreadExecutionState(flags) != 0) awake_flags_ = on ? flags : 0;
        awake_applied_ = awake_requests_;
        awake_cv_.notify_all();
        if (awake_quit_) return;
    }
}

// --- the hotkey ----------------------------------------------------------------------

namespace {
constexpr int HOTKEY_ID = 1;
constexpr UINT QUIT_HOTKEY_THREAD = WM_APP + 1;
}  // namespace

Win32Hotkey::~Win32Hotkey() { unregister(); }

bool Win32Hotkey::register_key(const HotkeyChoice& key) {
    if (thread_.joinable()) return true;
    if (key.function_key < 1 || key.function_key > 12) return false;
    key_ = key;
    std::promise<bool> registered;
    auto result = registered.get_future();
    thread_ = std::thread(&Win32Hotkey::run, this, std::move(registered));
    if (result.get()) return true;
    thread_.join();
    return false;
}

void Win32Hotkey::run(std::promise<bool> registered) {
    MSG msg;
    // Makes the thread's message queue before anyone posts to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_.store(GetCurrentThreadId());
    UINT mods = 0;
    if (key_.ctrl) mods |= MOD_CONTROL;
    if (key_.alt) mods |= MOD_ALT;
    if (key_.shift) mods |= MOD_SHIFT;
    const UINT vk = static_cast<UINT>(VK_F1 + (key_.function_key - 1));
    if (!RegisterHotKey(nullptr, HOTKEY_ID, mods, vk)) {
        thread_id_.store(0);
        registered.set_value(false);
        return;
    }
    registered.set_value(true);
    bool running = true;
    while (running) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_HOTKEY && msg.wParam == HOTKEY_ID) {
                presses_.fetch_add(1);
            } else if (msg.message == QUIT_HOTKEY_THREAD) {
                running = false;
            }
        }
    }
    UnregisterHotKey(nullptr, HOTKEY_ID);
}

int Win32Hotkey::take_presses() { return presses_.exchange(0); }

void Win32Hotkey::unregister() {
    if (!thread_.joinable()) return;
    const DWORD id = thread_id_.load();
    // The queue exists before the id is published, so the post cannot be lost.
    for (int i = 0; i < 1000 && !PostThreadMessageW(id, QUIT_HOTKEY_THREAD, 0, 0); ++i) Sleep(1);
    thread_.join();
    thread_id_.store(0);
}

}  // namespace corvalen::platform::win32

namespace corvalen::platform {

std::shared_ptr<Desktop> make_native_desktop() { return std::make_shared<win32::Win32Desktop>(); }

std::unique_ptr<GlobalHotkey> make_native_hotkey() {
    return std::make_unique<win32::Win32Hotkey>();
}

}  // namespace corvalen::platform
