/*
 * Drives an X11 session from outside its windows: finds and activates them, reads their pixels,
 * sends pointer and keyboard input, and keeps the machine awake. Methods that talk to the X server
 * lock Impl's mutex and share its one connection, while the helpers in Impl expect the lock to be
 * held. Input meant for a given window goes through guarded(), which grabs the server, checks
 * focus and blocks, sends, and checks again. Plain clicks and key calls skip those checks. Many
 * methods end by syncing and taking pending X errors, so that one call's failure is not read as
 * the next one's.
 */
#include "platform/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/posix/session_state.h"
#include "platform/posix/idle_inhibitor.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_keyboard.h"

// POSIX leaves this declaration to the program. system_sleep hands it to posix_spawnp, so the
// child runs with this process's environment.
extern char** environ;

namespace corvalen::platform::x11 {
namespace {

// How long activate and restore wait for a window, since a window manager acts on a request in its
// own time; wait_for looks again after every POLL.
constexpr auto FOCUS_WAIT = std::chrono::milliseconds(1500);
constexpr auto POLL = std::chrono::milliseconds(10);

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// Key added later. Until it has a case, such a key gives NoSymbol.
KeySym keysym_of(Key key) {
    switch (key) {
        case Key::Escape: return XK_Escape;
        case Key::Enter: return XK_Return;
        case Key::Tab: return XK_Tab;
        case Key::Right: return XK_Right;
        case Key::BackSpace: return XK_BackSpace;
        case Key::End: return XK_End;
    }
    return NoSymbol;
}

// Channel value from a pixel through a visual mask, scaled to 0..255.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;
    // Counts the zero bits below the mask, then the run of ones: 0xF800 gives shift 11 and bits 5.
    // A zero mask has to return early, as the first loop would have no set bit to stop at; bits
    // then stays 0 and get() answers 0.
    explicit Channel(unsigned long m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1UL)) ++shift;
        while ((m >> (shift + bits)) & 1UL) ++bits;
    }
    std::uint8_t get(unsigned long pixel) const {
        if (!bits) return 0;
        const unsigned long v = (pixel & mask) >> shift;
        if (bits == 8) return static_cast<std::uint8_t>(v);
        // Adding half of max rounds to the nearest value: with 5 bits, 16 gives (4080 + 15) / 31 =
        // 132, and the full value 31 gives 255.
        const unsigned long max = (1UL << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

}  // namespace

// Used both to report the current layout and to find the group for a requested one, so the two
// agree on the numbers. The first matching entry wins, and 0 means that none matched. "German (no
// dead keys)" matches the German prefix, while "English (US, intl.)" matches nothing, because the
// English entries must equal the whole name.
std::uint32_t layout_of_group_name(const std::string& name) {
    struct Entry {
        const char* prefix;
        std::uint32_t layout;
        bool exact;
    };
    static const Entry table[] = {
        {"English (US)", ENGLISH_US_LAYOUT, true},
        {"English (UK)", 0x08090809, true},
        {"German", 0x04070407, false},
        {"French", 0x040C040C, false},
        {"Russian", 0x04190419, false},
        {"Ukrainian", 0x04220422, false},
        {"Spanish", 0x040A040A, false},
        {"Italian", 0x04100410, false},
        {"Polish", 0x04150415, false},
        {"Portuguese", 0x08160816, false},
    };
    for (const auto& e : table) {
        // rfind with position 0 can match only at the very start, which makes it a prefix test
        // that does not search the rest of the name.
        if (e.exact ? name == e.prefix : name.rfind(e.prefix, 0) == 0) return e.layout;
    }
    return 0;
}

// The state behind X11Desktop. `mutex` covers the connection, the keyboard and the cached answers
// about extensions. It is not recursive: a public method that calls another locking one while
// holding it would deadlock, so helpers here take no lock on it themselves.
struct X11Desktop::Impl {
    std::mutex mutex;
    // Must stay declared before `keyboard`, which is built from it and has to be destroyed first.
    Connection c;
    Keyboard keyboard{c};
    SteadyClock clock;
    std::mutex awake_mutex;  // the keep-awake state; never held with `mutex` around X calls
    posix::IdleInhibitor inhibitor;
    bool saver_suspended = false;
    posix::SessionLock session_lock;
    std::optional<bool> saver_extension;     // asked once
    XScreenSaverInfo* saver_info = nullptr;  // reused for every question
    std::optional<bool> composite;           // the extension is there (asked once)
    std::set<Window> redirected;             // frames kept in offscreen storage

    bool has_composite() {
        if (!composite) {
            // The version query takes the version wanted and returns the server's in the same
            // variables. Anything from 0.2 passes: 0.4 does, 0.1 does not. It is skipped when the
            // extension itself is absent.
            int event_base = 0, error_base = 0, major = 0, minor = 2;
            composite = XCompositeQueryExtension(c.get(), &event_base, &error_base) &&
                        XCompositeQueryVersion(c.get(), &major, &minor) &&
                        (major > 0 || minor >= 2);
        }
        return *composite;
    }

    // Copies an image's pixels into cap at (dx, dy) of the capture.
    static void copy_pixels(XImage* img, Capture& cap, int dx, int dy) {
        const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
        // With 32 bits per pixel and the lowest byte first, four bytes can be joined directly.
        // Other formats go through XGetPixel, which copes with any layout at the price of a call
        // per pixel.
        const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
        for (int y = 0; y < img->height; ++y) {
            // Nothing is bounds-checked here: the caller must have clipped the image so that every
            // (x + dx, y + dy) lies inside cap.
            const auto row = static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(cap.width);
            // Rows are bytes_per_line apart, which can be more than the pixels need because of
            // padding.
            const auto* src = reinterpret_cast<const unsigned char*>(img->data) +
                              y * img->bytes_per_line;
            for (int x = 0; x < img->width; ++x) {
                unsigned long pixel;
                if (fast) {
                    const unsigned char* p = src + x * 4;
                    pixel = static_cast<unsigned long>(p[0]) |
                            static_cast<unsigned long>(p[1]) << 8 |
                            static_cast<unsigned long>(p[2]) << 16 |
                            static_cast<unsigned long>(p[3]) << 24;
                } else {
                    pixel = XGetPixel(img, x, y);
                }
                auto* dst = &cap.rgb[(row + static_cast<std::size_t>(x + dx)) * 3];
                dst[0] = r.get(pixel);
                dst[1] = g.get(pixel);
                dst[2] = b.get(pixel);
            }
        }
    }

    struct Monitor {
        int x = 0, y = 0, width = 0, height = 0;
        bool primary = false;
        // The right and bottom edges are outside, so a point on the seam between two adjoining
        // monitors belongs to just one. With x = 0 and width 1920, px 1919 is inside and 1920 is
        // not.
        bool contains(int px, int py) const {
            return px >= x && px < x + width && py >= y && py < y + height;
        }
    };
    std::optional<bool> randr;  // RandR 1.5 (monitors) is there; asked once

    // The monitors of the screen (RandR); the whole screen as one without RandR.
    std::vector<Monitor> monitors() {
        Display* d = c.get();
        std::vector<Monitor> out;
        if (!randr) {
            int ev = 0, err = 0, major = 0, minor = 0;
            randr = XRRQueryExtension(d, &ev, &err) && XRRQueryVersion(d, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 5));
        }
        if (*randr) {
            int n = 0;
            // True asks for active monitors only; entries without an area are dropped below all
            // the same.
            if (XRRMonitorInfo* info = XRRGetMonitors(d, c.root(), True, &n)) {
                for (int i = 0; i < n; ++i) {
                    if (info[i].width <= 0 || info[i].height <= 0) continue;
                    out.push_back({info[i].x, info[i].y, info[i].width, info[i].height,
                                   info[i].primary != 0});
                }
                XRRFreeMonitors(info);
            }
            c.sync_and_take_error();
        }
        // Also reached when RandR is there but lists no usable monitor. The result is therefore
        // never empty, which screen_size relies on when it takes mons.front().
        if (out.empty())
            out.push_back({0, 0, DisplayWidth(d, c.screen()), DisplayHeight(d, c.screen()), true});
        return out;
    }

    std::optional<std::pair<int, int>> pointer() {
        Window root_ret = None, child = None;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // False means that the pointer is on another X screen than this root's, where the
        // coordinates would mean nothing here.
        if (!XQueryPointer(c.get(), c.root(), &root_ret, &child, &x, &y, &wx, &wy, &mask))
            return std::nullopt;
        return std::make_pair(x, y);
    }

    // IsViewable needs every ancestor to be mapped as well, so a client inside an unmapped frame
    // does not count. A window that has gone counts as not viewable.
    bool viewable(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.get(), w, &a)) return false;
        return a.map_state == IsViewable;
    }

    ~Impl() {
        if (saver_info) XFree(saver_info);
    }

    bool screen_saver_on() {
        Display* d = c.get();
        // The first call looks for the extension and allocates the reply buffer; later calls reuse
        // both. Without the extension or the buffer, or when the query fails, the answer is false,
        // so a missing screen saver extension does not block input.
        if (!saver_extension) {
            int event_base = 0, error_base = 0;
            saver_extension = XScreenSaverQueryExtension(d, &event_base, &error_base) != 0;
            if (*saver_extension) saver_info = XScreenSaverAllocInfo();
        }
        if (!*saver_extension || !saver_info) return false;
        if (!XScreenSaverQueryInfo(d, c.root(), saver_info)) return false;
        return saver_info->state == ScreenSaverOn;
    }

    // Another client holds the keyboard when our own grab of it is refused; ours is
    // let go at once. (The focused client sees a pair of grab focus events, which
    // clients take as no change of focus.)
    bool keyboard_held_elsewhere() {
        Display* d = c.get();
        // Asynchronous modes keep event processing running during the short time the grab is ours.
        const int r = XGrabKeyboard(d, c.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (r == GrabSuccess) {
            XUngrabKeyboard(d, CurrentTime);
            return false;
        }
        // Other refusals, such as GrabNotViewable or GrabInvalidTime, do not show that another
        // client has the keyboard, so they count as not held.
        return r == AlreadyGrabbed || r == GrabFrozen;
    }

    // What blocks input, but the login manager's word (asked outside a grab).
    InputBlock display_block() {
        // The saver is asked first because a locked screen may come with a keyboard grab too, and
        // ScreenLocked is the more telling answer.
        if (screen_saver_on()) return InputBlock::ScreenLocked;
        if (keyboard_held_elsewhere()) return InputBlock::KeyboardGrabbed;
        return InputBlock::Clear;
    }

    // One input into `target`, under a server grab: nothing another client asks
    // for (a focus change, a keyboard grab, a map change) is carried out between
    // the checks before, the input and the checks after. Nothing in here waits for
    // another client. `map_matters`: a changed keyboard map stops it.
    template <class Send>
    InputOutcome guarded(Window target, bool map_matters, Send&& send) {
        // Asked before the server is grabbed, since waiting for the login manager's answer inside
        // the grab would stall every other X client.
        if (session_lock.locked()) return InputOutcome::Blocked;
        Display* d = c.get();
        XGrabServer(d);
        keyboard.set_server_grabbed(true);
        // Ends the grab on every way out, including an exception thrown by send(), as click_in's
        // can. XUngrabServer is only queued, so the sync is what makes sure the server has carried
        // it out before the keyboard is told that the grab is over.
        struct Ungrab {
            Connection& c;
            Keyboard& keyboard;
            ~Ungrab() {
                XUngrabServer(c.get());
                c.sync_and_take_error();
                keyboard.set_server_grabbed(false);
            }
        } ungrab{c, keyboard};
        // Every event sent before the grab (a map change among them) is read now.
        XSync(d, False);
        // Nothing has been sent yet on this or the next two returns, so the caller can try again
        // without typing or clicking twice.
        if (map_matters && keyboard.take_map_change()) return InputOutcome::KeymapChanged;
        if (display_block() != InputBlock::Clear) return InputOutcome::Blocked;
        if (!has_focus(target)) return InputOutcome::NotFocused;
        send();
        // Makes the server process the input before the second check. LostAfter differs from
        // NotFocused in that the input has already gone out, so repeating it could enter it twice.
        XSync(d, False);
        if (!has_focus(target) || display_block() != InputBlock::Clear)
            return InputOutcome::LostAfter;
        return InputOutcome::Sent;
    }

    // Focus on a descendant counts, as toolkits often give it to an inner window. None and
    // PointerRoot are special values and not windows, so they are ruled out before the tree is
    // searched.
    bool has_focus(Window w) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(c.get(), &focus, &revert);
        return focus != None && focus != PointerRoot && is_ancestor_or_self(c, w, focus);
    }

    template <class Pred>
    bool wait_for(Pred pred) {
        // The predicate runs before the deadline is tested, so it gets at least one try, and
        // another after the last sleep. The caller's lock stays held throughout, which can keep
        // other methods waiting for about 1.5 seconds.
        const auto deadline = std::chrono::steady_clock::now() + FOCUS_WAIT;
        while (true) {
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(POLL);
        }
    }

    // Asks the window manager to activate w. The event goes to the root with the substructure
    // masks because that is where a manager listens. The manager may refuse or be slow, so callers
    // confirm the result with wait_for.
    void send_active_window(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // source: a pager, which managers obey
        ev.xclient.data.l[1] = CurrentTime;
        ev.xclient.data.l[2] = 0;
        XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &ev);
        XFlush(c.get());
    }

    // The child of the root that holds w (the manager's frame, or w itself).
    Window frame_of(Window w) {
        // Climbs one parent at a time until the next one is the root: a client inside a decoration
        // inside a frame takes three queries and returns the frame. None comes back if a window
        // vanishes on the way or the chain is deeper than 64.
        Window cur = w;
        for (int guard = 0; guard < 64; ++guard) {
            Window root = None, parent = None;
            Window* kids = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(c.get(), cur, &root, &parent, &kids, &n)) return None;
            if (kids) XFree(kids);
            if (parent == root || parent == None) return cur;
            cur = parent;
        }
        return None;
    }
};

