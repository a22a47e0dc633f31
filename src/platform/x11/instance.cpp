// A running copy's window brought to the front on X11: the top-level client whose
// _NET_WM_PID names the process, activated the way a pager asks the window manager
// to (or raised and focused directly where no manager runs).
#include "platform/instance.h"

#include <X11/Xatom.h>

#include <vector>

#include "platform/x11/x11_display.h"

namespace corvalen::platform {

namespace {

using namespace x11;

bool names_pid(Connection& c, Window w, std::uint64_t pid) {
    const auto v = cardinal_list_property(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL);
    return !v.empty() && v.front() == pid;
}

// The process's top-level client, topmost first; None when it shows none.
Window window_of(Connection& c, std::uint64_t pid) {
    Window root = None, parent = None;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.get(), c.root(), &root, &parent, &kids, &n)) return None;
    std::vector<Window> tops;
    if (kids) {
        tops.reserve(n);
        for (unsigned int i = 0; i < n; ++i) tops.push_back(kids[i]);
        XFree(kids);
    }
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.get(), *it, &a) || a.c_class == InputOnly ||
            a.override_redirect)
            continue;
        const Window client = client_of(c, *it);
        if (!names_pid(c, client, pid) && !names_pid(c, *it, pid)) continue;
        const bool iconic = wm_state(c, client).value_or(0) == IconicState;
        if (a.map_state == IsViewable || iconic) return client;
    }
    return None;
}

}  // namespace

bool bring_process_window_to_front(std::uint64_t pid) {
    try {
        Connection c;
        const Window w = window_of(c, pid);
        if (w == None) return false;
        if (window_manager(c)) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;  // source: a pager, which managers obey
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &ev);
        } else {
            XMapRaised(c.get(), w);
            XSync(c.get(), False);
            XSetInputFocus(c.get(), w, RevertToPointerRoot, CurrentTime);
        }
        // Delivered before this connection closes; the manager acts on its own time.
        XSync(c.get(), False);
        c.sync_and_take_error();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corvalen::platform
