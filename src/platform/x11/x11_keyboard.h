// Synthetic typing of any Unicode code point through XTest, exact whatever the
// keyboard layout, the locked group and the modifiers the user holds.
//
// How a character is typed, cheapest way first:
//  1. A key of the current group carries it at a level that the held modifiers
//     still allow: the modifiers the level needs are locked for the tap and
//     unlocked after it (modifiers travel in the event's state, so this is
//     race-free), and a locked Caps Lock is lifted for the tap.
//  2. A key of another configured group carries it: that group is locked for the
//     tap and the old one locked again after it (the group travels in the state
//     too).
//  3. No key carries it: a spare keycode (one without symbols) is remapped to it
//     with XChangeKeyboardMapping. A client reads the new meaning of a keycode
//     only some time after the change (Chromium fetches the map after the
//     MappingNotify, tens of milliseconds later on a busy machine, and until then
//     reads the old one), so keys are lent ahead of use: lend_keys() maps the
//     characters of a stretch of text onto the spare keycodes in one change, and
//     the caller waits KEYMAP_SETTLE_MS before typing them; lend_keys_ahead() does
//     the same without ever waiting, with the keycodes free at the moment, so that
//     the caller can lend in the gaps before the characters. A character typed
//     without a key lent beforehand gets one on its own and the same wait. The
//     borrowed keycodes get their empty mapping back at the end of a typed text
//     (those pressed lately at the end of a later one, or when the keyboard goes).
//     A client reads a press with the map it holds when it gets to the event, not
//     the map of the moment the key went down: a keycode that changes before the
//     client read its press gives the client the new character, or none when it was
//     given back. So a keycode pressed less than KEY_REUSE_HOLD_MS ago is not
//     changed, and before a keycode pressed since the client last caught up
//     changes, the focused client is pinged (_NET_WM_PING): it answers only after
//     it has handled every event sent to it before, the presses among them. Pings
//     go out ahead too, without waiting for the answer, which is taken with the
//     other events: a keycode whose last press the client has answered for is
//     free at once.
//
// Tab, Enter and Escape are pressed without the modifiers the keyboard holds:
// held modifier keys are released for the press and pressed again after it
// (a physical key that the server keeps down regardless stays as it is).
#pragma once

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_display.h"

namespace corvalen::platform::x11 {

class Keyboard {
public:
    // Time a client needs after a change of the keyboard map before it reads the
    // changed keycodes with their new meaning. Measured against Chromium with 15
    // and 30 threads spinning on 15 cores: keys pressed 0-5 ms (15 threads) and
    // 0-10 ms (30 threads) after the change were read with their old meaning now
    // and then, none of 200 at 15 ms or more; five times the longest wait that lost
    // one.
    static constexpr int KEYMAP_SETTLE_MS = 50;
    // Time a client may take to handle a press before the keycode's meaning may
    // change again; for a client that answers no ping, the only guard. Far longer
    // than the settle time: under heavy load (every core busy) xterm and Chromium
    // were seen reading a press more than 120 ms late, with the meaning lent after
    // it. It costs only texts with more distinct characters off the layout than
    // there are spare keycodes.
    static constexpr int KEY_REUSE_HOLD_MS = 500;
    // Longest wait for the focused client to answer a ping before keycodes it may
    // not have read yet change; a client that answers no ping gets the hold alone.
    static constexpr int CLIENT_CATCH_UP_MS = 3000;
    // Spare keycodes borrowed at most.
    static constexpr int MAX_SPARE_KEYS = 128;
    // Least time between two mapping changes, without and with a window manager:
    // a client that gets mapping changes faster than it handles them falls
    // behind without bound.
    static constexpr int REMAP_INTERVAL_MS = 15;
    static constexpr int REMAP_INTERVAL_WM_MS = 40;

