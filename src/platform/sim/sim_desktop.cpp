/*
 * Simulates a desktop in memory: windows with pixels and message boxes, a virtual clock, lent keys
 * and a hotkey. Scripting methods set the state; driver calls act on it, and many leave an event
 * in the transcript. Keys, typing, clicks and captures pass through `input`, which stamps the
 * time, lets a failure rule throw, records the event and then feeds the message boxes. The desktop
 * and the clock have a mutex each. The clock's may be taken while the desktop's is held, so the
 * clock releases its own before it calls hooks or the recorder.
 */
#include "platform/sim/sim_desktop.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace corvalen::platform::sim {

namespace {

std::string fixed3(double v) {
    char buf[64];
    // `to_chars` ignores the locale, so the separator is a dot everywhere: 1.5 becomes "1.500".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

const char* button_name(MouseButton b) { return b == MouseButton::Left ? "left" : "right"; }

// The text of one event without its time, shared by `to_string` and `actions`. Window requests and
// checks spell out their outcome, so a transcript tells a refused activation from one that was not
// tried.
std::string describe(const Event& e) {
    switch (e.kind) {
        case EventKind::KeyPress: return std::string("key-press ") + key_name(e.key);
        case EventKind::KeyRelease: return std::string("key-release ") + key_name(e.key);
        case EventKind::Type: {
            std::string s = "type ";
            text::append_utf8(s, e.code_point);
            return s;
        }
        case EventKind::EndTyping: return "end-typing";
        case EventKind::Click:
            return std::string("click ") + button_name(e.button) + " " + std::to_string(e.x) + "," +
                   std::to_string(e.y);
        case EventKind::Capture:
            return "capture " + std::to_string(e.x) + "," + std::to_string(e.y) + " " +
                   std::to_string(e.width) + "x" + std::to_string(e.height);
        case EventKind::Sleep: return "sleep " + fixed3(e.seconds);
        case EventKind::Activate:
            return "activate " + std::to_string(e.window) + (e.ok ? " ok" : " failed");
        case EventKind::Restore:
            return "restore " + std::to_string(e.window) + (e.ok ? " ok" : " failed");
        case EventKind::LayoutRequest:
            return "layout " + std::to_string(e.window) + " " + hex8(e.layout) +
                   (e.ok ? " ok" : " failed");
        case EventKind::SystemSleep: return "system-sleep";
        case EventKind::Check: return std::string("check ") + (e.ok ? "ok" : "failed");
        case EventKind::LendKeys: {
            std::string s = "lend ";
            for (const char32_t c : e.chars) text::append_utf8(s, c);
            return s;
        }
    }
    return "?";
}

}  // namespace

const char* key_name(Key key) {
    switch (key) {
        case Key::Escape: return "esc";
        case Key::Enter: return "enter";
        case Key::Tab: return "tab";
        case Key::Right: return "right";
        case Key::BackSpace: return "backspace";
        case Key::End: return "end";
    }
    return "?";
}

std::string to_string(const Event& event) { return fixed3(event.time) + " " + describe(event); }

// --- VirtualClock ------------------------------------------------------------------

VirtualClock::VirtualClock(Recorder recorder) : recorder_(std::move(recorder)) {}

double VirtualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

// Sets the time directly, backwards too, and fires no timers; those it passes stay queued until a
// sleep picks them up. Waiters in `wait_until` are woken to compare again.
void VirtualClock::set_time(double t) {
    {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    cv_.notify_all();
}

std::uint64_t VirtualClock::sleep_count() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

// Passes virtual time on the calling thread without really waiting, except at a hold point. The
// end is worked out at the start; then due timers are taken one by one, earliest first, and the
// time steps to each before it fires. The recorder and the hooks run with the mutex released, so
// they may read the clock, add timers or sleep themselves.
void VirtualClock::sleep(double seconds) {
    // Written as a negation so that NaN returns here too, along with zero and negative values.
    if (!(seconds > 0)) return;
    Recorder recorder;
    double start = 0;
    double end = 0;
    {
        std::lock_guard lock(mutex_);
        start = now_;
        end = start + seconds;
        ++sleeps_;
        recorder = recorder_;
    }
    // Reported before the time moves, so in the transcript a sleep comes before whatever its
    // timers cause.
    if (recorder) recorder(start, seconds);

    std::unique_lock lock(mutex_);
    for (;;) {
        // The earliest hook or hold point this sleep reaches.
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            // Timers due at the same moment fire in the order they were added. One set in the past
            // is picked up as well and fires without moving the time back. The search starts
            // afresh each round because a hook may have added timers.
            if (it->t <= end && (due == timers_.end() || it->t < due->t ||
                                 (it->t == due->t && it->order < due->order)))
                due = it;
        }
        if (due == timers_.end()) break;
        // Taken out of the list before it fires, so that a sleep nested in the hook cannot run it
        // a second time.
        Timer timer = std::move(*due);
        timers_.erase(due);
        now_ = std::max(now_, timer.t);
        cv_.notify_all();
        if (timer.fn) {
            lock.unlock();
            timer.fn();
            lock.lock();
        } else {
            // A timer without a function is a hold point: this thread really blocks until another
            // one calls `release`. `release_` is cleared first, so a release made before the hold
            // was reached does not count; the other thread should see `wait_held` return true
            // before it releases.
            held_ = true;
            release_ = false;
            cv_.notify_all();
            cv_.wait(lock, [this] { return release_; });
            held_ = false;
            release_ = false;
        }
        // A hook may have moved the clock past the end. A sleep of 5 from time 10 ends at 15; if a
        // hook at 12 sets the time to 22, the end becomes 22 and timers up to there fire as well.
        end = std::max(end, now_);
    }
    now_ = std::max(now_, end);
    // Copied under the lock and called after it is released. The hook gets the start and length
    // that were asked for, even when other hooks stretched the sleep.
    SleepHook hook = on_sleep_;
    lock.unlock();
    cv_.notify_all();
    if (hook) hook(start, seconds);
}

void VirtualClock::at(double t, Hook fn) {
    // `sleep` would read an empty function as a hold point and block on it, so it is dropped here.
    if (!fn) return;
    std::lock_guard lock(mutex_);
    timers_.push_back({t, order_++, std::move(fn)});
}

void VirtualClock::on_sleep(SleepHook fn) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(fn);
}

