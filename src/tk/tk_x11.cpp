// The Tk layer on X11.
#include <tk.h>

#include <algorithm>

#include "text.h"
#include "tk/tk_native.h"

namespace corvalen::tk {

struct ReaderAccess {
    static void ready(ClientData cd, int /*mask*/) {
        auto* r = static_cast<Interp::Reader*>(cd);
        // A copy: the handler may replace or forget itself.
        std::function<void()> fn = r->fn;
        try {
            if (fn) fn();
        } catch (...) {
            report_current_exception();
        }
    }
};

void Interp::on_readable(int fd, std::function<void()> fn) {
    forget_readable(fd);
    auto r = std::make_unique<Reader>(Reader{fd, std::move(fn)});
    Tcl_CreateFileHandler(fd, TCL_READABLE, ReaderAccess::ready, r.get());
    readers_.emplace(fd, std::move(r));
}

void Interp::forget_readable(int fd) {
    auto it = readers_.find(fd);
    if (it == readers_.end()) return;
    Tcl_DeleteFileHandler(fd);
    readers_.erase(it);
}

namespace native {

void prepare_interp(Tcl_Interp*) {}

void set_window_icon(Widget& window, const std::filesystem::path&,
                     const std::filesystem::path& png_file) {
    static constexpr const char* ICON_IMAGE = "::corvalen_window_icon";
    Interp& in = window.interp();
    try {
        // Tk on X11 takes a photo image, not an icon file.
        const auto names = split_list(in.call({"image", "names"}));
        if (std::find(names.begin(), names.end(), ICON_IMAGE) == names.end())
            in.call({"image", "create", "photo", ICON_IMAGE, "-file", text::path_utf8(png_file)});
        in.call({"wm", "iconphoto", window.path(), ICON_IMAGE});
    } catch (const Error&) {
    }
}

void plain_button_look(Widget& button, std::string_view bg, std::string_view fg) {
    button.configure({"-highlightthickness", 0, "-activebackground", bg, "-activeforeground", fg});
}

void follow_desktop_dpi(Interp& interp, std::optional<int> dpi) {
    // Tk on X11 ignores the desktop's font DPI; points follow it through tk scaling.
    if (dpi && *dpi > 0) interp.call({"tk", "scaling", "-displayof", ".", *dpi / 72.0});
}

}  // namespace native
}  // namespace corvalen::tk