    explicit Keyboard(Connection& c);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    void type(char32_t code_point);  // throws InputError
    // Readies a character for type(): lends it a key when no key carries it and none
    // was lent, and waits for the client to take it. Never under a server grab.
    void prepare(char32_t code_point);  // throws InputError
    // Whether another client changed the keyboard map (a layout reload, a keyboard
    // plugged in) since the last call; the map and the spare keycodes are read anew
    // then, and keys lent on keycodes that changed are gone.
    bool take_map_change();
    void end_typing();
    bool needs_lent_key(char32_t code_point);
    std::size_t lend_keys(std::u32string_view chars);  // throws InputError
    // Like lend_keys, but never waits: only keycodes free now take characters (their
    // last press read by the client, or held past KEY_REUSE_HOLD_MS for a client that
    // answers no ping), and only when the map may change now; it pings the client
    // when presses it has not answered for hold keycodes back. Gives the characters
    // of `chars` that have a key.
    std::u32string lend_keys_ahead(std::u32string_view chars);  // throws InputError
    void key_event(KeySym keysym, bool press);                  // throws InputError

    // Names of the configured groups ("English (US)", "Russian", ...).
    std::vector<std::string> group_names();
    int current_group();
    bool lock_group(int group);

    const TypingStats& stats() const { return stats_; }
    // While this connection grabs the server no other client is served: nothing
    // waits for one then.
    void set_server_grabbed(bool grabbed) { server_grabbed_ = grabbed; }

private:
    // Empties the borrowed keycodes whose last press the client has surely
    // handled; with wait, every one of them (waiting for the latest presses).
    void give_back_spares(bool wait);
    struct Spare {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        long last_use = 0;
        std::chrono::steady_clock::time_point tapped{};  // last press sent
    };
    struct Choice {
        KeyCode code = 0;
        int group = 0;          // effective group the tap needs
        unsigned int mods = 0;  // locked modifiers the tap needs (full set)
        int cost = 0;
    };

    void refresh_map_if_needed();
    void load_map();
    void drain_events();
    std::optional<Choice> find_key(KeySym sym, const XkbStateRec& state);
    void tap_with_state(KeyCode code, int group, unsigned int locked, const XkbStateRec& state);
    // Writes the spares' symbols to the server for the keycodes in `changed`,
    // one request per run of neighbouring spares.
    void write_spares(const std::vector<KeyCode>& changed);
    Spare* spare_holding(KeySym sym);
    void tap(KeyCode code);
    void pace_remap();
    std::chrono::milliseconds remap_interval();
    bool is_spare(int code) const;
    std::size_t lend(std::u32string_view chars, bool wait);
    // Waits until the client with the keyboard focus has handled the events sent
    // to it before `needed`. False when it answers no ping, or not in time.
    bool wait_client_caught_up(std::chrono::steady_clock::time_point needed);
    // The client of the focused window that speaks the ping protocol, or None.
    Window ping_target();
    // Pings the focused client (the answer comes as an event, see take_ping_answer);
    // nothing when it answers no ping. A ping on its way is given up.
    void send_ping();
    // Sends a ping unless one is on its way, when presses were sent since the client
    // last caught up.
    void ping_ahead();
    bool take_ping_answer(const XEvent& ev);
    void end_ping();

    Connection& c_;
    XkbDescPtr desc_ = nullptr;
    bool map_dirty_ = true;
    bool foreign_change_ = false;  // another client changed the map; not yet told
    bool rescan_spares_ = false;   // which keycodes are spare is read again on the next load
    int xkb_event_base_ = 0;
    std::vector<Spare> spares_;  // ascending keycodes
    long use_counter_ = 0;
    std::chrono::steady_clock::time_point last_remap_{};
    // The focused client had handled every press sent before this time.
    std::chrono::steady_clock::time_point caught_up_{};
    long ping_serial_ = 0;
    struct Ping {
        long stamp = 0;
        std::chrono::steady_clock::time_point sent{};
    };
    std::optional<Ping> ping_;  // sent and not answered yet
    long root_mask_ = 0;        // our event mask on the root before a ping
    // The focused window and its client that answers pings (None: it answers none),
    // asked once per typed text and focus.
    std::optional<std::pair<Window, Window>> ping_client_;
    bool server_grabbed_ = false;
    std::optional<bool> window_manager_;  // asked once per typed text
    std::vector<KeyCode> lifted_;         // modifier keys released for a named key
    TypingStats stats_;
};

}  // namespace corvalen::platform::x11
