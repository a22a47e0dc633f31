// Looks for the coloured side stripe of an error or queued-job message in the
// chat window: a run of adjacent columns, each holding a long unbroken vertical
// run of the colour, inside a fixed zone of the window. Only check_pixel_error is
// meant for callers; the helpers are exposed for tests.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/desktop.h"

namespace corvalen::error_detector {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// (true, label of the first colour found, red before orange) or (false, "").
// Brings the chat window forward, waits 0.3 s x speed (not pausable), captures the zone once.
std::pair<bool, std::string> check_pixel_error(double speed_modifier = 1.0);

// "0xFF0000", "#f7cb73", "F7CB73" -> (r, g, b). Throws std::invalid_argument.
Rgb hex_to_rgb(std::string_view text);
// The zone in screen pixels: (x, y, width, height), width and height at least 1.
std::tuple<int, int, int, int> error_zone_screen_rect();
int longest_run(const platform::Capture& pixels, int x, int height, Rgb target, int variation);
bool vertical_stripe_found(const platform::Capture& image, int width, int height, Rgb target,
                           int variation);

}  // namespace corvalen::error_detector