void VirtualClock::hold_at(double t) {
    std::lock_guard lock(mutex_);
    timers_.push_back({t, order_++, nullptr});
}

// The timeout is real time, unlike the virtual times elsewhere: false means that no sleeper stood
// at a hold point before it ran out.
bool VirtualClock::wait_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return held_; });
}

void VirtualClock::release() {
    {
        std::lock_guard lock(mutex_);
        release_ = true;
    }
    cv_.notify_all();
}

bool VirtualClock::wait_until(double t, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this, t] { return now_ >= t; });
}

// --- SimDesktop ----------------------------------------------------------------------

SimDesktop::SimDesktop()
    : clock_([this](double start, double seconds) {
          // Runs on the sleeping thread and takes the desktop's mutex, so a desktop method must
          // not hold that mutex while it calls `clock_.sleep`.
          Event e;
          e.time = start;
          e.kind = EventKind::Sleep;
          e.seconds = seconds;
          std::lock_guard lock(mutex_);
          if (record_sleeps_) transcript_.push_back(e);
      }) {}

SimDesktop::~SimDesktop() = default;

SimDesktop::SimWindow* SimDesktop::find(WindowHandle window) {
    for (auto& w : windows_)
        if (w.info.handle == window) return &w;
    return nullptr;
}

// For calls where an unknown handle is a mistake in the script: it throws. Calls such as `restore`
// and `keyboard_layout` use `find` instead and answer false or nothing. The caller holds `mutex_`
// for both, and while it uses the result.
SimDesktop::SimWindow& SimDesktop::get(WindowHandle window) {
    if (auto* w = find(window)) return *w;
    throw std::out_of_range("sim: no window " + std::to_string(window));
}

// Puts the new window on top of the stack, which is the front of `windows_`, but does not make it
// active. A negative size gives an empty pixel buffer; cast to an unsigned type as it is, it would
// ask for a huge one.
WindowHandle SimDesktop::add_window(std::string title, int left, int top, int width, int height,
                                    Rgb fill_color) {
    std::lock_guard lock(mutex_);
    SimWindow w;
    w.info.handle = next_handle_++;
    w.info.left = left;
    w.info.top = top;
    w.info.width = width;
    w.info.height = height;
    w.info.title = std::move(title);
    w.fill = fill_color;
    w.pixels.assign(static_cast<std::size_t>(std::max(0, width)) *
                        static_cast<std::size_t>(std::max(0, height)),
                    fill_color);
    windows_.push_front(std::move(w));
    return windows_.front().info.handle;
}

void SimDesktop::remove_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const SimWindow& w) { return w.info.handle == window; });
    // A removed window cannot stay active, and no other window takes its place.
    if (active_ == window) active_.reset();
}

void SimDesktop::set_identity(WindowHandle window, std::string window_class, std::string program,
                              bool own, std::string window_instance) {
    std::lock_guard lock(mutex_);
    auto& w = get(window).info;
    w.window_class = std::move(window_class);
    w.program = std::move(program);
    w.own = own;
    w.window_instance = std::move(window_instance);
}

void SimDesktop::set_window_rect(WindowHandle window, int left, int top, int width, int height) {
    std::lock_guard lock(mutex_);
    auto& w = get(window);
    w.info.left = left;
    w.info.top = top;
    w.info.width = width;
    w.info.height = height;
    // The buffer is indexed by the window's width, so a new size needs a new layout of pixels.
    // Earlier `paint` work is lost and the fill colour returns, even when only the position
    // changed.
    w.pixels.assign(static_cast<std::size_t>(std::max(0, width)) *
                        static_cast<std::size_t>(std::max(0, height)),
                    w.fill);
}

void SimDesktop::set_minimized(WindowHandle window, bool minimized) {
    std::lock_guard lock(mutex_);
    get(window).minimized = minimized;
    // Showing the window again does not bring the focus back; that takes `activate` or
    // `set_active`.
    if (minimized && active_ == window) active_.reset();
}

void SimDesktop::set_activation(WindowHandle window, bool activate_ok, bool restore_ok) {
    std::lock_guard lock(mutex_);
    auto& w = get(window);
    w.activate_ok = activate_ok;
    w.restore_ok = restore_ok;
}

void SimDesktop::set_active(std::optional<WindowHandle> window) {
    std::lock_guard lock(mutex_);
    active_ = window;
}

