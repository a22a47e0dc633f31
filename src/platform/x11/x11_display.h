// Shared pieces of the X11 backend: a display connection whose protocol errors
// never end the process, and the window-tree helpers the desktop and the hotkey use.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalen::platform::x11 {

// One connection to the X server. Protocol errors raised on it are recorded
// (see take_error) instead of reaching Xlib's default handler, which would
// end the process; errors on other connections (the toolkit's) go to whatever
// handler was installed before.
class Connection {
public:
    // Opens the display named by DISPLAY; throws std::runtime_error when it cannot.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int screen() const { return DefaultScreen(display_); }

    // Round trip, then the first error code recorded since the last call (0: none).
    int sync_and_take_error();
    Atom atom(const char* name);

private:
    Display* display_ = nullptr;
};

// Properties and the window tree. Every call tolerates windows that vanish.
std::optional<Window> window_property(Connection& c, Window w, Atom property);
std::vector<unsigned long> cardinal_list_property(Connection& c, Window w, Atom property,
                                                  Atom type);
std::string window_title(Connection& c, Window w);  // UTF-8, "" when none
bool has_wm_state(Connection& c, Window w);
std::optional<long> wm_state(Connection& c, Window w);  // ICCCM WM_STATE value
// The client window inside a child of the root (itself without a manager, the
// framed client with one).
Window client_of(Connection& c, Window top);
// The top-level client that holds w (w itself, an ancestor with WM_STATE, or the
// child of the root above it). None for the root or an unknown window.
Window toplevel_of(Connection& c, Window w);
bool is_ancestor_or_self(Connection& c, Window ancestor, Window w);
// The running window manager's check window, validated: the root names it and it
// names itself. A stale property (the manager is gone) gives nothing.
std::optional<Window> window_manager(Connection& c);

}  // namespace corvalen::platform::x11
