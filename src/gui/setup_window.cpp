// The settings window.
#include "gui/setup_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "core/automation.h"
#include "core/prompts_manager.h"
#include "core/settings_store.h"
#include "gui/icons.h"
#include "gui/ready_notice.h"
#include "gui/render.h"
#include "gui/tooltip.h"
#include "gui/widgets.h"
#include "text.h"

namespace corvalen::setup_window {
namespace {

// The first code point (digit zero) of every run of ten decimal digits
// (general category Nd) up to Unicode 15.0. Each run holds 0 to 9 in order.
constexpr std::array<char32_t, 68> DIGIT_ZEROS = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

// White space as Unicode defines it (category Zs, and the controls of
// bidirectional class WS, B or S).
constexpr std::array<char32_t, 29> WHITE_SPACE = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_space(char32_t c) { return std::binary_search(WHITE_SPACE.begin(), WHITE_SPACE.end(), c); }

std::optional<int> digit_value(char32_t c) {
    auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), c);
    if (it == DIGIT_ZEROS.begin()) return std::nullopt;
    const char32_t zero = *(it - 1);
    if (c - zero > 9) return std::nullopt;
    return static_cast<int>(c - zero);
}

}  // namespace

std::optional<int> parse_int_text(std::string_view text) {
    // Tcl 8.6 hands out characters past U+FFFF as two surrogate halves.
    const auto decoded = text::decode_utf8(text, text::Invalid::Reject, true);
    if (!decoded) return std::nullopt;
    const std::u32string& s = *decoded;
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;

    bool negative = false;
    if (begin < end && (s[begin] == U'+' || s[begin] == U'-')) {
        negative = s[begin] == U'-';
        ++begin;
    }
    if (begin == end) return std::nullopt;

    // Accumulate as a negative number so that the most negative int fits.
    constexpr long long LOWEST = std::numeric_limits<int>::min();
    long long value = 0;
    bool previous_was_digit = false;
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] == U'_') {
            // One underscore, and only between two digits.
            if (!previous_was_digit || i + 1 == end || !digit_value(s[i + 1])) return std::nullopt;
            previous_was_digit = false;
            continue;
        }
        const auto d = digit_value(s[i]);
        if (!d) return std::nullopt;
        value = value * 10 - *d;
        if (value < LOWEST) return std::nullopt;
        previous_was_digit = true;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

int parse_chaos_text(std::string_view text, int fallback) {
    return parse_int_text(text).value_or(fallback);
}

namespace {

using text::round_half_even;

int clamp_gen_pos(int pos) {
    return std::clamp(pos, config::GEN_VALUES.begin()->first,
                      (config::GEN_VALUES.end() - 1)->first);
}
int clamp_speed_pos(int pos) {
    return std::clamp(pos, config::SPEED_VALUES.begin()->first,
                      (config::SPEED_VALUES.end() - 1)->first);
}

}  // namespace

std::string format_gen_value(int pos) {
    pos = clamp_gen_pos(pos);
    std::string text = std::to_string(config::GEN_VALUES.at(pos));
    if (pos == config::GEN_DEFAULT_POS) text += " (Rec)";
    return text;
}

std::string format_speed_value(int pos) {
    return std::string(config::SPEED_LABELS.at(clamp_speed_pos(pos)));
}

std::string scale_text(double scale) {
    return std::to_string(round_half_even(scale * 100.0)) + "%";
}

std::string nothing_to_run_text(const std::filesystem::path& prompts_file) {
    return "The prompts file doesn't contain any usable prompts yet.\n\nFile: " +
           text::path_utf8(prompts_file) +
           "\n\nPlease open it, add at least one prompt (a line with more than 3 words), save "
           "the file, and then click Start again.";
}

SessionParams derive_session_params(const Choices& choices) {
    SessionParams p;
    p.target_cycles = config::GEN_VALUES.at(clamp_gen_pos(choices.gen_pos));
    p.speed_modifier = config::SPEED_VALUES.at(clamp_speed_pos(choices.speed_pos));
    p.target_m3 = std::max(1, round_half_even(p.target_cycles / config::M3_DIVISOR));
    p.target_m4 = std::max(1, round_half_even(p.target_cycles / config::M4_DIVISOR));
    p.aspect_ratio = choices.aspect_ratio;
    p.chaos_min = parse_chaos_text(choices.chaos_min, config::DEFAULT_CHAOS_MIN);
    p.chaos_max = parse_chaos_text(choices.chaos_max, config::DEFAULT_CHAOS_MAX);
    p.sleep_enabled = choices.sleep_enabled;
    p.additional_protection_enabled = choices.additional_protection_enabled;
    return p;
}

}  // namespace corvalen::setup_window