void SimDesktop::fill_window(WindowHandle window, Rgb color) {
    std::lock_guard lock(mutex_);
    auto& w = get(window);
    w.fill = color;
    std::fill(w.pixels.begin(), w.pixels.end(), color);
}

void SimDesktop::paint(WindowHandle window, int x, int y, int width, int height, Rgb color) {
    std::lock_guard lock(mutex_);
    auto& w = get(window);
    // Clips the rectangle to the window: x of -5 with a width of 20 paints columns 0 to 14 of a
    // wide enough window. A rectangle wholly outside leaves the loops empty.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(w.info.width, x + width), y1 = std::min(w.info.height, y + height);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx)
            w.pixels[static_cast<std::size_t>(yy) * static_cast<std::size_t>(w.info.width) +
                     static_cast<std::size_t>(xx)] = color;
}

std::optional<WindowInfo> SimDesktop::window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(window)) return w->info;
    return std::nullopt;
}

void SimDesktop::set_message_box(WindowHandle window, int x, int y, int width, int height) {
    std::lock_guard lock(mutex_);
    get(window).box_rect = std::array<int, 4>{x, y, width, height};
}

void SimDesktop::set_taking_keys(WindowHandle window, bool taking) {
    std::lock_guard lock(mutex_);
    get(window).taking_keys = taking;
}

bool SimDesktop::taking_keys(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return get(window).taking_keys;
}

std::string SimDesktop::box_text(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const char32_t c : get(window).box_text) text::append_utf8(out, c);
    return out;
}

std::vector<std::string> SimDesktop::sent_messages(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return get(window).sent;
}

void SimDesktop::set_capture_readable(WindowHandle window, bool readable) {
    std::lock_guard lock(mutex_);
    get(window).capture_readable = readable;
}

// The message box in window coordinates, as left, top, width and height: the scripted rectangle,
// or one placed up from the bottom edge and scaled by the DPI. At 96 DPI a window of 800 x 600 has
// its box at 16,530, 768 wide and 50 high. The four zeros of a window without a box match no
// point, as the width and height are 0.
std::array<int, 4> SimDesktop::box_of(const SimWindow& w) const {
    if (w.box_rect) return *w.box_rect;
    const double s = dpi_.value_or(96) / 96.0;
    const int top = w.info.height - static_cast<int>(70 * s + 0.5);
    const int bottom = w.info.height - static_cast<int>(20 * s + 0.5);
    // A window too small for a chat client's box has none.
    if (top < w.info.height / 2 || w.info.width < 64) return {0, 0, 0, 0};
    return {16, top, w.info.width - 32, bottom - top};
}

// The width of one character cell, rounded to the nearest pixel: 9 at 96 DPI, 14 at 144. It is at
// least 1 because `pixel_of` divides by it.
int SimDesktop::box_advance() const {
    return std::max(1, static_cast<int>(9 * dpi_.value_or(96) / 96.0 + 0.5));
}

// The colour at a point in window coordinates, with the box covering whatever was painted under
// it. A point outside the box must lie inside the window, as the pixel buffer is indexed without a
// test.
Rgb SimDesktop::pixel_of(const SimWindow& w, int x, int y) const {
    const auto [bx, by, bw, bh] = box_of(w);
    if (x < bx || y < by || x >= bx + bw || y >= by + bh)
        return w.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w.info.width) +
                        static_cast<std::size_t>(x)];
    // Each character a block 7 x 12 (logical pixels) on a 9-pixel advance, centred
    // in the box's height.
    const double s = dpi_.value_or(96) / 96.0;
    const int advance = box_advance();
    const int glyph_w = std::max(1, static_cast<int>(7 * s + 0.5));
    const int glyph_h = std::max(1, static_cast<int>(12 * s + 0.5));
    // The text starts one advance in from the box's left edge. At 96 DPI a `gx` of 20 is cell 2
    // (20 / 9) and column 2 within it, inside the 7-pixel block, so it is drawn when the box holds
    // at least three characters.
    const int gx = x - bx - advance, gy = y - by - (bh - glyph_h) / 2;
    if (gx >= 0 && gy >= 0 && gy < glyph_h && gx % advance < glyph_w &&
        static_cast<std::size_t>(gx / advance) < w.box_text.size())
        return {219, 222, 225};
    return {56, 58, 64};
}

// Carries an accepted input into the message boxes. A click goes by position; characters and keys
// go to the active window and are dropped when there is none or when it is minimized or not taking
// keys.
void SimDesktop::to_box(const Event& e) {
    std::lock_guard lock(mutex_);
    if (e.kind == EventKind::Click) {
        // A click into a box makes it take keys again.
        for (auto& w : windows_) {  // topmost first
            if (w.minimized) continue;
            const int x = e.x - w.info.left, y = e.y - w.info.top;
            if (x < 0 || y < 0 || x >= w.info.width || y >= w.info.height) continue;
            const auto [bx, by, bw, bh] = box_of(w);
            if (x >= bx && y >= by && x < bx + bw && y < by + bh) w.taking_keys = true;
            // Only the topmost window under the point counts: the loop stops here even when the
            // click missed its box, so a box covered by another window is not reached.
            break;
        }
        return;
    }
    if (!active_) return;
    SimWindow* w = find(*active_);
    if (!w || w->minimized || !w->taking_keys) return;
    if (e.kind == EventKind::Type) {
        w->box_text += e.code_point;
    } else if (e.kind == EventKind::KeyPress) {
        // The text is held as code points, so a backspace removes a whole one even where its UTF-8
        // form has several bytes. Enter on an empty box sends nothing.
        if (e.key == Key::BackSpace && !w->box_text.empty()) {
            w->box_text.pop_back();
        } else if (e.key == Key::Enter && !w->box_text.empty()) {
            std::string sent;
            for (const char32_t c : w->box_text) text::append_utf8(sent, c);
            w->sent.push_back(std::move(sent));
            w->box_text.clear();
        }
    }
}