X11Desktop::X11Desktop() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying Impl needs its full definition, which only this file has.
X11Desktop::~X11Desktop() = default;

// Gives the topmost window first. The handle, title and size are those of the client and not of
// the manager's frame around it. A window that disappears between two queries is skipped and does
// not fail the list.
std::vector<WindowInfo> X11Desktop::list_windows() {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    std::vector<WindowInfo> out;
    Window root = None, parent = None;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.get(), c.root(), &root, &parent, &kids, &n)) return out;
    // When kids is null, n is 0 and the range is empty.
    std::vector<Window> tops(kids, kids + n);
    if (kids) XFree(kids);
    // XQueryTree lists bottom to top.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        XWindowAttributes top_attr{};
        if (!XGetWindowAttributes(c.get(), *it, &top_attr) || top_attr.c_class == InputOnly)
            continue;
        const Window client = client_of(c, *it);
        // A minimised client usually has an unmapped frame, so its WM_STATE is asked as well. A
        // client without that property reads as 0, which is not IconicState, and so is listed only
        // while shown.
        const bool shown = top_attr.map_state == IsViewable;
        const bool iconic = wm_state(c, client).value_or(0) == IconicState;
        if (!shown && !iconic) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.get(), client, &a)) continue;
        // The attributes give a position relative to the parent, often the manager's frame, so the
        // client's origin is translated to root coordinates instead.
        int x = 0, y = 0;
        Window dummy = None;
        if (!XTranslateCoordinates(c.get(), client, c.root(), 0, 0, &x, &y, &dummy)) continue;
        WindowInfo info;
        info.handle = client;
        info.left = x;
        info.top = y;
        info.width = a.width;
        info.height = a.height;
        info.title = window_title(c, client);
        XClassHint hint{};
        if (XGetClassHint(c.get(), client, &hint)) {
            if (hint.res_name) info.window_instance = hint.res_name;
            if (hint.res_class) info.window_class = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        const auto pid = cardinal_list_property(c, client, c.atom("_NET_WM_PID"), XA_CARDINAL);
        // A window without _NET_WM_PID counts as foreign; claim_window writes that property to
        // make one count as own.
        info.own = !pid.empty() && pid.front() == static_cast<unsigned long>(getpid());
        out.push_back(std::move(info));
    }
    c.sync_and_take_error();
    return out;
}

