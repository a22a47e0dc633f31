// A Win32 stand-in for the chat client, for tests under Wine: a window titled
// "Discord" whose message box along its bottom has the keyboard focus and shows what
// is typed (a placeholder while empty), slash commands ("/imagine",
// "/prefer suffix", "/info") that Tab or Enter turns into a command with a parameter,
// and bot replies with a red or orange stripe on request. Every sent message, click and
// Escape is appended to a transcript as one JSON line.
//
//   win_chat [--transcript FILE] [--control FILE] [--title TEXT] [--geometry WxH+X+Y]
//
// Control file (polled every 100 ms; its first word counts when it changes):
//   red | orange | clear            a "shown" line follows once it is on the screen
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/win32/win32_text.h"

namespace {

using corvalen::platform::win32::narrow;
using corvalen::platform::win32::widen;
using nlohmann::json;

// Plays a small chat client whose state is driven by window messages: keys and characters edit the
// message box, a timer polls the control file, and painting redraws the whole window from the
// state. That state sits in one Chat object, which the window procedure reaches through a global
// pointer, and it is all handled on one thread, so it needs no locks. Events go to the transcript
// as flushed JSON lines, stamped from a steady clock, so the times are good for measuring
// intervals and not as dates.
double now_sec() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Options {
    std::string transcript;
    std::string control;
    std::string title = "Discord";
    int x = 0, y = 0, w = 1000, h = 700;
};

enum class Stripe { Off, Red, Orange };

// While command is non-empty, text holds its parameter; while command is empty, text is a plain
// message or a command still being typed. Both empty shows the placeholder.
struct Chat {
    Options opt;
    std::ofstream log;
    std::wstring text;     // what the message box holds (UTF-16)
    std::wstring command;  // the command the parameter belongs to
    wchar_t pending_high = 0;
    std::vector<std::wstring> shown;
    Stripe stripe = Stripe::Off;
    std::string control_seen;
    HWND hwnd = nullptr;

    void write(const json& j) {
        if (!log) return;
        log << j.dump() << '\n';
        // Flushed line by line because another process reads the file while this one is still
        // running.
        log.flush();
    }

    static bool is_command(const std::wstring& s) {
        return s == L"/imagine" || s == L"/prefer suffix" || s == L"/info";
    }

    // With a command, its name and parameter are written apart as well as joined: "/imagine" and
    // "a cat" give the text "/imagine a cat". A plain message has a null command and no parameter
    // field.
    void send() {
        json j = {{"type", "message"}, {"t", now_sec()}};
        std::wstring line;
        if (!command.empty()) {
            j["command"] = narrow(command);
            j["parameter"] = narrow(text);
            line = command + L" " + text;
        } else {
            j["command"] = nullptr;
            line = text;
        }
        j["text"] = narrow(line);
        write(j);
        shown.push_back(line);
        if (shown.size() > 30) shown.erase(shown.begin());
        text.clear();
        command.clear();
    }

    // Enter works in two steps. On "/info" the first press moves the text into command and leaves
    // the box empty; the second sends it with an empty parameter. On an empty box Enter sends
    // nothing. Keys not handled here return without a redraw, since their text arrives through
    // character().
    void key(WPARAM vk) {
        switch (vk) {
            case VK_RETURN:
                if (command.empty() && is_command(text)) {
                    command = text;
                    text.clear();
                } else if (!command.empty() || !text.empty()) {
                    send();
                }
                break;
            case VK_TAB:
                if (command.empty() && is_command(text)) {
                    command = text;
                    text.clear();
                }
                break;
            case VK_BACK:
                // Backspace on an empty parameter turns the command back into editable text,
                // without deleting a letter.
                if (text.empty() && !command.empty()) {
                    text = command;
                    command.clear();
                } else if (!text.empty()) {
                    text.pop_back();
                }
                break;
            case VK_ESCAPE: write({{"type", "key"}, {"key", "Escape"}, {"t", now_sec()}}); break;
            default: return;
        }
        InvalidateRect(hwnd, nullptr, FALSE);
    }

    // WM_CHAR brings one UTF-16 unit at a time. U+1F305 comes as D83C, which is held back, then
    // DF05, and both are stored together. A half without its partner is dropped, so text gains no
    // lone halves here.
    void character(wchar_t c) {
        if (c >= 0xD800 && c <= 0xDBFF) {
            pending_high = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            if (pending_high) {
                text.push_back(pending_high);
                text.push_back(c);
            }
            pending_high = 0;
            InvalidateRect(hwnd, nullptr, FALSE);
            return;
        }
        pending_high = 0;
        // Backspace also arrives here, as 0x08, and must not be stored as text after key() has
        // dealt with it.
        if (c < 0x20 || c == 0x7F) return;  // Enter, Tab, Escape come as keys
        text.push_back(c);
        InvalidateRect(hwnd, nullptr, FALSE);
    }

    void poll_control() {
        if (opt.control.empty()) return;
        std::ifstream f(opt.control);
        std::string word;
        // A missing file, or one caught between truncation and writing, yields no word and is
        // simply read again at the next tick.
        if (!(f >> word) || word == control_seen) return;
        // Remembered before it is recognised, so an unknown word is passed over once, with no
        // "shown" line.
        control_seen = word;
        if (word == "red")
            stripe = Stripe::Red;
        else if (word == "orange")
            stripe = Stripe::Orange;
        else if (word == "clear")
            stripe = Stripe::Off;
        else
            return;
        InvalidateRect(hwnd, nullptr, FALSE);
        // UpdateWindow paints at once instead of waiting for the message loop, and GdiFlush pushes
        // out batched drawing. Only then is the line written, since the reader takes it as the
        // sign that the stripe has been drawn.
        UpdateWindow(hwnd);
        GdiFlush();
        write({{"type", "shown"}, {"what", word}, {"t", now_sec()}});
    }

