// Notices as balloons of the program's icon in the notification area
// (Shell_NotifyIconW). The icon is added at the first notice, to a message-only window
// of the UI thread, and taken away with the notifier.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/notifier.h"

namespace corvalen::platform::win32 {

// Shell_NotifyIconW, or a stand-in that records what it is asked (tests).
using ShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// `text` as UTF-16 in a fixed buffer of `capacity` units, NUL-terminated, cut at a
// character boundary where it is too long.
void copy_text(std::string_view text, wchar_t* out, std::size_t capacity);

class TrayNotifier final : public Notifier {
public:
    explicit TrayNotifier(ShellNotify shell = {});
    ~TrayNotifier() override;
    TrayNotifier(const TrayNotifier&) = delete;
    TrayNotifier& operator=(const TrayNotifier&) = delete;

    void notify(const std::string& summary, const std::string& body) override;

    static constexpr UINT ICON_ID = 1;

private:
    NOTIFYICONDATAW base() const;
    bool add_icon();

    ShellNotify shell_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    bool added_ = false;
};

}  // namespace corvalen::platform::win32
