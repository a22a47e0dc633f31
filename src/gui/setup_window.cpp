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
#include "core/hotkey_choice.h"
#include "core/prompts_manager.h"
#include "core/settings_store.h"
#include "gui/dialog.h"
#include "gui/file_actions.h"
#include "gui/icons.h"
#include "gui/popup_list.h"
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

std::string bad_start_at_text(std::string_view typed) {
    std::string out = "\"Start at\" is on, but \"";
    out.append(typed);
    out.append(
        "\" is not a time of day.\n\nWrite the time as hours and minutes, for example 23:30 "
        "or 6:05, or turn \"Start at\" off, and then click Start again.");
    return out;
}

std::string key_hint_text(std::string_view key_name, bool available) {
    std::string out = available ? "(or press " : "(";
    out.append(key_name);
    out.append(available ? ")" : " is in use by another program: click Start)");
    return out;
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
    c.notifications_enabled = config::DEFAULT_NOTIFICATIONS_ENABLED;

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
    flag("notifications_enabled", c.notifications_enabled);
    flag("start_at_enabled", c.start_at_enabled);
    c.start_at = settings_store::DEFAULT_START_AT;
    if (const Json* v = member(settings, "start_at"); v && v->is_string())
        if (const auto at = schedule::parse_time_of_day(v->get<std::string>()))
            c.start_at = schedule::time_of_day_text(*at);
    if (const Json* v = member(settings, "hotkey"); v && v->is_string())
        if (const auto key = hotkey_choice::parse(v->get<std::string>()))
            c.hotkey = hotkey_choice::name_of(*key);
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
    s["notifications_enabled"] = choices.notifications_enabled;
    s["start_at_enabled"] = choices.start_at_enabled;
    const auto at = schedule::parse_time_of_day(choices.start_at);
    s["start_at"] = at ? schedule::time_of_day_text(*at) : settings_store::DEFAULT_START_AT;
    const auto key = hotkey_choice::parse(choices.hotkey);
    s["hotkey"] = hotkey_choice::name_of(key.value_or(platform::HotkeyChoice{}));
    settings_store::save(s, settings_file);
}

}  // namespace corvalen::setup_window

// ===================================================================================
// The window

namespace corvalen::setup_window {
namespace {

using config::THEME;
using widgets::scaled;

std::string str(std::string_view s) { return std::string(s); }

// Packing space before and after a widget ("{before after}"), given in pixels at display
// scale 1.0.
std::string pad(int before, int after) { return tk::list({scaled(before), scaled(after)}); }

// A glyph as a photo for a plain label (its picture shared, so that one drawn when the
// program was built is taken from there).
tk::Photo glyph_photo(tk::Interp& in, std::string_view name, int size, std::string_view color,
                      std::string_view bg = {}) {
    const std::string key = "glyph|" + std::string(name) + "|" + std::to_string(size) + "|" +
                            std::string(color) + "|" + std::string(bg);
    return render::to_photo(
        in, widgets::shared_image(key, [&] { return icons::render_icon(name, size, color, bg); }));
}

// The layout's distances, in pixels at display scale 1.0 (shown scaled).
constexpr int WINDOW_PAD_X = 22;  // the container's pad left and right
constexpr int WINDOW_PAD_Y = 20;  // above and below
// The window ends this much short of the container's bottom pad.
constexpr int WINDOW_SHORT_BY = 4;
constexpr double CARD_RADIUS = 15;
constexpr int CARD_PAD_X = 16;  // a card's content from its left and right edges
constexpr int CARD_PAD_Y = 12;  // from its top and bottom edges
constexpr int CARD_GAP = 12;    // space below a card
constexpr int PATH_WRAP = 380;  // the prompts file's path is broken into lines this wide

// A card's header row: its badge, title and help text.
struct Field {
    std::string_view icon;
    std::string_view badge;  // key of BADGE_COLORS
    std::string_view title;
    std::string_view tooltip;  // key of TOOLTIPS
};

constexpr Field GENERATIONS{"users", "purple", "Total Generations", "generations"};
constexpr Field SPEED{"bolt", "amber", "Execution Speed", "speed"};
constexpr Field IMAGE_SIZE{"photo", "blue", "Image size", "image_size"};
// The widest line of the image size button (a hand-written size may hold more words).
constexpr int IMAGE_SIZE_WRAP_PX = 170;
constexpr Field CHAOS{"refresh", "blue", "Variability (Chaos)", "chaos"};
constexpr Field SLEEP{"moon", "purple", "Sleep after session ends", "sleep"};
constexpr Field PROTECTION{"shield", "coral", "Additional protection", "additional_protection"};
constexpr Field NOTIFICATIONS{"bell", "green", "Desktop notifications", "notifications"};
constexpr Field START_AT{"clock", "green", "Start at", "start_at"};
constexpr Field HOTKEY{"keyboard", "amber", "Hotkey", "hotkey"};

}  // namespace

// The window's widgets and the functions that build them, one per row of the window. Every
// widget is kept in `made`, in the order made, so that they are destroyed children first, and
// each with its bindings and traces before the variables (owned by the window) they use.
struct SetupWindow::Impl {
    explicit Impl(SetupWindow& window)
        : w(window), in(window.in_), bg(str(THEME.bg)), bg2(str(THEME.bg_secondary)) {}

