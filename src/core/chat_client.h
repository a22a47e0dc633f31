// What identifies the chat client the session drives, in one record: its program
// names and title rule (which window is the chat window), the commands the macros
// type, the refresh spot, the error stripe zone, where typed text shows (the
// composer band), where a click puts the keyboard into its message box, and what
// counts as typed text appearing there.
//
// The desktop client is the one description shipped (desktop_client()); the window
// choice, the macros and the error detector read the one in use (current()), which
// tests replace with their stand-ins' descriptions (use()).
//
// Geometry: _base values are logical pixels, multiplied by the DPI scale and rounded
// half to even where used; positions come out in physical screen pixels.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace corvalen::chat_client {

// How surely a listed window is the chat client's: its own program, then a title
// that is the client's name or ends in " - " and the name, then any other title
// holding the name. Our own windows never match.
enum class ChatMatch { None = 0, OtherTitle = 1, ClientTitle = 2, ClientProgram = 3 };

struct Description {
    // The name the titles carry ("Discord"); letter case counts.
    std::string title;
    // What its program calls itself (X11 WM_CLASS class, Windows image without
    // ".exe"), lower case; compared without letter case.
    std::vector<std::string> program_names;

    // A command the macros type, and how: its text, then a wait (seconds, times the
    // session's speed) for the client to show it in its command menu before the
    // macro goes on (Tab to its argument, or Enter to pick it).
    struct Command {
        std::string text;
        double settle_min_sec = 0;
        double settle_max_sec = 0;
    };
    Command imagine;  // then Tab and the prompt
    Command suffix;   // then Tab and the parameters
    Command info;     // then Enter picks it and a second Enter sends it

    // The refresh spot: x right of the window's left edge, y measured up from the
    // primary screen's bottom and applied from the window's top (the client is
    // expected to fill the primary screen).
    int refresh_x_base = 0;
    int refresh_bottom_offset_base = 0;

    // The error stripe zone: from x1 to x2 right of the window's left edge, from y1
    // below its top to bottom_margin above its bottom.
    int stripe_x1_base = 0;
    int stripe_x2_base = 0;
    int stripe_y1_base = 0;
    int stripe_bottom_margin_base = 0;

    // The composer band: the window's whole width, this high along its bottom (at
    // most the window). A typed command shows there, and the Enter empties it.
    int composer_band_height_base = 0;
    // Typed text shows as at least this many changed pixels per row of the band: a
    // few columns the band's height, more than a blinking caret or two can change.
    int typed_change_columns = 0;
    // A pixel has changed when one of its channels moved by more than this.
    int pixel_tolerance = 0;

    // A click into the message box: x right of the window's left edge, y above its
    // bottom (inside the composer band).
    int message_box_x_base = 0;
    int message_box_bottom_offset_base = 0;
};

// The desktop chat client.
const Description& desktop_client();

// The description in use (the desktop client's until use() says otherwise). Safe
// from any thread; the record handed out stays valid while it is held.
std::shared_ptr<const Description> current();
void use(Description description);

// --- what the description says of a window --------------------------------------------

ChatMatch match(const Description& client, const platform::WindowInfo& window);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    bool contains(int x, int y) const {
        return x >= left && y >= top && x < left + width && y < top + height;
    }
};

// The window's rectangle.
Rect window_rect(const platform::WindowInfo& window);
// The composer band in screen pixels (empty for an empty window).
Rect composer_band(const Description& client, const Rect& window, double scale);
// The click into the message box, in screen pixels.
std::pair<int, int> message_box_point(const Description& client, const Rect& window, double scale);
// The error stripe zone in screen pixels, width and height at least 1.
Rect stripe_zone(const Description& client, const Rect& window, double scale);
// The refresh spot as offsets from the window's top-left corner.
std::pair<int, int> refresh_offset(const Description& client, int screen_height, double scale);

// --- what the description says of the pixels ---------------------------------------------

// A capture that shows something: the asked size, and not all black (what a
// backend returns where it cannot see the window).
bool readable(const platform::Capture& capture);
// Pixels that differ between two captures of the same size by more than the
// tolerance in a channel; every pixel when the sizes differ.
std::size_t changed_pixels(const platform::Capture& a, const platform::Capture& b, int tolerance);
// The number of changed pixels that stands for typed text in a band of this height.
std::size_t typed_change_threshold(const Description& client, int band_height);
// `after` shows typed text that `before` did not.
bool shows_typing(const Description& client, const platform::Capture& before,
                  const platform::Capture& after);
// The band, `filled` while it held typed text, shows it taken away in `now`: back
// close to `empty`, nearer to it than to `filled`.
bool emptied(const Description& client, const platform::Capture& empty,
             const platform::Capture& filled, const platform::Capture& now);

}  // namespace corvalen::chat_client
