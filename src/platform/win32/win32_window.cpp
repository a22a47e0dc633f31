#include "platform/win32/win32_window.h"

#include <windows.h>

namespace corvalen::platform::win32 {

void show_painted(std::uintptr_t frame, const std::function<void()>& show,
                  const std::function<void()>& paint) {
    HWND hwnd = reinterpret_cast<HWND>(frame);
    const bool top_level = hwnd && IsWindow(hwnd) &&
                           (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) == 0;
    const LONG_PTR ex_style = top_level ? GetWindowLongPtrW(hwnd, GWL_EXSTYLE) : 0;
    // A window that is layered already is shown as its owner set it.
    const bool hold = top_level && (ex_style & WS_EX_LAYERED) == 0 && !IsWindowVisible(hwnd);
    if (hold) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex_style | WS_EX_LAYERED);
    show();
    if (hold)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    paint();
    if (hold) {
        GdiFlush();
        // A plain window again, which goes on the screen as it is now drawn.
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex_style);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Its pixels follow the map at once (Wine hands a window's pixels to the X server
        // when GDI is flushed, else at its next idle moment).
        GdiFlush();
    }
}

void drop_paint_request(std::uintptr_t hwnd) {
    HWND h = reinterpret_cast<HWND>(hwnd);
    if (h && IsWindow(h)) ValidateRect(h, nullptr);
}

}  // namespace corvalen::platform::win32
