// The notification area notifier: what it asks of Shell_NotifyIconW (through a stand-in
// that records each call), and the real call under Wine, whose shell keeps a tray.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_notifier.h"
#include "platform/win32/win32_text.h"

namespace corvalen::platform::win32 {
namespace {

// Records the messages the notifier hands to the shell and checks their order and contents. A
// scripted shell copies each call and answers with success or failure as told; the last test wraps
// the real Shell_NotifyIconW in the same kind of hook. With a working shell the sequence is an add
// and a version call at the first notice, one modify for each notice, and a delete when the
// notifier is destroyed, which is why the notifiers live in inner scopes.
struct Call {
    DWORD message;
    NOTIFYICONDATAW data;
};

struct Shell {
    std::vector<Call> calls;
    bool works = true;
    // The returned function holds a pointer to this object, so the Shell must stay in place and
    // outlive the notifier; the tests declare it one scope further out. A call is recorded before
    // it is answered, so refused ones count too.
    ShellNotify hook() {
        return [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
            calls.push_back({message, *data});
            return works ? TRUE : FALSE;
        };
    }
};

TEST(TrayNotifier, TheFirstNoticeAddsTheIconThenEachIsOneBalloon) {
    Shell shell;
    {
        TrayNotifier notifier(shell.hook());
        EXPECT_TRUE(shell.calls.empty()) << "nothing in the area before the first notice";
        notifier.notify("Corvalen - Session finished", "Done: 8 cycles, 7 prompts sent.");
        notifier.notify("Corvalen - Protection hold", "Found: Red.");
        ASSERT_EQ(shell.calls.size(), 4u);
        const auto& add = shell.calls[0];
        EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
        EXPECT_NE(add.data.hWnd, nullptr);
        EXPECT_EQ(add.data.uID, TrayNotifier::ICON_ID);
        EXPECT_NE(add.data.uFlags & NIF_ICON, 0u);
        EXPECT_NE(add.data.hIcon, nullptr);
        EXPECT_EQ(std::wstring(add.data.szTip), L"Corvalen");
        EXPECT_EQ(shell.calls[1].message, static_cast<DWORD>(NIM_SETVERSION));
        for (int i : {2, 3}) {
            const auto& balloon = shell.calls[i];
            EXPECT_EQ(balloon.message, static_cast<DWORD>(NIM_MODIFY));
            // The shell finds an icon by window and ID, so a modify must carry the window the add
            // used.
            EXPECT_EQ(balloon.data.hWnd, add.data.hWnd);
            // NIF_INFO alone leaves icon and tip as the add set them.
            EXPECT_EQ(balloon.data.uFlags, static_cast<UINT>(NIF_INFO));
        }
        EXPECT_EQ(std::wstring(shell.calls[2].data.szInfoTitle), L"Corvalen - Session finished");
        EXPECT_EQ(std::wstring(shell.calls[2].data.szInfo), L"Done: 8 cycles, 7 prompts sent.");
        EXPECT_EQ(std::wstring(shell.calls[3].data.szInfo), L"Found: Red.");
    }
    // Gone with the notifier.
    ASSERT_EQ(shell.calls.size(), 5u);
    EXPECT_EQ(shell.calls[4].message, static_cast<DWORD>(NIM_DELETE));
}

TEST(TrayNotifier, WithoutANotificationAreaEachNoticeIsTriedOnce) {
    Shell shell;
    shell.works = false;
    {
        TrayNotifier notifier(shell.hook());
        notifier.notify("Corvalen - Session stopped", "Stopped: the fail-safe");
        // A refused add ends the notice: no version call and no balloon follow, so there is one
        // call per notice and, at the end, no delete.
        ASSERT_EQ(shell.calls.size(), 1u);
        EXPECT_EQ(shell.calls[0].message, static_cast<DWORD>(NIM_ADD));
        notifier.notify("Corvalen - Session finished", "Done.");
        EXPECT_EQ(shell.calls.size(), 2u) << "the next notice tries again, once";
    }
    EXPECT_EQ(shell.calls.size(), 2u) << "no icon to take away";
}

TEST(TrayNotifier, LongTextsAreCutAtACharacterBoundary) {
    wchar_t out[8];
    copy_text("abcdef", out, std::size(out));
    EXPECT_EQ(std::wstring(out), L"abcdef");
    copy_text("abcdefghij", out, std::size(out));
    EXPECT_EQ(std::wstring(out), L"abcdefg");
    // U+1F514 (two UTF-16 units) would be cut in half at the end: left out whole.
    copy_text("abcdef\xF0\x9F\x94\x94", out, std::size(out));
    // Six letters and two halves make eight units, one too many with the terminator; cutting at
    // seven would leave a lone first half.
    EXPECT_EQ(std::wstring(out), L"abcdef");
    copy_text("\xD0\x9F\xD1\x80\xD0\xB8", out, std::size(out));
    EXPECT_EQ(std::wstring(out), widen("\xD0\x9F\xD1\x80\xD0\xB8"));
}

// Visible balloon windows (tooltips of another process: the shell's).
int balloons_shown() {
    int n = 0;
    // EnumWindows takes a plain function pointer, so the lambda cannot capture; the counter
    // travels as the LPARAM.
    EnumWindows(
        [](HWND w, LPARAM count) -> BOOL {
            wchar_t cls[64] = {0};
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (IsWindowVisible(w) && pid != GetCurrentProcessId() &&
                GetClassNameW(w, cls, 64) > 0 && std::wstring(cls) == L"tooltips_class32")
                ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The shell's own notification area (Wine's tray): the icon and the balloon are taken, and
// under Wine the balloon shows as a window of the shell's.
TEST(TrayNotifier, TheShellTakesTheIconAndShowsTheBalloon) {
    std::vector<std::pair<DWORD, BOOL>> results;
    // Tooltips already visible are counted first, so only a rise counts as the balloon.
    const int before = balloons_shown();
    bool shown = false;
    {
        TrayNotifier notifier([&](DWORD message, NOTIFYICONDATAW* data) {
            const BOOL ok = Shell_NotifyIconW(message, data);
            results.emplace_back(message, ok);
            return ok;
        });
        notifier.notify("Corvalen - Session finished", "Done: 1 cycle, 1 prompt sent.");
        // Waits at most 100 times 50 ms, five seconds. Messages are dispatched meanwhile because
        // windows made on this thread get their posted messages only through this loop, and the
        // notifier stays alive so that its icon is not removed early.
        for (int i = 0; i < 100 && !shown; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            shown = balloons_shown() > before;
            if (!shown) Sleep(50);
        }
    }
    ASSERT_GE(results.size(), 1u);
    if (!results[0].second) GTEST_SKIP() << "no notification area on this desktop";
    // Add, version, modify and delete. The version call is counted, but its answer is not checked.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[2].first, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(results[2].second) << "the balloon";
    EXPECT_EQ(results[3].first, static_cast<DWORD>(NIM_DELETE));
    EXPECT_TRUE(results[3].second);
    // Windows 10 and later show a toast instead, which is no window to look for.
    if (under_wine()) {
        EXPECT_TRUE(shown) << "no balloon window appeared";
    }
}

}  // namespace
}  // namespace corvalen::platform::win32
