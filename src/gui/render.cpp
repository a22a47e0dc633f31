#include "gui/render.h"

#include "text.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>

#ifdef CORVALEN_LOAD_DRAWING_LIBRARIES
#include "platform/library.h"
#endif

namespace corvalen::render {

#ifdef CORVALEN_LOAD_DRAWING_LIBRARIES
// cairo and pixman are loaded when the first picture is drawn: a start that finds every
// picture drawn already (gui/pictures) loads neither. Each call below goes through the
// function of that name in the loaded library.
#define CORVALEN_DRAWING_FUNCTIONS(X)             \
    X(cairo_arc)                                  \
    X(cairo_close_path)                           \
    X(cairo_create)                               \
    X(cairo_destroy)                              \
    X(cairo_fill)                                 \
    X(cairo_image_surface_create)                 \
    X(cairo_image_surface_get_data)               \
    X(cairo_image_surface_get_stride)             \
    X(cairo_line_to)                              \
    X(cairo_move_to)                              \
    X(cairo_new_path)                             \
    X(cairo_new_sub_path)                         \
    X(cairo_paint)                                \
    X(cairo_rectangle)                            \
    X(cairo_restore)                              \
    X(cairo_save)                                 \
    X(cairo_scale)                                \
    X(cairo_set_antialias)                        \
    X(cairo_set_fill_rule)                        \
    X(cairo_set_line_cap)                         \
    X(cairo_set_line_join)                        \
    X(cairo_set_line_width)                       \
    X(cairo_set_operator)                         \
    X(cairo_set_source_rgba)                      \
    X(cairo_status)                               \
    X(cairo_stroke)                               \
    X(cairo_surface_destroy)                      \
    X(cairo_surface_flush)                        \
    X(cairo_surface_mark_dirty)                   \
    X(cairo_translate)                            \
    X(pixman_filter_create_separable_convolution) \
    X(pixman_image_composite32)                   \
    X(pixman_image_create_bits)                   \
    X(pixman_image_set_filter)                    \
    X(pixman_image_set_repeat)                    \
    X(pixman_image_set_transform)                 \
    X(pixman_image_unref)                         \
    X(pixman_transform_init_scale)                \
    X(pixman_transform_point_3d)

namespace {

struct DrawingLibraries {
#define CORVALEN_MEMBER(f) decltype(&::f) f = nullptr;
    CORVALEN_DRAWING_FUNCTIONS(CORVALEN_MEMBER)
#undef CORVALEN_MEMBER
};

const DrawingLibraries& drawing_libraries() {
    static const DrawingLibraries libs = [] {
        void* cairo = platform::load_library("libcairo.so.2");
        void* pixman = platform::load_library("libpixman-1.so.0");
        if (!cairo || !pixman) throw std::runtime_error("cannot load cairo and pixman to draw");
        DrawingLibraries l;
#define CORVALEN_RESOLVE(f)                                                \
    l.f = reinterpret_cast<decltype(&::f)>(platform::library_function(     \
        std::string_view(#f).starts_with("pixman") ? pixman : cairo, #f)); \
    if (!l.f) throw std::runtime_error("the drawing library has no " #f);
        CORVALEN_DRAWING_FUNCTIONS(CORVALEN_RESOLVE)
#undef CORVALEN_RESOLVE
        return l;
    }();
    return libs;
}

}  // namespace

#define cairo_arc drawing_libraries().cairo_arc
#define cairo_close_path drawing_libraries().cairo_close_path
#define cairo_create drawing_libraries().cairo_create
#define cairo_destroy drawing_libraries().cairo_destroy
#define cairo_fill drawing_libraries().cairo_fill
#define cairo_image_surface_create drawing_libraries().cairo_image_surface_create
#define cairo_image_surface_get_data drawing_libraries().cairo_image_surface_get_data
#define cairo_image_surface_get_stride drawing_libraries().cairo_image_surface_get_stride
#define cairo_line_to drawing_libraries().cairo_line_to
#define cairo_move_to drawing_libraries().cairo_move_to
#define cairo_new_path drawing_libraries().cairo_new_path
#define cairo_new_sub_path drawing_libraries().cairo_new_sub_path
#define cairo_paint drawing_libraries().cairo_paint
#define cairo_rectangle drawing_libraries().cairo_rectangle
#define cairo_restore drawing_libraries().cairo_restore
#define cairo_save drawing_libraries().cairo_save
#define cairo_scale drawing_libraries().cairo_scale
#define cairo_set_antialias drawing_libraries().cairo_set_antialias
#define cairo_set_fill_rule drawing_libraries().cairo_set_fill_rule
#define cairo_set_line_cap drawing_libraries().cairo_set_line_cap
#define cairo_set_line_join drawing_libraries().cairo_set_line_join
#define cairo_set_line_width drawing_libraries().cairo_set_line_width
#define cairo_set_operator drawing_libraries().cairo_set_operator
#define cairo_set_source_rgba drawing_libraries().cairo_set_source_rgba
#define cairo_status drawing_libraries().cairo_status
#define cairo_stroke drawing_libraries().cairo_stroke
#define cairo_surface_destroy drawing_libraries().cairo_surface_destroy
#define cairo_surface_flush drawing_libraries().cairo_surface_flush
#define cairo_surface_mark_dirty drawing_libraries().cairo_surface_mark_dirty
#define cairo_translate drawing_libraries().cairo_translate
#define pixman_filter_create_separable_convolution \
    drawing_libraries().pixman_filter_create_separable_convolution
#define pixman_image_composite32 drawing_libraries().pixman_image_composite32
#define pixman_image_create_bits drawing_libraries().pixman_image_create_bits
#define pixman_image_set_filter drawing_libraries().pixman_image_set_filter
#define pixman_image_set_repeat drawing_libraries().pixman_image_set_repeat
#define pixman_image_set_transform drawing_libraries().pixman_image_set_transform
#define pixman_image_unref drawing_libraries().pixman_image_unref
#define pixman_transform_init_scale drawing_libraries().pixman_transform_init_scale
#define pixman_transform_point_3d drawing_libraries().pixman_transform_point_3d
#endif

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// ---------------------------------------------------------------------------------------------
// Image

namespace {

std::uint32_t premultiply(Rgba c) {
    auto mul = [&](std::uint8_t v) { return static_cast<std::uint32_t>((v * c.a + 127) / 255); };
    return (static_cast<std::uint32_t>(c.a) << 24) | (mul(c.r) << 16) | (mul(c.g) << 8) | mul(c.b);
}

// Premultiplied ARGB32 -> straight RGBA. A filter's overshoot can leave a colour channel above
// alpha, which no premultiplied pixel can hold: it is clamped to alpha first.
Rgba unpremultiply(std::uint32_t p) {
    const unsigned a = p >> 24;
    if (a == 0) return {};
    auto un = [&](unsigned v) {
        v = std::min(v, a);
        return static_cast<std::uint8_t>((v * 255 + a / 2) / a);
    };
    return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), static_cast<std::uint8_t>(a)};
}

std::vector<std::uint32_t> to_premultiplied(const Image& img) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(img.width()) *
                                   static_cast<std::size_t>(img.height()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width()) +
                static_cast<std::size_t>(x)] = premultiply(img.pixel(x, y));
    return out;
}

}  // namespace

Image::Image(int width, int height, Rgba fill)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      px_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4) {
    if (fill != Rgba{})
        for (std::size_t i = 0; i < px_.size(); i += 4) {
            px_[i] = fill.r;
            px_[i + 1] = fill.g;
            px_[i + 2] = fill.b;
            px_[i + 3] = fill.a;
        }
}

