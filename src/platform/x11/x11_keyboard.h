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
//     with XChangeKeyboardMapping. Clients fetch the map lazily after the
//     MappingNotify, so a remapped keycode keeps its symbol for kRemapHoldMs after
//     its last release before it is changed again (a busy client may lag well
//     behind the keys it is sent). Each remap makes the window manager regrab its
//     bindings, so remaps are paced, a few spare keycodes serve as a cache and
//     are given back once, at the end of a typed text (each borrowed keycode
//     gets its empty mapping back).
#pragma once

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_display.h"

namespace corvalen::platform::x11 {

class Keyboard {
public:
    static constexpr int kRemapHoldMs = 500;
    static constexpr int kMaxSpareKeys = 16;
    // Least time between two mapping changes, without and with a window manager:
    // a client that gets mapping changes faster than it handles them falls
    // behind without bound. Typing at a human pace never waits for either.
    static constexpr int kRemapIntervalMs = 15;
    static constexpr int kRemapIntervalWmMs = 40;

    explicit Keyboard(Connection& c);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    void type(char32_t code_point);  // throws InputError
    void end_typing();
    void key_event(KeySym keysym, bool press);  // throws InputError

    // Names of the configured groups ("English (US)", "Russian", ...).
    std::vector<std::string> group_names();
    int current_group();
    bool lock_group(int group);

    const TypingStats& stats() const { return stats_; }

private:
    struct Spare {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        std::chrono::steady_clock::time_point released{};  // last tap
        std::chrono::steady_clock::time_point changed{};   // last restore
        long last_use = 0;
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
    KeyCode spare_for(KeySym sym);
    void wait_hold(const Spare& s);
    void tap(KeyCode code);
    void pace_remap();
    bool is_spare(int code) const;

    Connection& c_;
    XkbDescPtr desc_ = nullptr;
    bool map_dirty_ = true;
    int xkb_event_base_ = 0;
    std::vector<Spare> spares_;
    long use_counter_ = 0;
    std::chrono::steady_clock::time_point last_remap_{};
    std::optional<bool> window_manager_;  // asked once per typed text
    TypingStats stats_;
};

}  // namespace corvalen::platform::x11