void SimDesktop::set_screen_size(int width, int height) {
    std::lock_guard lock(mutex_);
    screen_w_ = width;
    screen_h_ = height;
}

void SimDesktop::set_desktop_color(Rgb color) {
    std::lock_guard lock(mutex_);
    desktop_color_ = color;
}

// With no value the box is laid out as at 96 DPI, while `horizontal_dpi` reports nothing.
void SimDesktop::set_dpi(std::optional<int> dpi) {
    std::lock_guard lock(mutex_);
    dpi_ = dpi;
}

int SimDesktop::dpi_queries() {
    std::lock_guard lock(mutex_);
    return dpi_queries_;
}

void SimDesktop::set_work_area(std::optional<ScreenRect> area) {
    std::lock_guard lock(mutex_);
    work_area_ = area;
}

void SimDesktop::set_pointer(std::optional<std::pair<int, int>> at) {
    std::lock_guard lock(mutex_);
    pointer_ = at;
}

std::optional<ScreenRect> SimDesktop::work_area() {
    std::lock_guard lock(mutex_);
    return work_area_;
}

void SimDesktop::set_layout(WindowHandle window, std::optional<std::uint64_t> layout) {
    std::lock_guard lock(mutex_);
    get(window).layout = layout;
}

void SimDesktop::set_layout_request_result(WindowHandle window, bool ok) {
    std::lock_guard lock(mutex_);
    get(window).layout_request_ok = ok;
}

std::optional<std::uint64_t> SimDesktop::layout(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return get(window).layout;
}

// Makes `input` ask `when` about each event and throw where it answers true: `FailSafeError` if
// `fail_safe` is set, else `InputError`. Activation, restore and layout requests do not pass
// through `input`; their results are set per window.
void SimDesktop::fail_input(FailRule when, std::string message, bool fail_safe) {
    std::lock_guard lock(mutex_);
    fail_rule_ = std::move(when);
    fail_message_ = std::move(message);
    fail_safe_error_ = fail_safe;
}

void SimDesktop::clear_failure() {
    std::lock_guard lock(mutex_);
    fail_rule_ = nullptr;
}

std::vector<Event> SimDesktop::transcript() {
    std::lock_guard lock(mutex_);
    return transcript_;
}

void SimDesktop::clear_transcript() {
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

void SimDesktop::set_record_sleeps(bool on) {
    std::lock_guard lock(mutex_);
    record_sleeps_ = on;
}

std::string SimDesktop::typed_text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : transcript_)
        if (e.kind == EventKind::Type) text::append_utf8(out, e.code_point);
    return out;
}

// Condenses the transcript into lines that are easy to compare: runs of typed characters are
// joined, and a press followed directly by the release of the same key becomes one line. Typing h
// and i and then tapping Enter gives "type hi" and "key enter".
std::vector<std::string> SimDesktop::actions() {
    const auto events = transcript();
    std::vector<std::string> out;
    // Sleeps are left out first, so that a pause between two characters, or between a press and
    // its release, does not split them. The pointers refer into `events`, a local copy that must
    // stay unchanged until the end.
    std::vector<const Event*> inputs;
    for (const auto& e : events)
        if (e.kind != EventKind::Sleep) inputs.push_back(&e);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Event& e = *inputs[i];
        if (e.kind == EventKind::Type) {
            std::string s = "type ";
            while (i < inputs.size() && inputs[i]->kind == EventKind::Type)
                text::append_utf8(s, inputs[i++]->code_point);
            // The inner loop stops one past the run and the `for` adds another one; without this
            // step back the next event would be skipped.
            --i;
            out.push_back(std::move(s));
        } else if (e.kind == EventKind::KeyPress && i + 1 < inputs.size() &&
                   inputs[i + 1]->kind == EventKind::KeyRelease && inputs[i + 1]->key == e.key) {
            out.push_back(std::string("key ") + key_name(e.key));
            ++i;
        } else if (e.kind == EventKind::KeyPress) {
            out.push_back(std::string("press ") + key_name(e.key));
        } else if (e.kind == EventKind::KeyRelease) {
            out.push_back(std::string("release ") + key_name(e.key));
        } else {
            out.push_back(describe(e));
        }
    }
    return out;
}

std::vector<double> SimDesktop::sleeps() {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& e : transcript_)
        if (e.kind == EventKind::Sleep) out.push_back(e.seconds);
    return out;
}

int SimDesktop::system_sleeps() {
    std::lock_guard lock(mutex_);
    return system_sleeps_;
}

void SimDesktop::append(Event event) {
    std::lock_guard lock(mutex_);
    transcript_.push_back(event);
}