Image Image::from_rgba(int width, int height, std::vector<std::uint8_t> rgba) {
    if (width < 1 || height < 1 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("pixels do not match the image's size");
    Image img(1, 1);
    img.width_ = width;
    img.height_ = height;
    img.px_ = std::move(rgba);
    return img;
}

Rgba Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the image");
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)) *
                          4;
    return {px_[i], px_[i + 1], px_[i + 2], px_[i + 3]};
}

void Image::set_pixel(int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the image");
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)) *
                          4;
    px_[i] = c.r;
    px_[i + 1] = c.g;
    px_[i + 2] = c.b;
    px_[i + 3] = c.a;
}

namespace {

// pixman's OVER on premultiplied 8-bit channels, to the bit: each channel of the destination
// times (255 - source alpha) / 255, rounded as pixman rounds (t = v * a + 128, then
// (t + (t >> 8)) >> 8), plus the source's channel, saturated.
std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const unsigned ia = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned t = ((d >> shift) & 0xffu) * ia + 0x80;
        const unsigned v = ((t + (t >> 8)) >> 8) + ((s >> shift) & 0xffu);
        out |= std::min(v, 255u) << shift;
    }
    return out;
}

}  // namespace

void Image::alpha_composite(const Image& src, int x, int y) {
    // Clip to this image.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width_, x + src.width()), y1 = std::min(height_, y + src.height());
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx)
            set_pixel(xx, yy,
                      unpremultiply(over(premultiply(src.pixel(xx - x, yy - y)),
                                         premultiply(pixel(xx, yy)))));
}