// True only once the window is both viewable and focused within FOCUS_WAIT; asking the manager is
// not taken as success. A window that no longer exists fails at once, without the wait.
bool X11Desktop::activate(WindowHandle window) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    Connection& c = m.c;
    const auto w = static_cast<Window>(window);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.get(), w, &a)) {
        c.sync_and_take_error();
        return false;
    }
    if (window_manager(c)) {
        m.send_active_window(w);
    } else {
        XMapRaised(c.get(), w);
        // XSetInputFocus fails with BadMatch on a window that is not viewable, so the map request
        // has to reach the server, and be checked, before focus is set.
        XSync(c.get(), False);
        if (m.viewable(w)) XSetInputFocus(c.get(), w, RevertToPointerRoot, CurrentTime);
    }
    const bool ok = m.wait_for([&] { return m.viewable(w) && m.has_focus(w); });
    c.sync_and_take_error();
    return ok;
}

// Waits for the window to be visible but, unlike activate, not for it to have the focus.
bool X11Desktop::restore(WindowHandle window) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    Connection& c = m.c;
    const auto w = static_cast<Window>(window);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.get(), w, &a)) {
        c.sync_and_take_error();
        return false;
    }
    // Mapping an iconic client asks its manager for the normal state.
    XMapRaised(c.get(), w);
    if (window_manager(c)) m.send_active_window(w);
    XFlush(c.get());
    const bool ok = m.wait_for([&] {
        // Looked up again at every poll, because the manager may put the client into a new frame
        // while it maps it.
        const Window frame = m.frame_of(w);
        return frame != None && m.viewable(frame) && m.viewable(w);
    });
    c.sync_and_take_error();
    return ok;
}

