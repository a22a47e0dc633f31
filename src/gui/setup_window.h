// The settings window: the main window's content before a session starts.
// The user picks the session length, speed, image shape, chaos range and two
// switches; Start (or F8 through the application) hands nine session
// parameters to `on_start`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalen::setup_window {

// A decimal integer: white space (Unicode's) at both ends ignored, an optional
// sign, digits of any script (Unicode decimal digits), a single underscore
// between two digits ignored. Nothing for any other text, the empty text, or a
// value that does not fit an int.
std::optional<int> parse_int_text(std::string_view text);

// parse_int_text, or `fallback` when the text holds no integer.
int parse_chaos_text(std::string_view text, int fallback);

}  // namespace corvalen::setup_window