    SetupWindow& w;
    tk::Interp& in;
    const std::string bg, bg2;

    // Images shown by plain labels; they outlive the labels.
    tk::Photo mark_photo, file_photo, play_photo;
    tk::Widget* key_hint = nullptr;
    // The image size list where the program draws it (Options::drawn_menu).
    std::unique_ptr<popup_list::PopupList> size_list;
    // Outlives the controls it is attached to (their focus bindings point at it).
    std::unique_ptr<widgets::FocusRing> focus_ring, start_ring;
    widgets::WidgetSet made;
    tk::Widget* container = nullptr;
    // The rows above Start, in a view that scrolls where the screen is too short for them.
    widgets::ScrollArea* scroll = nullptr;
    tk::Widget* rows = nullptr;
    std::vector<widgets::Slider*> sliders;
    std::unique_ptr<file_actions::ActionRow> actions;  // goes (with its Sent view) before `made`

    std::string font(int points, bool bold = false) const {
        return widgets::ui_font(in, points, bold ? "bold" : "");
    }
    tk::Widget& label(tk::Widget& parent, std::string_view text, int points, bool bold,
                      std::string_view color, const std::string& background) {
        return made.add(parent, "label",
                        {"-text", text, "-font", font(points, bold), "-foreground", color,
                         "-background", background, "-borderwidth", 0});
    }

    // --- shared pieces
    void make_container();
    tk::Widget& card(int space_below);
    using Extra = std::function<tk::Widget&(tk::Widget& header)>;
    tk::Widget& row_header(tk::Widget& parent, const Field& field, const Extra& extra = {});
    tk::Widget& info_block(tk::Widget& parent, std::string_view icon_name,
                           const std::string& value_text, std::string_view label_text,
                           std::string& value_path);
    tk::Widget& beta_tag(tk::Widget& header);
    tk::Widget& chaos_entry(tk::Widget& fields, tk::Var& variable);
    tk::Widget& image_size_menu(tk::Widget& button);
    // A flat menu in the theme, for a menu button.
    tk::Widget& themed_menu(tk::Widget& button);
    tk::Widget& flat_menubutton(tk::Widget& parent, tk::Var& variable);
    // A pill at the right of `content` holding a flat menu button that shows `variable`
    // and the drop-down mark; returns the button. Space or Enter opens its menu.
    tk::Widget& menu_pill(tk::Widget& content, tk::Var& variable);