std::optional<WindowHandle> X11Desktop::active_window() {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(c.get(), &focus, &revert);
    // The focus is often on an inner window, so its top-level window is what gets reported.
    const Window top = toplevel_of(c, focus);
    c.sync_and_take_error();
    if (top == None) return std::nullopt;
    return static_cast<WindowHandle>(top);
}

void X11Desktop::claim_window(WindowHandle window) {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    const Window top = toplevel_of(c, static_cast<Window>(window));
    if (top != None) {
        // Xlib takes format 32 data as an array of long even where long has 64 bits, so the pid
        // must be an unsigned long and not a 32-bit integer.
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(c.get(), top, c.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    c.sync_and_take_error();
}

// Clicks at root coordinates without asking which window lies there or has the focus; click_in
// adds those focus and block checks.
void X11Desktop::click(int x, int y, MouseButton button) {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->c.get();
    // X numbers the left button 1 and the right one 3.
    const unsigned int b = button == MouseButton::Left ? 1 : 3;
    if (!XTestFakeMotionEvent(d, impl_->c.screen(), x, y, CurrentTime) ||
        !XTestFakeButtonEvent(d, b, True, CurrentTime) ||
        !XTestFakeButtonEvent(d, b, False, CurrentTime))
        throw InputError("the X server refused a synthetic pointer event");
    XSync(d, False);
}

std::pair<int, int> X11Desktop::screen_size() {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    // The primary monitor; without one, the monitor that holds the focused
    // window's centre (the chat window, brought to the front before a click).
    const auto mons = impl_->monitors();
    for (const auto& m : mons)
        if (m.primary) return {m.width, m.height};
    Window focus = None;
    int revert = 0;
    XGetInputFocus(c.get(), &focus, &revert);
    const Window top = toplevel_of(c, focus);
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window dummy = None;
    if (top != None && XGetWindowAttributes(c.get(), top, &a) &&
        XTranslateCoordinates(c.get(), top, c.root(), a.width / 2, a.height / 2, &x, &y, &dummy)) {
        for (const auto& m : mons)
            if (m.contains(x, y)) {
                c.sync_and_take_error();
                return {m.width, m.height};
            }
    }
    c.sync_and_take_error();
    // With no primary monitor and no focused window centred on one, the first listed monitor
    // decides.
    return {mons.front().width, mons.front().height};
}

// The result has the requested size whatever the screen covers, with negative sizes taken as 0;
// pixels off the screen stay black. With left = -10 and width = 100 on a 1920 wide screen, x0 is 0
// and x1 is 90, so columns 10 to 99 are filled and the first ten stay 0.
Capture X11Desktop::capture(int left, int top, int width, int height) {
    Capture cap;
    cap.width = std::max(0, width);
    cap.height = std::max(0, height);
    cap.rgb.assign(static_cast<std::size_t>(cap.width) * static_cast<std::size_t>(cap.height) * 3,
                   0);
    if (cap.width == 0 || cap.height == 0) return cap;
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    Display* d = c.get();
    const int sw = DisplayWidth(d, c.screen());
    const int sh = DisplayHeight(d, c.screen());
    // Clip to the screen: XGetImage fails with BadMatch past its edges.
    const long x0 = std::max<long>(left, 0), y0 = std::max<long>(top, 0);
    const long x1 = std::min<long>(static_cast<long>(left) + width, sw);
    const long y1 = std::min<long>(static_cast<long>(top) + height, sh);
    if (x0 >= x1 || y0 >= y1) return cap;
    XImage* img = XGetImage(d, c.root(), static_cast<int>(x0), static_cast<int>(y0),
                            static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                            AllPlanes, ZPixmap);
    c.sync_and_take_error();
    if (!img) throw InputError("screen capture failed");
    const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    for (long y = y0; y < y1; ++y) {
        // The capture's rows count from `top` but the image's from the clipped y0. With top = -5,
        // screen row 0 is image row 0 and goes to capture row 5.
        const auto row = static_cast<std::size_t>(y - top) * static_cast<std::size_t>(cap.width);
        const auto* src = reinterpret_cast<const unsigned char*>(img->data) +
                          (y - y0) * img->bytes_per_line;
        for (long x = x0; x < x1; ++x) {
            unsigned long pixel;
            if (fast) {
                const unsigned char* p = src + (x - x0) * 4;
                pixel = static_cast<unsigned long>(p[0]) | static_cast<unsigned long>(p[1]) << 8 |
                        static_cast<unsigned long>(p[2]) << 16 |
                        static_cast<unsigned long>(p[3]) << 24;
            } else {
                pixel = XGetPixel(img, static_cast<int>(x - x0), static_cast<int>(y - y0));
            }
            auto* dst = &cap.rgb[(row + static_cast<std::size_t>(x - left)) * 3];
            dst[0] = r.get(pixel);
            dst[1] = g.get(pixel);
            dst[2] = b.get(pixel);
        }
    }
    XDestroyImage(img);
    return cap;
}

// Takes the same root rectangle as capture, but from the window itself, so that windows covering
// it do not appear. It falls back to capture when Composite is missing, the handle is 0, the
// window is not viewable or the redirection fails.
Capture X11Desktop::capture_window(WindowHandle window, int left, int top, int width, int height) {
    {
        // Scoped so that the mutex is free again before capture locks it; the unlock calls ahead
        // of the other fallbacks are there for the same reason.
        std::lock_guard lock(impl_->mutex);
        if (!impl_->has_composite()) window = 0;
    }
    if (window == 0) return capture(left, top, width, height);
    Capture cap;
    cap.width = std::max(0, width);
    cap.height = std::max(0, height);
    cap.rgb.assign(static_cast<std::size_t>(cap.width) * static_cast<std::size_t>(cap.height) * 3,
                   0);
    if (cap.width == 0 || cap.height == 0) return cap;

    std::unique_lock lock(impl_->mutex);
    Impl& m = *impl_;
    Connection& c = m.c;
    Display* d = c.get();
    const auto w = static_cast<Window>(window);
    const Window frame = m.frame_of(w);
    XWindowAttributes a{};
    if (frame == None || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
        c.sync_and_take_error();
        lock.unlock();
        return capture(left, top, width, height);
    }
    if (!m.redirected.count(frame)) {
        // Offscreen storage from now on: the window draws into it whatever covers it
        // on screen. Storage starts with what was visible, so ask for a full redraw
        // and give the client a moment for it.
        XCompositeRedirectWindow(d, frame, CompositeRedirectAutomatic);
        // Zero width and height reach to the window's edges, and True asks for Expose events,
        // which are what prompt the client to redraw.
        XClearArea(d, w, 0, 0, 0, 0, True);
        const bool ok = c.sync_and_take_error() == 0;
        // Entered before the pause, during which the mutex is free, so that another capture of
        // this frame in the meantime does not redirect it again.
        if (ok) m.redirected.insert(frame);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        lock.lock();
        if (!ok) {
            lock.unlock();
            return capture(left, top, width, height);
        }
    }
    int wx = 0, wy = 0;
    Window child = None;
    // Done after the pause, in which the window may have moved or closed. It turns the rectangle's
    // corner into window coordinates.
    if (!XTranslateCoordinates(d, c.root(), w, left, top, &wx, &wy, &child)) {
        c.sync_and_take_error();
        throw InputError("window capture failed: the window is gone");
    }
    // Clip to the window: XGetImage fails with BadMatch past its edges.
    const int x0 = std::max(wx, 0), y0 = std::max(wy, 0);
    const int x1 = std::min(wx + cap.width, a.width), y1 = std::min(wy + cap.height, a.height);
    if (x0 >= x1 || y0 >= y1) return cap;
    XImage* img = XGetImage(d, w, x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    c.sync_and_take_error();
    if (!img) throw InputError("window capture failed");
    // The offsets say where the clipped image starts inside the capture. For a window at x = 100
    // and left = 80, wx is -20 and x0 is 0, so the pixels begin at column 20 and the columns
    // before it stay black.
    Impl::copy_pixels(img, cap, x0 - wx, y0 - wy);
    XDestroyImage(img);
    return cap;
}

std::optional<std::pair<int, int>> X11Desktop::pointer() {
    std::lock_guard lock(impl_->mutex);
    return impl_->pointer();
}

std::vector<ScreenRect> X11Desktop::monitors() {
    std::lock_guard lock(impl_->mutex);
    std::vector<ScreenRect> rects;
    for (const Impl::Monitor& m : impl_->monitors()) rects.push_back({m.x, m.y, m.width, m.height});
    return rects;
}

InputOutcome X11Desktop::type_char_to(WindowHandle window, char32_t code_point) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    // Runs ahead of the server grab, inside which nothing may wait for another client. The `true`
    // below then ends the call with KeymapChanged, and nothing typed, if a map change is found
    // once the grab is in place.
    m.keyboard.prepare(code_point);
    return m.guarded(static_cast<Window>(window), true, [&] { m.keyboard.type(code_point); });
}

InputOutcome X11Desktop::tap_key_to(WindowHandle window, Key key) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    // Press and release share one grab and one set of checks, so a check cannot let the press
    // through and then stop the release.
    return m.guarded(static_cast<Window>(window), false, [&] {
        m.keyboard.key_event(keysym_of(key), true);
        m.keyboard.key_event(keysym_of(key), false);
    });
}

// The point is in root coordinates, as for click. guarded tests the focus of `window` and not what
// lies under the point, so choosing a point inside it is the caller's part.
InputOutcome X11Desktop::click_in(WindowHandle window, int x, int y, MouseButton button) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    Display* d = m.c.get();
    const unsigned int b = button == MouseButton::Left ? 1 : 3;
    return m.guarded(static_cast<Window>(window), false, [&] {
        if (!XTestFakeMotionEvent(d, m.c.screen(), x, y, CurrentTime) ||
            !XTestFakeButtonEvent(d, b, True, CurrentTime) ||
            !XTestFakeButtonEvent(d, b, False, CurrentTime))
            throw InputError("the X server refused a synthetic pointer event");
    });
}

