/*
 * Copies what the X server shows into plain RGB bytes and can save them as a PNG. grab() asks Tk
 * for a widget's place and size on the root window and passes them to grab_screen(), which reads
 * that rectangle from the root. The result keeps the requested size even where the rectangle
 * leaves the screen, so callers can index it by their own coordinates. write_png() repacks such
 * pixels for cairo.
 */
#include "screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <tk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace corvalen::test {

// A rectangle of the screen in root window coordinates.
Pixels grab_screen(tk::Interp& in, int x, int y, int width, int height) {
    Pixels p;
    // Negative sizes become zero. The buffer covers the whole requested rectangle and starts
    // black, so parts clipped away below need no further work.
    p.width = width > 0 ? width : 0;
    p.height = height > 0 ? height : 0;
    p.rgb.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3, 0);
    Tk_Window main = Tk_MainWindow(in.raw());
    if (!main) throw tk::Error("no main window");
    Display* d = Tk_Display(main);
    const int screen = Tk_ScreenNumber(main);
    Window root = RootWindow(d, screen);
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    // Clip to the screen: XGetImage fails on rectangles outside it.
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // With x = -10 and width = 100 on a wide enough screen, x0 is 0 and x1 is 90; screen column 0
    // then lands in result column 10.
    const int x1 = std::min(x + p.width, sw), y1 = std::min(y + p.height, sh);
    if (x1 <= x0 || y1 <= y0) return p;
    // Waits until the server has handled the requests already sent. Redraws that Tk still holds as
    // idle work are not run by this.
    XSync(d, False);
    XImage* img = XGetImage(d, root, x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!img) throw tk::Error("XGetImage failed");
    auto shift_of = [](unsigned long mask) {
        int s = 0;
        // The test for zero keeps an empty mask from looping forever. A mask of 0xFF0000 gives a
        // shift of 16.
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask),
              bs = shift_of(img->blue_mask);
    for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
            // The image starts at x0, y0 while the result starts at x, y, so the two need
            // different offsets.
            const unsigned long px = img->f.get_pixel(img, xx - x0, yy - y0);
            const auto i = (static_cast<std::size_t>(yy - y) * static_cast<std::size_t>(p.width) +
                            static_cast<std::size_t>(xx - x)) *
                           3;
            p.rgb[i] = static_cast<std::uint8_t>((px & img->red_mask) >> rs);
            p.rgb[i + 1] = static_cast<std::uint8_t>((px & img->green_mask) >> gs);
            p.rgb[i + 2] = static_cast<std::uint8_t>((px & img->blue_mask) >> bs);
        }
    }
    // Frees the pixel data together with the image structure.
    img->f.destroy_image(img);
    return p;
}

// A mapped widget as shown on screen.
Pixels grab(tk::Interp& in, const std::string& path) {
    // The pixels come from the root window, so anything covering the widget is captured too.
    return grab_screen(in, in.call_int({"winfo", "rootx", path}),
                       in.call_int({"winfo", "rooty", path}), in.call_int({"winfo", "width", path}),
                       in.call_int({"winfo", "height", path}));
}

void write_png(const Pixels& px, const std::filesystem::path& file) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px.width, px.height);
    // Cairo requires a flush before its pixels are touched directly and a dirty mark afterwards,
    // before it uses the surface again.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < px.height; ++y) {
        // Rows are stepped by cairo's stride, which may include padding.
        auto* row = reinterpret_cast<std::uint32_t*>(data +
                                                     static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < px.width; ++x) {
            const auto c = px.at(x, y);
            // Each pixel is one native-endian 32-bit word: r 0x12, g 0x34, b 0x56 becomes
            // 0xFF123456.
            row[x] = (0xFFu << 24) | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) |
                     std::uint32_t{c.b};
        }
    }
    cairo_surface_mark_dirty(s);
    const cairo_status_t st = cairo_surface_write_to_png(s, file.string().c_str());
    // The status is already saved, so the surface is released on the failure path as well, before
    // the throw.
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace corvalen::test
