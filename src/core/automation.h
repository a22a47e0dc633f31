// The automation layer over the platform desktop: pausable waits, the DPI scale,
// the chat window queries, clicks, keys, human-like typing, the keyboard layout
// switch, and the chat command macros built from them.
//
// Everything reaches the OS through platform::desktop(). All operations but
// get_dpi_scale run on the session worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/chat_client.h"
#include "platform/desktop.h"
#include "text.h"

namespace corvalen::automation {

// True while the caller's work must hold where it stands. Empty: never hold.
using PauseCheck = std::function<bool()>;
// Receives a status text (the worker's report).
using StatusCallback = std::function<void(const std::string&)>;

// The layout the macros ask a window for where layouts belong to windows.
inline constexpr std::uint32_t ENGLISH_LAYOUT = platform::ENGLISH_US_LAYOUT;

// Half-to-even rounding of a product with the DPI scale (and everything else the
// session rounds to whole numbers).
using text::round_half_even;

// --- primitives ---------------------------------------------------------------------

// Sleeps `seconds`. With a predicate: chunks of at most 0.05 s, and while the
// predicate is true before a chunk, polls of 0.1 s that do not count.
void pausable_sleep(double seconds, const PauseCheck& pause_check = {});

// Horizontal DPI / 96, asked once per process and cached; 1.0 when it cannot be asked.
double get_dpi_scale();

// The chat client the window choice, the macros and the detector work with (the
// desktop client's description unless a test hands in its stand-in's).
void set_chat_client(chat_client::Description description);

// How surely a listed window is the chat client's (chat_client::match with the
// description in use): its own program (X11 WM_CLASS, the Windows process image) in
// the stable or a test channel, then a title that is "Discord" or ends in
// " - Discord", then any other title holding "Discord". Our own windows never match.
using ChatMatch = chat_client::ChatMatch;
ChatMatch chat_match(const platform::WindowInfo& window);
// The most certain match of the list (the first listed among equals), or nothing.
std::optional<platform::WindowInfo> choose_chat_window(
    const std::vector<platform::WindowInfo>& windows);

// The chat window: choose_chat_window over the windows listed now, taking none
// less certain than the floor below.
std::optional<platform::WindowInfo> find_chat_window();
// The least certain match find_chat_window takes (OtherTitle at first). A session
// sets it to the match of the window it showed the user, so that when that window
// closes, a terminal whose title mentions the client is not taken in its place.
void set_chat_match_floor(ChatMatch floor);
bool chat_window_exists();
bool activate_chat_window();
bool is_chat_window_active();
std::pair<int, int> window_origin();
std::tuple<int, int, int, int> window_rect();  // (left, top, width, height)

// A click point that lies outside the chat window: it would land on another program
// or off every monitor, so it is not clicked.
class ClickOutsideWindow : public std::runtime_error {
public:
    ClickOutsideWindow() : std::runtime_error("the click point lies outside the chat window") {}
};

// Clicks at the chat window's origin plus the offsets; throws ClickOutsideWindow
// (nothing clicked) when that point is outside the window. Without the window the
// offsets are screen coordinates.
void click_window_relative(int x_offset, int y_offset,
                           platform::MouseButton button = platform::MouseButton::Left);
// The key of a key name: "esc", "enter", "tab", "right" in any letter case; nothing for
// other names.
std::optional<platform::Key> key_named(std::string_view name);
// Presses and releases the key.
void send_key(platform::Key key);
// Types the UTF-8 text one code point at a time, each followed by a random delay of
// 15 to 65 ms x speed_modifier, counted from the moment the character was due: the
// time sending it took (the checks around a guarded character, see InputGuard) and
// a late wake-up come out of the gaps after it, none shorter than 15 ms x
// speed_modifier; a character later than a whole gap (a pause) starts the rhythm
// afresh. Tab, vertical tab and form feed are typed as a space; other control
// characters (but the line break) and non-characters are left out. Characters that
// need keys lent (X11) get them ahead, in the gaps before them, as keys come free;
// a gap grows only when the next character's key has not yet had the client's
// settle time.
void human_type(std::string_view text, double speed_modifier = 1.0,
                const PauseCheck& pause_check = {});
// When the chat window is active and its layout is not US English, asks it to
// switch and waits 0.3 s. Nothing where the layout belongs to the whole keyboard.
void ensure_english_layout(const PauseCheck& pause_check = {});

// While one lives, the keys, typed characters and clicks of this thread go only into
// `window`: each is sent only while that window has the keyboard focus and nothing
// blocks input (a locked screen, another client's keyboard grab), and is checked
// again once the system has handled it. Before the first input the window may be
// brought back once; after it, a change of focus stops the inputs, and so do a
// block or a sleep of the machine (the macros then end as NotInFront or
// InputBlocked; outside a macro the stop reaches the caller as a
// std::runtime_error). A keyboard map reloaded mid-text is handled by human_type:
// the keys are lent again and the text comes out whole. Every macro runs under one
// for its chat window.
class InputGuard {
public:
    explicit InputGuard(platform::WindowHandle window);
    ~InputGuard();
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;

private:
    std::optional<platform::WindowHandle> previous_;
    bool previous_sent_ = false;
    double previous_asleep_ = 0;
};

// Time asleep (Desktop::seconds_asleep) that counts as the machine having slept.
inline constexpr double SLEEP_NOTICED_SEC = 2.0;
// Keyboard map reloads in a row, for one character, after which typing gives up.
inline constexpr int KEYMAP_RELOADS_PER_CHAR = 5;

// --- macros -------------------------------------------------------------------------

// How a macro ended. Every typed character, key and click of a macro goes only into
// the chat window it chose at its start (see InputGuard); when that window is not in
// front (and, before the first input, cannot be brought back), or input is blocked,
// the macro stops there and nothing more is sent.
//
// Delivery is seen in the chat window's own pixels (its composer band, from the
// chat client's description): the band before the command, again once the command
// itself ("/imagine") is typed, where a large change says that the client takes the
// keys.
// When it shows nothing, the macro clicks into the message box, empties it and types
// the command again from the start; when that shows nothing either, it stops. After
// the last Enter the band must return to its empty state. Where the window's pixels
// cannot be read at all, delivery is taken for granted (delivery_check_off()).
//
// A macro that stopped with text typed leaves it to the next one, which first
// empties the message box (End, then one BackSpace a character).
enum class MacroResult {
    Done,           // every step was carried out (and, where it could be seen, delivered)
    NoWindow,       // no chat window: nothing was done
    NotInFront,     // the chat window was gone or not in front: stopped before an input
    OutsideWindow,  // a click point lay outside the chat window: stopped before the click
    // Input was blocked (a locked screen, a screen saver, another client's keyboard
    // grab) or the machine slept: stopped before an input, nothing sent after it.
    InputBlocked,
    NotDelivered,  // the typed command never showed in the chat window: stopped
    NotSent,       // the last Enter did not take the text out of the message box
};
// True when the latest macro that typed could not read the chat window's pixels and
// took delivery for granted.
bool delivery_check_off();

void smart_click(platform::MouseButton button = platform::MouseButton::Left);
// True when performed to its end, false when the chat window is missing or was lost
// (result, when given, says which).
bool click_refresh(double speed_modifier = 1.0, const StatusCallback& on_status = {},
                   const PauseCheck& pause_check = {}, MacroResult* result = nullptr);
MacroResult send_info(double speed_modifier = 1.0, const PauseCheck& pause_check = {});
MacroResult send_suffix(double speed_modifier = 1.0, std::string_view aspect_ratio = "16:9",
                        int chaos_min = 20, int chaos_max = 35, const PauseCheck& pause_check = {});
// Done means that the prompt's Enter was pressed and, where the chat window can be
// read, seen to send it.
MacroResult send_prompt(std::string_view prompt, double speed_modifier = 1.0,
                        const PauseCheck& pause_check = {});

}  // namespace corvalen::automation