InputBlock X11Desktop::input_block() {
    // Asked before the mutex is taken, so a slow answer does not hold up other methods. The result
    // can be outdated by the time it is used, which is why guarded checks again.
    if (impl_->session_lock.locked()) return InputBlock::ScreenLocked;
    std::lock_guard lock(impl_->mutex);
    const InputBlock block = impl_->display_block();
    impl_->c.sync_and_take_error();
    return block;
}

double X11Desktop::seconds_asleep() { return posix::seconds_asleep(); }

// Sent without focus or block checks. The caller has to pair it with key_release, or the server
// goes on treating the key as held down.
void X11Desktop::key_press(Key key) {
    std::lock_guard lock(impl_->mutex);
    impl_->keyboard.key_event(keysym_of(key), true);
}

void X11Desktop::key_release(Key key) {
    std::lock_guard lock(impl_->mutex);
    impl_->keyboard.key_event(keysym_of(key), false);
}

// Types into whatever has the focus; type_char_to is the form that checks the target.
void X11Desktop::type_char(char32_t code_point) {
    std::lock_guard lock(impl_->mutex);
    impl_->keyboard.type(code_point);
}

void X11Desktop::end_typing() {
    std::lock_guard lock(impl_->mutex);
    impl_->keyboard.end_typing();
}

