// The Tk layer on Windows.
#include <tcl.h>

#include <cstdint>
#include <string>

#include "platform/win32/win32_window.h"
#include "text.h"
#include "tk/tk_native.h"

namespace corvalen::tk {

void Interp::on_readable(int, std::function<void()>) {
    throw Error("the Windows notifier watches no file descriptors");
}

void Interp::forget_readable(int fd) { readers_.erase(fd); }

namespace native {

void prepare_interp(Tcl_Interp* interp) {
    // The Windows program ships Tcl's script library beside the executable as
    // lib/tcl8.6, where Tcl does not look by itself (Tk's is found next to it).
    Tcl_EvalEx(interp,
               "apply {{} {set d [file join [file dirname [info nameofexecutable]] lib tcl8.6]\n"
               "if {[file exists [file join $d init.tcl]]} {set ::tcl_library $d}}}",
               -1, TCL_EVAL_GLOBAL);
}

void set_window_icon(Widget& window, const std::filesystem::path& ico_file,
                     const std::filesystem::path&) {
    try {
        window.interp().call({"wm", "iconbitmap", window.path(), text::path_utf8(ico_file)});
    } catch (const Error&) {
    }
}

void prepare_toolkit(Interp&) {}

void toolkit_started() {}

void plain_button_look(Widget&, std::string_view, std::string_view) {}

void follow_desktop_dpi(Interp&, std::optional<int>) {}

void hold_until_drawn(Widget& toplevel) {
    toplevel.interp().call({"wm", "withdraw", toplevel.path()});
}

void deiconify_drawn(Widget& toplevel) {
    Interp& in = toplevel.interp();
    if (in.call({"wm", "state", toplevel.path()}) != "withdrawn") return;
    // Tk makes the frame of a window never shown at its first idle mapping, hidden while
    // the window is withdrawn.
    in.update_idletasks();
    std::uintptr_t frame = 0;
    try {
        frame = std::stoull(in.call({"wm", "frame", toplevel.path()}), nullptr, 16);
    } catch (const std::exception&) {
        frame = 0;
    }
    platform::win32::show_painted(
        frame,
        [&] {
            in.call({"wm", "deiconify", toplevel.path()});
        },
        [&] {
            // The paint requests reach Tk as window events; the drawing itself is idle work,
            // which may lay out and ask to draw again.
            for (int round = 0; round < 4; ++round) {
                bool any = false;
                while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)) any = true;
                while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) any = true;
                if (!any) break;
            }
        });
}

}  // namespace native
}  // namespace corvalen::tk
