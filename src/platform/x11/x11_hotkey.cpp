// The hotkey for the whole desktop: a passive grab of the chosen function key, with
// its modifiers, on the root window, on a connection of its own, drained by the caller when its socket turns readable
// (or by a poll).
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_display.h"

namespace corvalen::platform::x11 {

struct X11Hotkey::Impl {
    std::mutex mutex;
    Connection c;
    KeyCode code = 0;
    bool registered = false;
    std::vector<unsigned int> variants;

    // The modifier bit that a key (NumLock, Alt) sets in the current modifier map; 0 when none.
    unsigned int modifier_mask_of(KeySym sym) {
        unsigned int mask = 0;
        const KeyCode key = XKeysymToKeycode(c.get(), sym);
        XModifierKeymap* map = XGetModifierMapping(c.get());
        if (!map) return 0;
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (key != 0 && map->modifiermap[m * map->max_keypermod + k] == key) mask = 1U << m;
        XFreeModifiermap(map);
        return mask;
    }

    // Whether the keyboard map makes the key with Ctrl+Alt a console switch, which the X
    // server carries out itself: such a press never reaches a client.
    bool switches_console(KeyCode key) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(c.get(), key, 1, &per);
        if (!syms) return false;
        bool found = false;
        for (int i = 0; i < per; ++i)
            if (syms[i] >= 0x1008FE01 && syms[i] <= 0x1008FE0C) found = true;  // XF86Switch_VT_n
        XFree(syms);
        return found;
    }

    void ungrab() {
        for (unsigned int mods : variants) XUngrabKey(c.get(), code, mods, c.root());
        c.sync_and_take_error();
        variants.clear();
    }
};

X11Hotkey::X11Hotkey() : impl_(std::make_unique<Impl>()) {}

X11Hotkey::~X11Hotkey() { unregister(); }

bool X11Hotkey::register_key(const HotkeyChoice& key) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.registered) return true;
    if (key.function_key < 1 || key.function_key > 12) return false;
    m.code = XKeysymToKeycode(m.c.get(), static_cast<KeySym>(XK_F1 + (key.function_key - 1)));
    if (m.code == 0) return false;
    if (key.ctrl && key.alt && m.switches_console(m.code)) return false;
    unsigned int held = 0;
    if (key.ctrl) held |= ControlMask;
    if (key.shift) held |= ShiftMask;
    if (key.alt) {
        unsigned int alt = m.modifier_mask_of(XK_Alt_L);
        if (!alt) alt = m.modifier_mask_of(XK_Alt_R);
        if (!alt) alt = Mod1Mask;
        held |= alt;
    }
    // Without the Lock and NumLock variants the key reaches the focused client
    // whenever one of them is on.
    const unsigned int num = m.modifier_mask_of(XK_Num_Lock);
    m.variants = {held, held | LockMask};
    if (num) {
        m.variants.push_back(held | num);
        m.variants.push_back(held | num | LockMask);
    }
    m.c.sync_and_take_error();
    for (unsigned int mods : m.variants)
        XGrabKey(m.c.get(), m.code, mods, m.c.root(), False, GrabModeAsync, GrabModeAsync);
    // Another client's grab shows only as an asynchronous BadAccess.
    if (m.c.sync_and_take_error() != 0) {
        m.ungrab();
        return false;
    }
    // A held key repeats as presses; the poll counts each one.
    m.registered = true;
    return true;
}

int X11Hotkey::take_presses() {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    Display* d = m.c.get();
    int presses = 0;
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == KeyPress && ev.xkey.keycode == m.code && m.registered) ++presses;
    }
    return presses;
}

std::optional<int> X11Hotkey::event_fd() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->registered) return std::nullopt;
    return ConnectionNumber(impl_->c.get());
}

void X11Hotkey::unregister() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->registered) return;
    impl_->ungrab();
    impl_->registered = false;
}

}  // namespace corvalen::platform::x11

namespace corvalen::platform {

std::unique_ptr<GlobalHotkey> make_native_hotkey() { return std::make_unique<x11::X11Hotkey>(); }

}  // namespace corvalen::platform
