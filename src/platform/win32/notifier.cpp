/*
 * Shows notices from an icon in the Windows notification area. The icon is added at the first
 * notice and belongs to a message-only window; `added_` records whether the shell is believed to
 * have it. Requests to the shell go through `shell_`, which a caller can supply and which
 * otherwise is Shell_NotifyIconW. A refused notice leads to one new attempt with the icon added
 * again.
 */
#include "platform/notifier.h"

#include <algorithm>
#include <string>

#include "platform/win32/win32_notifier.h"
#include "platform/win32/win32_text.h"

namespace corvalen::platform {
namespace win32 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"CorvalenNotifier";

// The shell needs a window to tie the icon to. A message-only one stays invisible, and the default
// procedure suffices because no icon events are handled.
HWND make_window() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&wc);  // a second notifier finds it registered
    return CreateWindowExW(0, WINDOW_CLASS, L"Corvalen", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           module, nullptr);
}

// The program's icon (its resource), at the size of the notification area.
HICON load_icon() {
    const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    if (auto* icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), L"tk", IMAGE_ICON, cx, cy, 0)))
        return icon;
    return LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

// `capacity` counts the terminator: with 4, "abcdef" becomes "abc". With 3, "a" and a surrogate
// pair are first cut to two units, then to "a".
void copy_text(std::string_view text, wchar_t* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::wstring w = widen(text);
    if (w.size() >= capacity) {
        w.resize(capacity - 1);
        // Not half of a surrogate pair.
        if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
    }
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = L'\0';
}

TrayNotifier::TrayNotifier(ShellNotify shell) : shell_(std::move(shell)) {
    if (!shell_)
        shell_ = [](DWORD message, NOTIFYICONDATAW* data) {
            return Shell_NotifyIconW(message, data);
        };
}

// The icon is removed while its window, part of its identity, still exists.
TrayNotifier::~TrayNotifier() {
    if (added_) {
        NOTIFYICONDATAW d = base();
        shell_(NIM_DELETE, &d);
    }
    if (window_) DestroyWindow(window_);
}

NOTIFYICONDATAW TrayNotifier::base() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window_;
    d.uID = ICON_ID;
    return d;
}

// A window and icon made here are kept if the shell refuses, so a later call reuses them.
bool TrayNotifier::add_icon() {
    if (!window_) window_ = make_window();
    if (!window_) return false;
    if (!icon_) icon_ = load_icon();
    NOTIFYICONDATAW d = base();
    // Under version 4 the standard tip appears only with NIF_SHOWTIP.
    d.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.hIcon = icon_;
    copy_text("Corvalen", d.szTip, std::size(d.szTip));
    if (!shell_(NIM_ADD, &d)) return false;
    // The version can be set only for an icon already added.
    d.uVersion = NOTIFYICON_VERSION_4;
    shell_(NIM_SETVERSION, &d);
    added_ = true;
    return true;
}

void TrayNotifier::notify(const std::string& summary, const std::string& body) {
    auto show = [&] {
        NOTIFYICONDATAW d = base();
        d.uFlags = NIF_INFO;
        d.dwInfoFlags = NIIF_INFO;
        copy_text(summary, d.szInfoTitle, std::size(d.szInfoTitle));
        copy_text(body, d.szInfo, std::size(d.szInfo));
        return shell_(NIM_MODIFY, &d) != FALSE;
    };
    if (!added_ && !add_icon()) return;  // no notification area: the notice is dropped
    if (show()) return;
    // The area was made again (the shell restarted) without our icon: add it once more.
    added_ = false;
    // If this fails too, the notice is dropped.
    if (add_icon()) show();
}

}  // namespace win32

std::unique_ptr<Notifier> make_native_notifier(const std::string&) {
    return std::make_unique<win32::TrayNotifier>();
}

}  // namespace corvalen::platform
