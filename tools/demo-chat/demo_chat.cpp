// A stand-in for the chat client, so that Corvalen can be tried and tested
// without it: a window titled "Discord" with a message box that has keyboard
// focus, slash commands, a message list, and bot replies with a red or orange
// stripe on request. Every sent message, click and Escape is appended to a
// transcript as one JSON line, with the steady-clock time each key arrived.
//
//   demo-chat [--transcript FILE] [--control FILE] [--title TEXT]
//             [--geometry WxH+X+Y] [--no-focus]
//
// Control file (polled every 100 ms; its first word counts when it changes):
//   red | orange | both | image | clear
// Keys F2, F3 and F4 show a red stripe, an orange stripe and clear them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Seconds on the steady clock, whose zero point is unspecified: a value is good for comparing with
// other readings of that clock, not as a time of day.
double now_sec() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the message area shows besides the messages, one value at a time. Both means two replies,
// the orange one at the first place and the red one below it; Image is a picture, not a stripe.
enum class Stripe { Off, Red, Orange, Both, Image };

// Compared with the whole text of the box, so "/imagine" followed by a space stays ordinary text.
const char* const COMMANDS[] = {"/imagine", "/prefer suffix", "/info"};
// The label drawn between a picked command and its value. "/info" has none and gives nullptr,
// which draw() takes as nothing to print.
const char* parameter_name(const std::string& command) {
    if (command == "/imagine") return "prompt";
    if (command == "/prefer suffix") return "new_value";
    return nullptr;
}

struct Options {
    std::string transcript;
    std::string control;
    std::string title = "Discord";
    // Unset asks for a maximised window. Even "+0+0" counts as set and drops the maximised state,
    // though the size then still comes from the screen.
    std::optional<std::string> geometry;
    bool focus = true;
};

struct Message {
    std::string author;
    std::string text;
};

// Owns the open file. With an empty path, or a file that cannot be opened, f_ stays null and
// write() does nothing, so callers need no check of their own.
class Transcript {
public:
    // Opened for appending, so lines of earlier runs stay in the file.
    explicit Transcript(const std::string& path) {
        if (!path.empty()) f_ = std::fopen(path.c_str(), "a");
    }
    ~Transcript() {
        if (f_) std::fclose(f_);
    }
    void write(const json& j) {
        if (!f_) return;
        // Indent -1 keeps the object on one line. By default dump() throws on a string that is not
        // valid UTF-8; with the replace handler the bad bytes become U+FFFD instead.
        const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(f_, "%s\n", line.c_str());
        // Flushed after each line, so that a process following the file sees the event at once and
        // not when the buffer fills.
        std::fflush(f_);
    }

private:
    FILE* f_ = nullptr;
};

// Factor from logical to device pixels, from the Xft.dpi resource on the display: 144 gives 1.5.
// With no resource string, no such entry or a value that is not positive, 96 dpi stands and the
// factor is 1.
double dpi_scale(Display* d) {
    double dpi = 96;
    if (const char* res = XResourceManagerString(d)) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(res)) {
            char* type = nullptr;
            XrmValue v{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr) {
                // Parsed before the database is destroyed, because v.addr points into it. atof
                // gives 0 for text that is no number, which the next check turns away.
                const double x = std::atof(v.addr);
                if (x > 0) dpi = x;
            }
            XrmDestroyDatabase(db);
        }
    }
    return dpi / 96.0;
}

