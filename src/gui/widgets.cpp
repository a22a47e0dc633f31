#include "gui/widgets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "gui/icons.h"

namespace corvalen::widgets {

using render::hex_to_rgba;
using render::Image;

namespace {

std::string num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }

bool same_family(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fonts

const std::string& ui_font_family(tk::Interp& in) {
    static std::once_flag once;
    static std::string family;
    std::call_once(once, [&] {
        const std::vector<std::string> installed = tk::split_list(in.call({"font", "families"}));
        for (std::string_view want : {"Segoe UI", "Open Sans", "Noto Sans", "DejaVu Sans"}) {
            for (const std::string& f : installed)
                if (same_family(f, want)) {
                    family = f;
                    return;
                }
        }
        family = in.call({"font", "actual", "TkDefaultFont", "-family"});
    });
    return family;
}

std::string ui_font(tk::Interp& in, int size, std::string_view style) {
    if (style.empty()) return tk::list({ui_font_family(in), size});
    return tk::list({ui_font_family(in), size, style});
}

// ---------------------------------------------------------------------------------------------
// Shared images

const Image& shared_image(const std::string& key, const std::function<Image()>& build) {
    static std::mutex m;
    static std::map<std::string, Image, std::less<>> cache;
    {
        std::lock_guard lock(m);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    Image img = build();  // outside the lock: building may take a while
    std::lock_guard lock(m);
    return cache.try_emplace(key, std::move(img)).first->second;
}

// ---------------------------------------------------------------------------------------------
// Corner masks

std::vector<CornerPiece> corner_pieces(int width, int height, double radius, std::string_view page_bg) {
    const int w = std::max(1, width), h = std::max(1, height);
    const double r = std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    if (r <= 0) return {};
    const std::string page(page_bg);
    // The Lanczos kernel reaches 3 pixels; beyond ceil(r) + 3 from a corner the mask is
    // transparent, so a corner of a large mask equals a corner of a small one.
    const int t = static_cast<int>(std::ceil(r)) + 4;
    std::string base;
    int cut_x = 0, cut_y = 0, mw = 0, mh = 0;
    if (w >= 2 * t && h >= 2 * t) {
        base = "corners|" + page + "|" + num(r) + "|" + std::to_string(t);
        mw = mh = 2 * t;
        cut_x = cut_y = t;
    } else {
        base = "mask|" + page + "|" + num(r) + "|" + std::to_string(w) + "x" + std::to_string(h);
        mw = w;
        mh = h;
        cut_x = w / 2;
        cut_y = h / 2;
    }
    const Image& mask =
        shared_image(base, [&] { return render::rounded_rect_mask_overlay(mw, mh, r, hex_to_rgba(page)); });
    if (cut_x < 1 || cut_y < 1) return {{0, 0, &mask}};
    // Each piece is the part of its quadrant that holds mask pixels, flush with its corner:
    // the labels showing them hide whatever lies below, so they must not reach the content.
    auto piece = [&](const char* name, int x, int y, int pw, int ph, bool right, bool bottom) {
        return &shared_image(base + "|" + name, [&] {
            int x0 = x + pw, x1 = x - 1, y0 = y + ph, y1 = y - 1;
            for (int yy = y; yy < y + ph; ++yy)
                for (int xx = x; xx < x + pw; ++xx)
                    if (mask.pixel(xx, yy).a != 0) {
                        x0 = std::min(x0, xx);
                        x1 = std::max(x1, xx);
                        y0 = std::min(y0, yy);
                        y1 = std::max(y1, yy);
                    }
            if (x1 < x0) return mask.crop(right ? x + pw - 1 : x, bottom ? y + ph - 1 : y, 1, 1);
            const int cx = right ? x0 : x, cw = right ? x + pw - x0 : x1 + 1 - x;
            const int cy = bottom ? y0 : y, ch = bottom ? y + ph - y0 : y1 + 1 - y;
            return mask.crop(cx, cy, cw, ch);
        });
    };
    const Image* tl = piece("tl", 0, 0, cut_x, cut_y, false, false);
    const Image* tr = piece("tr", cut_x, 0, mw - cut_x, cut_y, true, false);
    const Image* bl = piece("bl", 0, cut_y, cut_x, mh - cut_y, false, true);
    const Image* br = piece("br", cut_x, cut_y, mw - cut_x, mh - cut_y, true, true);
    return {{0, 0, tl}, {w - tr->width(), 0, tr}, {0, h - bl->height(), bl},
            {w - br->width(), h - br->height(), br}};
}

CornerMask::CornerMask(tk::Widget& host, std::string_view surface_color, std::string_view page_bg, double radius,
                       std::string_view cursor)
    : host_(host), surface_(surface_color), page_(page_bg), radius_(radius) {
    // Made after the host's `inner`, so they stack above it.
    for (auto& l : labels_) {
        std::vector<tk::Arg> opts = {"-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0, "-bg", surface_};
        if (!cursor.empty()) {
            opts.emplace_back("-cursor");
            opts.emplace_back(cursor);
        }
        l = std::make_unique<tk::Widget>(host_, "label", opts);
    }
}

std::array<tk::Widget*, 4> CornerMask::labels() {
    return {labels_[0].get(), labels_[1].get(), labels_[2].get(), labels_[3].get()};
}

bool CornerMask::show(int width, int height) {
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    ++updates_;
    const std::vector<CornerPiece> pieces = corner_pieces(width, height, radius_, page_);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        tk::Widget& l = *labels_[i];
        if (i >= pieces.size()) {
            l.interp().call({"place", "forget", l.path()});
            continue;
        }
        const CornerPiece& p = pieces[i];
        if (shown_[i] != p.image) {
            tk::Photo photo = render::to_photo(l.interp(), *p.image);
            l.configure({"-image", photo.name(), "-width", p.image->width(), "-height", p.image->height()});
            photos_[i] = std::move(photo);  // releases the previous one
            shown_[i] = p.image;
        }
        l.place({"-x", p.x, "-y", p.y});
        l.interp().call({"raise", l.path()});
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// RoundedCard

namespace {

std::vector<tk::Arg> with(std::initializer_list<tk::Arg> head, std::initializer_list<tk::Arg> tail) {
    std::vector<tk::Arg> v(head);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

}  // namespace

RoundedCard::RoundedCard(tk::Widget& parent, std::string_view bg, std::string_view page, double r,
                         std::initializer_list<tk::Arg> frame_options)
    : tk::Widget(parent, "frame", with({"-bg", page}, frame_options)),
      bg_color(bg),
      page_bg(page),
      radius(r),
      _canvas(*this, "canvas", {"-bg", page, "-highlightthickness", 0, "-bd", 0, "-height", 1}),
      inner(_canvas, "frame", {"-bg", bg}),
      _win_id(_canvas.call({"create", "window", 0, 0, "-anchor", "nw", "-window", inner.path()})),
      _mask(_canvas, bg, page, r) {
    _canvas.pack({"-fill", "both", "-expand", 1});
    _canvas.bind("<Configure>", [this](const tk::Event& e) { _on_canvas_configure(e); });
    inner.bind("<Configure>", [this] { _on_inner_configure(); });
}

void RoundedCard::_on_canvas_configure(const tk::Event& e) {
    if (e.width > 1) _canvas.call({"itemconfigure", _win_id, "-width", e.width});
}

void RoundedCard::_on_inner_configure() {
    int width = _canvas.winfo("width");
    if (width <= 1) width = inner.winfo("reqwidth");
    const int height = inner.winfo("reqheight");
    _canvas.configure({"-height", height});
    _redraw(width, height);
}

void RoundedCard::_redraw(int width, int height) {
    if (width <= 2 || height <= 2) return;
    _mask.show(width, height);
}

// ---------------------------------------------------------------------------------------------
// Pill

Pill::Pill(tk::Widget& parent, std::string_view bg, std::string_view page, double r)
    : tk::Widget(parent, "canvas", {"-bg", page, "-highlightthickness", 0, "-bd", 0}),
      bg_color(bg),
      page_bg(page),
      radius(r),
      inner(*this, "frame", {"-bg", bg}),
      _win_id(call({"create", "window", 0, 0, "-anchor", "nw", "-window", inner.path()})),
      _mask(*this, bg, page, r) {
    inner.bind("<Configure>", [this](const tk::Event& e) { _on_inner_configure(e); });
}

void Pill::_on_inner_configure(const tk::Event& e) {
    configure({"-width", e.width, "-height", e.height});
    if (e.width > 2 && e.height > 2) _mask.show(e.width, e.height);
}

// ---------------------------------------------------------------------------------------------
// RoundedButton

RoundedButton::RoundedButton(tk::Widget& parent, std::string_view page, std::string_view bg, double r,
                             std::function<void()> cmd, int height)
    : tk::Widget(parent, "canvas",
                 {"-bg", page, "-highlightthickness", 0, "-bd", 0, "-height", height, "-cursor", "hand2"}),
      bg_color(bg),
      page_bg(page),
      radius(r),
      command(std::move(cmd)),
      inner(*this, "frame", {"-bg", bg}),
      _win_id(call({"create", "window", 0, 0, "-anchor", "nw", "-window", inner.path()})),
      _mask(*this, bg, page, r, "hand2") {
    bind("<Configure>", [this](const tk::Event& e) { _on_configure(e); });
    bind("<Button-1>", [this] { _on_click(); });
    inner.bind("<Button-1>", [this] { _on_click(); });
    for (tk::Widget* l : _mask.labels()) l->bind("<Button-1>", [this] { _on_click(); });
}

void RoundedButton::bind_children_clicks(std::initializer_list<tk::Widget*> children) {
    for (tk::Widget* w : children)
        if (w) w->bind("<Button-1>", [this] { _on_click(); });
}

void RoundedButton::_on_configure(const tk::Event& e) {
    if (e.width <= 1 || e.height <= 1) return;
    call({"itemconfigure", _win_id, "-width", e.width, "-height", e.height});
    _mask.show(e.width, e.height);
}

void RoundedButton::_on_click() {
    // A copy: the command may destroy this button (and its `command`) while it runs.
    if (auto cmd = command) cmd();
}

// ---------------------------------------------------------------------------------------------
// IconBadge and LogoBadge

Image IconBadge::_render(std::string_view icon_name, std::string_view bg, std::string_view fg, int size) {
    Image base = render::rounded_rect(size, size, 0.34 * size, hex_to_rgba(bg));
    const int g = std::max(1, static_cast<int>(0.52 * size));
    const Image glyph = icons::render_icon(icon_name, g, fg, bg);
    base.alpha_composite(glyph, (size - g) / 2, (size - g) / 2);
    return base;
}

IconBadge::IconBadge(tk::Widget& parent, std::string_view icon_name, std::string_view bg, std::string_view fg,
                     std::string_view page, int size)
    : tk::Widget(parent, "label",
                 {"-bg", page, "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0}) {
    const std::string key = "badge|" + std::string(icon_name) + "|" + std::string(bg) + "|" + std::string(fg) +
                            "|" + std::to_string(size);
    _photo = render::to_photo(interp(), shared_image(key, [&] { return _render(icon_name, bg, fg, size); }));
    configure({"-image", _photo.name()});
}

LogoBadge::LogoBadge(tk::Widget& parent, std::string_view page, std::string_view accent, std::string_view text_color,
                     int width, int height, double radius)
    : tk::Widget(parent, "canvas",
                 {"-width", width, "-height", height, "-bg", page, "-highlightthickness", 0, "-bd", 0}) {
    const std::string key = "logo|" + std::string(accent) + "|" + std::to_string(width) + "x" +
                            std::to_string(height) + "|" + num(radius);
    _photo = render::to_photo(interp(), shared_image(key, [&] {
                                  return render::rounded_rect(width, height, radius, hex_to_rgba(accent));
                              }));
    call({"create", "image", 0, 0, "-anchor", "nw", "-image", _photo.name()});
    _text_item = call({"create", "text", width / 2.0, height / 2.0, "-text", "CV", "-fill", text_color, "-font",
                       ui_font(interp(), 11, "bold")});
}

// ---------------------------------------------------------------------------------------------
// ToggleSwitch

Image ToggleSwitch::_render(bool on, int width, int height, std::string_view on_color, std::string_view off_color,
                            std::string_view knob_color, std::string_view page_bg) {
    Image track = render::rounded_rect(width, height, height / 2.0, hex_to_rgba(on ? on_color : off_color));
    constexpr int pad = 2;
    const int knob_d = height - 2 * pad;
    const Image knob = render::circle(knob_d, hex_to_rgba(knob_color), hex_to_rgba(page_bg), 1);
    const double x = on ? width - knob_d - pad : pad;
    track.alpha_composite(knob, round_even(x), pad);
    return track;
}

ToggleSwitch::ToggleSwitch(tk::Widget& parent, tk::Var& var, std::string_view page, std::string_view on_color,
                           std::string_view off_color, std::string_view knob_color, std::function<void()> cmd,
                           int width, int height)
    : tk::Widget(parent, "label",
                 {"-bg", page, "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0, "-cursor", "hand2"}),
      variable(var),
      command(std::move(cmd)) {
    auto look = [&](bool on) {
        const std::string key = std::string("switch|") + (on ? "on|" : "off|") + std::to_string(width) + "x" +
                                std::to_string(height) + "|" + std::string(on_color) + "|" +
                                std::string(off_color) + "|" + std::string(knob_color) + "|" + std::string(page);
        return render::to_photo(interp(), shared_image(key, [&] {
                                    return _render(on, width, height, on_color, off_color, knob_color, page);
                                }));
    };
    _photo_on = look(true);
    _photo_off = look(false);
    bind("<Button-1>", [this] { _on_click(); });
    trace_ = variable.on_write([this] { _refresh(); });
    _refresh();
}

void ToggleSwitch::_refresh() {
    configure({"-image", variable.get_bool() ? _photo_on.name() : _photo_off.name()});
}

void ToggleSwitch::_on_click() {
    variable.set(!variable.get_bool());  // the write trace brings the look up to date
    if (auto cmd = command) cmd();  // a copy: it may destroy this switch
}

// ---------------------------------------------------------------------------------------------
// Slider

Slider::Slider(tk::Widget& parent, int from, int to_, tk::Var& var, std::string_view page, std::string_view track,
               std::string_view fill, std::string_view knob, std::string_view ring, std::function<void(int)> cmd,
               int height, int knob_diameter, int min_width)
    : tk::Widget(parent, "canvas",
                 {"-bg", page, "-highlightthickness", 0, "-bd", 0, "-width", min_width, "-height", height,
                  "-cursor", "hand2"}),
      from_(from),
      to(to_),
      variable(var),
      page_bg(page),
      track_color(track),
      fill_color(fill),
      knob_color(knob),
      knob_ring_color(ring),
      command(std::move(cmd)),
      _height(height),
      _knob_d(knob_diameter),
      _width(min_width) {
    _render_current();
    bind("<Configure>", [this](const tk::Event& e) { _on_configure(e); });
    bind("<Button-1>", [this](const tk::Event& e) { _on_press(e); });
    bind("<B1-Motion>", [this](const tk::Event& e) { _on_drag(e); });
    trace_ = variable.on_write([this] { _render_current(); });
}

double Slider::_pad() const { return _knob_d / 2.0 + 1; }

double Slider::_position_to_x(int pos) const {
    const double pad = _pad();
    const double usable = std::max(1.0, _width - 2 * pad);
    const double span = std::max(1, to - from_);
    return pad + usable * (pos - from_) / span;
}

int Slider::_x_to_position(double x) const {
    const double pad = _pad();
    const double usable = std::max(1.0, _width - 2 * pad);
    const double span = std::max(1, to - from_);
    const double f = std::clamp((x - pad) / usable, 0.0, 1.0);
    return round_even(from_ + span * f);
}

Slider::~Slider() {
    if (pending_render_) interp().cancel(pending_render_);
}

void Slider::_on_configure(const tk::Event& e) {
    if (e.width > 2 && e.width != _width) {
        _width = e.width;
        _track_photos[_width];
        // While a layout settles, a slider passes through several widths in one go; only the
        // one it ends at is drawn.
        if (!pending_render_)
            pending_render_ = interp().after_idle([this] {
                pending_render_ = 0;
                _render_current();
            });
    }
}

void Slider::_on_press(const tk::Event& e) { _set_from_x(e.x); }
void Slider::_on_drag(const tk::Event& e) { _set_from_x(e.x); }

void Slider::_set_from_x(double x) {
    const int pos = std::clamp(_x_to_position(x), from_, std::max(from_, to));
    bool same = false;
    try {
        same = variable.get_int() == pos;
    } catch (const tk::Error&) {
        same = false;  // not a number: any position is a change
    }
    if (same) return;
    variable.set(pos);  // the write trace re-renders at once
    if (auto cmd = command) cmd(pos);  // a copy: it may destroy this slider
}

int Slider::clamped_value() const { return std::clamp(variable.get_int(), from_, std::max(from_, to)); }

Image Slider::_build_frame(int pos) const {
    const int W = _width, H = _height;
    const int th = std::max(4, static_cast<int>(0.28 * H));
    const double top = (H - th) / 2.0;
    Image img = render::blank(W, H);
    const int y = round_even(top);
    img.alpha_composite(render::rounded_rect(W, th, th / 2.0, hex_to_rgba(track_color)), 0, y);
    const double kx = _position_to_x(pos);
    const double fw = std::max<double>(th, kx);
    if (fw > 1) img.alpha_composite(render::rounded_rect(fw, th, th / 2.0, hex_to_rgba(fill_color)), 0, y);
    // The knob is the same at every width and position: built once.
    const Image& knob = shared_image("slider-knob|" + std::to_string(_knob_d) + "|" + knob_color + "|" + knob_ring_color,
                                     [&] { return render::circle(_knob_d, hex_to_rgba(knob_color),
                                                                 hex_to_rgba(knob_ring_color), 2); });
    img.alpha_composite(knob, round_even(kx - _knob_d / 2.0), round_even((H - _knob_d) / 2.0));
    return img;
}

void Slider::_render_current() {
    if (_width <= 2) return;
    const int pos = clamped_value();
    auto& frames = _track_photos[_width];
    auto it = frames.find(pos);
    if (it == frames.end()) {
        const std::string key = "slider|" + std::to_string(_width) + "x" + std::to_string(_height) + "|" +
                                std::to_string(from_) + ".." + std::to_string(to) + "@" + std::to_string(pos) +
                                "|" + std::to_string(_knob_d) + "|" + track_color + fill_color + knob_color +
                                knob_ring_color;
        it = frames.emplace(pos, render::to_photo(interp(), shared_image(key, [&] { return _build_frame(pos); })))
                 .first;
    }
    _current_photo = &it->second;
    _current_pos = pos;
    if (_current_item.empty())
        _current_item = call({"create", "image", 0, 0, "-anchor", "nw", "-image", it->second.name()});
    else
        call({"itemconfigure", _current_item, "-image", it->second.name()});
}

}  // namespace corvalen::widgets