void Image::alpha_composite_with_pixman(const Image& src, int x, int y) {
    // Clip to this image.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width_, x + src.width()), y1 = std::min(height_, y + src.height());
    if (x1 <= x0 || y1 <= y0) return;
    std::vector<std::uint32_t> s = to_premultiplied(src);
    std::vector<std::uint32_t> d = to_premultiplied(*this);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.width(), src.height(),
                                                  s.data(), src.width() * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, width_, height_, d.data(),
                                                  width_ * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, x0 - x, y0 - y, 0, 0, x0, y0, x1 - x0,
                             y1 - y0);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx)
            set_pixel(
                xx, yy,
                unpremultiply(d[static_cast<std::size_t>(yy) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(xx)]));
}

Image Image::crop(int x, int y, int w, int h) const {
    const int x0 = std::clamp(x, 0, width_ - 1), y0 = std::clamp(y, 0, height_ - 1);
    const int cw = std::clamp(w, 1, width_ - x0), ch = std::clamp(h, 1, height_ - y0);
    Image out(cw, ch);
    for (int yy = 0; yy < ch; ++yy)
        std::memcpy(&out.px_[static_cast<std::size_t>(yy) * static_cast<std::size_t>(cw) * 4],
                    &px_[(static_cast<std::size_t>(y0 + yy) * static_cast<std::size_t>(width_) +
                          static_cast<std::size_t>(x0)) *
                         4],
                    static_cast<std::size_t>(cw) * 4);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Colours and sizes

Rgba hex_to_rgba(std::string_view hex, int alpha) {
    const auto c = text::parse_hex_colour(hex);
    if (!c) throw std::invalid_argument("not a colour: " + std::string(hex));
    return {(*c)[0], (*c)[1], (*c)[2], static_cast<std::uint8_t>(std::clamp(alpha, 0, 255))};
}

int normalise_size(double n) {
    if (!(n >= 1.0)) return 1;  // also NaN
    if (n > 1e6) n = 1e6;
    return std::max(1, static_cast<int>(std::nearbyint(n)));
}

// ---------------------------------------------------------------------------------------------
// Canvas

struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int w = 0, h = 0;

    void source(Rgba c) {
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    }

    // Pixel coordinates -> cairo: a point is the centre of its pixel; a box covers its last
    // pixel, so it runs to x1 + 1.
    static double px(double v) { return v + 0.5; }

    void rounded_path(double x0, double y0, double x1, double y1, double r) {
        r = std::clamp(r, 0.0, std::min(x1 - x0, y1 - y0) / 2);
        constexpr double pi = std::numbers::pi;
        cairo_new_sub_path(cr);
        if (r <= 0) {
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            return;
        }
        cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
        cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
        cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
        cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
        cairo_close_path(cr);
    }

    void ellipse_path(double cx, double cy, double rx, double ry, double a0, double a1, bool full) {
        if (rx <= 0 || ry <= 0) return;
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_new_sub_path(cr);
        if (full)
            cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        else
            cairo_arc(cr, 0, 0, 1, a0, a1);
        cairo_restore(cr);
    }
};

