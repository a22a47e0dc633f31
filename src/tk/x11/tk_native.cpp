// The Tk layer on X11.
#include <tk.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

namespace {

// What XCOMPOSEFILE held before the toolkit started (nothing: it was not set).
std::optional<std::string> user_compose_file;
bool compose_file_replaced = false;

}  // namespace

void prepare_interp(Tcl_Interp*) {
    // Tk opens an input method when it opens the display, and Xlib's own one reads the
    // locale's whole compose table then (a megabyte, and more time than the rest of a bare Tk
    // window's start). The windows run with input methods off (prepare_toolkit), so the table
    // would never be used: while Tk starts, it is an empty file. The variable is put back right
    // after, so later programs and a later input method see the user's own.
    if (const char* v = std::getenv("XCOMPOSEFILE"))
        user_compose_file = v;
    else
        user_compose_file.reset();
    compose_file_replaced = setenv("XCOMPOSEFILE", "/dev/null", 1) == 0;
}

void toolkit_started() {
    if (!compose_file_replaced) return;
    compose_file_replaced = false;
    if (user_compose_file)
        setenv("XCOMPOSEFILE", user_compose_file->c_str(), 1);
    else
        unsetenv("XCOMPOSEFILE");
}

void prepare_toolkit(Interp& interp) {
    // No X input methods. The windows take digits, Tab, arrows and the like, which plain key
    // lookup gives; with input methods on, Tk makes an input context, at the price of several
    // synchronous X round trips, for every window the first time an event reaches it, which
    // costs a window of a hundred widgets about as much as all the rest of its start-up.
    try {
        interp.call({"tk", "useinputmethods", "-displayof", ".", 0});
    } catch (const Error&) {
        // Only a saving: the toolkit works either way.
    }
}

namespace {

// The sides the window icon is given in: what window lists, title bars and taskbars show (the
// desktop's large views take the icon of the program's menu entry, found by WM_CLASS). Tk keeps
// the icon as a long per pixel, so the 256-pixel picture alone would hold half a megabyte.
constexpr int ICON_SIDES[] = {64, 32, 16};

std::string icon_image_name(int side) { return "::corvalen_window_icon_" + std::to_string(side); }

// `block` shrunk to side x side by averaging each square of source pixels (alpha weighted), as
// straight RGBA. The source is at least `side` pixels in each direction.
std::vector<unsigned char> box_shrink(const Tk_PhotoImageBlock& block, int side) {
    const int fx = block.width / side, fy = block.height / side;
    std::vector<unsigned char> out(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            long r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < fy; ++j) {
                const unsigned char* p = block.pixelPtr + (y * fy + j) * block.pitch +
                                         x * fx * block.pixelSize;
                for (int i = 0; i < fx; ++i, p += block.pixelSize) {
                    const int pa = block.offset[3] < block.pixelSize ? p[block.offset[3]] : 255;
                    r += p[block.offset[0]] * pa;
                    g += p[block.offset[1]] * pa;
                    b += p[block.offset[2]] * pa;
                    a += pa;
                }
            }
            unsigned char* o = &out[(static_cast<std::size_t>(y) * side + x) * 4];
            const long n = static_cast<long>(fx) * fy;
            if (a > 0) {
                o[0] = static_cast<unsigned char>((r + a / 2) / a);
                o[1] = static_cast<unsigned char>((g + a / 2) / a);
                o[2] = static_cast<unsigned char>((b + a / 2) / a);
            }
            o[3] = static_cast<unsigned char>((a + n / 2) / n);
        }
    return out;
}

// Decodes `png_file` once per interpreter into the icon images of ICON_SIDES (the full-size
// picture is let go at once). Returns their names; empty when the file gives no image.
std::vector<std::string> icon_images(Interp& in, const std::filesystem::path& png_file) {
    std::vector<std::string> names;
    const auto existing = split_list(in.call({"image", "names"}));
    const bool made = std::find(existing.begin(), existing.end(), icon_image_name(ICON_SIDES[0])) !=
                      existing.end();
    if (made) {
        for (int side : ICON_SIDES) names.push_back(icon_image_name(side));
        return names;
    }
    const std::string full = in.call(
        {"image", "create", "photo", "-file", text::path_utf8(png_file)});
    try {
        Tk_PhotoHandle h = Tk_FindPhoto(in.raw(), full.c_str());
        Tk_PhotoImageBlock block;
        if (h && Tk_PhotoGetImage(h, &block) && block.pixelSize >= 3) {
            for (int side : ICON_SIDES) {
                if (block.width < side || block.height < side) continue;
                const std::vector<unsigned char> px = box_shrink(block, side);
                const std::string name = icon_image_name(side);
                in.call({"image", "create", "photo", name});
                Tk_PhotoHandle sh = Tk_FindPhoto(in.raw(), name.c_str());
                Tk_PhotoImageBlock b{
                    const_cast<unsigned char*>(px.data()), side, side, side * 4, 4, {0, 1, 2, 3}};
                if (!sh || Tk_PhotoPutBlock(in.raw(), sh, &b, 0, 0, side, side,
                                            TK_PHOTO_COMPOSITE_SET) != TCL_OK)
                    throw Error("cannot fill the window icon");
                names.push_back(name);
            }
        }
    } catch (const Error&) {
        in.call({"image", "delete", full});
        throw;
    }
    in.call({"image", "delete", full});
    return names;
}

}  // namespace

void set_window_icon(Widget& window, const std::filesystem::path&,
                     const std::filesystem::path& png_file) {
    // Tk on X11 takes photo images, not an icon file. Decoding the picture and handing it to the
    // window manager is left until the window is on screen: nothing in its first picture needs it.
    // Tk maps a new window when it is next idle and sends that when it next waits for events; a
    // timer set from an idle handler runs after both (a timer set now would run before).
    Interp* in = &window.interp();
    in->after_idle([in, path = window.path(), png_file] {
        in->after(0, [in, path, png_file] {
            try {
                if (in->call({"winfo", "exists", path}) != "1") return;
                std::vector<Arg> args{"wm", "iconphoto", path};
                const std::vector<std::string> names = icon_images(*in, png_file);
                if (names.empty()) return;
                for (const std::string& n : names) args.emplace_back(n);
                in->call(args);
            } catch (const Error&) {
            }
        });
    });
}

void plain_button_look(Widget& button, std::string_view bg, std::string_view fg) {
    button.configure({"-highlightthickness", 0, "-activebackground", bg, "-activeforeground", fg});
}

void follow_desktop_dpi(Interp& interp, std::optional<int> dpi) {
    // Tk on X11 ignores the desktop's font DPI; points follow it through tk scaling.
    if (dpi && *dpi > 0) interp.call({"tk", "scaling", "-displayof", ".", *dpi / 72.0});
}

// The X server keeps what a window drew while it was unmapped: it shows whole as it maps.
void hold_until_drawn(Widget&) {}

void deiconify_drawn(Widget& toplevel) {
    Interp& in = toplevel.interp();
    if (in.call({"wm", "state", toplevel.path()}) == "withdrawn")
        in.call({"wm", "deiconify", toplevel.path()});
}

}  // namespace native
}  // namespace corvalen::tk