    // --- the rows, top to bottom
    void header();
    void screen_card();
    tk::Widget& slider_card(const Field& field, int from, int to, tk::Var& variable,
                            std::string (*format_value)(int), std::string& slider_path);
    void image_size_card();
    void chaos_card();
    void toggle_card(const Field& field, tk::Var& variable, bool beta, std::string& switch_path);
    void start_at_card();
    void hotkey_card();
    void divider();
    void prompts_file_row();
    void file_actions_row();
    void start_button();
    void f8_hint();
    void size_window();
};

// All rows go into one container that fills the window inside its pads. Every control takes
// the keyboard in reading order (Tab, Shift+Tab), with a ring in the accent colour around the
// one that has it.
void SetupWindow::Impl::make_container() {
    container = &made.add(w.root_, "frame", {"-background", bg});
    container->pack({"-fill", "both", "-expand", 1, "-padx", scaled(WINDOW_PAD_X), "-pady",
                     scaled(WINDOW_PAD_Y)});
    w.paths_.container = container->path();
    scroll = &made.make<widgets::ScrollArea>(*container, bg);
    scroll->pack({"-fill", "x"});
    rows = &scroll->body;
    w.paths_.rows = rows->path();
    focus_ring = std::make_unique<widgets::FocusRing>(*rows, THEME.accent);
    start_ring = std::make_unique<widgets::FocusRing>(*container, THEME.accent);
}

// A rounded panel across the container; returns the frame its content goes into (the card's
// own inner frame, laid the card's pads in from its edges).
tk::Widget& SetupWindow::Impl::card(int space_below) {
    auto& c = made.make<widgets::RoundedCard>(*rows, THEME.bg_secondary, THEME.bg, CARD_RADIUS);
    c.pack({"-fill", "x", "-pady", pad(0, space_below)});
    c.pad_inner(scaled(CARD_PAD_X), scaled(CARD_PAD_Y));
    return c.inner;
}

// Badge, title, an optional extra widget (built by `extra` inside the header) and the info
// icon, left to right, on the parent's background; returned unplaced.
tk::Widget& SetupWindow::Impl::row_header(tk::Widget& parent, const Field& field,
                                          const Extra& extra) {
    const std::string parent_bg = parent.cget("-background");
    tk::Widget& header = made.add(parent, "frame", {"-background", parent_bg});
    const config::ColorPair colors = config::BADGE_COLORS.at(field.badge);
    made.make<widgets::IconBadge>(header, field.icon, colors.bg, colors.fg, parent_bg, 26)
        .pack({"-side", "left"});
    label(header, field.title, 11, true, THEME.text, parent_bg)
        .pack({"-side", "left", "-padx", pad(8, 6)});
    if (extra) extra(header).pack({"-side", "left", "-padx", pad(0, 6)});
    auto& info = made.make<tooltip::InfoIcon>(header, config::TOOLTIPS.at(field.tooltip),
                                              parent_bg);
    info.pack({"-side", "left"});
    if (w.paths_.info_icon.empty()) w.paths_.info_icon = info.path();
    return header;
}

// A badge with a caption above a value beside it; returned unplaced.
tk::Widget& SetupWindow::Impl::info_block(tk::Widget& parent, std::string_view icon_name,
                                          const std::string& value_text,
                                          std::string_view label_text, std::string& value_path) {
    tk::Widget& block = made.add(parent, "frame", {"-background", bg2});
    const config::ColorPair blue = config::BADGE_COLORS.at("blue");
    made.make<widgets::IconBadge>(block, icon_name, blue.bg, blue.fg, bg2, 30)
        .pack({"-side", "left"});
    tk::Widget& column = made.add(block, "frame", {"-background", bg2});
    column.pack({"-side", "left", "-padx", pad(10, 0)});
    label(column, label_text, 8, false, THEME.text_muted, bg2).pack({"-anchor", "w"});
    tk::Widget& value = label(column, value_text, 12, true, THEME.text, bg2);
    value.pack({"-anchor", "w"});
    value_path = value.path();
    return block;
}

// The "BETA" chip of a header, unplaced.
tk::Widget& SetupWindow::Impl::beta_tag(tk::Widget& header) {
    auto& pill = made.make<widgets::Pill>(header, BETA_TAG_BG, THEME.bg_secondary, 7, scaled(2));
    made.add(pill.inner, "label",
             {"-text", "BETA", "-font", font(7, true), "-foreground", THEME.accent, "-background",
              BETA_TAG_BG, "-borderwidth", 0})
        .pack({"-padx", scaled(7) - pill.inset_x, "-pady", scaled(2) - pill.inset_y});
    w.paths_.beta_tag = pill.path();
    return pill;
}

// The logo and the window's title.
void SetupWindow::Impl::header() {
    tk::Widget& row = made.add(*rows, "frame", {"-background", bg});
    row.pack({"-fill", "x", "-pady", pad(0, 18)});
    made.make<widgets::LogoBadge>(row, THEME.bg, THEME.accent, THEME.bg).pack({"-side", "left"});
    label(row, WINDOW_TITLE, 12, true, THEME.text, bg).pack({"-side", "left", "-padx", pad(10, 0)});
}

// The screen's resolution and scale, two blocks in two equal halves of the card's width. Where
// the first block is wider than its half (a wide fallback font), the second starts a small gap
// after it rather than over it, and the card does not grow.
void SetupWindow::Impl::screen_card() {
    tk::Widget& content = card(14);
    const int sw = in.call_int({"winfo", "screenwidth", w.root_.path()});
    const int sh = in.call_int({"winfo", "screenheight", w.root_.path()});
    tk::Widget& first = info_block(content, "desktop",
                                   std::to_string(sw) + " x " + std::to_string(sh),
                                   "Detected Screen Resolution", w.paths_.resolution_value);
    first.grid({"-row", 0, "-column", 0, "-sticky", "w"});
    info_block(content, "resize", scale_text(w.scale_), "Windows Scale UI", w.paths_.scale_value)
        .grid({"-row", 0, "-column", 1, "-sticky", "w"});
    in.update_idletasks();
    auto split = [&in = in, c = &content, a = &first](int width) {
        const int min_gap = scaled(12);
        const int half = std::max(0, std::min(width / 2, width - a->winfo("reqwidth") - min_gap));
        in.call({"grid", "columnconfigure", c->path(), 1, "-minsize", half});
    };
    in.call({"grid", "columnconfigure", content.path(), 0, "-weight", 1});
    // Until the first layout, the width a card asks for (10 cm, physical already).
    split(in.call_int({"winfo", "pixels", content.path(), "10c"}) - 2 * scaled(CARD_PAD_X));
    content.bind("<Configure>", [split](const tk::Event& e) { split(e.width); });
}

// A header, and under it a slider across the card with its value text at the right. The value
// text starts as the saved position's and follows the slider. Returns the value text.
tk::Widget& SetupWindow::Impl::slider_card(const Field& field, int from, int to, tk::Var& variable,
                                           std::string (*format_value)(int),
                                           std::string& slider_path) {
    tk::Widget& content = card(CARD_GAP);
    row_header(content, field).pack({"-fill", "x", "-pady", pad(0, 10)});
    tk::Widget& row = made.add(content, "frame", {"-background", bg2});
    row.pack({"-fill", "x"});
    in.call({"grid", "columnconfigure", row.path(), 0, "-weight", 1});
    int current = from;
    try {
        current = variable.get_int();
    } catch (const tk::Error&) {
    }
    tk::Widget& value = made.add(row, "label",
                                 {"-text", format_value(current), "-width", 10, "-anchor", "e",
                                  "-font", font(10, true), "-foreground", THEME.accent,
                                  "-background", bg2, "-borderwidth", 0});
    auto& slider = made.make<widgets::Slider>(
        row, from, to, variable, THEME.bg_secondary, THEME.slate, THEME.accent, THEME.accent,
        THEME.bg_secondary, [v = &value, format_value](int pos) {
            v->configure({"-text", format_value(pos)});
        });
    slider.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
    value.grid({"-row", 0, "-column", 1, "-sticky", "e", "-padx", pad(10, 0)});
    sliders.push_back(&slider);
    slider_path = slider.path();
    focus_ring->attach(slider, slider);
    return value;
}

// The image size menu of a menu button, in the theme: the window's font, flat, the mark of the
// chosen entry in the accent colour (the highlighted entry turns accent, and so does its mark's
// ground). One radio entry per aspect ratio, bound to the image size variable.
tk::Widget& SetupWindow::Impl::image_size_menu(tk::Widget& button) {
    const std::string field = str(THEME.field_bg);
    tk::Widget& menu = made.add(button, "menu",
                                {"-tearoff",
                                 0,
                                 "-background",
                                 field,
                                 "-foreground",
                                 THEME.text,
                                 "-activebackground",
                                 THEME.accent,
                                 "-activeforeground",
                                 THEME.text,
                                 "-font",
                                 font(10),
                                 "-selectcolor",
                                 THEME.accent,
                                 "-relief",
                                 "flat",
                                 "-borderwidth",
                                 scaled(1),
                                 "-activeborderwidth",
                                 0});
    for (std::string_view option : config::ASPECT_RATIO_OPTIONS)
        menu.call({"add", "radiobutton", "-label", option, "-value", option, "-variable",
                   w.aspect_ratio_->name()});
    return menu;
}

// A header, and at the right a pill with the image size menu button and the drop-down mark.
void SetupWindow::Impl::image_size_card() {
    tk::Widget& content = card(CARD_GAP);
    row_header(content, IMAGE_SIZE).pack({"-side", "left"});
    auto& pill = made.make<widgets::Pill>(content, THEME.field_bg, THEME.bg_secondary, 10);
    pill.pack({"-side", "right"});
    const std::string field = str(THEME.field_bg);
    const int dx = pill.inset_x, dy = pill.inset_y;  // already inside the pill by these

    // A long hand-written size wraps rather than widening the window.
    tk::Widget& button = flat_menubutton(pill.inner, *w.aspect_ratio_);
    button.configure({"-wraplength", scaled(IMAGE_SIZE_WRAP_PX), "-justify", "left"});
    button.pack({"-side", "left", "-padx", tk::list({scaled(12) - dx, scaled(4)}), "-pady",
                 scaled(6) - dy});
    if (!w.options_.drawn_menu) {
        tk::Widget& menu = image_size_menu(button);
        button.configure({"-menu", menu.path()});
        w.paths_.menu = menu.path();
    }

    // The mark "\u25BE" as an image at the size of the 9-point character: no font must hold it.
    const int mark = std::max(scaled(5), in.call_int({"font", "measure", font(9), "\u25BE"}));
    mark_photo = glyph_photo(in, "triangle_down", mark, THEME.text_muted);
    made.add(pill.inner, "label",
             {"-image", mark_photo.name(), "-background", field, "-borderwidth", 0})
        .pack({"-side", "left", "-padx", tk::list({0, scaled(10) - dx})});

    // Space (the menubutton's own key) or Enter opens the menu at its first entry; the arrows
    // then move through the entries.
    button.configure({"-takefocus", 1});
    if (w.options_.drawn_menu) {
        // Below the pill, at its left edge; a press while it is open closes it.
        std::vector<std::string> choices(config::ASPECT_RATIO_OPTIONS.begin(),
                                         config::ASPECT_RATIO_OPTIONS.end());
        size_list = std::make_unique<popup_list::PopupList>(
            button, std::move(choices), *w.aspect_ratio_,
            popup_list::Look{font(10), field, str(THEME.text), str(THEME.accent), str(THEME.accent),
                             field, scaled(1), scaled(6), scaled(2), scaled(6)});
        auto open = [this, p = &pill] {
            if (size_list->posted()) {
                size_list->unpost();
                return;
            }
            const int top = p->winfo("rooty");
            size_list->post(p->winfo("rootx"), top + p->winfo("height") + scaled(2),
                            top - scaled(2));
        };
        button.bind("<ButtonPress-1>", open);
        button.bind("<space>", open);
        button.bind("<Return>", open);
        w.paths_.menu = size_list->path();
    } else {
        button.bind("<Return>", [&in = in, b = &button] {
            in.call({"event", "generate", b->path(), "<KeyPress-space>"});
        });
    }
    focus_ring->attach(button, pill);
    w.paths_.menu_button = button.path();
}

// A chaos value's entry in its pill, placed in `fields`; returns the entry.
tk::Widget& SetupWindow::Impl::chaos_entry(tk::Widget& fields, tk::Var& variable) {
    auto& pill = made.make<widgets::Pill>(fields, THEME.field_bg, THEME.bg_secondary, 10);
    tk::Widget& entry = made.add(pill.inner, "entry",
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
                                  THEME.text,
                                  "-insertbackground",
                                  THEME.text,
                                  "-background",
                                  THEME.field_bg});
    entry.pack({"-padx", scaled(10) - pill.inset_x, "-pady", scaled(6) - pill.inset_y});
    pill.pack({"-side", "left"});
    focus_ring->attach(entry, pill);
    return entry;
}

