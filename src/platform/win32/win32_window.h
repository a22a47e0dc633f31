// What the toolkit's windows need of Win32 below the toolkit.
#pragma once

#include <cstdint>
#include <functional>

namespace corvalen::platform::win32 {

// Shows a top-level window with every part of it painted before it reaches the screen.
// `frame` is the window's frame (an HWND as a number, 0 when it has none yet); `show`
// makes it visible, `paint` lets the toolkit draw everything that asks to be drawn.
// Windows paints only a visible window, part by part as its paint messages come; so the
// frame is made layered first (a layered window is put on the screen only once its
// attributes are set), shown, asked to paint every part at once, drawn, and then given
// full opacity, which puts it on the screen whole. Without a frame (a window never shown
// before, whose frame the toolkit makes as it shows it) it is shown, then drawn.
void show_painted(std::uintptr_t frame, const std::function<void()>& show,
                  const std::function<void()>& paint);

// Drops the paint request of the window `hwnd` (an HWND as a number), its children left
// as they are: for a window drawn in full since it was last changed.
void drop_paint_request(std::uintptr_t hwnd);

}  // namespace corvalen::platform::win32