bool X11Desktop::needs_lent_key(char32_t code_point) {
    std::lock_guard lock(impl_->mutex);
    return impl_->keyboard.needs_lent_key(code_point);
}

std::size_t X11Desktop::lend_keys(std::u32string_view chars) {
    std::lock_guard lock(impl_->mutex);
    return impl_->keyboard.lend_keys(chars);
}

std::u32string X11Desktop::lend_keys_ahead(std::u32string_view chars) {
    std::lock_guard lock(impl_->mutex);
    return impl_->keyboard.lend_keys_ahead(chars);
}

double X11Desktop::keymap_settle_seconds() { return Keyboard::KEYMAP_SETTLE_MS / 1000.0; }

bool X11Desktop::layout_per_window() { return false; }

std::optional<int> X11Desktop::horizontal_dpi() {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    // The root's RESOURCE_MANAGER, read afresh (Xlib keeps the copy of the open).
    std::string resources;
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so up to 4 MiB is read. With format 8, count is a number
        // of bytes and can be used as the string's length.
        if (XGetWindowProperty(c.get(), c.root(), XA_RESOURCE_MANAGER, 0, 1L << 20, False,
                               XA_STRING, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (format == 8) resources.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    c.sync_and_take_error();
    // Stands when the property is absent or Xft.dpi is missing, unreadable or out of range, so the
    // returned optional is always set.
    int dpi = 96;
    if (!resources.empty()) {
        // Xlib requires this before other Xrm calls; repeating it does no harm.
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(resources.c_str());
        if (db) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
                // The size includes the closing NUL, hence the minus one. An empty value gives an
                // empty text, for which strtod leaves `end` at the start and the default is kept.
                const std::string text(value.addr, value.size ? value.size - 1 : 0);
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                // The range keeps the conversion to int in bounds, and a NaN fails both
                // comparisons. A value of 119.6 becomes 120.
                if (end != text.c_str() && v >= 1 && v < 10000)
                    dpi = static_cast<int>(std::nearbyint(v));
            }
            XrmDestroyDatabase(db);
        }
    }
    return dpi;
}