// A header, and at the right the two chaos entries with a dash between them.
void SetupWindow::Impl::chaos_card() {
    tk::Widget& content = card(CARD_GAP);
    row_header(content, CHAOS).pack({"-side", "left"});
    tk::Widget& fields = made.add(content, "frame", {"-background", bg2});
    fields.pack({"-side", "right"});
    w.paths_.chaos_min_entry = chaos_entry(fields, *w.chaos_min_).path();
    label(fields, "-", 10, false, THEME.text_muted, bg2)
        .pack({"-side", "left", "-padx", scaled(6)});
    w.paths_.chaos_max_entry = chaos_entry(fields, *w.chaos_max_).path();
}

// A header (with the beta tag when `beta`) at the left, a switch at the right.
void SetupWindow::Impl::toggle_card(const Field& field, tk::Var& variable, bool beta,
                                    std::string& switch_path) {
    tk::Widget& content = card(CARD_GAP);
    Extra extra;
    if (beta) extra = [this](tk::Widget& header) -> tk::Widget& { return beta_tag(header); };
    row_header(content, field, extra).pack({"-side", "left"});
    auto& sw = made.make<widgets::ToggleSwitch>(content, variable, THEME.bg_secondary, THEME.accent,
                                                THEME.slate, THEME.text);
    sw.pack({"-side", "right"});
    switch_path = sw.path();
    focus_ring->attach(sw, sw);
}