// Removes the last UTF-8 character, not just its last byte. Continuation bytes have the top bits
// 10, so bytes are dropped up to and including the first that differs: for C3 A9, first A9, then
// C3. An empty string stays empty.
void pop_code_point(std::string& s) {
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

// The window and its state. Event handlers change the state and set dirty_, and draw() repaints
// everything from it. The display is borrowed: it must be open for the whole life of the object,
// destructor included.
class Chat {
public:
    Chat(Display* d, Options opt) : d_(d), opt_(std::move(opt)), log_(opt_.transcript) {
        s_ = dpi_scale(d_);
        const int screen = DefaultScreen(d_);
        int x = 0, y = 0;
        w_ = DisplayWidth(d_, screen);
        h_ = DisplayHeight(d_, screen);
        if (opt_.geometry) {
            unsigned int gw = 0, gh = 0;
            // The returned mask tells which parts the text held. "800x600+10+20" sets all four
            // values; "+10+20" leaves the size at the screen's.
            const int m = XParseGeometry(opt_.geometry->c_str(), &x, &y, &gw, &gh);
            if (m & WidthValue) w_ = static_cast<int>(gw);
            if (m & HeightValue) h_ = static_cast<int>(gh);
        }
        XSetWindowAttributes a{};
        a.background_pixel = 0x313338;
        a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask |
                       FocusChangeMask;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w_),
                             static_cast<unsigned>(h_), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &a);
        XStoreName(d_, win_, opt_.title.c_str());
        // XStoreName sets the older WM_NAME; this property carries the title as UTF-8. Its format
        // is 8 bits, so the length is in bytes, not characters.
        XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_NAME", False),
                        XInternAtom(d_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(opt_.title.data()),
                        static_cast<int>(opt_.title.size()));
        // The struct's fields are not const, but Xlib only reads them here, so the casts do not
        // lead to a write into a literal.
        XClassHint cls{const_cast<char*>("discord"), const_cast<char*>("DemoChat")};
        XSetClassHint(d_, win_, &cls);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(d_, win_, &hints);
        XSizeHints size{};
        // The US flags mark position and size as the user's choice, which window managers tend to
        // respect more than a program's own.
        size.flags = PPosition | PSize | USPosition | USSize;
        size.x = x;
        size.y = y;
        size.width = w_;
        size.height = h_;
        XSetWMNormalHints(d_, win_, &size);
        if (!opt_.geometry) {
            // Maximised, as the chat client usually runs: a full-screen window would
            // sit above Corvalen's always-on-top HUD under most window managers.
            Atom states[] = {XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                             XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
            // Set before the window is mapped, when the property still counts as the wished
            // initial state; afterwards the window manager would have to be asked by message.
            // Format 32 expects an array of longs, which is what Atom is in Xlib.
            XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
        }
        wm_delete_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
        // It answers pings, as the chat client (a Chromium window) does.
        wm_ping_ = XInternAtom(d_, "_NET_WM_PING", False);
        Atom protocols[] = {wm_delete_, wm_ping_};
        // Without WM_DELETE_WINDOW in this list the window manager has no polite way to close the
        // window and may cut the connection, so run() would not get to return.
        XSetWMProtocols(d_, win_, protocols, 2);
        surface_ = cairo_xlib_surface_create(d_, win_, DefaultVisual(d_, screen), w_, h_);
        XMapRaised(d_, win_);
        XFlush(d_);
    }

    // The surface draws on the window, so it goes first.
    ~Chat() {
        cairo_surface_destroy(surface_);
        XDestroyWindow(d_, win_);
    }

    // Each round drains the events, repaints if needed, looks at the control file and then sleeps.
    // Returns once a close request has set quit_, after finishing the round it came in.
    int run() {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        double next_control = 0;
        while (!quit_) {
            // Drained before the wait below, because events Xlib has already read into its queue
            // no longer make the socket readable, and poll() would sleep over them.
            while (XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                // The time is taken per event as it leaves the queue, so it is this process's
                // steady clock and not the server's timestamp.
                handle(ev, now_sec());
            }
            if (dirty_) draw();
            const double t = now_sec();
            if (t >= next_control) {
                poll_control();
                // Counted from this round and not from the planned time, so a long delay is
                // followed by one check and not by a burst of them.
                next_control = t + 0.1;
            }
            // Sleeps until the server sends something, at most 100 ms, so the control file is
            // noticed even while the window is idle.
            poll(&p, 1, dirty_ ? 0 : 100);
        }
        return 0;
    }

private:
    // Logical to device pixels. In the default rounding mode halves go to the even number: at
    // scale 1.5, px(330) is 495 and px(15), 22.5, becomes 22.
    int px(double v) const { return static_cast<int>(std::nearbyint(v * s_)); }

    void handle(XEvent& ev, double t) {
        switch (ev.type) {
            case MapNotify: mapped_ = true; break;
            case FocusIn: focused_ = true; break;
            case ConfigureNotify:
                // This event also comes when the window merely moves; only a new size needs the
                // surface resized and a repaint.
                if (ev.xconfigure.width != w_ || ev.xconfigure.height != h_) {
                    w_ = ev.xconfigure.width;
                    h_ = ev.xconfigure.height;
                    cairo_xlib_surface_set_size(surface_, w_, h_);
                    dirty_ = true;
                }
                break;
            case Expose:
                dirty_ = true;
                // Runs once, at the first Expose after the window was mapped; later exposures only
                // repaint.
                if (mapped_ && !ready_) {
                    // Exposed means viewable: the focus can be set now.
                    ready_ = true;
                    if (opt_.focus) XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
                    // Waits until the server has dealt with the focus request, so that the "ready"
                    // line is not written ahead of it.
                    XSync(d_, False);
                    log_.write({{"type", "ready"}, {"t", t}});
                }
                break;
            // Xlib caches the key map; without this, key presses after a layout change would be
            // looked up in the old one.
            case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
            case ClientMessage:
                // In a protocol message the first data item is the atom of the protocol, here
                // either the close request or the ping.
                if (static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete_) quit_ = true;
                if (static_cast<Atom>(ev.xclient.data.l[0]) == wm_ping_) {
                    // Answered once every event before it has been handled.
                    XEvent reply = ev;
                    // The reply to a ping is the same event with its window changed to the root,
                    // sent to the root, where the window manager listens.
                    reply.xclient.window = DefaultRootWindow(d_);
                    XSendEvent(d_, reply.xclient.window, False,
                               SubstructureNotifyMask | SubstructureRedirectMask, &reply);
                    XFlush(d_);
                }
                break;
            case ButtonPress:
                // Positions are device pixels from the window's top left corner. X reports wheel
                // steps as buttons too, usually 4 and 5, so scrolling also gives these lines.
                log_.write({{"type", "click"},
                            {"button", ev.xbutton.button},
                            {"x", ev.xbutton.x},
                            {"y", ev.xbutton.y},
                            {"t", t}});
                break;
            case KeyPress:
                key(ev.xkey, t);
                dirty_ = true;
                break;
            default: break;
        }
    }

    static bool is_command(const std::string& s) {
        for (const char* c : COMMANDS)
            if (s == c) return true;
        return false;
    }

    // Two stages share text_. While command_ is empty it is the message; Enter or Tab on an exact
    // command moves it to command_, and from then on text_ is the value. Typing "/imagine", Enter,
    // "cat", Enter logs command "/imagine", parameter "cat" and text "/imagine cat".
    void key(XKeyEvent& ev, double t) {
        char buf[64];
        KeySym sym = NoSymbol;
        // Only the key symbol is used, with Shift and Lock already applied; the characters put in
        // buf are ignored in favour of the UTF-8 conversion below.
        XLookupString(&ev, buf, sizeof buf, &sym, nullptr);
        const bool control = ev.state & ControlMask;
        switch (sym) {
            case XK_Return:
            case XK_KP_Enter:
                // Recorded before send(), so the Enter that sends a message is the last of its
                // keys. An Enter on an empty box sends nothing and stays in keys_ for the next
                // message.
                keys_.push_back({{"key", "Enter"}, {"t", t}});
                if (command_.empty() && is_command(text_)) {
                    command_ = text_;
                    text_.clear();
                } else if (!command_.empty() || !text_.empty()) {
                    send(t);
                }
                return;
            case XK_Tab:
            // Shift+Tab usually arrives as this symbol; it is treated and logged as Tab.
            case XK_ISO_Left_Tab:
                keys_.push_back({{"key", "Tab"}, {"t", t}});
                if (command_.empty() && is_command(text_)) {
                    command_ = text_;
                    text_.clear();
                }
                return;
            case XK_BackSpace:
                keys_.push_back({{"key", "BackSpace"}, {"t", t}});
                // With the value already empty, BackSpace turns the command back into plain text,
                // whole; the next one starts removing its letters.
                if (text_.empty() && !command_.empty()) {
                    text_ = command_;
                    command_.clear();
                } else {
                    pop_code_point(text_);
                }
                return;
            // Written at once as a line of its own. The box and the keys of the pending message
            // stay as they are.
            case XK_Escape: log_.write({{"type", "key"}, {"key", "Escape"}, {"t", t}}); return;
            // The function keys leave the switch by break, so they are also logged below as keys
            // that type nothing.
            case XK_F2: show(Stripe::Red); break;
            case XK_F3: show(Stripe::Orange); break;
            case XK_F4: show(Stripe::Off); break;
            default: break;
        }
        char utf8[16] = {};
        // With Control held nothing is typed: Ctrl+A leaves the text alone and is logged as the
        // key "a".
        const int n = control
                          ? 0
                          : xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8);
        // The count includes the closing zero byte, so "a" gives 2, no character 0 and a failure
        // less. The test of the first byte keeps out control characters, Delete (0x7f) among them.
        const bool printable = n > 1 && static_cast<unsigned char>(utf8[0]) >= 0x20 &&
                               utf8[0] != 0x7f;
        if (printable) {
            text_ += utf8;
            keys_.push_back({{"key", std::string(utf8)}, {"t", t}});
        } else if (!IsModifierKey(sym)) {
            const char* name = XKeysymToString(sym);
            // XKeysymToString gives null for a symbol without a name, hence the "?". Modifier keys
            // pressed alone are not logged.
            log_.write({{"type", "key"}, {"key", name ? name : "?"}, {"t", t}});
        }
    }

    // Logs the message with its keys, adds it to the list and empties the box. key() calls it only
    // when there is a command or some text; a command with an empty value is sent too, shown with
    // a trailing space.
    void send(double t) {
        json j = {{"type", "message"}, {"t", t}, {"keys", keys_}};
        std::string shown;
        if (!command_.empty()) {
            j["command"] = command_;
            j["parameter"] = text_;
            shown = command_ + " " + text_;
        } else {
            // A null command marks a plain message, which has no "parameter" entry at all.
            j["command"] = nullptr;
            shown = text_;
        }
        j["text"] = shown;
        log_.write(j);
        messages_.push_back({"you", shown});
        // The oldest goes first, so the list holds at most 200 however long the program runs.
        if (messages_.size() > 200) messages_.erase(messages_.begin());
        // An empty array and not null, so the next message starts its own record of keys.
        keys_ = json::array();
        text_.clear();
        command_.clear();
    }

    void show(Stripe s) {
        stripe_ = s;
        dirty_ = true;
    }

    // Acts on a change of the first word, so "red" written twice shows once. F4 does not reset the
    // remembered word: to get "red" again after it, another word or an empty file must be seen by
    // a poll in between. A file that cannot be read changes nothing.
    void poll_control() {
        if (opt_.control.empty()) return;
        std::ifstream f(opt_.control);
        if (!f) return;
        std::string word;
        f >> word;
        if (word == control_seen_) return;
        // Remembered before it is checked, so an unknown word counts as a change but shows and
        // logs nothing.
        control_seen_ = word;
        if (word == "red")
            show(Stripe::Red);
        else if (word == "orange")
            show(Stripe::Orange);
        else if (word == "both")
            show(Stripe::Both);
        else if (word == "image")
            show(Stripe::Image);
        else if (word == "clear")
            show(Stripe::Off);
        else
            return;
        // Tell the reader the new state is on the screen.
        draw();
        // Returns when the server has processed the drawing, so the time in the "shown" line is
        // not earlier than that.
        XSync(d_, False);
        log_.write({{"type", "shown"}, {"what", word}, {"t", now_sec()}});
    }

    // Splits 0xRRGGBB into the 0 to 1 parts cairo takes.
    static void rgb(cairo_t* cr, unsigned v) {
        cairo_set_source_rgb(cr, ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0,
                             (v & 255) / 255.0);
    }
    void rect(cairo_t* cr, int x, int y, int w, int h, unsigned v) {
        rgb(cr, v);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    }
    // x and y are device pixels and y is the baseline, not the top; size is logical and scaled
    // here. The chosen font stays set on cr, and draw() relies on that when it measures text.
    void text(cairo_t* cr, int x, int y, const std::string& s, unsigned v, double size,
              bool bold = false) {
        rgb(cr, v);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size * s_);
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, s.c_str());
    }

    // A bot reply with a coloured stripe at its left edge, inside the error
    // stripe zone (310..375 logical pixels from the left, from 123 below the top),
    // and below the place of the running HUD (about 250 pixels high at the top left),
    // so that a person trying the protection sees it.
    static constexpr int STRIPE_TOP = 300;  // logical pixels below the window's top
    // top is already in device pixels, while the sizes inside are logical and scaled here.
    void stripe_reply(cairo_t* cr, int top, unsigned colour, const std::string& what) {
        const int x = px(330);
        rect(cr, x, top, px(560), px(100), 0x2b2d31);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // At least 4 device pixels wide even where scaling would give fewer: at 0.75, px(4) is 3.
        // With antialiasing off, its pixels have the plain colour, none blended with the card.
        rect(cr, x, top, std::max(4, px(4)), px(100), colour);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        text(cr, x + px(16), top + px(30), "Image Bot", 0xf2f3f5, 15, true);
        text(cr, x + px(16), top + px(62), what, 0xdbdee1, 14);
    }

    // A generated picture whose red pixels are scattered, never a stripe.
    void picture(cairo_t* cr, int top) {
        const int x0 = px(310), w = px(400), h = px(300);
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        auto* data = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        // The fixed seed gives the same picture on every repaint at the same scale.
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                // Adds a grey step of 0 to 63 to each channel. The largest sum is 0x5f6f7f, so no
                // channel carries into the next.
                std::uint32_t v = 0x203040 + ((x * 3 + y) & 0x3f) * 0x010101;
                // The generator runs for every pixel, whatever the two lines below put over it, so
                // those lines do not shift the scatter.
                if (rng() % 9 == 0) v = 0xff0000;          // scattered red
                if (x == 20 || x == 21) v = 0xff0000;      // a 2-pixel red line
                if (x == 40 && y % 50 < 40) v = 0xf7cb73;  // short orange dashes
                row[x] = v;
            }
        }
        // Cairo has to be told that the pixels were written directly and not through its own
        // calls.
        cairo_surface_mark_dirty(img);
        cairo_set_source_surface(cr, img, x0, top);
        cairo_paint(cr);
        cairo_surface_destroy(img);
    }

    // Repaints the whole window from the state. Everything goes into an off-screen group that is
    // painted in one step at the end, so no half-drawn frame is seen.
    void draw() {
        dirty_ = false;
        cairo_t* cr = cairo_create(surface_);
        cairo_push_group(cr);
        rect(cr, 0, 0, w_, h_, 0x313338);
        rect(cr, 0, 0, px(300), h_, 0x2b2d31);
        text(cr, px(16), px(32), "Demo server", 0xf2f3f5, 15, true);
        text(cr, px(24), px(72), "# general", 0xdbdee1, 14);
        rect(cr, px(300), 0, w_ - px(300), px(48), 0x313338);
        text(cr, px(320), px(32), "# general", 0xf2f3f5, 15, true);
        const int box_top = h_ - px(80);
        int y = box_top - px(20);
        // Newest message first, from just above the box upwards, 52 logical pixels apiece. At
        // scale 1 and height 1080 the lines are at 980, 928 and so on, ending once y is 300 or
        // less.
        for (auto it = messages_.rbegin(); it != messages_.rend() && y > px(300); ++it) {
            text(cr, px(400), y, it->text, 0xdbdee1, 14);
            text(cr, px(400), y - px(20), it->author, 0xf2f3f5, 14, true);
            y -= px(52);
        }
        // A reply is 100 logical pixels high, so a step of 120 leaves a gap of 20 between the two.
        const int first = px(STRIPE_TOP), second = px(STRIPE_TOP + 120);
        switch (stripe_) {
            case Stripe::Red: stripe_reply(cr, first, 0xff0000, "Queue full"); break;
            case Stripe::Orange: stripe_reply(cr, first, 0xf7cb73, "Job queued"); break;
            case Stripe::Both:
                stripe_reply(cr, first, 0xf7cb73, "Job queued");
                stripe_reply(cr, second, 0xff0000, "Invalid parameter");
                break;
            case Stripe::Image: picture(cr, first); break;
            case Stripe::Off: break;
        }
        rect(cr, px(320), box_top, w_ - px(340), px(50), 0x383a40);
        int tx = px(336);
        if (!command_.empty()) {
            text(cr, tx, box_top + px(32), command_, 0xc9cdfb, 15, true);
            cairo_text_extents_t e;
            // Must follow the text() call for the same string, whose font and size are still set;
            // the value then starts after the command's real width.
            cairo_text_extents(cr, command_.c_str(), &e);
            tx += static_cast<int>(e.x_advance) + px(12);
            if (const char* p = parameter_name(command_)) {
                const std::string label = std::string(p) + ":";
                text(cr, tx, box_top + px(32), label, 0x949ba4, 15);
                cairo_text_extents(cr, label.c_str(), &e);
                tx += static_cast<int>(e.x_advance) + px(8);
            }
        }
        // The placeholder shows only when there is neither text nor command; a command still
        // waiting for its value gets nothing after its label.
        text(cr, tx, box_top + px(32),
             text_.empty() && command_.empty() ? "Message #general" : text_,
             text_.empty() && command_.empty() ? 0x6d6f78 : 0xdbdee1, 15);
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
        // First cairo hands its pending drawing to Xlib, then Xlib's buffer goes to the server;
        // the other order could leave drawing behind.
        cairo_surface_flush(surface_);
        XFlush(d_);
    }

    Display* d_;
    // Has to stay declared before log_, which is built from its transcript path; members are
    // initialised in the order of declaration.
    Options opt_;
    Transcript log_;
    double s_ = 1.0;
    int w_ = 0, h_ = 0;
    Window win_ = None;
    Atom wm_delete_ = None;
    Atom wm_ping_ = None;
    cairo_surface_t* surface_ = nullptr;
    bool mapped_ = false, ready_ = false, focused_ = false, dirty_ = true, quit_ = false;
    // When command_ is not empty, text_ holds its value and not a message. control_seen_ is the
    // last word read from the control file.
    std::string text_, command_, control_seen_;
    json keys_ = json::array();
    std::vector<Message> messages_;
    Stripe stripe_ = Stripe::Off;
};

}  // namespace

// Errors such as a focus request that lost a race with the window manager are
// not worth dying for.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Exits with 2 for wrong arguments, 1 when there is no display, and otherwise with what run()
// returns.
int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves the loop's own i past it, so the value is not then
        // read as an option. Without a next argument the program ends.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "demo-chat: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--transcript")
            opt.transcript = value();
        else if (a == "--control")
            opt.control = value();
        else if (a == "--title")
            opt.title = value();
        else if (a == "--geometry")
            opt.geometry = value();
        else if (a == "--no-focus")
            opt.focus = false;
        else {
            std::fprintf(stderr,
                         "usage: demo-chat [--transcript FILE] [--control FILE] [--title TEXT] "
                         "[--geometry WxH+X+Y] [--no-focus]\n");
            return 2;
        }
    }
    std::setlocale(LC_ALL, "");
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "demo-chat: cannot open the X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    int rc = 0;
    {
        // The inner block ends the window's life before XCloseDisplay; the destructor still needs
        // the open connection.
        Chat chat(d, opt);
        rc = chat.run();
    }
    XCloseDisplay(d);
    return rc;
}