Canvas::Canvas(int width, int height, Rgba fill) : impl_(std::make_unique<Impl>()) {
    impl_->w = std::max(1, width);
    impl_->h = std::max(1, height);
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, impl_->w, impl_->h);
    impl_->cr = cairo_create(impl_->surface);
    if (cairo_status(impl_->cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cairo: cannot make a canvas");
    cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(impl_->cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    impl_->source(fill);
    cairo_paint(impl_->cr);
}

Canvas::~Canvas() {
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

int Canvas::width() const { return impl_->w; }
int Canvas::height() const { return impl_->h; }

void Canvas::polygon(std::span<const Point> points, Rgba fill) {
    if (points.size() < 3) return;
    cairo_t* cr = impl_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, Impl::px(points[0].x), Impl::px(points[0].y));
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, Impl::px(points[i].x), Impl::px(points[i].y));
    cairo_close_path(cr);
    impl_->source(fill);
    cairo_fill(cr);
}

void Canvas::polygon_outline(std::span<const Point> points, Rgba color, double width) {
    if (points.size() < 2 || width <= 0) return;
    cairo_t* cr = impl_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, Impl::px(points[0].x), Impl::px(points[0].y));
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, Impl::px(points[i].x), Impl::px(points[i].y));
    cairo_close_path(cr);
    impl_->source(color);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

void Canvas::ellipse(Box b, std::optional<Rgba> fill, std::optional<Rgba> outline, double width) {
    cairo_t* cr = impl_->cr;
    const double x0 = b.x0, y0 = b.y0, x1 = b.x1 + 1, y1 = b.y1 + 1;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    if (fill) {
        cairo_new_path(cr);
        impl_->ellipse_path(cx, cy, rx, ry, 0, 0, true);
        impl_->source(*fill);
        cairo_fill(cr);
    }
    if (outline && width > 0) {
        cairo_new_path(cr);
        impl_->ellipse_path(cx, cy, rx - width / 2, ry - width / 2, 0, 0, true);
        impl_->source(*outline);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    }
}

void Canvas::arc(Box b, double start_deg, double end_deg, Rgba color, double width) {
    if (width <= 0) return;
    cairo_t* cr = impl_->cr;
    const double x0 = b.x0, y0 = b.y0, x1 = b.x1 + 1, y1 = b.y1 + 1;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double a0 = start_deg * std::numbers::pi / 180, a1 = end_deg * std::numbers::pi / 180;
    cairo_new_path(cr);
    impl_->ellipse_path(cx, cy, (x1 - x0) / 2 - width / 2, (y1 - y0) / 2 - width / 2, a0, a1,
                        false);
    impl_->source(color);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

void Canvas::pie_slice(Box b, double start_deg, double end_deg, Rgba fill) {
    cairo_t* cr = impl_->cr;
    const double x0 = b.x0, y0 = b.y0, x1 = b.x1 + 1, y1 = b.y1 + 1;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double a0 = start_deg * std::numbers::pi / 180, a1 = end_deg * std::numbers::pi / 180;
    cairo_new_path(cr);
    cairo_move_to(cr, cx, cy);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, (x1 - x0) / 2, (y1 - y0) / 2);
    cairo_arc(cr, 0, 0, 1, a0, a1);
    cairo_restore(cr);
    cairo_close_path(cr);
    impl_->source(fill);
    cairo_fill(cr);
}

void Canvas::rounded_rectangle(Box b, double radius, std::optional<Rgba> fill,
                               std::optional<Rgba> outline, double width) {
    cairo_t* cr = impl_->cr;
    const double x0 = b.x0, y0 = b.y0, x1 = b.x1 + 1, y1 = b.y1 + 1;
    if (x1 <= x0 || y1 <= y0) return;
    if (fill) {
        cairo_new_path(cr);
        impl_->rounded_path(x0, y0, x1, y1, radius);
        impl_->source(*fill);
        cairo_fill(cr);
    }
    if (outline && width > 0) {
        const double h = width / 2;
        cairo_new_path(cr);
        impl_->rounded_path(x0 + h, y0 + h, x1 - h, y1 - h, std::max(0.0, radius - h));
        impl_->source(*outline);
        cairo_set_line_width(cr, width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    }
}

void Canvas::line(std::span<const Point> points, Rgba color, double width, bool curve_joints) {
    if (points.size() < 2 || width <= 0) return;
    cairo_t* cr = impl_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, Impl::px(points[0].x), Impl::px(points[0].y));
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, Impl::px(points[i].x), Impl::px(points[i].y));
    impl_->source(color);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, curve_joints ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

