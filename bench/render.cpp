// Time to build every image the settings window and the HUD show (drawn at 4x and shrunk),
// from nothing, as at start-up; and what a rounded surface costs drawn whole against built from its corners.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "gui/icons.h"
#include "gui/render.h"
#include "gui/widgets.h"

using namespace corvalen;
using render::hex_to_rgba;
using render::Image;

namespace {

const auto& T = config::THEME;

std::size_t sink = 0;  // keeps the optimiser from dropping the work
void use(const Image& img) { sink += img.rgba()[img.rgba().size() / 2]; }

Image pause_button(bool running, int size) {
    Image disc = render::circle(size, hex_to_rgba(T.accent));
    const int g = static_cast<int>(size * 0.4);
    disc.alpha_composite(
        icons::render_icon(running ? "pause" : "play", g, T.bg_secondary, T.accent), (size - g) / 2,
        (size - g) / 2);
    return disc;
}

Image progress_bar(int width, int height, double percent) {
    Image bar = render::blank(width, height);
    bar.alpha_composite(render::rounded_rect(width, height, height / 2.0, hex_to_rgba(T.field_bg)),
                        0, 0);
    const double frac = std::clamp(percent / 100.0, 0.0, 1.0);
    const double fw = frac > 0 ? std::max<double>(height, width * frac) : 0;
    if (fw > 1)
        bar.alpha_composite(render::rounded_rect(fw, height, height / 2.0, hex_to_rgba(T.accent)),
                            0, 0);
    return bar;
}

Image slider_frame(int width, int from, int to, int pos) {
    constexpr int H = 28, knob = 18;
    const double pad = knob / 2.0 + 1, usable = std::max(1.0, width - 2 * pad),
                 span = std::max(1, to - from);
    const double kx = pad + usable * (pos - from) / span;
    const int th = std::max(4, static_cast<int>(0.28 * H)),
              y = static_cast<int>(std::nearbyint((H - th) / 2.0));
    Image img = render::blank(width, H);
    img.alpha_composite(render::rounded_rect(width, th, th / 2.0, hex_to_rgba(T.slate)), 0, y);
    const double fw = std::max<double>(th, kx);
    img.alpha_composite(render::rounded_rect(fw, th, th / 2.0, hex_to_rgba(T.accent)), 0, y);
    img.alpha_composite(render::circle(knob, hex_to_rgba(T.accent), hex_to_rgba(T.bg_secondary), 2),
                        static_cast<int>(std::nearbyint(kx - knob / 2.0)),
                        static_cast<int>(std::nearbyint((H - knob) / 2.0)));
    return img;
}

Image badge(std::string_view glyph, std::string_view colours, int size) {
    const auto pair = config::BADGE_COLORS.at(colours);
    return widgets::IconBadge::render_image(glyph, pair.bg, pair.fg, size);
}

// Every image of the settings window, as it first shows (sliders at their default positions,
// at the minimum width and at the width of the first layout).
int settings_images() {
    int n = 0;
    auto add = [&](const Image& img) {
        use(img);
        ++n;
    };
    add(render::rounded_rect(36, 28, 9, hex_to_rgba(T.accent)));  // logo
    for (const char* g : {"desktop", "resize"}) add(badge(g, "blue", 30));
    const std::pair<const char*, const char*> headers[] = {
        {"users", "purple"}, {"bolt", "amber"},  {"photo", "blue"},
        {"refresh", "blue"}, {"moon", "purple"}, {"shield", "coral"}};
    for (auto [g, c] : headers) add(badge(g, c, 26));
    for (int i = 0; i < 6; ++i) add(icons::render_icon("info", 16, T.accent));
    add(icons::render_icon("file", 14, T.text_muted));
    add(icons::render_icon("play", 16, T.bg, T.accent));
    for (bool on : {true, false})
        add(widgets::ToggleSwitch::render_image(on, 38, 22, T.accent, T.slate, T.text,
                                                T.bg_secondary));
    for (int width : {120, 330}) {
        add(slider_frame(width, 1, 8, config::GEN_DEFAULT_POS));
        add(slider_frame(width, 1, 5, config::SPEED_DEFAULT_POS));
    }
    // Rounded surfaces: 8 cards (radius 15 on bg), the Start button (14 on bg), three field pills
    // (10 on bg_secondary) and the beta tag (7 on bg_secondary), whose corners are drawn once.
    for (int i = 0; i < 8; ++i)
        add(render::rounded_rect_mask_overlay(38, 38, 15, hex_to_rgba(T.bg)));
    add(render::rounded_rect_mask_overlay(36, 36, 14, hex_to_rgba(T.bg)));
    for (int i = 0; i < 3; ++i)
        add(render::rounded_rect_mask_overlay(54, 30, 10, hex_to_rgba(T.bg_secondary)));
    add(render::rounded_rect_mask_overlay(40, 16, 7, hex_to_rgba(T.bg_secondary)));
    return n;
}

int hud_images() {
    int n = 0;
    auto add = [&](const Image& img) {
        use(img);
        ++n;
    };
    add(render::rounded_rect(36, 28, 9, hex_to_rgba(T.accent)));
    const std::pair<const char*, const char*> cells[] = {{"send", "green"},  {"refresh", "blue"},
                                                         {"info", "coral"},  {"slash", "blue"},
                                                         {"moon", "purple"}, {"bolt", "amber"}};
    for (auto [g, c] : cells) add(badge(g, c, 30));
    add(pause_button(true, 52));
    add(pause_button(false, 52));
    add(pause_button(true, 30));
    add(progress_bar(396, 8, 37.5));
    add(progress_bar(396, 6, 37.5));
    add(icons::render_icon("file", 14, T.text_muted));
    for (int r : {15, 16})
        add(render::rounded_rect_mask_overlay(2 * (r + 4), 2 * (r + 4), r, hex_to_rgba(T.bg)));
    return n;
}

double time_ms(const std::function<void()>& f, int reps) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                        .count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    int n_settings = 0, n_hud = 0;
    const double settings = time_ms([&] { n_settings = settings_images(); }, 15);
    const double hud = time_ms([&] { n_hud = hud_images(); }, 15);
    std::printf("settings window: %d images built in %.2f ms (median of 15)\n", n_settings,
                settings);
    std::printf("HUD:             %d images built in %.2f ms (median of 15)\n", n_hud, hud);
    std::printf("both:            %.2f ms\n", settings + hud);
    // One rounded surface's corner mask: whole at a large size and at a real card size, against
    // the corners the containers draw once and copy.
    const double whole_default = time_ms(
        [] { use(render::rounded_rect_mask_overlay(1060, 300, 15, hex_to_rgba(T.bg))); }, 5);
    const double whole_card = time_ms(
        [] { use(render::rounded_rect_mask_overlay(416, 90, 15, hex_to_rgba(T.bg))); }, 9);
    const double pieces = time_ms(
        [] { use(render::rounded_rect_mask_overlay(38, 38, 15, hex_to_rgba(T.bg))); }, 21);
    std::printf(
        "corner mask 1060x300 whole: %.2f ms; 416x90 whole: %.2f ms; as corners: %.3f ms (once per radius and colours)\n",
        whole_default, whole_card, pieces);
    // Every slider frame at one width (what a full drag across both sliders builds).
    const double frames = time_ms(
        [] {
            for (int p = 1; p <= 8; ++p) use(slider_frame(330, 1, 8, p));
            for (int p = 1; p <= 5; ++p) use(slider_frame(330, 1, 5, p));
        },
        9);
    std::printf("all 13 slider frames at width 330: %.2f ms\n", frames);
    return sink == 0xdeadbeef ? 1 : 0;
}