    static void fill(HDC dc, int x, int y, int w, int h, COLORREF c) {
        HBRUSH b = CreateSolidBrush(c);
        // FillRect leaves out the right and bottom edges, so exactly w by h pixels are filled.
        RECT r{x, y, x + w, y + h};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }

    void paint(HDC dc) {
        RECT client{};
        GetClientRect(hwnd, &client);
        fill(dc, 0, 0, client.right, client.bottom, RGB(0x31, 0x33, 0x38));
        fill(dc, 0, 0, 300, client.bottom, RGB(0x2b, 0x2d, 0x31));  // channel list
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xdb, 0xde, 0xe1));
        int y = 20;
        for (const auto& line : shown) {
            TextOutW(dc, 400, y, line.c_str(), static_cast<int>(line.size()));
            y += 18;
        }
        // A bot reply whose coloured stripe lies inside the error stripe zone
        // (310..375 pixels from the window's left, from 123 below its top).
        if (stripe != Stripe::Off) {
            const COLORREF c = stripe == Stripe::Red ? RGB(255, 0, 0) : RGB(247, 203, 115);
            fill(dc, 330, 150, 500, 100, RGB(0x2b, 0x2d, 0x31));
            // Covers client x 330 to 334 and y 150 to 249. The window's frame shifts this a little
            // when measured from the window's corner: a 4-pixel border gives 334 to 338, still
            // within 310 to 375.
            fill(dc, 330, 150, 5, 100, c);
            const std::wstring what = stripe == Stripe::Red ? L"Queue full" : L"Job queued";
            TextOutW(dc, 350, 180, what.c_str(), static_cast<int>(what.size()));
        }
        // The message box, as the desktop client's: what is typed in a 16-pixel font,
        // a grey placeholder while it is empty.
        fill(dc, 320, client.bottom - 60, client.right - 340, 40, RGB(0x38, 0x3a, 0x40));
        const bool empty = command.empty() && text.empty();
        const std::wstring box = empty             ? L"Message #general"
                                 : command.empty() ? text
                                                   : command + L"  \u2502 " + text;
        // A negative height asks for 16-pixel characters; a positive one would also count the
        // internal leading.
        HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH, L"Tahoma");
        HGDIOBJ old_font = SelectObject(dc, font);
        SetTextColor(dc, empty ? RGB(0x6d, 0x6f, 0x78) : RGB(0xdb, 0xde, 0xe1));
        TextOutW(dc, 332, client.bottom - 50, box.c_str(), static_cast<int>(box.size()));
        // The font must be out of the device context before it is deleted, or each repaint could
        // leak one.
        SelectObject(dc, old_font);
        DeleteObject(font);
    }
};

// Set in main before the window is created, because the window procedure uses it without a null
// check.
Chat* g_chat = nullptr;

LRESULT CALLBACK chat_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KEYDOWN: g_chat->key(wp); return 0;
        case WM_CHAR: g_chat->character(static_cast<wchar_t>(wp)); return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // The position is relative to the client area. The casts to short keep the sign of a
            // negative coordinate.
            g_chat->write({{"type", "click"},
                           {"button", msg == WM_LBUTTONDOWN ? "left" : "right"},
                           {"x", static_cast<short>(LOWORD(lp))},
                           {"y", static_cast<short>(HIWORD(lp))},
                           {"t", now_sec()}});
            return 0;
        case WM_TIMER: g_chat->poll_control(); return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint also marks the window as painted; without it WM_PAINT would keep coming
            // back.
            HDC dc = BeginPaint(hwnd, &ps);
            g_chat->paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // Claims the background is erased, which avoids flicker; paint() therefore has to cover
        // the whole client area itself.
        case WM_ERASEBKGND: return 1;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Chat chat;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--transcript")
            chat.opt.transcript = v;
        else if (a == "--control")
            chat.opt.control = v;
        else if (a == "--title")
            chat.opt.title = v;
        else if (a == "--geometry") {
            // "1280x1024+0+0" fills w, h, x and y in that order; fewer than four numbers is an
            // error.
            if (std::sscanf(v.c_str(), "%dx%d+%d+%d", &chat.opt.w, &chat.opt.h, &chat.opt.x,
                            &chat.opt.y) != 4) {
                std::fprintf(stderr, "win_chat: bad geometry %s\n", v.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: win_chat [--transcript FILE] [--control FILE] [--title TEXT] "
                         "[--geometry WxH+X+Y]\n");
            return 2;
        }
    }
    if (!chat.opt.transcript.empty()) chat.log.open(chat.opt.transcript, std::ios::app);
    g_chat = &chat;

    WNDCLASSW wc{};
    wc.lpfnWndProc = chat_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CorvalenChatStandIn";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    const std::wstring title = widen(chat.opt.title);
    chat.hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, chat.opt.x,
                                chat.opt.y, chat.opt.w, chat.opt.h, nullptr, nullptr, wc.hInstance,
                                nullptr);
    if (!chat.hwnd) return 1;
    ShowWindow(chat.hwnd, SW_SHOW);
    UpdateWindow(chat.hwnd);
    SetTimer(chat.hwnd, 1, 100, nullptr);
    // Written after the window is shown and the timer is set, so a reader who sees it can start
    // using the control file.
    chat.write({{"type", "ready"}, {"t", now_sec()}});

    MSG msg;
    // Zero means WM_QUIT and -1 an error; the comparison ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Turns key presses into the WM_CHAR messages that character() lives on.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
