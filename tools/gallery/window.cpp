// One of every widget in the settings screen's colours, shown in a real Tk window and grabbed
// from the screen.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "gallery.h"
#include "gui/icons.h"
#include "gui/tooltip.h"
#include "gui/widgets.h"
#include "png.h"
#include "tk/tk.h"
#include "screen_grab.h"

namespace corvalen::gallery {

namespace {

// Grabbed pixels carry no alpha of their own here, so each is made fully opaque.
render::Image to_image(const corvalen::test::Pixels& p) {
    render::Image img(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto c = p.at(x, y);
            img.set_pixel(x, y, {c.r, c.g, c.b, 255});
        }
    return img;
}

}  // namespace

// Builds the window, lets Tk lay it out, opens the tooltip, grabs the screen once and cuts the
// close-ups from that grab. It needs a display. The interpreter is declared before the widgets, so
// it is destroyed after them.
void write_widget_window(const std::string& folder) {
    const auto& T = config::THEME;
    tk::Interp in;
    auto root = tk::Widget::wrap(in, ".");
    // The top left corner of the screen, where the grab starts, so that widget positions on the
    // screen can later serve as positions in the picture.
    in.call({"wm", "geometry", ".", "+0+0"});
    root->configure({"-bg", T.bg});
    auto font = [&](int size, std::string_view style = {}) {
        return widgets::ui_font(in, size, style);
    };
    // Owns the widgets that have no variable of their own. They have to live until the screen is
    // grabbed, not just until the end of the statement that makes them.
    std::vector<std::unique_ptr<tk::Widget>> keep;
    // Takes ownership of the pointer. The reference it returns stays good when the vector grows,
    // since only the owning pointers move and not the widgets.
    auto add = [&](tk::Widget* w) -> tk::Widget& {
        keep.emplace_back(w);
        return *w;
    };

    tk::Widget page(*root, "frame", {"-bg", T.bg});
    page.pack({"-padx", 22, "-pady", 18, "-fill", "both", "-expand", 1});

    // Header: logo badge and title.
    tk::Widget header(page, "frame", {"-bg", T.bg});
    header.pack({"-fill", "x", "-pady", tk::list({0, 18})});
    widgets::LogoBadge logo(header, T.bg, T.accent, T.bg);
    logo.pack({"-side", "left"});
    add(new tk::Widget(header, "label",
                       {"-text", "Corvalen - Settings", "-font", font(12, "bold"), "-fg", T.text,
                        "-bg", T.bg}))
        .pack({"-side", "left", "-padx", tk::list({10, 0})});

    // A card with badges, a pill, a beta tag and the info icon.
    widgets::RoundedCard card(page, T.bg_secondary, T.bg, 15);
    card.pack({"-fill", "x"});
    tk::Widget body(card.inner, "frame", {"-bg", T.bg_secondary});
    // The card's inset is taken off, so that inset and padding together make 16 and 12 pixels. The
    // second card and the pills use the same sum with their own numbers.
    body.pack({"-fill", "x", "-padx", 16 - card.inset, "-pady", 12 - card.inset});
    tk::Widget badges(body, "frame", {"-bg", T.bg_secondary});
    badges.pack({"-fill", "x"});
    const std::pair<const char*, const char*> header_badges[] = {
        {"users", "purple"}, {"bolt", "amber"},  {"photo", "blue"},
        {"refresh", "blue"}, {"moon", "purple"}, {"shield", "coral"}};
    for (auto [glyph, colour] : header_badges) {
        // at() throws for a colour name that is not in the table, which ends the run instead of
        // drawing a wrong badge.
        const auto pair = config::BADGE_COLORS.at(colour);
        add(new widgets::IconBadge(badges, glyph, pair.bg, pair.fg, T.bg_secondary, 26))
            .pack({"-side", "left", "-padx", tk::list({0, 8})});
    }
    for (const char* glyph : {"desktop", "resize"}) {
        const auto pair = config::BADGE_COLORS.at("blue");
        add(new widgets::IconBadge(badges, glyph, pair.bg, pair.fg, T.bg_secondary, 30))
            .pack({"-side", "left", "-padx", tk::list({0, 8})});
    }
    const std::pair<const char*, const char*> hud_badges[] = {
        {"send", "green"}, {"refresh", "blue"}, {"info", "coral"},
        {"slash", "blue"}, {"moon", "purple"},  {"bolt", "amber"}};
    for (auto [glyph, colour] : hud_badges) {
        const auto pair = config::BADGE_COLORS.at(colour);
        add(new widgets::IconBadge(badges, glyph, pair.bg, pair.fg, T.bg_secondary, 30))
            .pack({"-side", "left", "-padx", tk::list({0, 8})});
    }

    tk::Widget row(body, "frame", {"-bg", T.bg_secondary});
    row.pack({"-fill", "x", "-pady", tk::list({12, 0})});
    add(new tk::Widget(row, "label",
                       {"-text", "Additional protection", "-font", font(10, "bold"), "-fg", T.text,
                        "-bg", T.bg_secondary}))
        .pack({"-side", "left"});
    widgets::Pill beta(row, "#1c3550", T.bg_secondary, 7, 2);
    beta.pack({"-side", "left", "-padx", tk::list({8, 0})});
    add(new tk::Widget(
            beta.inner, "label",
            {"-text", "BETA", "-font", font(7, "bold"), "-fg", T.accent, "-bg", "#1c3550"}))
        .pack({"-padx", 7 - beta.inset_x, "-pady", 2 - beta.inset_y});
    tooltip::InfoIcon info(row, config::TOOLTIPS.at("additional_protection"), T.bg_secondary);
    info.pack({"-side", "left", "-padx", tk::list({8, 0})});
    widgets::Pill size_pill(row, T.field_bg, T.bg_secondary, 10);
    size_pill.pack({"-side", "right"});
    add(new tk::Widget(
            size_pill.inner, "label",
            {"-text", "16:9", "-font", font(10, "bold"), "-fg", T.text, "-bg", T.field_bg}))
        .pack({"-padx", 12 - size_pill.inset_x, "-pady", 6 - size_pill.inset_y});

    // Switches and sliders.
    widgets::RoundedCard controls(page, T.bg_secondary, T.bg, 15);
    controls.pack({"-fill", "x", "-pady", tk::list({12, 0})});
    tk::Widget cbody(controls.inner, "frame", {"-bg", T.bg_secondary});
    cbody.pack({"-fill", "x", "-padx", 16 - controls.inset, "-pady", 12 - controls.inset});
    // The starting values lie inside the sliders' ranges: 4 of 1 to 8 for the first and 3 of 1 to
    // 5, the middle, for the second.
    tk::Var on(in, "1"), off(in, "0"), gen(in, "4"), speed(in, "3");
    tk::Widget switches(cbody, "frame", {"-bg", T.bg_secondary});
    switches.pack({"-fill", "x"});
    widgets::ToggleSwitch sw_on(switches, on, T.bg_secondary, T.accent, T.slate, T.text);
    widgets::ToggleSwitch sw_off(switches, off, T.bg_secondary, T.accent, T.slate, T.text);
    sw_on.pack({"-side", "left"});
    sw_off.pack({"-side", "left", "-padx", tk::list({12, 0})});
    // Makes one row with a slider and its value label, both owned by keep. The text is fixed by
    // the caller and not worked out from the variable, so a changed starting value needs its text
    // changed too.
    auto slider_row = [&](tk::Var& var, int to, const char* text) -> widgets::Slider& {
        tk::Widget& r = add(new tk::Widget(cbody, "frame", {"-bg", T.bg_secondary}));
        r.pack({"-fill", "x", "-pady", tk::list({10, 0})});
        // Column 0 gets all the spare width, while the label has a fixed width of 10 characters.
        // So the sliders of both rows end at the same place whatever their texts are.
        in.call({"grid", "columnconfigure", r.path(), 0, "-weight", 1});
        // add() returns the base type; the cast back is valid because the object was created as a
        // Slider in this very expression.
        auto& s = static_cast<widgets::Slider&>(add(new widgets::Slider(
            r, 1, to, var, T.bg_secondary, T.slate, T.accent, T.accent, T.bg_secondary)));
        in.call({"grid", s.path(), "-row", 0, "-column", 0, "-sticky", "ew"});
        tk::Widget& v = add(
            new tk::Widget(r, "label",
                           {"-text", text, "-width", 10, "-anchor", "e", "-font", font(10, "bold"),
                            "-fg", T.accent, "-bg", T.bg_secondary}));
        in.call({"grid", v.path(), "-row", 0, "-column", 1, "-padx", tk::list({10, 0})});
        return s;
    };
    widgets::Slider& gen_slider = slider_row(gen, 8, "200 (Rec)");
    widgets::Slider& speed_slider = slider_row(speed, 5, "Standard");

    // The Start button.
    widgets::RoundedButton start(
        page, T.bg, T.accent, 14, [] {}, 44);
    start.pack({"-fill", "x", "-pady", tk::list({14, 0})});
    tk::Widget content(start.inner, "frame", {"-bg", T.accent});
    content.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
    const render::Image play = icons::render_icon("play", 16, T.bg, T.accent);
    tk::Photo play_photo = render::to_photo(in, play);
    // The label knows the image only by its name, so play_photo has to exist for as long as the
    // label shows it.
    tk::Widget glyph(content, "label", {"-image", play_photo.name(), "-bg", T.accent, "-bd", 0});
    glyph.pack({"-side", "left", "-padx", tk::list({0, 10})});
    tk::Widget start_text(
        content, "label",
        {"-text", "Start", "-font", font(12, "bold"), "-fg", T.bg, "-bg", T.accent});
    start_text.pack({"-side", "left"});
    // Tk delivers a click to the widget right under the pointer. The frame, the glyph and the text
    // lie over the button, so clicks on them have to be bound as well.
    start.bind_children_clicks({&content, &glyph, &start_text});

    gen_slider.render_current();
    speed_slider.render_current();
    // A set size, so the picture does not depend on what the widgets ask for.
    in.call({"wm", "geometry", ".", "620x" + std::to_string(420) + "+0+0"});
    // Tk does its layout and drawing while events are handled. Sizes read or pixels grabbed before
    // that would not show the finished window.
    in.pump(150);

    // The tooltip, as the pointer resting on the icon opens it.
    info.show();
    // A second round of events, so that the tooltip is laid out and drawn before it is measured
    // and grabbed.
    in.pump(100);
    const int win_w = in.call_int({"winfo", "width", "."}),
              win_h = in.call_int({"winfo", "height", "."});
    // The grab covers at least the window and grows to the right and down if the tooltip reaches
    // past it. With a window 620 wide, a tip starting at 500 and 200 wide moves the right edge to
    // 708, the 8 being a margin.
    int right = win_w, bottom = win_h;
    if (info.shown()) {
        const std::string top = info.path() + ".tip";
        right = std::max(right, in.call_int({"winfo", "rootx", top}) +
                                    in.call_int({"winfo", "width", top}) + 8);
        bottom = std::max(bottom, in.call_int({"winfo", "rooty", top}) +
                                      in.call_int({"winfo", "height", top}) + 8);
    }
    // All pictures come from this one grab, so they show the same moment.
    const render::Image shot = to_image(corvalen::test::grab_screen(in, 0, 0, right, bottom));
    write_png(shot, folder + "/widgets.png");
    // Close-ups: the top-left corner of the first card, the switches and a slider.
    const int cx = card.winfo("rootx"), cy = card.winfo("rooty");
    write_png(zoom(shot.crop(cx - 4, cy - 4, 40, 40), 8), folder + "/card_corner_x8.png");
    const int sx = sw_on.winfo("rootx"), sy = sw_on.winfo("rooty");
    write_png(zoom(shot.crop(sx - 4, sy - 4, 100, 30), 6), folder + "/switches_x6.png");
    const int gx = gen_slider.winfo("rootx"), gy = gen_slider.winfo("rooty");
    // The extra 8 gives 4 pixels of surroundings above the slider and 4 below it.
    write_png(zoom(shot.crop(gx - 4, gy - 4, 160, gen_slider.winfo("height") + 8), 5),
              folder + "/slider_x5.png");
    const int bx = start.winfo("rootx"), by = start.winfo("rooty");
    write_png(zoom(shot.crop(bx - 4, by - 4, 60, 52), 6), folder + "/button_corner_x6.png");
    info.hide();
}

}  // namespace corvalen::gallery
