// F8 for the whole desktop: a passive grab of F8 on the root window, on a
// connection of its own, drained by the caller when its socket turns readable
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

    unsigned int num_lock_mask() {
        unsigned int mask = 0;
        const KeyCode num = XKeysymToKeycode(c.get(), XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(c.get());
        if (!map) return 0;
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (num != 0 && map->modifiermap[m * map->max_keypermod + k] == num) mask = 1U << m;
        XFreeModifiermap(map);
        return mask;
    }

    void ungrab() {
        for (unsigned int mods : variants) XUngrabKey(c.get(), code, mods, c.root());
        c.sync_and_take_error();
        variants.clear();
    }
};

X11Hotkey::X11Hotkey() : impl_(std::make_unique<Impl>()) {}

X11Hotkey::~X11Hotkey() { unregister(); }

bool X11Hotkey::register_f8() {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.registered) return true;
    m.code = XKeysymToKeycode(m.c.get(), XK_F8);
    if (m.code == 0) return false;
    // Without the Lock and NumLock variants F8 reaches the focused client
    // whenever one of them is on.
    const unsigned int num = m.num_lock_mask();
    m.variants = {0, LockMask};
    if (num) {
        m.variants.push_back(num);
        m.variants.push_back(num | LockMask);
    }
    m.c.sync_and_take_error();
    for (unsigned int mods : m.variants)
        XGrabKey(m.c.get(), m.code, mods, m.c.root(), False, GrabModeAsync, GrabModeAsync);
    // Another client's grab shows only as an asynchronous BadAccess.
    if (m.c.sync_and_take_error() != 0) {
        m.ungrab();
        return false;
    }
    // Held F8 repeats as presses; the poll counts each one.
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