// ===================================================================================
// Saved settings

namespace corvalen::setup_window {
namespace {

using Json = nlohmann::ordered_json;

template <class Map>
const Json* member(const Map& settings, std::string_view key) {
    const auto it = settings.find(std::string(key));
    return it == settings.end() ? nullptr : &*it;
}

}  // namespace

Choices load_choices(const std::filesystem::path& settings_file) {
    const auto settings = settings_store::load(settings_file);

    Choices c;
    c.gen_pos = config::GEN_DEFAULT_POS;
    c.speed_pos = config::SPEED_DEFAULT_POS;
    c.aspect_ratio = std::string(config::DEFAULT_ASPECT_RATIO);
    c.chaos_min = std::to_string(config::DEFAULT_CHAOS_MIN);
    c.chaos_max = std::to_string(config::DEFAULT_CHAOS_MAX);
    c.sleep_enabled = config::DEFAULT_SLEEP_ENABLED;
    c.additional_protection_enabled = config::DEFAULT_ADDITIONAL_PROTECTION_ENABLED;

    auto position = [&](std::string_view key, const auto& table, int& out) {
        if (const Json* v = member(settings, key))
            if (const auto n = settings_store::integer_value(*v);
                n && *n >= std::numeric_limits<int>::min() &&
                *n <= std::numeric_limits<int>::max() && table.contains(static_cast<int>(*n)))
                out = static_cast<int>(*n);
    };
    position("gen_pos", config::GEN_VALUES, c.gen_pos);
    position("speed_pos", config::SPEED_VALUES, c.speed_pos);
    if (const Json* v = member(settings, "aspect_ratio"); v && v->is_string())
        c.aspect_ratio = v->get<std::string>();
    // A chaos value is shown as the entry's text; the start reads it like typed text.
    auto chaos = [&](std::string_view key, std::string& out) {
        if (const Json* v = member(settings, key)) {
            if (const auto n = settings_store::integer_value(*v))
                out = std::to_string(*n);
            else if (v->is_string())
                out = v->get<std::string>();
        }
    };
    chaos("chaos_min", c.chaos_min);
    chaos("chaos_max", c.chaos_max);
    auto flag = [&](std::string_view key, bool& out) {
        if (const Json* v = member(settings, key); v && v->is_boolean()) out = v->get<bool>();
    };
    flag("sleep_enabled", c.sleep_enabled);
    flag("additional_protection_enabled", c.additional_protection_enabled);
    return c;
}

void save_settings(const std::filesystem::path& settings_file, const Choices& choices,
                   const SessionParams& params) {
    Json s = Json::object();
    s["gen_pos"] = choices.gen_pos;
    s["speed_pos"] = choices.speed_pos;
    s["aspect_ratio"] = params.aspect_ratio;
    s["chaos_min"] = params.chaos_min;
    s["chaos_max"] = params.chaos_max;
    s["sleep_enabled"] = params.sleep_enabled;
    s["additional_protection_enabled"] = params.additional_protection_enabled;
    settings_store::save(s, settings_file);
}

}  // namespace corvalen::setup_window

// ===================================================================================
// The window

namespace corvalen::setup_window {
namespace {


std::string str(std::string_view s) { return std::string(s); }

// Padding pairs for pack: "{before after}".
std::string pad(int before, int after) { return tk::list({before, after}); }

}  // namespace

struct SetupWindow::Impl {
    widgets::WidgetSet made;  // every widget of the window, in the order made
    std::vector<widgets::Slider*> sliders;
    widgets::RoundedButton* start_button = nullptr;
    tk::Photo mark_photo;
    std::unique_ptr<widgets::FocusRing> focus_ring;
    tk::Widget* menu_button = nullptr;
    tk::Photo file_photo;
    tk::Photo play_photo;
    std::vector<tk::TraceHandle> traces;

    ~Impl() {
        traces.clear();
        made.clear();
    }