// A flat menu in the theme (as the image size menu), for `button`.
tk::Widget& SetupWindow::Impl::themed_menu(tk::Widget& button) {
    return made.add(button, "menu",
                    {"-tearoff",
                     0,
                     "-background",
                     str(THEME.field_bg),
                     "-foreground",
                     THEME.text,
                     "-activebackground",
                     THEME.accent,
                     "-activeforeground",
                     THEME.text,
                     "-font",
                     font(10),
                     "-selectcolor",
                     THEME.accent,
                     "-relief",
                     "flat",
                     "-borderwidth",
                     scaled(1),
                     "-activeborderwidth",
                     0});
}

// A menubutton showing `variable` in the pill's field colours, flat, with no mark of
// its own (the pill draws one).
tk::Widget& SetupWindow::Impl::flat_menubutton(tk::Widget& parent, tk::Var& variable) {
    const std::string field = str(THEME.field_bg);
    return made.add(parent, "menubutton",
                    {"-textvariable",
                     variable.name(),
                     "-font",
                     font(10, true),
                     "-foreground",
                     THEME.text,
                     "-background",
                     field,
                     "-activeforeground",
                     THEME.accent,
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
}

tk::Widget& SetupWindow::Impl::menu_pill(tk::Widget& content, tk::Var& variable) {
    auto& pill = made.make<widgets::Pill>(content, THEME.field_bg, THEME.bg_secondary, 10);
    pill.pack({"-side", "right"});
    const std::string field = str(THEME.field_bg);
    tk::Widget& button = flat_menubutton(pill.inner, variable);
    button.configure({"-takefocus", 1});
    button.pack({"-side", "left", "-padx", tk::list({scaled(12) - pill.inset_x, scaled(4)}),
                 "-pady", scaled(6) - pill.inset_y});
    made.add(pill.inner, "label",
             {"-image", mark_photo.name(), "-background", field, "-borderwidth", 0})
        .pack({"-side", "left", "-padx", tk::list({0, scaled(10) - pill.inset_x})});
    button.bind("<Return>", [&in = in, b = &button] {
        in.call({"event", "generate", b->path(), "<KeyPress-space>"});
    });
    focus_ring->attach(button, pill);
    return button;
}

// "Start at" at the left; at the right the time of day in a pill, then the switch. The
// field comes first in the keyboard's order, as in reading order.
void SetupWindow::Impl::start_at_card() {
    tk::Widget& content = card(CARD_GAP);
    row_header(content, START_AT).pack({"-side", "left"});
    auto& pill = made.make<widgets::Pill>(content, THEME.field_bg, THEME.bg_secondary, 10);
    tk::Widget& entry = made.add(pill.inner, "entry",
                                 {"-textvariable",
                                  w.start_at_->name(),
                                  "-width",
                                  5,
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
                                  THEME.text,
                                  "-insertbackground",
                                  THEME.text,
                                  "-background",
                                  THEME.field_bg});
    entry.pack({"-padx", scaled(10) - pill.inset_x, "-pady", scaled(6) - pill.inset_y});
    focus_ring->attach(entry, pill);
    w.paths_.start_at_entry = entry.path();
    auto& sw = made.make<widgets::ToggleSwitch>(content, *w.start_at_enabled_, THEME.bg_secondary,
                                                THEME.accent, THEME.slate, THEME.text);
    sw.pack({"-side", "right"});
    pill.pack({"-side", "right", "-padx", pad(0, 10)});
    w.paths_.start_at_switch = sw.path();
    focus_ring->attach(sw, sw);
}

// "Hotkey" at the left; at the right a menu of the function keys F1 to F12 and the
// modifiers to hold with them.
void SetupWindow::Impl::hotkey_card() {
    tk::Widget& content = card(CARD_GAP);
    row_header(content, HOTKEY).pack({"-side", "left"});
    tk::Widget& button = menu_pill(content, *w.hotkey_);
    tk::Widget& menu = themed_menu(button);
    const std::string chosen = button.command([this] { w.on_hotkey_chosen(); });
    for (int n = 1; n <= 12; ++n) {
        platform::HotkeyChoice plain;
        plain.function_key = n;
        menu.call({"add", "radiobutton", "-label", hotkey_choice::name_of(plain), "-value", n,
                   "-variable", w.key_number_->name(), "-command", chosen});
    }
    menu.call({"add", "separator"});
    for (auto [name, var] :
         {std::pair{"Ctrl", w.key_ctrl_.get()}, std::pair{"Alt", w.key_alt_.get()},
          std::pair{"Shift", w.key_shift_.get()}})
        menu.call(
            {"add", "checkbutton", "-label", name, "-variable", var->name(), "-command", chosen});
    button.configure({"-menu", menu.path()});
    w.paths_.hotkey_button = button.path();
    w.paths_.hotkey_menu = menu.path();
}

// A thin line between the cards and what follows them.
void SetupWindow::Impl::divider() {
    made.add(*rows, "frame", {"-height", scaled(1), "-background", THEME.slate, "-borderwidth", 0})
        .pack({"-fill", "x", "-pady", pad(4, 14)});
}

// The file glyph and the prompts file's path, broken into lines after its separators.
void SetupWindow::Impl::prompts_file_row() {
    tk::Widget& row = made.add(*rows, "frame", {"-background", bg});
    row.pack({"-fill", "x", "-pady", pad(0, 10)});
    file_photo = glyph_photo(in, "file", scaled(14), THEME.text_muted);
    made.add(row, "label", {"-image", file_photo.name(), "-background", bg, "-borderwidth", 0})
        .pack({"-side", "left", "-anchor", "n", "-padx", pad(0, 8)});
    const int wrap = scaled(PATH_WRAP);
    const std::string path = text::path_utf8(w.options_.prompts_file);
    tk::Widget& text = made.add(row, "label",
                                {"-text",
                                 "Prompts file:\n" + widgets::wrap_path(in, font(8), path, wrap),
                                 "-font", font(8), "-foreground", THEME.text_muted, "-background",
                                 bg, "-justify", "left", "-wraplength", wrap, "-borderwidth", 0});
    text.pack({"-side", "left"});
    w.paths_.prompts_label = text.path();
}

// Under the path: the buttons that open the prompts file, the program folder and the Sent view.
void SetupWindow::Impl::file_actions_row() {
    actions = std::make_unique<file_actions::ActionRow>(
        made, *rows, w.root_, bg, w.options_.prompts_file, w.options_.opener, focus_ring.get());
    actions->frame().pack({"-fill", "x", "-pady", pad(0, 16)});
    w.paths_.file_actions = actions->frame().path();
}

// The Start button: the play glyph and "Start" centred on an accent bar. Clicks on the glyph,
// the text and the frame holding them press it too.
void SetupWindow::Impl::start_button() {
    auto& button = made.make<widgets::RoundedButton>(
        *container, THEME.bg, THEME.accent, 14, [this] { w.on_start_clicked(); }, 44);
    button.pack({"-fill", "x", "-pady", pad(0, 6)});
    const std::string accent = str(THEME.accent);
    tk::Widget& content = made.add(button.inner, "frame", {"-background", accent});
    content.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
    play_photo = glyph_photo(in, "play", scaled(16), THEME.bg, THEME.accent);
    tk::Widget& glyph = made.add(
        content, "label", {"-image", play_photo.name(), "-background", accent, "-borderwidth", 0});
    glyph.pack({"-side", "left"});
    tk::Widget& text = label(content, "Start", 12, true, THEME.bg, accent);
    text.pack({"-side", "left", "-padx", pad(10, 0)});
    button.bind_children_clicks({&content, &glyph, &text});
    start_ring->attach(button, button);
    w.paths_.start_button = button.path();
    w.paths_.start_text = text.path();
}

// The line under Start: the chosen key works too, unless another program holds it.
void SetupWindow::Impl::f8_hint() {
    key_hint = &label(*container, key_hint_text(w.hotkey_->get(), w.options_.hotkey_available), 8,
                      false, THEME.text_muted, bg);
    key_hint->pack();
    w.paths_.key_hint = key_hint->path();
}

// Every slider at its position, the layout settled, then the window as large as the container
// asks for plus its pads (short of the bottom pad by a little). Where that is taller than the
// work area leaves room for, the rows above Start scroll, and the window lies at the top of
// the work area.
void SetupWindow::Impl::size_window() {
    for (widgets::Slider* s : sliders) s->render_current();
    in.update_idletasks();
    scroll->fit();
    in.update_idletasks();
    const int width = container->winfo("reqwidth") + 2 * scaled(WINDOW_PAD_X);
    const int height = container->winfo("reqheight") + 2 * scaled(WINDOW_PAD_Y) -
                       scaled(WINDOW_SHORT_BY);
    const platform::ScreenRect area = widgets::work_area(w.root_);
    const auto [frame_w, frame_h] = widgets::frame_extent(w.root_);
    const widgets::Placement fit = widgets::fit_into(
        area, {width, height, area.left + (area.width - width - frame_w) / 2, area.top}, frame_w,
        frame_h);
    std::string geometry = std::to_string(width) + "x" + std::to_string(height);
    if (fit.height < height) {
        scroll->limit_height(
            std::max(scaled(40), scroll->body.winfo("reqheight") - (height - fit.height)));
        geometry = std::to_string(fit.width) + "x" + std::to_string(fit.height) + "+" +
                   std::to_string(fit.x) + "+" + std::to_string(fit.y);
    }
    in.call({"wm", "geometry", w.root_.path(), geometry});
}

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
    notifications_enabled_ = std::make_unique<tk::Var>(in_,
                                                       saved.notifications_enabled ? "1" : "0");
    start_at_enabled_ = std::make_unique<tk::Var>(in_, saved.start_at_enabled ? "1" : "0");
    start_at_ = std::make_unique<tk::Var>(in_, saved.start_at);
    const platform::HotkeyChoice key =
        hotkey_choice::parse(saved.hotkey).value_or(platform::HotkeyChoice{});
    hotkey_ = std::make_unique<tk::Var>(in_, hotkey_choice::name_of(key));
    key_number_ = std::make_unique<tk::Var>(in_, std::to_string(key.function_key));
    key_ctrl_ = std::make_unique<tk::Var>(in_, key.ctrl ? "1" : "0");
    key_alt_ = std::make_unique<tk::Var>(in_, key.alt ? "1" : "0");
    key_shift_ = std::make_unique<tk::Var>(in_, key.shift ? "1" : "0");

    const std::string& r = root_.path();
    in_.call({"wm", "title", r, WINDOW_TITLE});
    root_.configure({"-background", THEME.bg});
    in_.call({"wm", "attributes", r, "-topmost", 1});
    in_.call({"wm", "resizable", r, 0, 0});
    set_window_icon();

    impl_ = std::make_unique<Impl>(*this);
    build();
}

SetupWindow::~SetupWindow() {
    impl_.reset();  // widgets (and their traces on the variables) before the variables
    // The window a start replaces it with does not keep the busy cursor.
    if (busy_) {
        try {
            root_.configure({"-cursor", ""});
        } catch (...) {
        }
    }
}

void SetupWindow::set_window_icon() {
    // The program's icon image is decoded once per interpreter and shared by its windows
    // (the root usually has it already); failures keep the toolkit's icon.
    ready_notice::set_window_icon(root_);
}

// The rows from top to bottom, then the window's size.
void SetupWindow::build() {
    Impl& m = *impl_;
    m.make_container();
    m.header();
    m.screen_card();
    paths_.gen_value =
        m.slider_card(GENERATIONS, 1, 8, *gen_pos_, &format_gen_value, paths_.gen_slider).path();
    paths_.speed_value =
        m.slider_card(SPEED, 1, 5, *speed_pos_, &format_speed_value, paths_.speed_slider).path();
    m.image_size_card();
    m.chaos_card();
    m.toggle_card(SLEEP, *sleep_enabled_, false, paths_.sleep_switch);
    m.toggle_card(PROTECTION, *additional_protection_enabled_, true, paths_.protection_switch);
    m.toggle_card(NOTIFICATIONS, *notifications_enabled_, false, paths_.notifications_switch);
    m.start_at_card();
    m.hotkey_card();
    m.divider();
    m.prompts_file_row();
    m.file_actions_row();
    m.start_button();
    m.f8_hint();
    m.size_window();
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
    c.notifications_enabled = notifications_enabled_->get_bool();
    c.start_at_enabled = start_at_enabled_->get_bool();
    c.start_at = start_at_->get();
    c.hotkey = hotkey_->get();
    return c;
}

file_actions::ActionRow& SetupWindow::file_actions() { return *impl_->actions; }

std::optional<schedule::TimeOfDay> SetupWindow::start_at() const {
    if (!start_at_enabled_->get_bool()) return std::nullopt;
    return schedule::parse_time_of_day(start_at_->get());
}

platform::HotkeyChoice SetupWindow::hotkey() const {
    return hotkey_choice::parse(hotkey_->get()).value_or(platform::HotkeyChoice{});
}

void SetupWindow::on_hotkey_chosen() {
    platform::HotkeyChoice key;
    try {
        key.function_key = std::clamp(key_number_->get_int(), 1, 12);
    } catch (const tk::Error&) {
        key.function_key = 8;
    }
    key.ctrl = key_ctrl_->get_bool();
    key.alt = key_alt_->get_bool();
    key.shift = key_shift_->get_bool();
    const std::string name = hotkey_choice::name_of(key);
    if (name == hotkey_->get()) return;
    hotkey_->set(name);
    bool available = true;
    if (options_.on_hotkey_changed) available = options_.on_hotkey_changed(key);
    options_.hotkey_available = available;
    if (impl_->key_hint) impl_->key_hint->configure({"-text", key_hint_text(name, available)});
}

void SetupWindow::warn(const std::string& title, const std::string& text) {
    if (options_.warning_box) {
        options_.warning_box(title, text);
    } else {
        dialog::show_message(root_, title, text, dialog::Kind::Warning);
    }
}

void SetupWindow::set_busy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (!paths_.start_text.empty())
        in_.call({paths_.start_text, "configure", "-text", busy ? START_BUSY_TEXT : "Start"});
    root_.configure({"-cursor", busy ? "watch" : ""});
}

void SetupWindow::on_start_clicked() {
    if (busy_) return;  // a start is already being prepared
    if (!options_.check_prompts) {
        start_checked(prompts_manager::validate_prompts_file(options_.prompts_file));
        return;
    }
    set_busy(true);
    options_.check_prompts([this](bool usable) { start_checked(usable); });
}

void SetupWindow::start_checked(bool usable) {
    if (!usable) {
        set_busy(false);
        warn(NOTHING_TO_RUN_TITLE, nothing_to_run_text(options_.prompts_file));
        return;
    }
    start_bot_from_setup();
}

void SetupWindow::start_bot_from_setup() {
    const Choices now = choices();
    if (now.start_at_enabled && !schedule::parse_time_of_day(now.start_at)) {
        warn(START_AT_TITLE, bad_start_at_text(now.start_at));
        return;
    }
    const SessionParams params = derive_session_params(now);
    save_settings(options_.settings_file, now, params);
    // The handler may destroy this window: nothing of it is touched afterwards.
    OnStart on_start = on_start_;
    if (on_start) on_start(params);
}

}  // namespace corvalen::setup_window