namespace {

// Lanczos3 filter parameters for a shrink along one axis (the other axis is left as it is).
struct Filter {
    double scale = 0;
    bool horizontal = true;
    std::unique_ptr<pixman_fixed_t, void (*)(void*)> params{nullptr, std::free};
    int n = 0;
};

const Filter& lanczos_filter(double scale, bool horizontal) {
    thread_local std::vector<Filter> cache;
    for (const Filter& f : cache)
        if (f.scale == scale && f.horizontal == horizontal) return f;
    if (cache.size() >= 16) cache.clear();  // odd factors only come from tests; keep it small
    Filter f;
    f.scale = scale;
    f.horizontal = horizontal;
    const pixman_fixed_t one = pixman_double_to_fixed(1.0), s = pixman_double_to_fixed(scale);
    f.params.reset(pixman_filter_create_separable_convolution(
        &f.n, horizontal ? s : one, horizontal ? one : s, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, horizontal ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_BOX,
        horizontal ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LANCZOS3, horizontal ? 8 : 0,
        horizontal ? 0 : 8));
    if (!f.params) throw std::runtime_error("pixman: cannot make the Lanczos filter");
    cache.push_back(std::move(f));
    return cache.back();
}

// One pass of the shrink: src (sw x sh) -> dst (dw x dh), along one axis only.
//
// This computes exactly what pixman's separable-convolution fetcher gives for this source
// (PAD repeat, a scale transform, the filter above) with the SRC operator: the same sample
// points, phase rounding, fixed-point weights and integer sums, pixel for pixel. pixman
// walks its generic per-pixel path; here the taps of each output column and row are worked
// out once, which makes the shrink several times cheaper. A test compares the two.
//
// The pieces: ShrinkGeometry reads the filter's layout, column_taps and row_taps find which
// source pixels each output pixel reads with which weight, and the three filter_* functions
// compute one output line, each for one shape of the taps.

// One source column or row that an output pixel reads.
struct Tap {
    int at;            // source column or row (PAD: clamped into the image)
    pixman_fixed_t w;  // its filter weight, never 0
};

constexpr pixman_fixed_t ONE = pixman_fixed_1;

// The filter's kernel sizes, phases and weight tables, and the transform from output to
// source coordinates, as pixman's fetcher reads them.
struct ShrinkGeometry {
    const pixman_fixed_t* x_filters;  // (1 << x_phase_bits) kernels of cwidth weights
    const pixman_fixed_t* y_filters;  // (1 << y_phase_bits) kernels of cheight weights
    int cwidth, cheight;
    int x_off, y_off;  // half a kernel, in fixed point
    int x_phase_shift, y_phase_shift;
    pixman_transform_t t;

    ShrinkGeometry(const Filter& f, double scale, bool horizontal) {
        const pixman_fixed_t* params = f.params.get();
        cwidth = pixman_fixed_to_int(params[0]);
        cheight = pixman_fixed_to_int(params[1]);
        x_off = ((cwidth << 16) - pixman_fixed_1) >> 1;
        y_off = ((cheight << 16) - pixman_fixed_1) >> 1;
        const int x_phase_bits = pixman_fixed_to_int(params[2]);
        const int y_phase_bits = pixman_fixed_to_int(params[3]);
        x_phase_shift = 16 - x_phase_bits;
        y_phase_shift = 16 - y_phase_bits;
        x_filters = params + 4;
        y_filters = params + 4 + (1 << x_phase_bits) * cwidth;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(horizontal ? scale : 1.0),
                                    pixman_double_to_fixed(horizontal ? 1.0 : scale));
    }

    // The source point of the centre of output pixel (x, y).
    pixman_vector_t source_of(pixman_fixed_t x, pixman_fixed_t y) const {
        pixman_vector_t v;
        v.vector[0] = x;
        v.vector[1] = y;
        v.vector[2] = pixman_fixed_1;
        if (!pixman_transform_point_3d(&t, &v))
            throw std::runtime_error("pixman: bad shrink transform");
        return v;
    }
};

// Appends the taps of one kernel at source coordinate `v` (fixed point) to `out`: the
// coordinate is rounded to its phase, the kernel of that phase is laid with its centre there,
// and the taps of weight 0 are left out.
void kernel_taps(pixman_fixed_t v, int phase_shift, int size, int offset,
                 const pixman_fixed_t* kernels, int source_size, std::vector<Tap>& out) {
    const pixman_fixed_t at = ((v >> phase_shift) << phase_shift) + ((1 << phase_shift) >> 1);
    const int phase = (at & 0xffff) >> phase_shift;
    const int first = pixman_fixed_to_int(at - pixman_fixed_e - offset);
    const pixman_fixed_t* w = kernels + phase * size;
    for (int i = first; i < first + size; ++i, ++w)
        if (*w) out.push_back({std::clamp(i, 0, source_size - 1), *w});
}

