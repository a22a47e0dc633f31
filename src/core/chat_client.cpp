/*
 * Turns one Description record into screen positions and into verdicts about windows and captures.
 * The record in use sits behind a mutex and is handed out as a shared pointer; everything else
 * works only on its arguments, so callers pass the same record, window rectangle and DPI scale
 * through a whole action. Window choice goes through match, positions come from the rectangle and
 * point functions, and captures of the composer band go through changed_pixels, on which
 * shows_typing and emptied both rest.
 */
#include "core/chat_client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "text.h"

namespace corvalen::chat_client {

namespace {

Description make_desktop_client() {
    Description d;
    d.title = "Discord";
    // The stable client and its test channels.
    d.program_names = {"discord", "discordptb", "discordcanary", "discorddevelopment"};
    d.imagine = {"/imagine", 0.6, 1.0};
    d.suffix = {"/prefer suffix", 0.7, 1.0};
    d.info = {"/info", 0.7, 1.0};
    d.refresh_x_base = 638;
    d.refresh_bottom_offset_base = 195;
    d.stripe_x1_base = 310;
    d.stripe_x2_base = 375;
    d.stripe_y1_base = 123;
    d.stripe_bottom_margin_base = 153;
    // The message box (44 high) with the margins around it, and room above for a
    // box grown to two lines: the messages above never reach into it.
    d.composer_band_height_base = 90;
    // With the 90 pixel band above, text counts as typed from 3 x 90 = 270 changed pixels at scale
    // 1.
    d.typed_change_columns = 3;
    d.pixel_tolerance = 24;
    // Right of the attachment button, left of the buttons at the box's right end,
    // halfway up the one-line box.
    d.message_box_x_base = 638;
    d.message_box_bottom_offset_base = 46;
    return d;
}

// Guards g_current, which stays null until the first current() or use().
std::mutex g_mutex;
std::shared_ptr<const Description> g_current;

// Bytes outside A to Z pass through unchanged, so UTF-8 text stays intact and the locale has no
// say.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_program(const Description& client, std::string name) {
    name = lower_ascii(name);
    // Lowering comes first, so "Discord.EXE" loses its ending too and compares as "discord".
    if (ends_with(name, ".exe")) name.resize(name.size() - 4);
    return std::any_of(client.program_names.begin(), client.program_names.end(),
                       [&](const std::string& p) { return lower_ascii(p) == name; });
}

int scaled(int base, double scale) { return text::round_half_even(base * scale); }

}  // namespace

const Description& desktop_client() {
    static const Description d = make_desktop_client();
    return d;
}

std::shared_ptr<const Description> current() {
    std::lock_guard lock(g_mutex);
    // Filled in under the lock, so threads that race on the first call get the same record.
    if (!g_current) g_current = std::make_shared<const Description>(desktop_client());
    return g_current;
}

void use(Description description) {
    // The record is built before the lock is taken. Holders of the previous one keep it alive
    // through their own pointer.
    auto d = std::make_shared<const Description>(std::move(description));
    std::lock_guard lock(g_mutex);
    g_current = std::move(d);
}

// Tests run from the surest sign to the weakest, and the first hit decides. With the title
// "Discord", "general - Discord" gives ClientTitle and "Discord tips" gives OtherTitle.
ChatMatch match(const Description& client, const platform::WindowInfo& w) {
    if (w.own) return ChatMatch::None;
    // The class names the program; the instance name is whatever it was started as.
    if ((!w.window_class.empty() && is_program(client, w.window_class)) ||
        (!w.program.empty() && is_program(client, w.program)))
        return ChatMatch::ClientProgram;
    // An empty name is found in every title, so without this each foreign window would match.
    if (client.title.empty()) return ChatMatch::None;
    const std::string_view title = w.title;
    if (title == client.title || ends_with(title, " - " + client.title))
        return ChatMatch::ClientTitle;
    if (title.find(client.title) != std::string_view::npos) return ChatMatch::OtherTitle;
    return ChatMatch::None;
}

Rect window_rect(const platform::WindowInfo& w) { return {w.left, w.top, w.width, w.height}; }

