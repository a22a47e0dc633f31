/*
 * Draws the rounded shapes, badges, switches and sliders of the interface as pictures and shows
 * them through Tk labels and canvases, and adds helpers for fonts, window placement, scrolling and
 * focus. Pixels flow through two caches: shared_image keeps one Image per key for the whole
 * process, and shared_photo hands out a Tk photo per interpreter for as long as somebody holds it.
 * Widgets bind Tk events that lead to a size or value change, which picks a key and swaps or moves
 * canvas items. The display scale is shared state that constructors read, so it has to be set
 * before widgets are built.
 */
#include "gui/widgets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "gui/icons.h"
#include "gui/pictures.h"
#include "text.h"

namespace corvalen::widgets {

using render::hex_to_rgba;
using render::Image;

namespace {

std::string num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}


// Read by both scaled() overloads. Radii and insets are computed from it once, in the widgets'
// constructors, so a later change leaves existing widgets at their old size.
double scale_now = 1.0;

// The four-iterator std::equal also compares the lengths, so a mere prefix does not match. The
// casts are needed because std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool same_family(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Zero, negative, infinite and NaN scales fall back to 1.0, so scaled() can multiply without
// checking.
void set_display_scale(double scale) {
    scale_now = std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

double display_scale() { return scale_now; }

// A positive size never shrinks to nothing: 1 at scale 0.25 would round to 0 and is raised to 1.
// Zero stays zero, so an absent padding stays absent. At scale 1.25, 16 becomes 20.
int scaled(int n) {
    if (scale_now == 1.0) return n;
    const int v = text::round_half_even(n * scale_now);
    return n > 0 ? std::max(1, v) : v;
}

// No rounding and no minimum here, which suits radii and line widths. The argument's type picks
// the overload: scaled(2) yields whole pixels, scaled(2.0) a fraction.
double scaled(double n) { return n * scale_now; }

// ---------------------------------------------------------------------------------------------
// Fonts

const std::string& ui_font_family(tk::Interp& in) {
    // The choice is made once per process, with the first interpreter that asks, and serves later
    // ones too. If a Tk call throws, std::call_once does not count the attempt and the next caller
    // tries again.
    static std::once_flag once;
    static std::string family;
    std::call_once(once, [&] {
        // A family is installed when the system resolves a font of it to that very family (it
        // substitutes another for one that is missing). Asking so per candidate is several
        // times cheaper than listing every installed family.
        for (std::string_view want : {"Segoe UI", "Open Sans", "Noto Sans", "DejaVu Sans"}) {
            // The size 10 only completes the font description; the reply is the family alone. The
            // list quoting keeps a name with a space, such as Segoe UI, one element.
            const std::string actual = in.call({"font", "actual", tk::list({want, 10}), "-family"});
            if (same_family(actual, want)) {
                family = actual;
                return;
            }
        }
        // None of the candidates is installed, so the family of Tk's own default font is used.
        family = in.call({"font", "actual", "TkDefaultFont", "-family"});
    });
    return family;
}

// Builds a Tk font description as a list, so a family name with spaces stays one element. The size
// is not passed through scaled(): Tk reads a positive font size as points, not pixels.
std::string ui_font(tk::Interp& in, int size, std::string_view style) {
    if (style.empty()) return tk::list({ui_font_family(in), size});
    return tk::list({ui_font_family(in), size, style});
}

// Fills lines greedily, breaking after separators where possible; the breaks are the only
// characters added. With 10 pixels per character and a width of 60, "ab/cdef/gh" gives the lines
// "ab/", "cdef/" and "gh": joining "ab/" and "cdef/" would take 80 pixels, and "cdef/" with "gh"
// 70.
std::string wrap_path(tk::Interp& in, const std::string& font, std::string_view path, int width) {
    auto measure = [&](std::string_view text) {
        return in.call_int({"font", "measure", font, std::string(text)});
    };
    // Pieces: each runs up to and including a separator (the last one may end without).
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\') {
            // The separator stays with the piece it ends, so a line break falls after it and the
            // next line starts with a name.
            pieces.push_back(path.substr(start, i + 1 - start));
            start = i + 1;
        }
    if (start < path.size()) pieces.push_back(path.substr(start));
    // One empty line to begin with keeps lines.back() valid throughout, and makes an empty path
    // return an empty string.
    std::vector<std::string> lines(1);
    for (std::string_view piece : pieces) {
        // The test for an empty line keeps a first piece that is too wide from leaving a blank
        // line above it; such a piece is cut by the loop below instead.
        if (!lines.back().empty() && measure(lines.back() + std::string(piece)) > width)
            lines.emplace_back();
        lines.back() += piece;
        // A name wider than a whole line: cut it where it reaches the width (at a character).
        while (measure(lines.back()) > width && lines.back().size() > 1) {
            const std::string& l = lines.back();
            // Searches backwards for the longest prefix that fits, starting one byte short of the
            // end so that l[cut] exists. Bytes of the form 10xxxxxx continue a UTF-8 character, so
            // the cut moves on past them. Stopping at 1 means each pass takes at least one byte
            // off the rest, so the loop ends even when the width is tiny.
            std::size_t cut = l.size() - 1;
            while (cut > 1 && (measure(l.substr(0, cut)) > width ||
                               (static_cast<unsigned char>(l[cut]) & 0xC0) == 0x80))
                --cut;
            // Copied out before the resize cuts it off. `l` refers into `lines`, so it must not be
            // used after the push_back, which may move the strings.
            std::string rest = l.substr(cut);
            lines.back().resize(cut);
            lines.push_back(std::move(rest));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Shared images

namespace {

// A function-local static is built on first use, under the language's own locking, so the cache
// works even when called while other globals are being initialised.
std::mutex& shared_images_mutex() {
    static std::mutex m;
    return m;
}

// std::map keeps its nodes in place when others are added, and nothing here erases an entry. That
// is what lets shared_image return references that stay good while the cache grows.
std::map<std::string, Image, std::less<>>& shared_images() {
    static std::map<std::string, Image, std::less<>> cache;
    return cache;
}

}  // namespace

// Looks the key up under the lock, makes the picture without it, then locks again to store it. The
// key must name everything that affects the pixels, since a later caller with the same key gets
// the first picture whatever its `build` would draw. `build` may itself call shared_image, as
// rounded_surface_corner does; with the non-recursive mutex held that would deadlock.
const Image& shared_image(const std::string& key, const std::function<Image()>& build) {
    std::mutex& m = shared_images_mutex();
    auto& cache = shared_images();
    {
        std::lock_guard lock(m);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    // Drawn when the program was built, else now (outside the lock: it may take a while).
    std::optional<Image> packed = pictures::find(key);
    Image img = packed ? std::move(*packed) : build();
    std::lock_guard lock(m);
    // Two threads may have made the same picture meanwhile. try_emplace keeps the first one
    // stored, and both callers get a reference to that one.
    return cache.try_emplace(key, std::move(img)).first->second;
}

// The lock is held during each visit, so `visit` must not call shared_image: it would lock the
// same mutex twice. Pictures come in the order of their keys.
void for_each_shared_image(const std::function<void(const std::string&, const Image&)>& visit) {
    std::lock_guard lock(shared_images_mutex());
    for (const auto& [key, img] : shared_images()) visit(key, img);
}

SharedPhoto shared_photo(tk::Interp& in, const std::string& key,
                         const std::function<const Image&()>& image) {
    // Holders keep the photos; this only finds them. A photo dies before its interpreter, so
    // an entry of an interpreter that is gone has expired.
    static std::map<std::pair<const tk::Interp*, std::string>, std::weak_ptr<const tk::Photo>>
        photos;
    // The interpreter is part of the identity because a Tk photo belongs to the interpreter that
    // made it. This map has no lock, unlike the image cache, so calls must not run at the same
    // time on several threads.
    auto id = std::make_pair(&in, key);
    if (auto it = photos.find(id); it != photos.end())
        if (SharedPhoto photo = it->second.lock()) return photo;
    // Each miss sweeps out dead entries, so the sizes a window passes through while it is being
    // resized do not pile up in the map.
    std::erase_if(photos, [](const auto& entry) { return entry.second.expired(); });
    // A packed picture goes straight into the photo, without a copy kept.
    const std::optional<Image> packed = pictures::find(key);
    // `image` is called only when no holder has the photo and no packed picture exists. The
    // caller's pointer is what keeps the new photo alive, as the map stores a weak one.
    auto photo = std::make_shared<const tk::Photo>(
        render::to_photo(in, packed ? *packed : image()));
    photos[std::move(id)] = photo;
    return photo;
}

// ---------------------------------------------------------------------------------------------
// Rounded surfaces

int corner_inset(double radius) {
    // The inset at which a rectangle's corner touches the quarter circle on its diagonal: r * (1 -
    // 1/sqrt 2). For r = 10 that is 2.93, rounded up to 3. A square corner needs no inset.
    if (radius <= 0) return 0;
    // A hair below the exact value, so that r = 15 (4.393...) gives 5 and not 6 through rounding.
    return static_cast<int>(std::ceil(radius * (1 - 1 / std::sqrt(2.0)) - 1e-9));
}

// The horizontal inset for content whose corner lies inset_y below the top edge, found from the
// circle's equation. For radius 10 and inset_y 4, reach is 9 and dy is 6, so the result is 10 -
// sqrt(81 - 36) = 3.29, rounded up to 4. A smaller inset_y pushes the content further in: 3 gives
// 5.
int corner_inset_x(double radius, int inset_y) {
    if (radius <= 0) return 0;
    // With the corner near the top, the curve's soft edge runs close by: keep a pixel from it.
    const double reach = std::max(0.0, radius - 1);
    // Limiting dy to reach keeps the number under the root from going negative: for radius 10 and
    // inset_y 0, dy is 9 and not 10, and the inset becomes the full radius.
    const double dy = std::clamp(radius - inset_y, 0.0, reach);
    return static_cast<int>(std::ceil(radius - std::sqrt(reach * reach - dy * dy) - 1e-9));
}

Image rounded_surface_drawing(int width, int height, double radius, std::string_view color,
                              std::string_view page) {
    // Starts as a full rectangle of the surface colour; the overlay made with the page colour then
    // goes on top and shapes the corners. Sizes below 1 are raised so that the image is never
    // empty.
    Image img(std::max(1, width), std::max(1, height), hex_to_rgba(color));
    img.alpha_composite(render::rounded_rect_mask_overlay(width, height, radius, hex_to_rgba(page)),
                        0, 0);
    return img;
}

// The radius is limited to half the shorter side before it enters the key, just as rounded_surface
// limits it for drawing. Radii 20 and 30 on a 100 x 40 surface look the same and so share one key,
// ending in "|20|100x40".
std::string rounded_surface_key(int width, int height, double radius, std::string_view color,
                                std::string_view page) {
    const int w = std::max(1, width), h = std::max(1, height);
    const double r = std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    return "surface|" + std::string(color) + "|" + std::string(page) + "|" + num(r) + "|" +
           std::to_string(w) + "x" + std::to_string(h);
}

// The corner number has two bits: 1 means right and 2 means bottom, so 0 to 3 are top left, top
// right, bottom left and bottom right. No surface size is in the key, because a corner piece
// serves surfaces of many sizes.
std::string rounded_surface_corner_key(double radius, std::string_view color, std::string_view page,
                                       int corner) {
    return "surface-corner|" + std::string(color) + "|" + std::string(page) + "|" +
           num(std::max(0.0, radius)) + "|" + std::to_string(corner);
}

// Small surfaces are drawn directly. Larger ones are assembled from one small drawing that holds
// the four corners, so a new size costs pixel copies and not another antialiased drawing.
const Image& rounded_surface(int width, int height, double radius, std::string_view color,
                             std::string_view page) {
    const int w = std::max(1, width), h = std::max(1, height);
    const double r = std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    const std::string c(color), pg(page);
    const std::string key = "surface|" + c + "|" + pg + "|" + num(r);
    // The Lanczos kernel reaches 3 pixels; farther than ceil(r) + 3 from a corner the shape is
    // its straight profile, so a corner of a large surface equals a corner of a small one.
    const int t = static_cast<int>(std::ceil(r)) + 4;
    // With radius 10, t is 14: a surface under 28 pixels in either direction has no room for two
    // separate corners and is drawn whole.
    if (w < 2 * t || h < 2 * t)
        return shared_image(rounded_surface_key(w, h, radius, color, page),
                            [&] { return rounded_surface_drawing(w, h, r, c, pg); });
    // The reference stays valid while the larger picture is added, as the cache does not move its
    // entries.
    const Image& small = shared_image(key + "|corners" + std::to_string(t), [&] {
        return rounded_surface_drawing(2 * t, 2 * t, r, c, pg);
    });
    return shared_image(rounded_surface_key(w, h, radius, color, page), [&] {
        Image img(w, h);
        // Source column/row of the small image for a pixel of the large one.
        auto from = [t](int v, int n) { return v < t ? v : v >= n - t ? v - (n - 2 * t) : t - 1; };
        // For w = 100 and t = 14, column 5 comes from column 5, column 50 from the middle column
        // 13, and column 95 from 95 - 72 = 23. Rows work the same way.
        for (int y = 0; y < h; ++y) {
            const int sy = from(y, h);
            for (int x = 0; x < w; ++x) img.set_pixel(x, y, small.pixel(from(x, w), sy));
        }
        return img;
    });
}

// Only short pills are cached by length; a long one is assembled on each call from cached ends. A
// slider's fill can thus take many lengths without leaving an entry for each. For height 10, t is
// 9: pills up to 18 wide are drawn whole, longer ones copied from an 18-pixel drawing.
Image pill(double width, int height, std::string_view color) {
    const int w = render::normalise_size(width), h = std::max(1, height);
    const double r = h / 2.0;
    const std::string key = "pill|" + std::string(color) + "|" + std::to_string(h) + "|";
    auto drawn = [&](int n) { return render::rounded_rect(n, h, r, hex_to_rgba(color)); };
    // As with rounded_surface: farther than ceil(r) + 3 from an end the pill is its straight
    // profile, so a long pill is its two ends with copies of a middle column between them.
    const int t = static_cast<int>(std::ceil(r)) + 4;
    if (w <= 2 * t) return shared_image(key + std::to_string(w), [&] { return drawn(w); });
    const Image& ends = shared_image(key + "ends", [&] { return drawn(2 * t); });
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.set_pixel(x, y, ends.pixel(x < t ? x : x >= w - t ? x - (w - 2 * t) : t - 1, y));
    return img;
}

// Returns the side of the corner pieces, or 0 when the surface must be one picture. For radius 10,
// 100 x 40 gives 14 and 100 x 20 gives 0. A radius cut down to half a side always fails the size
// test, so a nonzero result means the full radius is in use and the side equals the one
// rounded_surface_corner computes.
int rounded_surface_corner_side(int width, int height, double radius) {
    const double r = std::max(0.0, std::min({radius, width / 2.0, height / 2.0}));
    // The same pieces rounded_surface copies from (see there).
    const int t = static_cast<int>(std::ceil(r)) + 4;
    return r > 0 && width >= 2 * t && height >= 2 * t ? t : 0;
}

// Cuts the piece from a surface of 2t x 2t, the smallest that still has four whole corners. The
// side t must match rounded_surface_corner_side, by which RoundedSurface places the pieces.
const Image& rounded_surface_corner(double radius, std::string_view color, std::string_view page,
                                    int corner) {
    const double r = std::max(0.0, radius);
    const int t = static_cast<int>(std::ceil(r)) + 4;
    return shared_image(rounded_surface_corner_key(radius, color, page, corner), [&] {
        const Image& whole = rounded_surface(2 * t, 2 * t, r, color, page);
        // Corner 2, the bottom left, starts at x0 = 0 and y0 = t.
        const int x0 = corner % 2 ? t : 0, y0 = corner / 2 ? t : 0;
        Image piece(t, t);
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < t; ++x) piece.set_pixel(x, y, whole.pixel(x0 + x, y0 + y));
        return piece;
    });
}

// Nothing is drawn until show() is called with a size. The radius is used as given, so callers
// pass it already scaled.
RoundedSurface::RoundedSurface(tk::Widget& host, std::string_view surface_color,
                               std::string_view page_bg, double radius, bool on_canvas)
    : canvas_(host),
      surface_(surface_color),
      page_(page_bg),
      radius_(radius),
      on_canvas_(on_canvas) {}

// Returns whether anything changed. Asking for the current size again does nothing, so repeated
// configure events are cheap. Pieces are used only on a canvas, since a label has one image and no
// items.
bool RoundedSurface::show(int width, int height) {
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    ++updates_;
    const int side = on_canvas_ ? rounded_surface_corner_side(width, height, radius_) : 0;
    if (side > 0)
        show_pieces(width, height, side);
    else
        show_whole(width, height);
    return true;
}

// Used for labels, and for canvas surfaces too small or too square for corner pieces. The photo
// and the image behind it go by the same key.
void RoundedSurface::show_whole(int width, int height) {
    SharedPhoto photo = shared_photo(
        canvas_.interp(), rounded_surface_key(width, height, radius_, surface_, page_),
        [&]() -> const Image& { return rounded_surface(width, height, radius_, surface_, page_); });
    if (!on_canvas_) {
        canvas_.configure({"-image", photo->name()});
    } else {
        // Coming from pieces, item_ is the rectangle, which cannot take an image. The items are
        // deleted first, and the emptied item_ makes the next step create an image item.
        if (!corner_items_[0].empty()) forget_items();
        if (item_.empty())
            item_ = canvas_.call(
                {"create", "image", 0, 0, "-anchor", "nw", "-image", photo->name()});
        else
            canvas_.call({"itemconfigure", item_, "-image", photo->name()});
    }
    // Assigned last, once the widget names the new photo, so the old one is not dropped while it
    // is still on display.
    photo_ = std::move(photo);  // releases the previous one
}

// The items are created once; after that a resize only moves them and needs no new picture. An
// empty corner_items_[0] means that the surface is not shown in pieces at the moment.
void RoundedSurface::show_pieces(int width, int height, int side) {
    if (corner_items_[0].empty()) {
        forget_items();
        // The whole picture can go now that the item showing it has been deleted.
        photo_ = {};
        // The rectangle is the surface colour up to its last row and column (Tk fills a
        // rectangle's outline pixels too, so there is none).
        item_ = canvas_.call(
            {"create", "rectangle", 0, 0, width, height, "-fill", surface_, "-outline", ""});
        // Created after the rectangle, so the corners lie above it in the canvas's stacking order.
        // forget_items leaves corner_photos_ alone, so a surface that shrinks and grows again
        // reuses them.
        for (int c = 0; c < 4; ++c) {
            if (!corner_photos_[c])
                corner_photos_[c] = shared_photo(
                    canvas_.interp(), rounded_surface_corner_key(radius_, surface_, page_, c),
                    [&]() -> const Image& {
                        return rounded_surface_corner(radius_, surface_, page_, c);
                    });
            corner_items_[c] = canvas_.call(
                {"create", "image", 0, 0, "-anchor", "nw", "-image", corner_photos_[c]->name()});
        }
    }
    canvas_.call({"coords", item_, 0, 0, width, height});
    const int right = width - side, bottom = height - side;
    // The order must match the corner numbers. For 100 x 40 with a side of 14, right is 86 and
    // bottom is 26, so corner 3 goes to (86, 26).
    const int at[4][2] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    for (int c = 0; c < 4; ++c) canvas_.call({"coords", corner_items_[c], at[c][0], at[c][1]});
}

// Clearing the ids matters as much as deleting the items: show_whole and show_pieces read an empty
// id as "not created".
void RoundedSurface::forget_items() {
    if (!item_.empty()) canvas_.call({"delete", item_});
    item_.clear();
    for (std::string& c : corner_items_) {
        if (!c.empty()) canvas_.call({"delete", c});
        c.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// RoundedCard

namespace {

// Joins two option lists, which initializer lists cannot do themselves. The tail goes last because
// Tk lets the later of two equal options win, so a caller can override the defaults.
std::vector<tk::Arg> with(std::initializer_list<tk::Arg> head,
                          std::initializer_list<tk::Arg> tail) {
    std::vector<tk::Arg> v(head);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// A label that shows a container's rounded shape as its image and holds `inner`.
std::vector<tk::Arg> surface_label(std::string_view page,
                                   std::initializer_list<tk::Arg> more = {}) {
    return with(
        {"-bg", page, "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0, "-anchor", "nw"},
        more);
}

// A canvas that draws a container's rounded shape as its items and holds `inner` (packed, so
// that the packer sizes it as it would a frame).
std::vector<tk::Arg> surface_canvas(std::string_view page,
                                    std::initializer_list<tk::Arg> more = {}) {
    return with({"-bg", page, "-bd", 0, "-highlightthickness", 0, "-width", 1, "-height", 1}, more);
}

}  // namespace

// Content goes into `inner`. Its requested size passes through the packer to the card, and the
// resulting configure events make shape_ redraw around it. The radius comes in unscaled and is
// scaled here, once.
RoundedCard::RoundedCard(tk::Widget& parent, std::string_view bg, std::string_view page, double r,
                         std::initializer_list<tk::Arg> frame_options)
    : tk::Widget(parent, "canvas", surface_canvas(page, frame_options)),
      bg_color(bg),
      page_bg(page),
      radius(scaled(r)),
      inset(corner_inset(radius)),
      shape_(*this, bg, page, radius, true),
      strut_(*this, "frame", {"-bg", bg, "-height", 1, "-width", 1}),
      inner(*this, "frame", {"-bg", bg}) {
    // The packer sizes the card: as tall as `inner` plus the insets, and asking for Tk's
    // default canvas width (10 cm) through the strut. Tk gives a window at least one pixel, so
    // the strut is that pixel of the bottom inset, in the straight part of the edge, where the
    // shape is the surface colour anyway.
    const int strut_pad = static_cast<int>(std::ceil(radius)) + 1;
    const int wanted = interp().call_int({"winfo", "pixels", parent.path(), "10c"});
    // With wanted = 378 and a scaled radius of 10, strut_pad is 11 and the strut 356 wide; its
    // padding on both sides brings the card's request back to 378.
    strut_.configure({"-width", std::max(1, wanted - 2 * strut_pad)});
    // The shape is as tall as the content: a card given more height than it asks for shows
    // the page colour below it.
    inner.pack({"-side", "top", "-fill", "x", "-padx", inset, "-pady",
                tk::list({inset, std::max(0, inset - 1)})});
    // Packed after `inner`, so it lies below it. For an inset of 3 the card asks for 3 + content +
    // 2 + 1 pixels, the last one being the strut.
    strut_.pack({"-side", "top", "-padx", strut_pad});
    // Both bindings are needed: the card's own event reports a new width, while content that grows
    // inside a card of unchanged size shows up only on `inner`.
    bind("<Configure>", [this] { on_inner_configure(); });
    inner.bind("<Configure>", [this] { on_inner_configure(); });
}

// Padding below the corner inset is raised to it, so content cannot reach into the curve. Packing
// `inner` again changes its options but keeps its place above the strut, which still supplies the
// last bottom pixel; hence y - 1.
void RoundedCard::pad_inner(int padx, int pady) {
    const int x = std::max(inset, padx), y = std::max(inset, pady);
    inner.pack(
        {"-side", "top", "-fill", "x", "-padx", x, "-pady", tk::list({y, std::max(0, y - 1)})});
}

// The width is the one the card was given, the height the one it asks for. Before the first layout
// Tk reports a width of 1, and the requested width stands in for it.
void RoundedCard::on_inner_configure() {
    int width = winfo("width");
    if (width <= 1) width = winfo("reqwidth");
    redraw(width, winfo("reqheight"));
}

// Sizes this small occur before the layout has run and are not worth a picture.
void RoundedCard::redraw(int width, int height) {
    if (width <= 2 || height <= 2) return;
    shape_.show(width, height);
}

// ---------------------------------------------------------------------------------------------
// Pill

Pill::Pill(tk::Widget& parent, std::string_view bg, std::string_view page, double r, int dy)
    : tk::Widget(parent, "label", surface_label(page)),
      bg_color(bg),
      page_bg(page),
      radius(scaled(r)),
      inset_y(dy < 0 ? corner_inset(radius) : std::min(dy, corner_inset(radius))),
      inset_x(dy < 0 ? corner_inset(radius) : corner_inset_x(radius, inset_y)),
      shape_(*this, bg, page, radius, false),
      inner(*this, "frame", {"-bg", bg}) {
    // The pill is exactly its content plus the insets: the packer sizes it.
    inner.pack({"-padx", inset_x, "-pady", inset_y});
    // The insets set above decide the size this event reports. With a scaled radius of 10, a
    // negative dy gives 3 on both axes, dy = 2 gives 2 vertically and 6 horizontally, and dy = 5
    // is cut to 3 with 5 horizontally.
    bind("<Configure>", [this](const tk::Event& e) { on_inner_configure(e); });
}

void Pill::on_inner_configure(const tk::Event& e) {
    if (e.width > 2 && e.height > 2) shape_.show(e.width, e.height);
}

// ---------------------------------------------------------------------------------------------
// RoundedButton

RoundedButton::RoundedButton(tk::Widget& parent, std::string_view page, std::string_view bg,
                             double r, std::function<void()> cmd, int height)
    : tk::Widget(parent, "canvas",
                 {"-bg", page, "-highlightthickness", 0, "-bd", 0, "-height", scaled(height),
                  "-cursor", "hand2"}),
      bg_color(bg),
      page_bg(page),
      radius(scaled(r)),
      command(std::move(cmd)),
      inset(corner_inset(radius)),
      shape_(*this, bg, page, radius, true),
      inner(*this, "frame", {"-bg", bg}),
      win_id_(call({"create", "window", inset, inset, "-anchor", "nw", "-window", inner.path()})) {
    // A canvas does not stretch its window items, so each change of size has to be passed on to
    // the one that holds `inner`.
    bind("<Configure>", [this](const tk::Event& e) { on_configure(e); });
    bind("<Button-1>", [this] { on_click(); });
    // Tk delivers a click to the widget under the pointer, and `inner` covers most of the canvas,
    // so it needs a binding of its own. Widgets placed inside it need one too, through
    // bind_children_clicks.
    inner.bind("<Button-1>", [this] { on_click(); });
    // With the keyboard focus, Enter and Space press it.
    configure({"-takefocus", 1});
    bind("<Return>", [this] { on_click(); });
    bind("<KP_Enter>", [this] { on_click(); });
    bind("<space>", [this] { on_click(); });
}

// Null entries are skipped, so optional children can be listed as they are. The bindings keep this
// button's address, so the children must not take clicks after it is gone.
void RoundedButton::bind_children_clicks(std::initializer_list<tk::Widget*> children) {
    for (tk::Widget* w : children)
        if (w) w->bind("<Button-1>", [this] { on_click(); });
}

// For an inset of 3, an event of 120 x 40 makes `inner` 114 x 34. The minimum of 1 matters because
// Tk takes 0 for a window item's size as "use the requested size".
void RoundedButton::on_configure(const tk::Event& e) {
    if (e.width <= 1 || e.height <= 1) return;
    call({"itemconfigure", win_id_, "-width", std::max(1, e.width - 2 * inset), "-height",
          std::max(1, e.height - 2 * inset)});
    shape_.show(e.width, e.height);
}

// Without a command a click does nothing.
void RoundedButton::on_click() {
    // A copy: the command may destroy this button (and its `command`) while it runs.
    if (auto cmd = command) cmd();
}

// ---------------------------------------------------------------------------------------------
// IconBadge and LogoBadge

Image IconBadge::render_image(std::string_view icon_name, std::string_view bg, std::string_view fg,
                              int size) {
    // The size is in final pixels. For 32 the corner radius is 10.88 and the glyph 16 pixels
    // (16.64 cut down), placed 8 pixels in.
    Image base = render::rounded_rect(size, size, 0.34 * size, hex_to_rgba(bg));
    const int g = std::max(1, static_cast<int>(0.52 * size));
    const Image glyph = icons::render_icon(icon_name, g, fg, bg);
    // Integer division rounds the offset down: with size 30 the glyph is 15 wide and gets 7 pixels
    // on the left and 8 on the right.
    base.alpha_composite(glyph, (size - g) / 2, (size - g) / 2);
    return base;
}

IconBadge::IconBadge(tk::Widget& parent, std::string_view icon_name, std::string_view bg,
                     std::string_view fg, std::string_view page, int size)
    : tk::Widget(parent, "label",
                 {"-bg", page, "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0}) {
    // Scaled before it enters the key, so pictures for different display scales stay apart. The
    // page colour is added to the key below because it is blended into the pixels.
    size = scaled(size);
    const std::string key = "badge|" + std::string(icon_name) + "|" + std::string(bg) + "|" +
                            std::string(fg) + "|" + std::to_string(size);
    // Opaque over the page colour the label shows around it: drawn without a read-back.
    photo_ = shared_photo(interp(), key + "|on" + std::string(page), [&]() -> const Image& {
        // Two caches are stacked: another interpreter needs its own photo but finds the finished
        // image here. The lambdas run before shared_photo returns, so capturing the locals by
        // reference is fine.
        return shared_image(key + "|on" + std::string(page), [&] {
            return render::over_page(render_image(icon_name, bg, fg, size), hex_to_rgba(page));
        });
    });
    configure({"-image", photo_->name()});
}

LogoBadge::LogoBadge(tk::Widget& parent, std::string_view page, std::string_view accent,
                     std::string_view text_color, int width, int height, double radius)
    : tk::Widget(parent, "canvas",
                 {"-width", scaled(width), "-height", scaled(height), "-bg", page,
                  "-highlightthickness", 0, "-bd", 0}) {
    // The base class above has already taken scaled copies of the unscaled arguments. From here on
    // the parameters hold scaled values and must not be scaled again.
    width = scaled(width);
    height = scaled(height);
    radius = scaled(radius);
    const std::string key = "logo|" + std::string(accent) + "|" + std::to_string(width) + "x" +
                            std::to_string(height) + "|" + num(radius);
    // Opaque over the canvas's page colour: drawn without a read-back.
    photo_ = shared_photo(interp(), key + "|on" + std::string(page), [&]() -> const Image& {
        return shared_image(key + "|on" + std::string(page), [&] {
            return render::over_page(
                render::rounded_rect(width, height, radius, hex_to_rgba(accent)),
                hex_to_rgba(page));
        });
    });
    call({"create", "image", 0, 0, "-anchor", "nw", "-image", photo_->name()});
    // The letters are a canvas text item over the picture, centred on the given point, so the text
    // colour need not be part of the picture's key.
    text_item_ = call({"create", "text", width / 2.0, height / 2.0, "-text", "CV", "-fill",
                       text_color, "-font", ui_font(interp(), 11, "bold")});
}

// ---------------------------------------------------------------------------------------------
// Fitting the screen

platform::ScreenRect work_area(tk::Widget& window) {
    // Answers with the desktop's work area when there is a usable one, and with the whole screen
    // when there is no desktop, the query fails or the two do not overlap.
    tk::Interp& in = window.interp();
    platform::ScreenRect screen{0, 0, in.call_int({"winfo", "screenwidth", window.path()}),
                                in.call_int({"winfo", "screenheight", window.path()})};
    std::optional<platform::ScreenRect> area;
    try {
        if (platform::has_desktop()) area = platform::desktop().work_area();
    } catch (...) {
        area.reset();
    }
    if (!area) return screen;
    // Within the screen: a work area reported for a larger desktop is cut to it.
    const int left = std::max(area->left, screen.left), top = std::max(area->top, screen.top);
    // On a 1920-pixel screen, an area reported as 3840 wide from 0 ends at 1920.
    const int right = std::min(area->left + area->width, screen.left + screen.width);
    const int bottom = std::min(area->top + area->height, screen.top + screen.height);
    if (right - left < 1 || bottom - top < 1) return screen;
    return {left, top, right - left, bottom - top};
}

std::pair<int, int> frame_extent(tk::Widget& window) {
    // A title bar and thin edges, until the window manager has framed the window.
    std::pair<int, int> extent{scaled(8), scaled(40)};
    tk::Interp& in = window.interp();
    // Every early return and any Tk error leaves the estimate in place, so callers get a plausible
    // frame in each case.
    try {
        if (in.call_int({"winfo", "ismapped", window.path()}) != 1) return extent;
        // `wm geometry` places the frame's corner; the content lies inside it.
        const std::string g = in.call({"wm", "geometry", window.path()});
        // The size in front holds only digits and an x, so the first sign starts the position, and
        // %d reads that sign along with the number.
        const auto p = g.find_first_of("+-");
        if (p == std::string::npos) return extent;
        int fx = 0, fy = 0;
        if (std::sscanf(g.c_str() + p, "%d%d", &fx, &fy) != 2) return extent;
        // For "800x600+100+50" with the content at (108, 81), side is 8 and top is 31, which gives
        // an extent of 16 x 39. The bottom edge is taken to be as thick as a side edge.
        const int side = in.call_int({"winfo", "rootx", window.path()}) - fx;
        const int top = in.call_int({"winfo", "rooty", window.path()}) - fy;
        // Negative differences, or none at all, mean the two positions do not describe a frame, so
        // the estimate is kept.
        if (side < 0 || top < 0 || (side == 0 && top == 0)) return extent;
        extent = {2 * side, top + side};
    } catch (const tk::Error&) {
    }
    return extent;
}

// Cuts the size first, since the position depends on it. In an area of 1920 x 1040 at the origin
// with a 16 x 39 frame, 800 x 1200 at (1500, 100) becomes 800 x 1001 at (1104, 0). The outer max
// wins over the min, so a window larger than the area still keeps its top left corner inside.
Placement fit_into(const platform::ScreenRect& area, Placement wanted, int frame_w, int frame_h) {
    Placement p = wanted;
    p.width = std::max(1, std::min(p.width, area.width - frame_w));
    p.height = std::max(1, std::min(p.height, area.height - frame_h));
    p.x = std::max(area.left, std::min(p.x, area.left + area.width - (p.width + frame_w)));
    p.y = std::max(area.top, std::min(p.y, area.top + area.height - (p.height + frame_h)));
    return p;
}

// Works in two modes, told apart by item_: empty means the body is packed and nothing scrolls,
// otherwise it is a window item moved up by offset_ pixels. limit_height switches between them.
ScrollArea::ScrollArea(tk::Widget& parent, std::string_view bg)
    : tk::Widget(parent, "canvas",
                 {"-bg", bg, "-highlightthickness", 0, "-bd", 0, "-width", 1, "-height", 1}),
      body(*this, "frame", {"-bg", bg, "-bd", 0, "-highlightthickness", 0}) {
    // While the body fits, it is simply packed in the canvas, which then asks for its size;
    // only a view that scrolls shows it as a window item.
    body.pack({"-fill", "both", "-expand", 1});
    // Widgets inside a window have its toplevel among their binding tags, so a binding there sees
    // wheel and focus events from all over the window. The path is kept for the destructor.
    toplevel_ = interp().call({"winfo", "toplevel", path()});
    // The body follows the canvas's width. The scroll by 0 then brings offset_ back into range, as
    // a taller view leaves less to scroll.
    bind("<Configure>", [this](const tk::Event& e) {
        if (item_.empty()) return;
        if (e.width > 1) call({"itemconfigure", item_, "-width", e.width});
        scroll_by(0);
    });
    body.bind("<Configure>", [this] { fit(); });
    // The wheel anywhere over the window, and the focus of any control in the body.
    tk::Interp& in = interp();
    // The trailing dot limits the match to widgets inside the body; without it a sibling whose
    // name merely begins like the body's would match too.
    const std::string inside = body.path() + ".";
    // A delta of 120 is one step of 40 pixels before scaling. 240 scrolls up by 80, and smaller
    // deltas still count as a full step.
    in.bind(toplevel_, "<MouseWheel>", [this](const tk::Event& e) {
        if (e.delta != 0)
            scroll_by(-scaled(40) * (e.delta > 0 ? 1 : -1) * std::max(1, std::abs(e.delta) / 120));
    });
    // X11 reports the wheel as buttons 4 (up) and 5 (down).
    in.bind(toplevel_, "<Button-4>", [this](const tk::Event&) { scroll_by(-scaled(40)); });
    in.bind(toplevel_, "<Button-5>", [this](const tk::Event&) { scroll_by(scaled(40)); });
    in.bind(toplevel_, "<FocusIn>", [this, inside](const tk::Event& e) {
        if (e.widget.compare(0, inside.size(), inside) == 0) show(e.widget);
    });
}

// The toplevel can outlive this widget, and its handlers hold `this`, so they must go first.
// Errors are swallowed because a destructor must not throw, for instance when the window is
// already gone.
ScrollArea::~ScrollArea() {
    tk::Interp& in = interp();
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>", "<FocusIn>"}) {
        try {
            in.unbind(toplevel_, seq);
        } catch (...) {
        }
    }
}

// Zero or less lifts the limit and packs the body again. Calling it with another positive limit
// keeps the scroll position as far as the new range allows.
void ScrollArea::limit_height(int height) {
    limit_ = std::max(0, height);
    if (limit_ > 0 && item_.empty()) {
        // A widget has one geometry manager at a time, so the body leaves the packer before the
        // canvas takes it over, and the item is deleted before it is packed again.
        interp().call({"pack", "forget", body.path()});
        item_ = call({"create", "window", 0, 0, "-anchor", "nw", "-window", body.path()});
        // Set here because the canvas may keep its size, in which case no configure event would
        // come to do it.
        const int w = winfo("width");
        if (w > 1) call({"itemconfigure", item_, "-width", w});
    } else if (limit_ == 0 && !item_.empty()) {
        call({"delete", item_});
        item_.clear();
        offset_ = 0;
        body.pack({"-fill", "both", "-expand", 1});
    }
    fit();
}

void ScrollArea::fit() {
    if (item_.empty()) return;  // packed: the canvas asks for the body's size by itself
    const int w = body.winfo("reqwidth"), h = body.winfo("reqheight");
    // A body 900 tall under a limit of 600 makes the canvas ask for 600; one of 300 gets its full
    // height. The options are set only when they differ, which spares Tk needless layout rounds.
    const int shown = std::min(h, limit_);
    if (cget("-width") != std::to_string(w)) configure({"-width", w});
    if (cget("-height") != std::to_string(shown)) configure({"-height", shown});
    scroll_by(0);
}

int ScrollArea::max_offset() {
    if (item_.empty()) return 0;
    // Before the first layout the window's height reads 1, so the height the canvas asks for is
    // used. A body of 900 in a view of 600 can move by 300.
    int view = winfo("height");
    if (view <= 1) view = std::stoi(cget("-height"));
    return std::max(0, body.winfo("reqheight") - view);
}

// Stops at both ends: from 280 with a maximum of 300, a step of 40 ends at 300. A call with 0 is
// never skipped, as the other methods use it to bring the offset back into range and place the
// item again.
void ScrollArea::scroll_by(int pixels) {
    if (item_.empty()) return;
    const int next = std::clamp(offset_ + pixels, 0, max_offset());
    if (next == offset_ && pixels != 0) return;
    offset_ = next;
    call({"coords", item_, 0, -offset_});
}

void ScrollArea::show(const std::string& widget_path) {
    tk::Interp& in = interp();
    const int view = winfo("height");
    if (item_.empty() || view <= 1) return;
    // The widget's place in the body, with room for a focus ring around it.
    const int margin = scaled(6);
    // Measured from the body's own top, so the result does not depend on how far it is scrolled.
    const int top = in.call_int({"winfo", "rooty", widget_path}) - body.winfo("rooty") - margin;
    const int bottom = top + in.call_int({"winfo", "height", widget_path}) + 2 * margin;
    int next = offset_;
    // For a view of 600 at offset 0, a widget 30 tall at 700 has top 694 and bottom 736, so the
    // view moves to 136. The top is checked last and wins, so a widget taller than the view shows
    // its beginning.
    if (bottom > offset_ + view) next = bottom - view;
    if (top < next) next = top;
    scroll_by(next - offset_);
}

// ---------------------------------------------------------------------------------------------
// FocusRing

FocusRing::FocusRing(tk::Widget& host, std::string_view color, int thickness, int gap)
    : host_(host), color_(color), thickness_(scaled(thickness)), gap_(scaled(gap)) {}

// The widget that takes the focus and the one the ring surrounds may differ. The bindings keep the
// addresses of `around` and of this ring, so both must last as long as `focus` can receive events.
void FocusRing::attach(tk::Widget& focus, tk::Widget& around) {
    tk::Widget* a = &around;
    focus.bind("<FocusIn>", [this, a] { show_around(*a); });
    focus.bind("<FocusOut>", [this] { hide(); });
}

// One set of four thin frames serves all attached widgets and moves to whichever has the focus.
// Leaving the middle free keeps the widget visible and clickable. Tk's placer requires host_ to be
// the surrounded widget itself or an ancestor of it.
void FocusRing::show_around(const tk::Widget& w) {
    if (!sides_[0])
        for (auto& side : sides_)
            side = std::make_unique<tk::Widget>(
                host_, "frame",
                std::initializer_list<tk::Arg>{"-bg", color_, "-bd", 0, "-highlightthickness", 0});
    // With a gap and thickness of 2 each, o is 4: the top bar starts 4 pixels up and left of the
    // widget and is 8 wider than it, so the bars meet at the corners.
    const int o = gap_ + thickness_, t = thickness_;
    const std::string& in = w.path();
    sides_[0]->place(
        {"-in", in, "-x", -o, "-y", -o, "-relwidth", 1, "-width", 2 * o, "-height", t});
    // The bottom and right bars are placed from the far edge and start just the gap beyond it,
    // where the top and left ones also need room for their own thickness.
    sides_[1]->place({"-in", in, "-x", -o, "-rely", 1, "-y", gap_, "-relwidth", 1, "-width", 2 * o,
                      "-height", t});
    sides_[2]->place(
        {"-in", in, "-x", -o, "-y", -o, "-width", t, "-relheight", 1, "-height", 2 * o});
    sides_[3]->place({"-in", in, "-relx", 1, "-x", gap_, "-y", -o, "-width", t, "-relheight", 1,
                      "-height", 2 * o});
    // Widgets created after the frames would otherwise lie above them and could hide the ring.
    for (auto& side : sides_) host_.interp().call({"raise", side->path()});
    around_ = in;
}

// The frames are only taken off the screen and are reused by the next show_around. They are
// created together, so testing the first one is enough.
void FocusRing::hide() {
    if (sides_[0])
        for (auto& side : sides_) host_.interp().call({"place", "forget", side->path()});
    around_.clear();
}

// ---------------------------------------------------------------------------------------------
// ToggleSwitch

Image ToggleSwitch::render_image(bool on, int width, int height, std::string_view on_color,
                                 std::string_view off_color, std::string_view knob_color,
                                 std::string_view page_bg) {
    // Width and height come in scaled, while the padding is scaled here. For 40 x 22 at scale 1
    // the knob is 18 across and starts at x = 2 when off and x = 20 when on.
    Image track = render::rounded_rect(width, height, height / 2.0,
                                       hex_to_rgba(on ? on_color : off_color));
    const int pad = scaled(2);
    const int knob_d = height - 2 * pad;
    const Image knob = render::circle(knob_d, hex_to_rgba(knob_color), hex_to_rgba(page_bg),
                                      scaled(1.0));
    const double x = on ? width - knob_d - pad : pad;
    track.alpha_composite(knob, text::round_half_even(x), pad);
    return track;
}

ToggleSwitch::ToggleSwitch(tk::Widget& parent, tk::Var& var, std::string_view page,
                           std::string_view on_color, std::string_view off_color,
                           std::string_view knob_color, std::function<void()> cmd, int width,
                           int height)
    : tk::Widget(parent, "label",
                 {"-bg", page, "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0,
                  "-cursor", "hand2"}),
      variable(var),
      command(std::move(cmd)) {
    width = scaled(width);
    height = scaled(height);
    // Both looks are made up front, so a change of state only swaps the image name. The display
    // scale is in the key because render_image scales its padding and the knob's edge by it, apart
    // from width and height.
    auto look = [&](bool on) {
        const std::string key = std::string("switch|") + (on ? "on|" : "off|") +
                                std::to_string(width) + "x" + std::to_string(height) + "|" +
                                std::string(on_color) + "|" + std::string(off_color) + "|" +
                                std::string(knob_color) + "|" + std::string(page) + "@" +
                                num(display_scale());
        // Opaque over the page colour the label shows around it: drawn without a read-back.
        return shared_photo(interp(), key, [&]() -> const Image& {
            return shared_image(key, [&] {
                return render::over_page(
                    render_image(on, width, height, on_color, off_color, knob_color, page),
                    hex_to_rgba(page));
            });
        });
    };
    photo_on_ = look(true);
    photo_off_ = look(false);
    bind("<Button-1>", [this] { on_click(); });
    configure({"-takefocus", 1});
    bind("<space>", [this] { on_click(); });
    // Writes from elsewhere in the program update the look as well. The trace reports later writes
    // only, so the first look is set by hand.
    trace_ = variable.on_write([this] { refresh(); });
    refresh();
}

void ToggleSwitch::refresh() {
    configure({"-image", variable.get_bool() ? photo_on_->name() : photo_off_->name()});
}

// The variable changes before the command runs, so the command reads the new state. The command
// goes last and no member is touched after it.
void ToggleSwitch::on_click() {
    variable.set(!variable.get_bool());  // the write trace brings the look up to date
    if (auto cmd = command) cmd();       // a copy: it may destroy this switch
}

// ---------------------------------------------------------------------------------------------
// Slider

Slider::Slider(tk::Widget& parent, int from_value, int to_value, tk::Var& var,
               std::string_view page, std::string_view track, std::string_view fill,
               std::string_view knob, std::string_view ring, std::function<void(int)> cmd,
               int height, int knob_diameter, int min_width)
    : tk::Widget(parent, "canvas",
                 {"-bg", page, "-highlightthickness", 0, "-bd", 0, "-width", scaled(min_width),
                  "-height", scaled(height), "-cursor", "hand2"}),
      from(from_value),
      to(to_value),
      variable(var),
      page_bg(page),
      track_color(track),
      fill_color(fill),
      knob_color(knob),
      knob_ring_color(ring),
      command(std::move(cmd)),
      height_(scaled(height)),
      knob_d_(scaled(knob_diameter)),
      width_(scaled(min_width)) {
    // Draws at the minimum width, so there is a picture before the first configure event brings
    // the real one.
    render_current();
    bind("<Configure>", [this](const tk::Event& e) { on_configure(e); });
    bind("<Button-1>", [this](const tk::Event& e) { on_press(e); });
    bind("<B1-Motion>", [this](const tk::Event& e) { on_drag(e); });
    configure({"-takefocus", 1});
    // Steps from the clamped value, or from the low end when the variable does not hold a number.
    // set_position stops the step at the ends.
    auto step = [this](int d) {
        int now = from;
        try {
            now = clamped_value();
        } catch (const tk::Error&) {
        }
        set_position(now + d);
    };
    for (const char* k : {"<Left>", "<Down>"}) bind(k, [step] { step(-1); });
    for (const char* k : {"<Right>", "<Up>"}) bind(k, [step] { step(+1); });
    bind("<Home>", [this] { set_position(from); });
    bind("<End>", [this] { set_position(to); });
    // A value written from elsewhere moves the knob too.
    trace_ = variable.on_write([this] { render_current(); });
}

// Half the knob plus a pixel, so that the knob is not cut off at either end.
double Slider::track_inset() const { return knob_d_ / 2.0 + 1; }

// For a width of 200, a knob of 16 and a range of 0 to 100, pad is 9 and usable 182, so 50 lies at
// x = 100. The minimums of 1 avoid a division by zero when the range is empty and a negative
// length when the slider is narrower than its knob.
double Slider::position_to_x(int pos) const {
    const double pad = track_inset();
    const double usable = std::max(1.0, width_ - 2 * pad);
    const double span = std::max(1, to - from);
    return pad + usable * (pos - from) / span;
}

// The inverse of position_to_x: in that example x = 100 gives 50. Points beyond the track give the
// nearest end, so a drag may leave the widget.
int Slider::x_to_position(double x) const {
    const double pad = track_inset();
    const double usable = std::max(1.0, width_ - 2 * pad);
    const double span = std::max(1, to - from);
    const double f = std::clamp((x - pad) / usable, 0.0, 1.0);
    return text::round_half_even(from + span * f);
}

// The waiting idle callback holds `this`, so it must not run after the slider is gone.
Slider::~Slider() {
    if (pending_render_) interp().cancel(pending_render_);
}

void Slider::on_configure(const tk::Event& e) {
    // width_ changes at once, so clicks map to the new width even before the redraw.
    if (e.width > 2 && e.width != width_) {
        width_ = e.width;
        track_photos_[width_];
        // While a layout settles, a slider passes through several widths in one go; only the
        // one it ends at is drawn.
        if (!pending_render_)
            pending_render_ = interp().after_idle([this] {
                // Zero means nothing is waiting. It is reset before drawing, so a later change of
                // width can schedule a new redraw.
                pending_render_ = 0;
                render_current();
            });
    }
}

void Slider::on_press(const tk::Event& e) { set_from_x(e.x); }
void Slider::on_drag(const tk::Event& e) { set_from_x(e.x); }

void Slider::set_from_x(double x) { set_position(x_to_position(x)); }

// Does nothing when the variable already holds the position, so dragging within one step does not
// run the command again. The inner max keeps std::clamp's bounds in order when `to` is below
// `from`.
void Slider::set_position(int wanted) {
    const int pos = std::clamp(wanted, from, std::max(from, to));
    bool same = false;
    try {
        same = variable.get_int() == pos;
    } catch (const tk::Error&) {
        same = false;  // not a number: any position is a change
    }
    if (same) return;
    variable.set(pos);                 // the write trace re-renders at once
    if (auto cmd = command) cmd(pos);  // a copy: it may destroy this slider
}

// Limits only what is drawn or stepped from: with a range of 0 to 100, a variable holding 150
// shows the knob at 100 and keeps its 150. Throws tk::Error when the variable is not a number.
int Slider::clamped_value() const {
    return std::clamp(variable.get_int(), from, std::max(from, to));
}

Image Slider::build_frame(int pos) const {
    const int W = width_, H = height_;
    // For a height of 22 the track is 6 thick (6.16 cut down) and starts at y = 8; the minimum of
    // 4 keeps it visible on low sliders.
    const int th = std::max(4, static_cast<int>(0.28 * H));
    const double top = (H - th) / 2.0;
    Image img = render::blank(W, H);
    const int y = text::round_half_even(top);
    img.alpha_composite(pill(W, th, track_color), 0, y);
    const double kx = position_to_x(pos);
    // The fill ends under the knob's centre, where the knob hides its round end. It is never
    // shorter than it is thick, so its left end keeps its shape.
    const double fw = std::max<double>(th, kx);
    if (fw > 1) img.alpha_composite(pill(fw, th, fill_color), 0, y);
    // The knob is the same at every width and position: built once.
    const Image& knob = shared_image("slider-knob|" + std::to_string(knob_d_) + "|" + knob_color +
                                         "|" + knob_ring_color + "@" + num(display_scale()),
                                     [&] {
                                         return render::circle(knob_d_, hex_to_rgba(knob_color),
                                                               hex_to_rgba(knob_ring_color),
                                                               scaled(2.0));
                                     });
    // Painted last, over track and fill, and centred on kx: at kx = 100 a knob of 16 starts at 92.
    img.alpha_composite(knob, text::round_half_even(kx - knob_d_ / 2.0),
                        text::round_half_even((H - knob_d_) / 2.0));
    return img;
}

// Photos are kept per width and position, so returning to an earlier position needs no drawing.
// The images behind them come from the shared cache, which lets sliders that look alike share the
// pixels.
void Slider::render_current() {
    if (width_ <= 2) return;
    const int pos = clamped_value();
    auto& frames = track_photos_[width_];
    auto it = frames.find(pos);
    if (it == frames.end()) {
        const std::string key = "slider|" + std::to_string(width_) + "x" + std::to_string(height_) +
                                "|" + std::to_string(from) + ".." + std::to_string(to) + "@" +
                                std::to_string(pos) + "|" + std::to_string(knob_d_) + "|" +
                                track_color + fill_color + knob_color + knob_ring_color;
        // Opaque over the page colour of the canvas: drawn without a read-back.
        const Image& frame = shared_image(key + "|on" + page_bg, [&] {
            return render::over_page(build_frame(pos), hex_to_rgba(page_bg));
        });
        it = frames.emplace(pos, render::to_photo(interp(), frame)).first;
    }
    // Points into the slider's own photo cache, so an entry must stay there while it is on
    // display.
    current_photo_ = &it->second;
    current_pos_ = pos;
    // The canvas item is created by the first drawing; later ones only change its image, so items
    // do not pile up.
    if (current_item_.empty())
        current_item_ = call(
            {"create", "image", 0, 0, "-anchor", "nw", "-image", it->second.name()});
    else
        call({"itemconfigure", current_item_, "-image", it->second.name()});
}

}  // namespace corvalen::widgets