// The common path of simulated input. The time and the active window are filled in first, so a
// failure rule sees the event as it would be recorded. The throw comes before `append`, so a
// failed input shows neither in the transcript nor in a message box.
void SimDesktop::input(Event event) {
    event.time = clock_.now();
    // The rule is copied out so that it runs without the mutex and may query the desktop itself.
    FailRule rule;
    std::string message;
    bool fail_safe = false;
    {
        std::lock_guard lock(mutex_);
        rule = fail_rule_;
        message = fail_message_;
        fail_safe = fail_safe_error_;
        // A capture keeps the window that `capture_window` gave it; other events take the active
        // one, or 0 when there is none.
        if (event.kind != EventKind::Capture) event.window = active_.value_or(0);
    }
    if (rule && rule(event)) {
        if (fail_safe) throw FailSafeError(message);
        throw InputError(message);
    }
    append(event);
    to_box(event);
}

// --- Desktop -----------------------------------------------------------------------------

std::vector<WindowInfo> SimDesktop::list_windows() {
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> out;
    for (const auto& w : windows_) out.push_back(w.info);
    return out;
}

// A minimized window cannot be activated, so `restore` has to come first. The attempt is recorded
// whether it succeeds or not.
bool SimDesktop::activate(WindowHandle window) {
    Event e;
    e.kind = EventKind::Activate;
    e.window = window;
    e.time = clock_.now();
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const SimWindow& w) { return w.info.handle == window; });
        e.ok = it != windows_.end() && it->activate_ok && !it->minimized;
        if (e.ok) {
            // `splice` relinks the list node without copying the window, so pointers to it and its
            // pixels stay valid.
            windows_.splice(windows_.begin(), windows_, it);  // to the top of the stack
            active_ = window;
        }
        transcript_.push_back(e);
    }
    return e.ok;
}

bool SimDesktop::restore(WindowHandle window) {
    Event e;
    e.kind = EventKind::Restore;
    e.window = window;
    e.time = clock_.now();
    std::lock_guard lock(mutex_);
    auto* w = find(window);
    e.ok = w != nullptr && w->restore_ok;
    // Shows the window again but neither raises nor activates it.
    if (e.ok) w->minimized = false;
    transcript_.push_back(e);
    return e.ok;
}

std::optional<WindowHandle> SimDesktop::active_window() {
    std::lock_guard lock(mutex_);
    return active_;
}

void SimDesktop::claim_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(window)) w->info.own = true;
}

void SimDesktop::click(int x, int y, MouseButton button) {
    Event e;
    e.kind = EventKind::Click;
    e.x = x;
    e.y = y;
    e.button = button;
    input(e);
}

std::pair<int, int> SimDesktop::screen_size() {
    std::lock_guard lock(mutex_);
    return {screen_w_, screen_h_};
}

// Reads the screen as a viewer would see it: for each pixel the topmost window there that is not
// minimized, else the desktop colour. The event goes through `input` first, so a failure rule can
// throw before a pixel is read.
platform::Capture SimDesktop::capture(int left, int top, int width, int height) {
    Event e;
    e.kind = EventKind::Capture;
    e.x = left;
    e.y = top;
    e.width = width;
    e.height = height;
    input(e);

    platform::Capture cap;
    cap.width = std::max(0, width);
    cap.height = std::max(0, height);
    cap.rgb.assign(static_cast<std::size_t>(cap.width) * static_cast<std::size_t>(cap.height) * 3,
                   0);
    std::lock_guard lock(mutex_);
    for (int cy = 0; cy < cap.height; ++cy) {
        for (int cx = 0; cx < cap.width; ++cx) {
            const int sx = left + cx, sy = top + cy;
            if (sx < 0 || sy < 0 || sx >= screen_w_ || sy >= screen_h_) continue;  // black
            Rgb px = desktop_color_;
            for (const auto& w : windows_) {  // topmost first
                if (w.minimized) continue;
                const int wx = sx - w.info.left, wy = sy - w.info.top;
                if (wx < 0 || wy < 0 || wx >= w.info.width || wy >= w.info.height) continue;
                px = pixel_of(w, wx, wy);
                break;
            }
            // Three bytes a pixel, row after row: column 2 of row 1 in a capture 10 wide starts at
            // byte (10 + 2) * 3 = 36.
            const auto i = (static_cast<std::size_t>(cy) * static_cast<std::size_t>(cap.width) +
                            static_cast<std::size_t>(cx)) *
                           3;
            cap.rgb[i] = px.r;
            cap.rgb[i + 1] = px.g;
            cap.rgb[i + 2] = px.b;
        }
    }
    return cap;
}