// The taps of every output column (the same for all lines, as the transform keeps lines):
// those of column k are taps[first[k]] up to taps[first[k + 1]].
struct ColumnTaps {
    std::vector<int> first;
    std::vector<Tap> taps;
    std::vector<int> weight_sum;  // per column: the sum of its weights
    bool identity = true;         // every column reads its own source column with weight one

    const Tap* begin(int k) const { return taps.data() + first[static_cast<std::size_t>(k)]; }
    const Tap* end(int k) const { return taps.data() + first[static_cast<std::size_t>(k) + 1]; }
};

ColumnTaps column_taps(const ShrinkGeometry& g, int sw, int dw) {
    ColumnTaps c;
    c.first.resize(static_cast<std::size_t>(dw) + 1);
    c.taps.reserve(static_cast<std::size_t>(dw) * static_cast<std::size_t>(g.cwidth));
    c.weight_sum.assign(static_cast<std::size_t>(dw), 0);
    pixman_fixed_t vx = g.source_of(pixman_fixed_1 / 2, pixman_fixed_1 / 2).vector[0];
    const pixman_fixed_t ux = g.t.matrix[0][0];
    for (int k = 0; k < dw; ++k, vx += ux) {
        c.first[static_cast<std::size_t>(k)] = static_cast<int>(c.taps.size());
        kernel_taps(vx, g.x_phase_shift, g.cwidth, g.x_off, g.x_filters, sw, c.taps);
    }
    c.first[static_cast<std::size_t>(dw)] = static_cast<int>(c.taps.size());
    for (int k = 0; k < dw; ++k) {
        for (const Tap* t = c.begin(k); t != c.end(k); ++t)
            c.weight_sum[static_cast<std::size_t>(k)] += t->w;
        if (c.end(k) - c.begin(k) != 1 || c.begin(k)->at != k || c.begin(k)->w != ONE)
            c.identity = false;
    }
    return c;
}

// The taps of output line `line` (the source rows it reads), into `out`.
void row_taps(const ShrinkGeometry& g, int line, int sh, std::vector<Tap>& out) {
    out.clear();
    const pixman_fixed_t vy =
        g.source_of(pixman_fixed_1 / 2, pixman_int_to_fixed(line) + pixman_fixed_1 / 2).vector[1];
    kernel_taps(vy, g.y_phase_shift, g.cheight, g.y_off, g.y_filters, sh, out);
}

// A weighted sum of premultiplied ARGB pixels, channel by channel.
struct Acc {
    int a = 0, r = 0, g = 0, b = 0;
    void add(std::uint32_t p, int w) {
        a += static_cast<int>(p >> 24) * w;
        r += static_cast<int>((p >> 16) & 0xff) * w;
        g += static_cast<int>((p >> 8) & 0xff) * w;
        b += static_cast<int>(p & 0xff) * w;
    }
    // The sums back to a pixel: fixed point rounded, each channel clamped to a byte.
    std::uint32_t pixel() const {
        auto fin = [](int sum) {
            return static_cast<std::uint32_t>(std::clamp((sum + 0x8000) >> 16, 0, 0xff));
        };
        return (fin(a) << 24) | (fin(r) << 16) | (fin(g) << 8) | fin(b);
    }
};

// Where every tap reads the same pixel the sum is that pixel times the sum of the weights
// (exactly, in integers): flat areas, most of any shape, take that shortcut.
std::uint32_t flat(std::uint32_t p, int weight_sum) {
    Acc s;
    s.add(p, weight_sum);
    return s.pixel();
}