std::optional<ScreenRect> X11Desktop::work_area() {
    std::lock_guard lock(impl_->mutex);
    Connection& c = impl_->c;
    // _NET_WORKAREA holds x, y, width, height for each desktop; the current one counts.
    const auto area = cardinal_list_property(c, c.root(), c.atom("_NET_WORKAREA"), XA_CARDINAL);
    const auto current = cardinal_list_property(c, c.root(), c.atom("_NET_CURRENT_DESKTOP"),
                                                XA_CARDINAL);
    c.sync_and_take_error();
    // Desktop 2 starts at index 8. Where the list has no four values for the current desktop, as
    // when a manager publishes a single set, the first set is used.
    std::size_t i = current.empty() ? 0 : current[0] * 4;
    if (i + 4 > area.size()) i = 0;
    // An area without width or height is treated as unknown, the same as a missing property.
    if (area.size() < 4 || area[i + 2] == 0 || area[i + 3] == 0) return std::nullopt;
    return ScreenRect{static_cast<int>(area[i]), static_cast<int>(area[i + 1]),
                      static_cast<int>(area[i + 2]), static_cast<int>(area[i + 3])};
}

std::optional<std::uint64_t> X11Desktop::keyboard_layout(WindowHandle) {
    // The XKB group belongs to the keyboard, not to a window.
    std::lock_guard lock(impl_->mutex);
    const auto names = impl_->keyboard.group_names();
    const int g = impl_->keyboard.current_group();
    // nullopt means that the current group has no name at all; a named group that the table does
    // not list gives 0 instead.
    if (g < 0 || g >= static_cast<int>(names.size())) return std::nullopt;
    return layout_of_group_name(names[static_cast<std::size_t>(g)]);
}