// Takes screen coordinates as `capture` does but reads one window alone, so windows above it and
// the screen's edges make no difference. The part of the rectangle outside the window stays black.
platform::Capture SimDesktop::capture_window(WindowHandle window, int left, int top, int width,
                                             int height) {
    Event e;
    e.kind = EventKind::Capture;
    e.x = left;
    e.y = top;
    e.width = width;
    e.height = height;
    e.window = window;
    input(e);

    platform::Capture cap;
    cap.width = std::max(0, width);
    cap.height = std::max(0, height);
    cap.rgb.assign(static_cast<std::size_t>(cap.width) * static_cast<std::size_t>(cap.height) * 3,
                   0);
    std::lock_guard lock(mutex_);
    const SimWindow* w = find(window);
    if (!w || w->minimized || !w->capture_readable) return cap;  // nothing of it to see: black
    // Whole rows of the window's pixels (3 bytes each, as the capture's), then the box.
    static_assert(sizeof(Rgb) == 3);
    // The columns shared by the capture and the window, in screen coordinates. A capture from 90,
    // 50 wide, over a window at 100, 30 wide, gives 100 to 130: 30 pixels copied to column 10 of
    // the capture.
    const int x0 = std::max(left, w->info.left);
    const int x1 = std::min(left + cap.width, w->info.left + w->info.width);
    const auto [bx, by, bw, bh] = box_of(*w);
    // The `x0 < x1` test matters: for a capture beside the window the difference is negative, and
    // as a copy length it would turn into a huge number.
    for (int cy = 0; cy < cap.height && x0 < x1; ++cy) {
        const int wy = top + cy - w->info.top;
        if (wy < 0 || wy >= w->info.height) continue;
        const auto row = static_cast<std::size_t>(wy) * static_cast<std::size_t>(w->info.width);
        std::memcpy(&cap.rgb[(static_cast<std::size_t>(cy) * static_cast<std::size_t>(cap.width) +
                              static_cast<std::size_t>(x0 - left)) *
                             3],
                    &w->pixels[row + static_cast<std::size_t>(x0 - w->info.left)],
                    static_cast<std::size_t>(x1 - x0) * 3);
        if (wy < by || wy >= by + bh) continue;
        // The box's row: its colour, the characters' blocks over it.
        const Rgb bg = pixel_of(*w, bx, wy);
        // `bg` was read at the box's left edge, one advance before the first character, so it is
        // the box's own colour. The range is cut to the captured columns as well, since a scripted
        // box may reach past the window.
        const int from = std::max(bx, x0 - w->info.left);
        const int to = std::min(bx + bw, x1 - w->info.left);
        auto* out =
            &cap.rgb[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cap.width) * 3];
        for (int wx = from; wx < to; ++wx) {
            auto* dst = out + static_cast<std::size_t>(wx + w->info.left - left) * 3;
            dst[0] = bg.r;
            dst[1] = bg.g;
            dst[2] = bg.b;
        }
        if (w->box_text.empty()) continue;
        // With the box at 16, an advance of 9 and three characters this is 16 + 9 * 4 = 52; the
        // last block ends at 49. The cap on the length keeps the cast and the product within an
        // int.
        const int text_end = bx + box_advance() * (static_cast<int>(std::min<std::size_t>(
                                                       w->box_text.size(), 1 << 20)) +
                                                   1);
        for (int wx = from; wx < to; ++wx) {
            if (wx >= text_end) break;  // nothing is drawn past the last character
            const Rgb px = pixel_of(*w, wx, wy);
            if (px.r == bg.r && px.g == bg.g && px.b == bg.b) continue;
            auto* dst = out + static_cast<std::size_t>(wx + w->info.left - left) * 3;
            dst[0] = px.r;
            dst[1] = px.g;
            dst[2] = px.b;
        }
    }
    return cap;
}

std::optional<std::pair<int, int>> SimDesktop::pointer() {
    std::lock_guard lock(mutex_);
    return pointer_;
}
void SimDesktop::key_press(Key key) {
    Event e;
    e.kind = EventKind::KeyPress;
    e.key = key;
    input(e);
}

void SimDesktop::key_release(Key key) {
    Event e;
    e.kind = EventKind::KeyRelease;
    e.key = key;
    input(e);
}

void SimDesktop::set_input_block(InputBlock block) {
    std::lock_guard lock(mutex_);
    input_block_ = block;
}

// Adds suspended time without moving the virtual clock or firing its timers; it shows in
// `seconds_asleep` and `wall_time`.
void SimDesktop::sleep_machine(double seconds) {
    std::lock_guard lock(mutex_);
    asleep_ += seconds;
}

// Plays a change of the keyboard map: the lent characters are gone, and the next `type_char_to`
// reports the change instead of typing.
void SimDesktop::reload_keymap() {
    std::lock_guard lock(mutex_);
    keymap_reloaded_ = true;
    for (auto& k : keys_) k.code_point = 0;
}

int SimDesktop::keymap_reloads_reported() {
    std::lock_guard lock(mutex_);
    return keymap_reloads_reported_;
}

void SimDesktop::set_record_checks(bool on) {
    std::lock_guard lock(mutex_);
    record_checks_ = on;
}

InputBlock SimDesktop::input_block() {
    std::lock_guard lock(mutex_);
    return input_block_;
}

double SimDesktop::seconds_asleep() {
    std::lock_guard lock(mutex_);
    return asleep_;
}

// Whether input meant for `window` would reach it now: nothing blocks input, and it is the active
// window. The clock is read under `mutex_`, which works because the clock does not call back while
// it holds its own lock.
bool SimDesktop::check(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const bool ok = input_block_ == InputBlock::Clear && active_ == window;
    if (record_checks_) {
        Event e;
        e.time = clock_.now();
        e.kind = EventKind::Check;
        e.window = active_.value_or(0);
        e.ok = ok;
        transcript_.push_back(e);
    }
    return ok;
}

