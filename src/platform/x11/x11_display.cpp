/*
 * Keeps the process alive through X errors and looks up window properties and positions in the
 * window tree. Xlib's error handlers are process-wide, so a table of atomic slots ties an open
 * Connection to its first error not yet taken, and errors of displays outside the table go on to
 * the handlers set before. A window that vanishes midway therefore ends as a failed lookup plus a
 * code in the slot. Code that wants the error of its own requests must call sync_and_take_error
 * before and after them, as window_manager does.
 */
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace corvalen::platform::x11 {
namespace {

// Our connections and the first error seen on each since it was last taken.
constexpr std::size_t SLOTS = 16;
// A null display marks a free slot, and error 0 means nothing is recorded. Both are atomic because
// the handlers read the table without a lock.
struct Slot {
    std::atomic<Display*> display{nullptr};
    std::atomic<int> error{0};
};
std::array<Slot, SLOTS> g_slots;
std::once_flag g_install_once;
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;

Slot* slot_of(Display* d) {
    for (auto& s : g_slots)
        if (s.display.load() == d) return &s;
    return nullptr;
}

// The exchange succeeds only while the slot holds 0, so the first error stays: BadWindow (3)
// followed by BadMatch (8) leaves 3 until it is taken.
int on_error(Display* d, XErrorEvent* e) {
    if (Slot* s = slot_of(d)) {
        int expected = 0;
        s->error.compare_exchange_strong(expected, e->error_code);
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

// A lost server makes Xlib end the process by default; ours only stop working
// (every later call on the connection does nothing), and the program goes on to
// report the failure its own way.
void on_io_exit(Display*, void*) {}

int on_io_error(Display* d) {
    if (slot_of(d)) return 0;  // then on_io_exit, which returns
    return g_previous_io ? g_previous_io(d) : 0;
}

// Latin-1 bytes equal their code points, so those from 0x80 up become two UTF-8 bytes: 0xE9 gives
// 0xC3 0xA9.
std::string latin1_to_utf8(const unsigned char* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ch = p[i];
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// Owns the buffer Xlib allocates. Use a fresh object for each query, since a second one would
// overwrite the pointer and leak the first buffer.
struct PropertyData {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~PropertyData() {
        if (data) XFree(data);
    }
};

// Reads at most 2^20 32-bit units (4 MiB) and ignores what lies beyond. A property of another type
// still returns true, with its real type and a count of 0, so callers check format and count
// themselves.
bool get_property(Connection& c, Window w, Atom property, Atom type, PropertyData& out) {
    unsigned long after = 0;
    const int rc = XGetWindowProperty(c.get(), w, property, 0, 1L << 20, False, type, &out.type,
                                      &out.format, &out.count, &after, &out.data);
    return rc == Success && out.data != nullptr && out.type != None;
}

}  // namespace

Connection::Connection() {
    // Installing twice would save our own handler as the previous one, and on_error would then
    // call itself for foreign displays.
    std::call_once(g_install_once, [] {
        g_previous = XSetErrorHandler(on_error);
        g_previous_io = XSetIOErrorHandler(on_io_error);
    });
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open the X display");
    XSetIOErrorExitHandler(display_, on_io_exit, nullptr);
    for (auto& s : g_slots) {
        Display* expected = nullptr;
        // The atomic claim keeps two threads from taking the same slot. The error is cleared next
        // because a former owner may have left one.
        if (s.display.compare_exchange_strong(expected, display_)) {
            s.error = 0;
            return;
        }
    }
    // The destructor does not run when the constructor throws, so the display is closed here.
    XCloseDisplay(display_);
    throw std::runtime_error("too many X connections");
}

Connection::~Connection() {
    if (!display_) return;
    // Brings in the errors of outstanding requests while the slot still names this display; the
    // slot is freed only after the close.
    XSync(display_, False);
    Slot* s = slot_of(display_);
    XCloseDisplay(display_);
    if (s) s->display = nullptr;
}

// Errors arrive asynchronously, so without the round trip a failed request could still look
// successful. Taking the code resets it to 0.
int Connection::sync_and_take_error() {
    XSync(display_, False);
    Slot* s = slot_of(display_);
    return s ? s->error.exchange(0) : 0;
}

Atom Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

std::optional<Window> window_property(Connection& c, Window w, Atom property) {
    PropertyData p;
    if (!get_property(c, w, property, XA_WINDOW, p) || p.format != 32 || p.count < 1)
        return std::nullopt;
    // Format-32 data comes as longs whatever the platform's long size.
    return static_cast<Window>(reinterpret_cast<unsigned long*>(p.data)[0]);
}

// A missing property, a wrong format and an empty list all give an empty vector.
std::vector<unsigned long> cardinal_list_property(Connection& c, Window w, Atom property,
                                                  Atom type) {
    PropertyData p;
    std::vector<unsigned long> out;
    if (!get_property(c, w, property, type, p) || p.format != 32) return out;
    const auto* v = reinterpret_cast<unsigned long*>(p.data);
    out.assign(v, v + p.count);
    return out;
}

std::string window_title(Connection& c, Window w) {
    {
        PropertyData p;
        // An empty _NET_WM_NAME still wins over WM_NAME.
        if (get_property(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), p) && p.format == 8)
            return std::string(reinterpret_cast<char*>(p.data), p.count);
    }
    PropertyData p;
    if (!get_property(c, w, XA_WM_NAME, AnyPropertyType, p) || p.format != 8) return {};
    if (p.type == XA_STRING) return latin1_to_utf8(p.data, p.count);
    if (p.type == c.atom("UTF8_STRING"))
        return std::string(reinterpret_cast<char*>(p.data), p.count);
    // Compound text and other encodings: let Xlib convert.
    XTextProperty tp{p.data, p.type, p.format, p.count};
    char** list = nullptr;
    int n = 0;
    std::string out;
    // A positive result counts characters that could not be converted, and the list is still
    // usable; only negative values are failures.
    if (Xutf8TextPropertyToTextList(c.get(), &tp, &list, &n) >= Success && list) {
        for (int i = 0; i < n; ++i) out += list[i];
        XFreeStringList(list);
    }
    return out;
}

// The property's type is the WM_STATE atom itself. A withdrawn window may hold 0, which still
// counts as having a state in has_wm_state.
std::optional<long> wm_state(Connection& c, Window w) {
    const Atom a = c.atom("WM_STATE");
    PropertyData p;
    if (!get_property(c, w, a, a, p) || p.format != 32 || p.count < 1) return std::nullopt;
    return reinterpret_cast<long*>(p.data)[0];
}

bool has_wm_state(Connection& c, Window w) { return wm_state(c, w).has_value(); }

namespace {
struct Tree {
    Window parent = None;
    std::vector<Window> children;
    // Tells a failed query from the root window, whose parent is None as well.
    bool ok = false;
};
Tree query_tree(Connection& c, Window w) {
    Tree t;
    Window root = None;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c.get(), w, &root, &t.parent, &kids, &n)) {
        t.ok = true;
        t.children.assign(kids, kids + n);
    }
    if (kids) XFree(kids);
    return t;
}
}  // namespace

Window client_of(Connection& c, Window top) {
    if (has_wm_state(c, top)) return top;
    // Breadth-first, a few levels: managers put the client one or two levels down.
    std::vector<Window> level{top};
    // Looks at children, grandchildren and great-grandchildren of top, then falls back to top
    // itself.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            const Tree t = query_tree(c, w);
            for (Window k : t.children) {
                if (has_wm_state(c, k)) return k;
                next.push_back(k);
            }
        }
        level = std::move(next);
    }
    return top;
}