// Locks the first group whose name maps to `layout`, for the whole keyboard and not just for one
// window. When no group matches, nothing is changed and the answer is false.
bool X11Desktop::request_layout(WindowHandle, std::uint32_t layout) {
    std::lock_guard lock(impl_->mutex);
    const auto names = impl_->keyboard.group_names();
    for (std::size_t g = 0; g < names.size(); ++g) {
        if (layout_of_group_name(names[g]) == layout)
            return impl_->keyboard.lock_group(static_cast<int>(g));
    }
    return false;
}

Clock& X11Desktop::clock() { return impl_->clock; }

void X11Desktop::system_sleep() {
    // The login manager's suspend, started directly; any failure is swallowed.
    try {
        // The argument vector wants pointers to non-const char, so writable arrays are used in
        // place of string literals.
        char arg0[] = "systemctl";
        char arg1[] = "suspend";
        char* argv[] = {arg0, arg1, nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With /dev/null as its standard input the child cannot wait for an answer typed at a
        // terminal.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "systemctl", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // Reaps the child so that it does not stay behind as a zombie; the call therefore blocks
        // until systemctl has ended.
        if (rc == 0 && pid > 0) waitpid(pid, nullptr, 0);
    } catch (...) {
    }
}

void X11Desktop::keep_awake(bool on) {
    // Where both locks are needed, this one is taken first and `mutex` second; the opposite order
    // elsewhere could deadlock.
    std::lock_guard awake_lock(impl_->awake_mutex);
    if (on) {
        // Makes repeated requests harmless. The X server counts suspensions per client, so a
        // second one would need a second resume, while only one is sent below.
        if (impl_->inhibitor.held() || impl_->saver_suspended) return;
        // The login manager's inhibitor is preferred, and the X screen saver is suspended only
        // when it cannot be had. If both fail, nothing is recorded and the next request tries
        // again.
        if (impl_->inhibitor.take("Corvalen", "A session is running")) return;
        int event_base = 0, error_base = 0;
        std::lock_guard lock(impl_->mutex);
        Display* d = impl_->c.get();
        if (XScreenSaverQueryExtension(d, &event_base, &error_base)) {
            XScreenSaverSuspend(d, True);
            XFlush(d);
            impl_->saver_suspended = true;
        }
        return;
    }
    impl_->inhibitor.release();
    if (impl_->saver_suspended) {
        std::lock_guard lock(impl_->mutex);
        XScreenSaverSuspend(impl_->c.get(), False);
        XFlush(impl_->c.get());
        impl_->saver_suspended = false;
    }
}

// At most one of the two is active, because keep_awake returns early once either is held.
X11Desktop::AwakeBy X11Desktop::awake_by() {
    std::lock_guard awake_lock(impl_->awake_mutex);
    if (impl_->inhibitor.held()) return AwakeBy::LoginManager;
    return impl_->saver_suspended ? AwakeBy::ScreenSaverSuspend : AwakeBy::Nothing;
}

TypingStats X11Desktop::typing_stats() {
    std::lock_guard lock(impl_->mutex);
    return impl_->keyboard.stats();
}

}  // namespace corvalen::platform::x11

namespace corvalen::platform {

// Each call builds a new desktop with its own connection, lock and keyboard state; code that is to
// share them must share the pointer.
std::shared_ptr<Desktop> make_native_desktop() { return std::make_shared<x11::X11Desktop>(); }

}  // namespace corvalen::platform
