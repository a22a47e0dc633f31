// The Tk layer on Windows.
#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

// The classes whose windows draw themselves in full, at the next idle moment, after any
// ConfigureNotify, mapped or not when it comes; the others (an entry, say) ask to be drawn
// only when mapped already, and wait for their paint request.
bool draws_after_made(std::string_view widget_class) {
    static constexpr std::string_view classes[] = {
        "Frame", "Label", "Button", "Checkbutton", "Radiobutton", "Menubutton", "Canvas"};
    for (std::string_view c : classes)
        if (widget_class == c) return true;
    return false;
}

// The windows inside `toplevel` (its own toplevels left out) that do not exist yet.
std::vector<std::string> windows_to_make(Interp& in, const std::string& toplevel) {
    std::vector<std::string> out, todo{toplevel};
    Tcl_Interp* tcl = in.raw();
    const Tk_Window main = Tk_MainWindow(tcl);
    while (!todo.empty()) {
        const std::string path = std::move(todo.back());
        todo.pop_back();
        for (auto& child : split_list(in.call({"winfo", "children", path}))) {
            const Tk_Window w = main ? Tk_NameToWindow(tcl, child.c_str(), main) : nullptr;
            if (!w || Tk_IsTopLevel(w)) continue;
            if (Tk_WindowId(w) == None) out.push_back(child);
            todo.push_back(std::move(child));
        }
    }
    return out;
}

// The windows made at their mapping while a toplevel is shown: Tk gives a window made
// after its size was set a ConfigureNotify, and mapping it follows at once with its
// MapNotify; its drawing is then due at the next idle moment, when it is mapped.
struct MadeAtMapping {
    Tk_Window configured = nullptr;  // the window of the last event, if a ConfigureNotify
    std::set<Tk_Window> windows;
};

int note_made_at_mapping(ClientData data, XEvent* event) {
    auto& seen = *static_cast<MadeAtMapping*>(data);
    const Tk_Window w = Tk_IdToWindow(event->xany.display, event->xany.window);
    if (event->type == MapNotify && w && w == seen.configured) seen.windows.insert(w);
    seen.configured = event->type == ConfigureNotify ? w : nullptr;
    return 0;
}

// Drops the paint requests of the windows in `made` that were made at their mapping, are
// mapped still and draw themselves in full: drawn by now, after the idle work.
void drop_paint_requests_of_drawn(Interp& in, const std::vector<std::string>& made,
                                  const std::set<Tk_Window>& made_at_mapping) {
    Tcl_Interp* tcl = in.raw();
    const Tk_Window main = Tk_MainWindow(tcl);
    if (!main) return;
    for (const std::string& path : made) {
        const Tk_Window w = Tk_NameToWindow(tcl, path.c_str(), main);
        if (!w || !Tk_IsMapped(w) || Tk_WindowId(w) == None || !made_at_mapping.count(w) ||
            !Tk_Class(w) || !draws_after_made(Tk_Class(w)))
            continue;
        try {
            platform::win32::drop_paint_request(
                std::stoull(in.call({"winfo", "id", path}), nullptr, 16));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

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
    // The windows made as the window is shown: those that draw themselves once made need
    // not be drawn a second time for the paint request their showing makes (under Wine
    // the paint requests of a window of many parts cost as much as drawing it).
    const std::vector<std::string> made_now = windows_to_make(in, toplevel.path());
    MadeAtMapping seen;
    Tk_CreateGenericHandler(note_made_at_mapping, &seen);
    struct Unwatch {
        MadeAtMapping* seen;
        ~Unwatch() { Tk_DeleteGenericHandler(note_made_at_mapping, seen); }
    } unwatch{&seen};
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
                if (round == 0) drop_paint_requests_of_drawn(in, made_now, seen.windows);
                if (!any) break;
            }
        });
}

}  // namespace native
}  // namespace corvalen::tk
