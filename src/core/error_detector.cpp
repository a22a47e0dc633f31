/*
 * Answers whether a coloured stripe shows in the chat window by one pass over one capture.
 * check_pixel_error brings the window forward, works out the zone, captures it and tries the
 * configured colours in turn; vertical_stripe_found walks the columns and longest_run measures
 * each. Nothing is kept between calls.
 */
#include "core/error_detector.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "config.h"
#include "core/chat_client.h"
#include "core/automation.h"
#include "text.h"

namespace corvalen::error_detector {

Rgb hex_to_rgb(std::string_view text) {
    const auto c = text::parse_hex_colour(text);
    if (!c) throw std::invalid_argument("not a colour: " + std::string(text));
    return {(*c)[0], (*c)[1], (*c)[2]};
}

std::tuple<int, int, int, int> error_zone_screen_rect() {
    const auto [left, top, width, height] = automation::window_rect();
    const auto zone = chat_client::stripe_zone(*chat_client::current(), {left, top, width, height},
                                               automation::get_dpi_scale());
    return {zone.left, zone.top, zone.width, zone.height};
}

// A single row off the colour ends a run: matches in rows 3 to 7 and 9 to 20 give 12, not 17. The
// caller must make sure that x and height lie inside the capture.
int longest_run(const platform::Capture& pixels, int x, int height, Rgb target, int variation) {
    int longest = 0, current = 0;
    for (int y = 0; y < height; ++y) {
        const auto p = pixels.at(x, y);
        const bool match = std::abs(p.r - target.r) <= variation &&
                           std::abs(p.g - target.g) <= variation &&
                           std::abs(p.b - target.b) <= variation;
        if (match) {
            if (++current > longest) longest = current;
        } else {
            current = 0;
        }
    }
    return longest;
}

// Only neighbouring columns add up, and one short column starts the count again. Their runs need
// not cover the same rows.
bool vertical_stripe_found(const platform::Capture& image, int width, int height, Rgb target,
                           int variation) {
    int adjacent = 0;
    for (int x = 0; x < width; ++x) {
        if (longest_run(image, x, height, target, variation) >= config::ERROR_ZONE_MIN_HEIGHT_PX) {
            if (++adjacent >= config::ERROR_ZONE_MIN_WIDTH_PX) return true;
        } else {
            adjacent = 0;
        }
    }
    return false;
}

std::pair<bool, std::string> check_pixel_error(double speed_modifier) {
    const auto chat = automation::find_chat_window();
    // No chat window reads the same as no stripe, so the caller cannot tell the two apart.
    if (!chat) return {false, ""};
    automation::activate_chat_window();
    platform::desktop().clock().sleep(0.3 * speed_modifier);
    // Measured after the activation and the wait, so the zone follows the window to where it is
    // now.
    const auto [x, y, w, h] = error_zone_screen_rect();
    // The chat window's own pixels: our HUD, wherever the user put it, is not in them.
    const auto image = platform::desktop().capture_window(chat->handle, x, y, w, h);
    // The detector trusts the capture to be exactly the asked size; a backend that
    // returns less would make the scan read outside the image.
    if (image.width < w || image.height < h ||
        image.rgb.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
        throw platform::InputError("screen capture returned a smaller image than asked");
    // List order decides the label when several colours are present.
    for (const auto& [hex, label] : config::ERROR_ZONE_COLORS) {
        if (vertical_stripe_found(image, w, h, hex_to_rgb(hex), config::ERROR_ZONE_COLOR_VARIATION))
            return {true, std::string(label)};
    }
    return {false, ""};
}

}  // namespace corvalen::error_detector