// A line that reads a single source row with weight one: a one-dimensional filter along it.
// `run_end` is scratch of the row's width.
void filter_along_row(const std::uint32_t* row, int sw, const ColumnTaps& cols, int dw,
                      std::vector<int>& run_end, std::uint32_t* out) {
    // run_end[x]: the last column of the run of pixels equal to row[x].
    for (int x = sw - 1; x >= 0; --x)
        run_end[static_cast<std::size_t>(x)] = x + 1 < sw && row[x + 1] == row[x]
                                                   ? run_end[static_cast<std::size_t>(x) + 1]
                                                   : x;
    for (int k = 0; k < dw; ++k) {
        const Tap* c0 = cols.begin(k);
        const Tap* c1 = cols.end(k);
        if (c0 == c1) {
            out[k] = 0;
            continue;
        }
        // The taps run left to right; one run covering them all makes a flat window.
        if (run_end[static_cast<std::size_t>(c0->at)] >= (c1 - 1)->at) {
            out[k] = flat(row[c0->at], cols.weight_sum[static_cast<std::size_t>(k)]);
            continue;
        }
        Acc s;
        for (const Tap* c = c0; c != c1; ++c) s.add(row[c->at], c->w);
        out[k] = s.pixel();
    }
}

// A line whose every output column reads its own source column: a one-dimensional filter
// down each column, over the line's row taps.
void filter_down_columns(const std::uint32_t* src, std::size_t stride_px,
                         const std::vector<Tap>& rows, int dw, std::uint32_t* out) {
    int row_sum = 0;
    for (const Tap& rt : rows) row_sum += rt.w;
    for (int k = 0; k < dw; ++k) {
        const std::uint32_t* col = src + k;
        const std::uint32_t p0 = col[static_cast<std::size_t>(rows[0].at) * stride_px];
        std::size_t i = 1;
        while (i < rows.size() && col[static_cast<std::size_t>(rows[i].at) * stride_px] == p0) ++i;
        if (i == rows.size()) {
            out[k] = flat(p0, row_sum);
            continue;
        }
        Acc s;
        for (const Tap& rt : rows) s.add(col[static_cast<std::size_t>(rt.at) * stride_px], rt.w);
        out[k] = s.pixel();
    }
}

// Any other line: every product of a row and a column weight, rounded as pixman does.
void filter_both(const std::uint32_t* src, std::size_t stride_px, const std::vector<Tap>& rows,
                 const ColumnTaps& cols, int dw, std::uint32_t* out) {
    for (int k = 0; k < dw; ++k) {
        Acc s;
        for (const Tap& rt : rows) {
            const std::uint32_t* row = src + static_cast<std::size_t>(rt.at) * stride_px;
            for (const Tap* c = cols.begin(k); c != cols.end(k); ++c)
                s.add(row[c->at],
                      static_cast<int>((static_cast<std::int64_t>(c->w) * rt.w + 0x8000) >> 16));
        }
        out[k] = s.pixel();
    }
}

void shrink_pass(std::uint32_t* src, int sw, int sh, int src_stride, std::uint32_t* dst, int dw,
                 int dh, bool horizontal) {
    const double scale = horizontal ? double(sw) / dw : double(sh) / dh;
    const ShrinkGeometry g(lanczos_filter(scale, horizontal), scale, horizontal);
    const ColumnTaps cols = column_taps(g, sw, dw);
    const std::size_t stride_px = static_cast<std::size_t>(src_stride) / 4;
    std::vector<Tap> rows;
    rows.reserve(static_cast<std::size_t>(g.cheight));
    std::vector<int> run_end(static_cast<std::size_t>(sw));

    // Column weights alone decide when each line is a single row of weight one (the across
    // pass); row weights alone when each column is its own single tap (the down pass). The
    // products of filter_both then equal the plain weights of the other two.
    for (int line = 0; line < dh; ++line) {
        row_taps(g, line, sh, rows);
        std::uint32_t* out = dst + static_cast<std::size_t>(line) * static_cast<std::size_t>(dw);
        if (rows.empty())
            std::fill(out, out + dw, 0u);
        else if (rows.size() == 1 && rows[0].w == ONE)
            filter_along_row(src + static_cast<std::size_t>(rows[0].at) * stride_px, sw, cols, dw,
                             run_end, out);
        else if (cols.identity)
            filter_down_columns(src, stride_px, rows, dw, out);
        else
            filter_both(src, stride_px, rows, cols, dw, out);
    }
}

