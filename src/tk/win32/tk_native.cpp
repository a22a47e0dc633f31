// The Tk layer on Windows.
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

}  // namespace native
}  // namespace corvalen::tk