Rect composer_band(const Description& client, const Rect& window, double scale) {
    // Must come before the clamp, whose upper bound may not lie below its lower one.
    if (window.width <= 0 || window.height <= 0) return {window.left, window.top, 0, 0};
    const int height = std::clamp(scaled(client.composer_band_height_base, scale), 0,
                                  window.height);
    return {window.left, window.top + window.height - height, window.width, height};
}

// The point is not limited to the window: one shorter than the scaled offset yields a y above its
// top.
std::pair<int, int> message_box_point(const Description& client, const Rect& window, double scale) {
    return {window.left + scaled(client.message_box_x_base, scale),
            window.top + window.height - scaled(client.message_box_bottom_offset_base, scale)};
}

Rect stripe_zone(const Description& client, const Rect& window, double scale) {
    const int x1 = window.left + scaled(client.stripe_x1_base, scale);
    const int y1 = window.top + scaled(client.stripe_y1_base, scale);
    const int x2 = window.left + scaled(client.stripe_x2_base, scale);
    const int y2 = window.top + window.height - scaled(client.stripe_bottom_margin_base, scale);
    return {x1, y1, std::max(1, x2 - x1), std::max(1, y2 - y1)};
}

std::pair<int, int> refresh_offset(const Description& client, int screen_height, double scale) {
    // The height is rounded once, after the subtraction: 1080 - 195 x 1.25 = 836.25 gives 836.
    return {scaled(client.refresh_x_base, scale),
            text::round_half_even(screen_height - client.refresh_bottom_offset_base * scale)};
}

bool readable(const platform::Capture& c) {
    if (c.width <= 0 || c.height <= 0) return false;
    const auto n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;
    // Checked before the scan, which reads exactly n bytes; anything beyond them is ignored.
    if (c.rgb.size() < n) return false;
    return std::any_of(c.rgb.begin(), c.rgb.begin() + static_cast<std::ptrdiff_t>(n),
                       [](std::uint8_t v) { return v != 0; });
}

std::size_t changed_pixels(const platform::Capture& a, const platform::Capture& b, int tolerance) {
    const auto n = static_cast<std::size_t>(std::max(0, a.width)) *
                   static_cast<std::size_t>(std::max(0, a.height));
    // Captures that cannot be compared count as wholly changed, and at least 1 so that they never
    // pass for equal. This also keeps the reads below inside both buffers.
    if (a.width != b.width || a.height != b.height || a.rgb.size() < n * 3 || b.rgb.size() < n * 3)
        return std::max<std::size_t>(n, 1);
    // Rows that are byte for byte the same (most of a band) are passed over whole.
    const auto row = static_cast<std::size_t>(a.width) * 3;
    std::size_t changed = 0;
    for (std::size_t r = 0; r < n * 3; r += row) {
        if (std::memcmp(&a.rgb[r], &b.rgb[r], row) == 0) continue;
        for (std::size_t i = r; i < r + row; i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                // The limit itself is still no change: at tolerance 24 a channel must move by 25.
                // The break counts a pixel once, however many channels moved.
                if (std::abs(int{a.rgb[i + k]} - int{b.rgb[i + k]}) > tolerance) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return changed;
}

// Both factors are held at 1 or more, since a threshold of 0 would be met by two identical
// captures.
std::size_t typed_change_threshold(const Description& client, int band_height) {
    return static_cast<std::size_t>(std::max(1, client.typed_change_columns)) *
           static_cast<std::size_t>(std::max(1, band_height));
}

bool shows_typing(const Description& client, const platform::Capture& before,
                  const platform::Capture& after) {
    return changed_pixels(before, after, client.pixel_tolerance) >=
           typed_change_threshold(client, before.height);
}

// Leaving the filled state is not enough, as other content could replace the text. With a
// threshold of 270, 2000 pixels away from filled and 40 from empty is emptied; 2000 and 2500 is
// not, nor is a tie.
bool emptied(const Description& client, const platform::Capture& empty,
             const platform::Capture& filled, const platform::Capture& now) {
    const std::size_t from_filled = changed_pixels(filled, now, client.pixel_tolerance);
    const std::size_t from_empty = changed_pixels(empty, now, client.pixel_tolerance);
    return from_filled >= typed_change_threshold(client, filled.height) && from_empty < from_filled;
}

}  // namespace corvalen::chat_client