    template <class W>
    W& keep(std::unique_ptr<W> w) {
        return made.keep(std::move(w));
    }
    tk::Widget& plain(tk::Widget& parent, std::string_view type,
                      std::initializer_list<tk::Arg> options) {
        return made.add(parent, type, options);
    }
};

SetupWindow::SetupWindow(tk::Widget& root, OnStart on_start, Options options)
    : root_(root),
      in_(root.interp()),
      on_start_(std::move(on_start)),
      options_(std::move(options)) {
    if (options_.prompts_file.empty()) options_.prompts_file = config::PROMPTS_FILE;
    if (options_.settings_file.empty()) options_.settings_file = config::SETTINGS_FILE;

    // The display scale first, then the saved choices.
    try {
        scale_ = automation::get_dpi_scale();
    } catch (...) {
        scale_ = 1.0;
    }
    const Choices saved = load_choices(options_.settings_file);
    gen_pos_ = std::make_unique<tk::Var>(in_, std::to_string(saved.gen_pos));
    speed_pos_ = std::make_unique<tk::Var>(in_, std::to_string(saved.speed_pos));
    aspect_ratio_ = std::make_unique<tk::Var>(in_, saved.aspect_ratio);
    chaos_min_ = std::make_unique<tk::Var>(in_, saved.chaos_min);
    chaos_max_ = std::make_unique<tk::Var>(in_, saved.chaos_max);
    sleep_enabled_ = std::make_unique<tk::Var>(in_, saved.sleep_enabled ? "1" : "0");
    additional_protection_enabled_ = std::make_unique<tk::Var>(
        in_, saved.additional_protection_enabled ? "1" : "0");

    const std::string& r = root_.path();
    in_.call({"wm", "title", r, WINDOW_TITLE});
    root_.configure({"-background", str(config::THEME.bg)});
    in_.call({"wm", "attributes", r, "-topmost", 1});
    in_.call({"wm", "resizable", r, 0, 0});
    set_window_icon();

    impl_ = std::make_unique<Impl>();
    build();
}

SetupWindow::~SetupWindow() {
    impl_.reset();  // widgets (and their traces on the variables) before the variables
}

void SetupWindow::set_window_icon() {
    // The program's icon image is decoded once per interpreter and shared by its windows
    // (the root usually has it already); failures keep the toolkit's icon.
    ready_notice::set_window_icon(root_);
}

void SetupWindow::build() {
    using config::THEME;
    Impl& m = *impl_;
    const std::string bg = str(THEME.bg);
    const std::string bg2 = str(THEME.bg_secondary);
    auto font = [this](int points, bool bold = false) {
        return widgets::ui_font(in_, points, bold ? "bold" : "");
    };

    tk::Widget& container = m.plain(root_, "frame", {"-background", bg});
    container.pack({"-fill", "both", "-expand", 1, "-padx", 22, "-pady", 20});
    paths_.container = container.path();
    // Every control takes the keyboard in reading order (Tab, Shift+Tab), with a ring in the
    // accent colour around the one that has it.
    m.focus_ring = std::make_unique<widgets::FocusRing>(container, THEME.accent);
    widgets::FocusRing& ring = *m.focus_ring;

    // A card: a rounded panel, and the padded content frame inside it.
    auto card = [&](int space_below) -> tk::Widget& {
        auto& c = m.keep(
            std::make_unique<widgets::RoundedCard>(container, THEME.bg_secondary, THEME.bg, 15));
        c.pack({"-fill", "x", "-pady", pad(0, space_below)});
        // The content goes straight into the card's inner frame, laid 16 and 12 pixels in.
        c.pad_inner(16, 12);
        return c.inner;
    };

    // A row header: badge, title, optional extra, info icon; returned unplaced.
    using Extra = std::function<tk::Widget&(tk::Widget & header)>;
    auto row_header = [&](tk::Widget& parent, std::string_view icon_name,
                          std::string_view badge_key, std::string_view title,
                          std::string_view tooltip_key, const Extra& extra) -> tk::Widget& {
        const std::string parent_bg = parent.cget("-background");
        tk::Widget& header = m.plain(parent, "frame", {"-background", parent_bg});
        const config::ColorPair colors = config::BADGE_COLORS.at(badge_key);
        auto& badge = m.keep(std::make_unique<widgets::IconBadge>(header, icon_name, colors.bg,
                                                                  colors.fg, parent_bg, 26));
        badge.pack({"-side", "left"});
        tk::Widget& label = m.plain(header, "label",
                                    {"-text", str(title), "-font", font(11, true), "-foreground",
                                     str(THEME.text), "-background", parent_bg, "-borderwidth", 0});
        label.pack({"-side", "left", "-padx", pad(8, 6)});
        if (extra) extra(header).pack({"-side", "left", "-padx", pad(0, 6)});
        auto& info = m.keep(std::make_unique<tooltip::InfoIcon>(
            header, config::TOOLTIPS.at(tooltip_key), parent_bg));
        info.pack({"-side", "left"});
        if (paths_.info_icon.empty()) paths_.info_icon = info.path();
        return header;
    };

    // An information block of the screen card.
    auto info_block = [&](tk::Widget& parent, std::string_view icon_name,
                          const std::string& value_text, std::string_view label_text,
                          std::string& value_path) -> tk::Widget& {
        tk::Widget& block = m.plain(parent, "frame", {"-background", bg2});
        const config::ColorPair blue = config::BADGE_COLORS.at("blue");
        auto& badge = m.keep(
            std::make_unique<widgets::IconBadge>(block, icon_name, blue.bg, blue.fg, bg2, 30));
        badge.pack({"-side", "left"});
        tk::Widget& column = m.plain(block, "frame", {"-background", bg2});
        column.pack({"-side", "left", "-padx", pad(10, 0)});
        m.plain(column, "label",
                {"-text", str(label_text), "-font", font(8), "-foreground", str(THEME.text_muted),
                 "-background", bg2, "-borderwidth", 0})
            .pack({"-anchor", "w"});
        tk::Widget& value = m.plain(column, "label",
                                    {"-text", value_text, "-font", font(12, true), "-foreground",
                                     str(THEME.text), "-background", bg2, "-borderwidth", 0});
        value.pack({"-anchor", "w"});
        value_path = value.path();
        return block;
    };

    // A slider card; returns the value text label.
    auto slider_card = [&](std::string_view icon_name, std::string_view badge_key,
                           std::string_view title, std::string_view tooltip_key, int from, int to,
                           tk::Var& variable, std::string (*format_value)(int),
                           std::string& slider_path) -> tk::Widget& {
        tk::Widget& content = card(12);
        row_header(content, icon_name, badge_key, title, tooltip_key, {})
            .pack({"-fill", "x", "-pady", pad(0, 10)});
        tk::Widget& row = m.plain(content, "frame", {"-background", bg2});
        row.pack({"-fill", "x"});
        in_.call({"grid", "columnconfigure", row.path(), 0, "-weight", 1});
        int current = from;
        try {
            current = variable.get_int();
        } catch (const tk::Error&) {
        }
        tk::Widget& value = m.plain(row, "label",
                                    {"-text", format_value(current), "-width", 10, "-anchor", "e",
                                     "-font", font(10, true), "-foreground", str(THEME.accent),
                                     "-background", bg2, "-borderwidth", 0});
        tk::Widget* value_ptr = &value;
        auto& slider = m.keep(std::make_unique<widgets::Slider>(
            row, from, to, variable, THEME.bg_secondary, THEME.slate, THEME.accent, THEME.accent,
            THEME.bg_secondary, [value_ptr, format_value](int pos) {
                value_ptr->configure({"-text", format_value(pos)});
            }));
        slider.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
        value.grid({"-row", 0, "-column", 1, "-sticky", "e", "-padx", pad(10, 0)});
        m.sliders.push_back(&slider);
        slider_path = slider.path();
        ring.attach(slider, slider);
        return value;
    };

    // A toggle card: header at the left, switch at the right.
    auto toggle_card = [&](std::string_view icon_name, std::string_view badge_key,
                           std::string_view title, std::string_view tooltip_key, tk::Var& variable,
                           bool beta, std::string& switch_path) {
        tk::Widget& content = card(12);
        Extra extra;
        if (beta) {
            extra = [&](tk::Widget& header) -> tk::Widget& {
                auto& pill = m.keep(
                    std::make_unique<widgets::Pill>(header, BETA_TAG_BG, THEME.bg_secondary, 7, 2));
                m.plain(pill.inner, "label",
                        {"-text", "BETA", "-font", font(7, true), "-foreground", str(THEME.accent),
                         "-background", str(BETA_TAG_BG), "-borderwidth", 0})
                    .pack({"-padx", 7 - pill.inset_x, "-pady", 2 - pill.inset_y});
                paths_.beta_tag = pill.path();
                return pill;
            };
        }
        row_header(content, icon_name, badge_key, title, tooltip_key, extra)
            .pack({"-side", "left"});
        auto& sw = m.keep(std::make_unique<widgets::ToggleSwitch>(
            content, variable, THEME.bg_secondary, THEME.accent, THEME.slate, THEME.text));
        sw.pack({"-side", "right"});
        switch_path = sw.path();
        ring.attach(sw, sw);
    };

    // 1. Header.
    {
        tk::Widget& header = m.plain(container, "frame", {"-background", bg});
        header.pack({"-fill", "x", "-pady", pad(0, 18)});
        auto& logo = m.keep(
            std::make_unique<widgets::LogoBadge>(header, THEME.bg, THEME.accent, THEME.bg));
        logo.pack({"-side", "left"});
        m.plain(header, "label",
                {"-text", WINDOW_TITLE, "-font", font(12, true), "-foreground", str(THEME.text),
                 "-background", bg, "-borderwidth", 0})
            .pack({"-side", "left", "-padx", pad(10, 0)});
    }

    // 2. Screen information.
    {
        tk::Widget& content = card(14);
        const int sw = in_.call_int({"winfo", "screenwidth", root_.path()});
        const int sh = in_.call_int({"winfo", "screenheight", root_.path()});
        // Two equal halves of the card's width; where the first block is wider than its half
        // (a wide fallback font), the second starts a small gap after it rather than over it, and
        // the card does not grow.
        tk::Widget& first = info_block(content, "desktop",
                                       std::to_string(sw) + " x " + std::to_string(sh),
                                       "Detected Screen Resolution", paths_.resolution_value);
        first.grid({"-row", 0, "-column", 0, "-sticky", "w"});
        info_block(content, "resize", scale_text(scale_), "Windows Scale UI", paths_.scale_value)
            .grid({"-row", 0, "-column", 1, "-sticky", "w"});
        in_.update_idletasks();
        auto split = [this, c = &content, a = &first](int width) {
            constexpr int min_gap = 12;
            const int half = std::max(0,
                                      std::min(width / 2, width - a->winfo("reqwidth") - min_gap));
            in_.call({"grid", "columnconfigure", c->path(), 1, "-minsize", half});
        };
        in_.call({"grid", "columnconfigure", content.path(), 0, "-weight", 1});
        split(in_.call_int({"winfo", "pixels", content.path(), "10c"}) -
              2 * 16);  // the card's width
        content.bind("<Configure>", [split](const tk::Event& e) { split(e.width); });
    }

    // 3, 4. Sliders.
    paths_.gen_value = slider_card("users", "purple", "Total Generations", "generations", 1, 8,
                                   *gen_pos_, &format_gen_value, paths_.gen_slider)
                           .path();
    paths_.speed_value = slider_card("bolt", "amber", "Execution Speed", "speed", 1, 5, *speed_pos_,
                                     &format_speed_value, paths_.speed_slider)
                             .path();

    // 5. Image size.
    {
        tk::Widget& content = card(12);
        row_header(content, "photo", "blue", "Image size", "image_size", {})
            .pack({"-side", "left"});
        auto& pill = m.keep(
            std::make_unique<widgets::Pill>(content, THEME.field_bg, THEME.bg_secondary, 10));
        pill.pack({"-side", "right"});
        const std::string field = str(THEME.field_bg);
        tk::Widget& button = m.plain(pill.inner, "menubutton",
                                     {"-textvariable",
                                      aspect_ratio_->name(),
                                      "-font",
                                      font(10, true),
                                      "-foreground",
                                      str(THEME.text),
                                      "-background",
                                      field,
                                      "-activeforeground",
                                      str(THEME.accent),
                                      "-activebackground",
                                      field,
                                      "-relief",
                                      "flat",
                                      "-borderwidth",
                                      0,
                                      "-highlightthickness",
                                      0,
                                      "-anchor",
                                      "w",
                                      "-padx",
                                      0,
                                      "-pady",
                                      0,
                                      "-indicatoron",
                                      0});
        const int dx = pill.inset_x, dy = pill.inset_y;
        button.pack({"-side", "left", "-padx", pad(12 - dx, 4), "-pady", 6 - dy});
        // The menu in the theme: the window's font, flat, the mark of the chosen entry in the
        // accent colour (the highlighted entry turns accent, and so does its mark's ground).
        tk::Widget& menu = m.plain(button, "menu",
                                   {"-tearoff",
                                    0,
                                    "-background",
                                    field,
                                    "-foreground",
                                    str(THEME.text),
                                    "-activebackground",
                                    str(THEME.accent),
                                    "-activeforeground",
                                    str(THEME.text),
                                    "-font",
                                    font(10),
                                    "-selectcolor",
                                    str(THEME.accent),
                                    "-relief",
                                    "flat",
                                    "-borderwidth",
                                    1,
                                    "-activeborderwidth",
                                    0});
        for (std::string_view option : config::ASPECT_RATIO_OPTIONS)
            menu.call({"add", "radiobutton", "-label", str(option), "-value", str(option),
                       "-variable", aspect_ratio_->name()});
        button.configure({"-menu", menu.path()});
        // The mark "\u25BE" as an image at the size of the 9-point character: no font must hold it.
        const int mark = std::max(5, in_.call_int({"font", "measure", font(9), "\u25BE"}));
        m.mark_photo = render::to_photo(
            in_, icons::render_icon("triangle_down", mark, THEME.text_muted));
        m.plain(pill.inner, "label",
                {"-image", m.mark_photo.name(), "-background", field, "-borderwidth", 0})
            .pack({"-side", "left", "-padx", pad(0, 10 - dx)});
        m.menu_button = &button;
        paths_.menu_button = button.path();
        paths_.menu = menu.path();
        // Space (the menubutton's own key) or Enter opens the menu at its first entry; the
        // arrows then move through the entries.
        button.configure({"-takefocus", 1});
        button.bind("<Return>", [this, b = &button] {
            in_.call({"event", "generate", b->path(), "<KeyPress-space>"});
        });
        ring.attach(button, pill);
    }

    // 6. Chaos range.
    {
        tk::Widget& content = card(12);
        row_header(content, "refresh", "blue", "Variability (Chaos)", "chaos", {})
            .pack({"-side", "left"});
        tk::Widget& fields = m.plain(content, "frame", {"-background", bg2});
        fields.pack({"-side", "right"});
        auto entry_pill = [&](tk::Var& variable) -> tk::Widget& {
            auto& pill = m.keep(
                std::make_unique<widgets::Pill>(fields, THEME.field_bg, THEME.bg_secondary, 10));
            tk::Widget& entry = m.plain(pill.inner, "entry",
                                        {"-textvariable",
                                         variable.name(),
                                         "-width",
                                         3,
                                         "-borderwidth",
                                         0,
                                         "-relief",
                                         "flat",
                                         "-highlightthickness",
                                         0,
                                         "-justify",
                                         "center",
                                         "-font",
                                         font(10, true),
                                         "-foreground",
                                         str(THEME.text),
                                         "-insertbackground",
                                         str(THEME.text),
                                         "-background",
                                         str(THEME.field_bg)});
            entry.pack({"-padx", 10 - pill.inset_x, "-pady", 6 - pill.inset_y});
            pill.pack({"-side", "left"});
            ring.attach(entry, pill);
            return entry;
        };
        paths_.chaos_min_entry = entry_pill(*chaos_min_).path();
        m.plain(fields, "label",
                {"-text", "-", "-font", font(10), "-foreground", str(THEME.text_muted),
                 "-background", bg2, "-borderwidth", 0})
            .pack({"-side", "left", "-padx", 6});
        paths_.chaos_max_entry = entry_pill(*chaos_max_).path();
    }

    // 7, 8. Switches.
    toggle_card("moon", "purple", "Sleep after session ends", "sleep", *sleep_enabled_, false,
                paths_.sleep_switch);
    toggle_card("shield", "coral", "Additional protection", "additional_protection",
                *additional_protection_enabled_, true, paths_.protection_switch);

    // 9. Divider.
    m.plain(container, "frame", {"-height", 1, "-background", str(THEME.slate), "-borderwidth", 0})
        .pack({"-fill", "x", "-pady", pad(4, 14)});

    // 10. Prompts file.
    {
        tk::Widget& row = m.plain(container, "frame", {"-background", bg});
        row.pack({"-fill", "x", "-pady", pad(0, 16)});
        m.file_photo = render::to_photo(
            in_, icons::render_icon("file", widgets::scaled(14), THEME.text_muted));
        m.plain(row, "label", {"-image", m.file_photo.name(), "-background", bg, "-borderwidth", 0})
            .pack({"-side", "left", "-anchor", "n", "-padx", pad(0, 8)});
        tk::Widget& text = m.plain(
            row, "label",
            {"-text",
             "Prompts file:\n" +
                 widgets::wrap_path(in_, font(8), text::path_utf8(options_.prompts_file), 380),
             "-font", font(8), "-foreground", str(THEME.text_muted), "-background", bg, "-justify",
             "left", "-wraplength", 380, "-borderwidth", 0});
        text.pack({"-side", "left"});
        paths_.prompts_label = text.path();
    }

    // 11. Start.
    {
        auto& button = m.keep(std::make_unique<widgets::RoundedButton>(
            container, THEME.bg, THEME.accent, 14, [this] { on_start_clicked(); }, 44));
        button.pack({"-fill", "x", "-pady", pad(0, 6)});
        const std::string accent = str(THEME.accent);
        tk::Widget& content = m.plain(button.inner, "frame", {"-background", accent});
        content.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
        m.play_photo = render::to_photo(
            in_, icons::render_icon("play", widgets::scaled(16), THEME.bg, THEME.accent));
        tk::Widget& glyph = m.plain(
            content, "label",
            {"-image", m.play_photo.name(), "-background", accent, "-borderwidth", 0});
        glyph.pack({"-side", "left"});
        tk::Widget& label = m.plain(content, "label",
                                    {"-text", "Start", "-font", font(12, true), "-foreground", bg,
                                     "-background", accent, "-borderwidth", 0});
        label.pack({"-side", "left", "-padx", pad(10, 0)});
        button.bind_children_clicks({&content, &glyph, &label});
        m.start_button = &button;
        ring.attach(button, button);
        paths_.start_button = button.path();
    }

    // 12. The F8 hint.
    m.plain(container, "label",
            {"-text",
             options_.f8_available ? "(or press F8)"
                                   : "(F8 is in use by another program: click Start)",
             "-font", font(8), "-foreground", str(THEME.text_muted), "-background", bg,
             "-borderwidth", 0})
        .pack();

    // Size: every slider at its position, layout settled, then the container's
    // requested size plus the side pads and 36 down.
    for (widgets::Slider* s : m.sliders) s->render_current();
    in_.update_idletasks();
    const int w = container.winfo("reqwidth") + 44;
    const int h = container.winfo("reqheight") + 36;
    in_.call({"wm", "geometry", root_.path(), std::to_string(w) + "x" + std::to_string(h)});
}

int SetupWindow::parse_chaos(const tk::Var& var, int fallback) const {
    return parse_chaos_text(var.get(), fallback);
}

Choices SetupWindow::choices() const {
    Choices c;
    c.gen_pos = gen_pos_->get_int();
    c.speed_pos = speed_pos_->get_int();
    c.aspect_ratio = aspect_ratio_->get();
    c.chaos_min = chaos_min_->get();
    c.chaos_max = chaos_max_->get();
    c.sleep_enabled = sleep_enabled_->get_bool();
    c.additional_protection_enabled = additional_protection_enabled_->get_bool();
    return c;
}

void SetupWindow::on_start_clicked() {
    if (!prompts_manager::validate_prompts_file(options_.prompts_file)) {
        const std::string text = nothing_to_run_text(options_.prompts_file);
        if (options_.warning_box) {
            options_.warning_box(NOTHING_TO_RUN_TITLE, text);
        } else {
            in_.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title",
                      NOTHING_TO_RUN_TITLE, "-message", text, "-parent", root_.path()});
        }
        return;
    }
    start_bot_from_setup();
}

void SetupWindow::start_bot_from_setup() {
    const Choices now = choices();
    const SessionParams params = derive_session_params(now);
    save_settings(options_.settings_file, now, params);
    // The handler may destroy this window: nothing of it is touched afterwards.
    OnStart on_start = on_start_;
    if (on_start) on_start(params);
}

}  // namespace corvalen::setup_window
