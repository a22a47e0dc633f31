// What the Tk layer and the windows above it do differently per windowing system,
// in Tk's own style: one declaration here, one definition in tk_x11.cpp (X11) and
// one in tk_win.cpp (Windows); the build takes the file of its platform.
#pragma once

#include <tcl.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "tk/tk.h"

namespace corvalen::tk {

// A file descriptor the notifier watches for Interp::on_readable.
struct Interp::Reader {
    int fd;
    std::function<void()> fn;
};

namespace native {

// Before Tcl_Init: where this build keeps Tcl's script library.
void prepare_interp(Tcl_Interp* interp);

// Right after Tk_Init, whether it succeeded or not: undoes what prepare_interp set up for the
// toolkit's start only.
void toolkit_started();

// After Tk_Init: what the windowing system's toolkit is told before the first window is made.
void prepare_toolkit(Interp& interp);

// The window's icon: the Windows icon file where the system takes one, else the
// PNG twin of it as a photo. A failure keeps the toolkit's icon.
void set_window_icon(Widget& window, const std::filesystem::path& ico_file,
                     const std::filesystem::path& png_file);

// A plain button in the window's own colours: no focus ring of the toolkit and no
// lighter shade under the pointer where the toolkit draws them (X11).
void plain_button_look(Widget& button, std::string_view bg, std::string_view fg);

// Before a top-level window is filled: where the windowing system would show it half painted
// as it is built (Windows), it is withdrawn until deiconify_drawn; elsewhere nothing changes.
void hold_until_drawn(Widget& toplevel);
// A withdrawn top-level window back on the screen with every part of it drawn, where the
// windowing system would otherwise show it half painted (Windows); a window that is not
// withdrawn stays as it is.
void deiconify_drawn(Widget& toplevel);

// Points follow the desktop's font DPI where Tk does not ask for it itself (X11).
void follow_desktop_dpi(Interp& interp, std::optional<int> dpi);

}  // namespace native
}  // namespace corvalen::tk