// Runs `send` between two checks. When the first fails, nothing is sent. When the second fails,
// the input has gone out but the focus or the input block changed meanwhile, so the caller cannot
// count on its arrival. An exception from `send` passes through, without the second check.
template <class Send>
InputOutcome SimDesktop::guarded(WindowHandle window, Send&& send) {
    if (!check(window))
        return input_block() != InputBlock::Clear ? InputOutcome::Blocked
                                                  : InputOutcome::NotFocused;
    send();
    return check(window) ? InputOutcome::Sent : InputOutcome::LostAfter;
}

InputOutcome SimDesktop::type_char_to(WindowHandle window, char32_t code_point) {
    {
        std::lock_guard lock(mutex_);
        // Reported once for a reload, before any check or event: clearing the flag lets the caller
        // lend its keys again and repeat the character. `tap_key_to` and `click_in` do not look at
        // it.
        if (keymap_reloaded_) {
            keymap_reloaded_ = false;
            ++keymap_reloads_reported_;
            return InputOutcome::KeymapChanged;
        }
    }
    return guarded(window, [&] { type_char(code_point); });
}

InputOutcome SimDesktop::tap_key_to(WindowHandle window, Key key) {
    return guarded(window, [&] {
        key_press(key);
        key_release(key);
    });
}

InputOutcome SimDesktop::click_in(WindowHandle window, int x, int y, MouseButton button) {
    return guarded(window, [&] { click(x, y, button); });
}

// A character in `keyless_` needs a key lent for it, and `settle_seconds_` must have passed since
// the loan: lent at 2.0 with 0.5 to settle, it can be typed from 2.5 on, with 1e-9 allowed for
// rounding. Both refusals throw before an event is recorded. Other characters need no key.
void SimDesktop::type_char(char32_t code_point) {
    {
        std::lock_guard lock(mutex_);
        if (keyless_.find(code_point) != std::u32string::npos) {
            auto key = std::find_if(keys_.begin(), keys_.end(),
                                    [&](const LentKey& k) { return k.code_point == code_point; });
            if (key == keys_.end()) throw InputError("no key carries the character");
            // The client would still read the key with its old meaning.
            if (clock_.now() < key->lent_at + settle_seconds_ - 1e-9)
                throw InputError("the key was typed before the client took its new meaning");
            // `lend` reads this to leave the key its character until the hold after the last use
            // is over.
            key->typed_at = clock_.now();
        }
    }
    Event e;
    e.kind = EventKind::Type;
    e.code_point = code_point;
    input(e);
}

void SimDesktop::end_typing() {
    Event e;
    e.kind = EventKind::EndTyping;
    input(e);
    // The loans end only once the event was accepted; if `input` throws, the keys keep their
    // characters.
    std::lock_guard lock(mutex_);
    for (auto& k : keys_) k.code_point = 0;
}

// Sets how many keys can be lent at once and forgets earlier loans. `settle_seconds` delays the
// first use of a lent key, and `hold_seconds` its reuse for another character after it was typed.
void SimDesktop::set_keyless(std::u32string chars, std::size_t capacity, double settle_seconds,
                             double hold_seconds) {
    std::lock_guard lock(mutex_);
    keyless_ = std::move(chars);
    keys_.assign(capacity, LentKey{});
    settle_seconds_ = settle_seconds;
    key_hold_seconds_ = hold_seconds;
}

bool SimDesktop::needs_lent_key(char32_t code_point) {
    std::lock_guard lock(mutex_);
    return keyless_.find(code_point) != std::u32string::npos;
}

// Returns how many leading characters now have a key, so the caller knows how far it can type
// before it must lend again: for "abc" with keys for a and c the answer is 1.
std::size_t SimDesktop::lend_keys(std::u32string_view chars) {
    const std::u32string lent = lend(chars, true);
    std::size_t n = 0;
    while (n < chars.size() && lent.find(chars[n]) != std::u32string::npos) ++n;
    return n;
}

std::u32string SimDesktop::lend_keys_ahead(std::u32string_view chars) { return lend(chars, false); }

// Gives keys to the first characters of `chars`, at most as many as there are keys, and returns
// the characters of the whole text that have one afterwards. A character that already has a key
// keeps it. With `wait` it sleeps until a key's hold is over; without, it stops at the first key
// still held.
std::u32string SimDesktop::lend(std::u32string_view chars, bool wait) {
    std::unique_lock lock(mutex_);
    const std::u32string_view want = chars.substr(0, std::min(chars.size(), keys_.size()));
    const auto wanted = [&](char32_t cp) {
        // 0 marks a key that is not lent, so it does not count as wanted even if the text contains
        // it.
        return cp != 0 && want.find(cp) != std::u32string_view::npos;
    };
    const auto has_key = [&](char32_t cp) {
        return std::any_of(keys_.begin(), keys_.end(),
                           [&](const LentKey& k) { return k.code_point == cp; });
    };
    bool changed = false;
    for (const char32_t cp : want) {
        if (has_key(cp)) continue;
        // A key no wanted character holds, typed longest ago; one typed lately
        // keeps its character until the hold is over.
        LentKey* key = nullptr;
        for (auto& k : keys_)
            if (!wanted(k.code_point) && (!key || k.typed_at < key->typed_at)) key = &k;
        if (!key) break;
        // The hold is the same for all keys, so the one typed longest ago is also free first:
        // typed at 3.0 with a hold of 0.2, it can take a new character at 3.2.
        const double free_at = key->typed_at + key_hold_seconds_;
        if (clock_.now() < free_at) {
            if (!wait) break;
            // The sleep's recorder takes `mutex_`, and a clock hook may call the desktop, so the
            // lock is given up for the sleep.
            lock.unlock();
            clock_.sleep(free_at - clock_.now());
            lock.lock();
        }
        key->code_point = cp;
        // The settle time that `type_char` enforces counts from here, after any wait for the hold.
        key->lent_at = clock_.now();
        changed = true;
    }
    std::u32string lent;
    for (const char32_t cp : chars)
        if (has_key(cp)) lent += cp;
    lock.unlock();
    // Only a change of keys is an event; asking for characters that are already lent leaves no
    // trace. The lock was released above because `input` takes it.
    if (changed) {
        Event e;
        e.kind = EventKind::LendKeys;
        e.chars = lent;
        input(e);
    }
    return lent;
}

