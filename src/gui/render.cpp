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

namespace corvalen::render {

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

void Image::alpha_composite(const Image& src, int x, int y) {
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
void shrink_pass(std::uint32_t* src, int sw, int sh, int src_stride, std::uint32_t* dst, int dw,
                 int dh, bool horizontal) {
    const double scale = horizontal ? double(sw) / dw : double(sh) / dh;
    const Filter& f = lanczos_filter(scale, horizontal);
    const pixman_fixed_t* params = f.params.get();
    const int cwidth = pixman_fixed_to_int(params[0]);
    const int cheight = pixman_fixed_to_int(params[1]);
    const int x_off = ((cwidth << 16) - pixman_fixed_1) >> 1;
    const int y_off = ((cheight << 16) - pixman_fixed_1) >> 1;
    const int x_phase_bits = pixman_fixed_to_int(params[2]);
    const int y_phase_bits = pixman_fixed_to_int(params[3]);
    const int x_phase_shift = 16 - x_phase_bits;
    const int y_phase_shift = 16 - y_phase_bits;
    const pixman_fixed_t* x_filters = params + 4;
    const pixman_fixed_t* y_filters = params + 4 + (1 << x_phase_bits) * cwidth;

    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(horizontal ? scale : 1.0),
                                pixman_double_to_fixed(horizontal ? 1.0 : scale));
    const pixman_fixed_t ux = t.matrix[0][0];

    struct Tap {
        int at;            // source column or row (PAD: clamped into the image)
        pixman_fixed_t w;  // its filter weight, never 0
    };
    // The taps of every output column: the same for all rows, as the transform keeps rows.
    std::vector<int> col_first(static_cast<std::size_t>(dw) + 1);
    std::vector<Tap> col_taps;
    col_taps.reserve(static_cast<std::size_t>(dw) * static_cast<std::size_t>(cwidth));
    std::vector<Tap> row_taps;
    row_taps.reserve(static_cast<std::size_t>(cheight));

    pixman_vector_t v0;
    v0.vector[0] = pixman_fixed_1 / 2;
    v0.vector[1] = pixman_fixed_1 / 2;
    v0.vector[2] = pixman_fixed_1;
    if (!pixman_transform_point_3d(&t, &v0))
        throw std::runtime_error("pixman: bad shrink transform");
    pixman_fixed_t vx = v0.vector[0];
    for (int k = 0; k < dw; ++k, vx += ux) {
        col_first[static_cast<std::size_t>(k)] = static_cast<int>(col_taps.size());
        const pixman_fixed_t x = ((vx >> x_phase_shift) << x_phase_shift) +
                                 ((1 << x_phase_shift) >> 1);
        const int px = (x & 0xffff) >> x_phase_shift;
        const int x1 = pixman_fixed_to_int(x - pixman_fixed_e - x_off);
        const pixman_fixed_t* xp = x_filters + px * cwidth;
        for (int j = x1; j < x1 + cwidth; ++j, ++xp)
            if (*xp) col_taps.push_back({std::clamp(j, 0, sw - 1), *xp});
    }
    col_first[static_cast<std::size_t>(dw)] = static_cast<int>(col_taps.size());

    const std::size_t stride_px = static_cast<std::size_t>(src_stride) / 4;
    auto fin = [](int sum) {
        return static_cast<std::uint32_t>(std::clamp((sum + 0x8000) >> 16, 0, 0xff));
    };
    // Sum of the taps' pixels times w, as premultiplied ARGB.
    struct Acc {
        int a = 0, r = 0, g = 0, b = 0;
        void add(std::uint32_t p, int w) {
            a += static_cast<int>(p >> 24) * w;
            r += static_cast<int>((p >> 16) & 0xff) * w;
            g += static_cast<int>((p >> 8) & 0xff) * w;
            b += static_cast<int>(p & 0xff) * w;
        }
    };
    auto pack = [&](const Acc& s) {
        return (fin(s.a) << 24) | (fin(s.r) << 16) | (fin(s.g) << 8) | fin(s.b);
    };
    // Where every tap reads the same pixel the sum is that pixel times the sum of the weights
    // (exactly, in integers): flat areas, most of any shape, take that shortcut.
    auto flat = [&](std::uint32_t p, int weight_sum) {
        Acc s;
        s.add(p, weight_sum);
        return pack(s);
    };
    constexpr pixman_fixed_t ONE = pixman_fixed_1;

    // Column weights alone decide when each row has a single tap of weight one on its own
    // line (the across pass); row weights alone when each column is its own single tap
    // (the down pass). The products below then equal the plain weights.
    std::vector<int> col_sum(static_cast<std::size_t>(dw), 0);
    std::vector<int> run_end(static_cast<std::size_t>(sw));
    bool columns_are_identity = true;
    for (int k = 0; k < dw; ++k) {
        const std::size_t c0 = static_cast<std::size_t>(col_first[static_cast<std::size_t>(k)]);
        const std::size_t c1 = static_cast<std::size_t>(col_first[static_cast<std::size_t>(k) + 1]);
        for (std::size_t c = c0; c < c1; ++c) col_sum[static_cast<std::size_t>(k)] += col_taps[c].w;
        if (c1 - c0 != 1 || col_taps[c0].at != k || col_taps[c0].w != ONE)
            columns_are_identity = false;
    }

    for (int line = 0; line < dh; ++line) {
        pixman_vector_t v;
        v.vector[0] = pixman_fixed_1 / 2;
        v.vector[1] = pixman_int_to_fixed(line) + pixman_fixed_1 / 2;
        v.vector[2] = pixman_fixed_1;
        if (!pixman_transform_point_3d(&t, &v))
            throw std::runtime_error("pixman: bad shrink transform");
        const pixman_fixed_t y = ((v.vector[1] >> y_phase_shift) << y_phase_shift) +
                                 ((1 << y_phase_shift) >> 1);
        const int py = (y & 0xffff) >> y_phase_shift;
        const int y1 = pixman_fixed_to_int(y - pixman_fixed_e - y_off);
        row_taps.clear();
        const pixman_fixed_t* yp = y_filters + py * cheight;
        for (int i = y1; i < y1 + cheight; ++i, ++yp)
            if (*yp) row_taps.push_back({std::clamp(i, 0, sh - 1), *yp});

        std::uint32_t* out = dst + static_cast<std::size_t>(line) * static_cast<std::size_t>(dw);
        if (row_taps.empty()) {
            std::fill(out, out + dw, 0u);
            continue;
        }
        if (row_taps.size() == 1 && row_taps[0].w == ONE) {
            // One source row: a one-dimensional filter along it.
            const std::uint32_t* row = src + static_cast<std::size_t>(row_taps[0].at) * stride_px;
            // run_end[x]: the last column of the run of pixels equal to row[x].
            for (int x = sw - 1; x >= 0; --x)
                run_end[static_cast<std::size_t>(x)] =
                    x + 1 < sw && row[x + 1] == row[x] ? run_end[static_cast<std::size_t>(x) + 1]
                                                       : x;
            for (int k = 0; k < dw; ++k) {
                const Tap* c0 = col_taps.data() + col_first[static_cast<std::size_t>(k)];
                const Tap* c1 = col_taps.data() + col_first[static_cast<std::size_t>(k) + 1];
                if (c0 == c1) {
                    out[k] = 0;
                    continue;
                }
                // The taps run left to right; one run covering them all makes a flat window.
                if (run_end[static_cast<std::size_t>(c0->at)] >= (c1 - 1)->at) {
                    out[k] = flat(row[c0->at], col_sum[static_cast<std::size_t>(k)]);
                    continue;
                }
                Acc s;
                for (const Tap* c = c0; c != c1; ++c) s.add(row[c->at], c->w);
                out[k] = pack(s);
            }
            continue;
        }
        if (columns_are_identity) {
            // Each output column reads its own source column: a one-dimensional filter down it.
            int row_sum = 0;
            for (const Tap& rt : row_taps) row_sum += rt.w;
            for (int k = 0; k < dw; ++k) {
                const std::uint32_t* col = src + k;
                const std::uint32_t p0 = col[static_cast<std::size_t>(row_taps[0].at) * stride_px];
                std::size_t i = 1;
                while (i < row_taps.size() &&
                       col[static_cast<std::size_t>(row_taps[i].at) * stride_px] == p0)
                    ++i;
                if (i == row_taps.size()) {
                    out[k] = flat(p0, row_sum);
                    continue;
                }
                Acc s;
                for (const Tap& rt : row_taps)
                    s.add(col[static_cast<std::size_t>(rt.at) * stride_px], rt.w);
                out[k] = pack(s);
            }
            continue;
        }
        // Any other filter: every product of a row and a column weight.
        for (int k = 0; k < dw; ++k) {
            Acc s;
            const Tap* c0 = col_taps.data() + col_first[static_cast<std::size_t>(k)];
            const Tap* c1 = col_taps.data() + col_first[static_cast<std::size_t>(k) + 1];
            for (const Tap& rt : row_taps) {
                const std::uint32_t* row = src + static_cast<std::size_t>(rt.at) * stride_px;
                for (const Tap* c = c0; c != c1; ++c)
                    s.add(row[c->at], static_cast<int>(
                                          (static_cast<std::int64_t>(c->w) * rt.w + 0x8000) >> 16));
            }
            out[k] = pack(s);
        }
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

tk::Photo to_photo(tk::Interp& in, const Image& image) {
    return tk::Photo(in, image.width(), image.height(), image.rgba());
}

}  // namespace corvalen::render