// The same pass done by pixman itself (kept as the yardstick of the one above).
void pixman_shrink_pass(std::uint32_t* src, int sw, int sh, int src_stride, std::uint32_t* dst,
                        int dw, int dh, bool horizontal) {
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, src, src_stride);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, dst, dw * 4);
    const double scale = horizontal ? double(sw) / dw : double(sh) / dh;
    pixman_transform_t t;
    // Maps destination to source coordinates.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(horizontal ? scale : 1.0),
                                pixman_double_to_fixed(horizontal ? 1.0 : scale));
    pixman_image_set_transform(s, &t);
    const Filter& f = lanczos_filter(scale, horizontal);
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, f.params.get(), f.n);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

}  // namespace

Image Canvas::shrink(int width, int height) const { return shrink_impl(width, height, false); }

Image Canvas::shrink_with_pixman(int width, int height) const {
    return shrink_impl(width, height, true);
}

Image Canvas::shrink_impl(int width, int height, bool with_pixman) const {
    width = std::max(1, width);
    height = std::max(1, height);
    cairo_surface_flush(impl_->surface);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(impl_->surface));
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    auto pass = with_pixman ? pixman_shrink_pass : shrink_pass;
    // Two passes, as the classic Lanczos shrink does: across, then down. The separable filter
    // applied in one pass costs taps x taps per pixel; one axis at a time costs taps + taps.
    std::vector<std::uint32_t> mid(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(impl_->h));
    pass(data, impl_->w, impl_->h, stride, mid.data(), width, impl_->h, true);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height));
    pass(mid.data(), width, impl_->h, width * 4, out.data(), width, height, false);
    Image img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.set_pixel(
                x, y,
                unpremultiply(out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)]));
    return img;
}

Image Canvas::pixels() const {
    cairo_surface_flush(impl_->surface);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    Image img(impl_->w, impl_->h);
    for (int y = 0; y < impl_->h; ++y)
        for (int x = 0; x < impl_->w; ++x) {
            std::uint32_t p;
            std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
            img.set_pixel(x, y, unpremultiply(p));
        }
    return img;
}

// ---------------------------------------------------------------------------------------------
// Shapes

Image rounded_rect(double width, double height, double radius, Rgba fill,
                   std::optional<Rgba> outline, double outline_width) {
    const int w = normalise_size(width), h = normalise_size(height);
    Canvas c(w * SUPERSAMPLE, h * SUPERSAMPLE);
    const double r = SUPERSAMPLE * std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    const double ow = outline ? std::trunc(SUPERSAMPLE * outline_width) : 0;
    c.rounded_rectangle({0, 0, w * SUPERSAMPLE - 1.0, h * SUPERSAMPLE - 1.0}, r, fill, outline, ow);
    return c.shrink(w, h);
}

Image circle(double diameter, Rgba fill, std::optional<Rgba> outline, double outline_width) {
    const int d = normalise_size(diameter);
    Canvas c(d * SUPERSAMPLE, d * SUPERSAMPLE);
    const double ow = outline ? std::trunc(SUPERSAMPLE * outline_width) : 0;
    c.ellipse({0, 0, d * SUPERSAMPLE - 1.0, d * SUPERSAMPLE - 1.0}, fill, outline, ow);
    return c.shrink(d, d);
}

Image blank(double width, double height) {
    return Image(normalise_size(width), normalise_size(height));
}

Image rounded_rect_mask_overlay(double width, double height, double radius, Rgba page_bg_rgba) {
    const int w = normalise_size(width), h = normalise_size(height);
    const double r = SUPERSAMPLE * std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    if (r <= 0) return Image(w, h);  // the whole inside is the rectangle: nothing to hide
    Canvas c(w * SUPERSAMPLE, h * SUPERSAMPLE, page_bg_rgba);
    c.rounded_rectangle({0, 0, w * SUPERSAMPLE - 1.0, h * SUPERSAMPLE - 1.0}, r, Rgba{});
    return c.shrink(w, h);
}

Image over_page(const Image& image, Rgba page) {
    Image out(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Rgba c = image.pixel(x, y);
            const int a = c.a, un = 255 - a;
            auto blend = [&](std::uint8_t bg, std::uint8_t fg) {
                return static_cast<std::uint8_t>((bg * un + fg * a) / 255);
            };
            out.set_pixel(x, y, {blend(page.r, c.r), blend(page.g, c.g), blend(page.b, c.b), 255});
        }
    return out;
}

tk::Photo to_photo(tk::Interp& in, const Image& image) {
    return tk::Photo(in, image.width(), image.height(), image.rgba());
}

}  // namespace corvalen::render