// Climbs until a window has WM_STATE. On reaching a child of the root without it, such as a
// manager's frame, it searches downwards for the client instead. The tree can change between
// queries, so the climb is capped at 64 steps.
Window toplevel_of(Connection& c, Window w) {
    const Window root = c.root();
    if (w == None || w == root || w == PointerRoot) return None;
    Window cur = w;
    for (int guard = 0; guard < 64; ++guard) {
        if (has_wm_state(c, cur)) return cur;
        const Tree t = query_tree(c, cur);
        if (!t.ok) return None;
        if (t.parent == root) return client_of(c, cur);
        if (t.parent == None) return None;
        cur = t.parent;
    }
    return None;
}

bool is_ancestor_or_self(Connection& c, Window ancestor, Window w) {
    const Window root = c.root();
    Window cur = w;
    for (int guard = 0; guard < 64 && cur != None && cur != PointerRoot; ++guard) {
        // Compared before the root test, so the root counts as an ancestor of the windows below
        // it.
        if (cur == ancestor) return true;
        if (cur == root) return false;
        const Tree t = query_tree(c, cur);
        if (!t.ok) return false;
        cur = t.parent;
    }
    return false;
}

std::optional<Window> window_manager(Connection& c) {
    const Atom check = c.atom("_NET_SUPPORTING_WM_CHECK");
    const auto w = window_property(c, c.root(), check);
    if (!w || *w == None) return std::nullopt;
    // Drops older errors, so that err below belongs to the second read alone. An error a caller
    // still needs must be taken before this function is called.
    c.sync_and_take_error();
    const auto self = window_property(c, *w, check);
    const int err = c.sync_and_take_error();
    if (err != 0 || !self || *self != *w) return std::nullopt;
    return w;
}

}  // namespace corvalen::platform::x11