void SimDesktop::set_layout_per_window(bool per_window) {
    std::lock_guard lock(mutex_);
    layout_per_window_ = per_window;
}

bool SimDesktop::layout_per_window() {
    std::lock_guard lock(mutex_);
    return layout_per_window_;
}

double SimDesktop::keymap_settle_seconds() {
    std::lock_guard lock(mutex_);
    return settle_seconds_;
}

std::optional<int> SimDesktop::horizontal_dpi() {
    std::lock_guard lock(mutex_);
    ++dpi_queries_;
    return dpi_;
}

std::optional<std::uint64_t> SimDesktop::keyboard_layout(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(window)) return w->layout;
    return std::nullopt;
}

// A granted request changes the layout of this one window at once. A refused one, or one for an
// unknown window, is recorded as failed and changes nothing.
bool SimDesktop::request_layout(WindowHandle window, std::uint32_t layout) {
    Event e;
    e.kind = EventKind::LayoutRequest;
    e.window = window;
    e.layout = layout;
    e.time = clock_.now();
    std::lock_guard lock(mutex_);
    auto* w = find(window);
    e.ok = w != nullptr && w->layout_request_ok;
    if (e.ok) w->layout = layout;
    transcript_.push_back(e);
    return e.ok;
}

void SimDesktop::system_sleep() {
    Event e;
    e.kind = EventKind::SystemSleep;
    e.time = clock_.now();
    std::lock_guard lock(mutex_);
    ++system_sleeps_;
    transcript_.push_back(e);
}

// Repeated requests for the same state are logged too, so `awake_requests` shows the calls
// themselves and `awake` only the last one.
void SimDesktop::keep_awake(bool on) {
    std::lock_guard lock(mutex_);
    awake_ = on;
    awake_requests_.push_back(on);
}

// Wall time includes suspended time and the virtual clock does not, so `sleep_machine` moves the
// two apart.
double SimDesktop::wall_time() {
    const double t = clock_.now();
    std::lock_guard lock(mutex_);
    return wall_origin_ + t + asleep_;
}

void SimDesktop::set_wall_time(double t) {
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    // Solves the sum in `wall_time` for the origin: with the clock at 10 and 5 seconds asleep,
    // setting 1000 stores 985, and after `sleep_machine(60)` the wall time reads 1060.
    wall_origin_ = t - now - asleep_;
}

bool SimDesktop::awake() {
    std::lock_guard lock(mutex_);
    return awake_;
}

std::vector<bool> SimDesktop::awake_requests() {
    std::lock_guard lock(mutex_);
    return awake_requests_;
}

// --- SimHotkey ---------------------------------------------------------------------------

bool SimHotkey::register_key(const HotkeyChoice& key) {
    std::lock_guard lock(mutex_);
    const bool taken = std::find(refused_.begin(), refused_.end(), key) != refused_.end();
    registered_ = register_ok_ && !taken;
    if (registered_) {
        key_ = key;
        ++registrations_;
    }
    return registered_;
}

void SimHotkey::refuse(const HotkeyChoice& key) {
    std::lock_guard lock(mutex_);
    refused_.push_back(key);
}

void SimHotkey::press_key(const HotkeyChoice& key, int times) {
    std::lock_guard lock(mutex_);
    // Presses of another key, or made while nothing is registered, are dropped and not saved for
    // later.
    if (registered_ && key == key_) presses_ += times;
}

HotkeyChoice SimHotkey::key() {
    std::lock_guard lock(mutex_);
    return key_;
}

int SimHotkey::registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
}

int SimHotkey::take_presses() {
    std::lock_guard lock(mutex_);
    // Hands over the presses counted since the last call. When the key is no longer registered,
    // the leftover ones are discarded and the answer is 0.
    const int n = registered_ ? presses_ : 0;
    presses_ = 0;
    return n;
}

void SimHotkey::unregister() {
    std::lock_guard lock(mutex_);
    registered_ = false;
}

void SimHotkey::set_register_result(bool ok) {
    std::lock_guard lock(mutex_);
    register_ok_ = ok;
}

void SimHotkey::press(int times) {
    std::lock_guard lock(mutex_);
    if (registered_) presses_ += times;
}

bool SimHotkey::registered() {
    std::lock_guard lock(mutex_);
    return registered_;
}

// The simulator is shared: the platform receives it as its desktop, and the caller keeps the same
// object to script windows and read the transcript.
std::shared_ptr<SimDesktop> install() {
    auto sim = std::make_shared<SimDesktop>();
    platform::set_desktop(sim);
    return sim;
}

}  // namespace corvalen::platform::sim
