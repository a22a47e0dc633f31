#include "core/automation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "config.h"
#include "core/automation_testing.h"
#include "core/chat_client.h"
#include "core/fail_safe.h"
#include "core/random.h"
#include "text.h"

namespace corvalen::automation {

namespace {

platform::Desktop& desk() { return platform::desktop(); }

// The desktop the macros send input to. Every key press, character and click asks
// the fail-safe first (fail_safe::check): with the pointer in a corner, it throws.
platform::Desktop& input_desk() { return desk(); }

void plain_sleep(double seconds) { desk().clock().sleep(seconds); }

// Whether a code point is text that can be typed: not a control character (C0
// other than the line break, DEL, C1) and not a non-character (U+FDD0..U+FDEF,
// and the last two code points of every plane).
bool is_typeable(char32_t cp) {
    if (cp == U'\n') return true;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    return true;
}

std::atomic<bool> g_dpi_cached{false};
std::atomic<double> g_dpi_scale{1.0};

// The chat window a macro on this thread works on, while one runs. Inputs check it
// before they are sent.
thread_local std::optional<platform::WindowHandle> t_input_target;
// Whether an input of the running macro went out, and how long the machine had
// slept when the macro began.
thread_local bool t_sent_any = false;
thread_local double t_asleep_at_start = 0;

std::atomic<ChatMatch> g_match_floor{ChatMatch::OtherTitle};

// Raised inside a macro when its chat window is gone or stays behind another one.
class ChatNotInFront : public std::runtime_error {
public:
    ChatNotInFront() : std::runtime_error("the chat window is not in front") {}
};

// Raised inside a macro when input is blocked (a locked screen, another client's
// keyboard grab) or the machine slept since the macro began.
class InputHeld : public std::runtime_error {
public:
    InputHeld() : std::runtime_error("input is blocked") {}
};

bool bring_to_front(platform::Desktop& d, platform::WindowHandle window) {
    if (d.activate(window)) return true;
    d.restore(window);
    return d.activate(window);
}

bool slept_since_macro_began(platform::Desktop& d) {
    try {
        return d.seconds_asleep() - t_asleep_at_start >= SLEEP_NOTICED_SEC;
    } catch (const std::exception&) {
        return false;
    }
}

// One input of a macro, sent only into its chat window: the backend checks the
// focus and what blocks input right before the input and once it was handled.
// Before the macro's first input the window may be brought back once; after that
// any change of focus stops the macro, and so do a lock, a grab or a sleep. A
// changed keyboard map is the caller's to handle (the input was not sent).
template <class Send>
platform::InputOutcome send_to_target(platform::Desktop& d, Send&& send) {
    const auto window = *t_input_target;
    if (slept_since_macro_began(d)) throw InputHeld();
    auto outcome = send(window);
    if (outcome == platform::InputOutcome::NotFocused && !t_sent_any) {
        bool back = false;
        try {
            back = bring_to_front(d, window);
        } catch (const std::exception&) {
            back = false;
        }
        if (back) outcome = send(window);
    }
    // Focus lost to a locker or a grab is blocked input, waited for, not a lost window.
    if (outcome == platform::InputOutcome::LostAfter ||
        outcome == platform::InputOutcome::NotFocused) {
        if (outcome == platform::InputOutcome::LostAfter) t_sent_any = true;
        bool blocked = false;
        try {
            blocked = d.input_block() != platform::InputBlock::Clear;
        } catch (const std::exception&) {
            blocked = false;
        }
        if (blocked) throw InputHeld();
    }
    switch (outcome) {
        case platform::InputOutcome::Sent: t_sent_any = true; break;
        case platform::InputOutcome::KeymapChanged: break;
        case platform::InputOutcome::Blocked: throw InputHeld();
        case platform::InputOutcome::LostAfter: t_sent_any = true; throw ChatNotInFront();
        case platform::InputOutcome::NotFocused: throw ChatNotInFront();
    }
    return outcome;
}

}  // namespace

// --- primitives -----------------------------------------------------------------------

void pausable_sleep(double seconds, const PauseCheck& pause_check) {
    if (!pause_check) {
        plain_sleep(seconds);
        return;
    }
    auto& clock = desk().clock();
    // Below a nanosecond a remainder is left-over rounding of the subtractions.
    constexpr double NEGLIGIBLE = 1e-9;
    double remaining = seconds;
    while (remaining > NEGLIGIBLE) {
        while (pause_check()) clock.sleep(0.1);
        const double step = std::min(0.05, remaining);
        clock.sleep(step);
        remaining -= step;
    }
}

double get_dpi_scale() {
    if (g_dpi_cached.load(std::memory_order_acquire)) return g_dpi_scale.load();
    double scale = 1.0;
    try {
        const auto dpi = desk().horizontal_dpi();
        if (dpi && *dpi > 0) scale = *dpi / 96.0;
    } catch (const std::exception&) {
        scale = 1.0;
    }
    g_dpi_scale.store(scale);
    g_dpi_cached.store(true, std::memory_order_release);
    return scale;
}

void reset_dpi_scale_cache() { g_dpi_cached.store(false); }

void set_chat_client(chat_client::Description description) {
    chat_client::use(std::move(description));
}

ChatMatch chat_match(const platform::WindowInfo& w) {
    return chat_client::match(*chat_client::current(), w);
}

std::optional<platform::WindowInfo> choose_chat_window(
    const std::vector<platform::WindowInfo>& windows) {
    const auto client = chat_client::current();
    const platform::WindowInfo* best = nullptr;
    ChatMatch best_match = ChatMatch::None;
    for (const auto& w : windows) {
        const ChatMatch m = chat_client::match(*client, w);
        if (m > best_match) {
            best = &w;
            best_match = m;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<platform::WindowInfo> find_chat_window() {
    auto w = choose_chat_window(desk().list_windows());
    if (w && chat_match(*w) < g_match_floor.load()) return std::nullopt;
    return w;
}

void set_chat_match_floor(ChatMatch floor) {
    g_match_floor.store(floor == ChatMatch::None ? ChatMatch::OtherTitle : floor);
}

bool chat_window_exists() { return find_chat_window().has_value(); }

bool activate_chat_window() {
    try {
        const auto w = find_chat_window();
        if (!w) return false;
        auto& d = desk();
        if (d.activate(w->handle)) return true;
        d.restore(w->handle);
        return d.activate(w->handle);
    } catch (const std::exception&) {
        return false;
    }
}

bool is_chat_window_active() {
    try {
        const auto w = find_chat_window();
        if (!w) return false;
        const auto active = desk().active_window();
        return active && *active == w->handle;
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<int, int> window_origin() {
    const auto w = find_chat_window();
    if (!w) return {0, 0};
    return {w->left, w->top};
}

std::tuple<int, int, int, int> window_rect() {
    const auto w = find_chat_window();
    if (!w) return {0, 0, 0, 0};
    return {w->left, w->top, w->width, w->height};
}

void click_window_relative(int x_offset, int y_offset, platform::MouseButton button) {
    // The window as it is now: a point outside it is not clicked.
    const auto w = find_chat_window();
    if (w && (x_offset < 0 || y_offset < 0 || x_offset >= w->width || y_offset >= w->height))
        throw ClickOutsideWindow();
    const int x = (w ? w->left : 0) + x_offset;
    const int y = (w ? w->top : 0) + y_offset;
    auto& d = input_desk();
    if (!t_input_target) {
        fail_safe::check(d);
        d.click(x, y, button);
        return;
    }
    send_to_target(d, [&](platform::WindowHandle target) {
        fail_safe::check(d);
        return d.click_in(target, x, y, button);
    });
}

std::optional<platform::Key> key_named(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (lower == "esc") return platform::Key::Escape;
    if (lower == "enter") return platform::Key::Enter;
    if (lower == "tab") return platform::Key::Tab;
    if (lower == "right") return platform::Key::Right;
    return std::nullopt;
}

void send_key(platform::Key key) {
    auto& d = input_desk();
    if (!t_input_target) {
        fail_safe::check(d);
        d.key_press(key);
        d.key_release(key);
        return;
    }
    send_to_target(d, [&](platform::WindowHandle w) {
        fail_safe::check(d);
        return d.tap_key_to(w, key);
    });
}

void human_type(std::string_view text, double speed_modifier, const PauseCheck& pause_check) {
    if (text.empty()) return;
    // What is not text is never a key: other control characters (the line break
    // aside) and non-characters are left out; the prompts file keeps them.
    // A tab, vertical tab or form feed between words is typed as the space it
    // stands for, never as a key that moves the focus.
    std::u32string chars;
    text::for_each_code_point(text, [&](char32_t cp) {
        if (cp == U'\t' || cp == U'\v' || cp == U'\f') cp = U' ';
        if (is_typeable(cp)) chars += cp;
    });
    if (chars.empty()) return;
    auto& d = input_desk();
    const double lo = config::TYPE_DELAY_MIN_MS / 1000.0;
    const double hi = config::TYPE_DELAY_MAX_MS / 1000.0;

    // Characters that no key carries get keys lent ahead, in one change of the
    // keyboard map for as many as there are keys, which the client needs a moment
    // to take. Lending goes on in the gaps before them, as keys come free, so that
    // by the time a character is typed its key has mostly been lent long enough.
    const double settle = d.keymap_settle_seconds();
    std::unordered_map<char32_t, bool> needs;
    std::unordered_map<char32_t, double> lent_at;  // characters with a key, and since when
    auto missing = [&](char32_t cp) {
        auto it = needs.find(cp);
        if (it == needs.end()) it = needs.emplace(cp, d.needs_lent_key(cp)).first;
        return it->second && !lent_at.contains(cp);
    };
    // Lends keys to the characters from `from` on that need one, those typed
    // soonest first; `ahead`: only with the keys free now, without waiting.
    auto lend_from = [&](std::size_t from, bool ahead) {
        std::u32string want;
        for (std::size_t j = from; j < chars.size(); ++j) {
            const char32_t cp = chars[j];
            if (want.find(cp) == std::u32string::npos && needs.at(cp)) want += cp;
        }
        if (want.empty()) {
            lent_at.clear();
            return;
        }
        const std::u32string lent = ahead ? d.lend_keys_ahead(want)
                                          : want.substr(0, d.lend_keys(want));
        const double now = d.clock().now();
        std::unordered_map<char32_t, double> kept;
        for (const char32_t cp : lent) {
            if (!needs.contains(cp)) continue;
            const auto it = lent_at.find(cp);
            kept.emplace(cp, it != lent_at.end() ? it->second : now);
        }
        lent_at.swap(kept);
    };
    // How long until the client reads the character's key with its new meaning.
    auto unsettled = [&](char32_t cp) {
        const auto it = lent_at.find(cp);
        return it == lent_at.end() ? 0.0 : std::max(0.0, it->second + settle - d.clock().now());
    };
    // Characters within reach of the settle time at the shortest gaps, and two
    // more (a key whose press the client has not answered for comes free a gap
    // later), are lent for as soon as one of them lacks a key.
    const double shortest = lo * speed_modifier;
    const std::size_t reach = shortest > 0
                                  ? static_cast<std::size_t>(std::ceil(settle / shortest)) + 2
                                  : chars.size();
    auto missing_within_reach = [&](std::size_t from) {
        for (std::size_t j = from; j < chars.size() && j < from + reach; ++j)
            if (missing(chars[j])) return true;
        return false;
    };
    try {
        // Every character is asked about once, before the first lending.
        for (const char32_t cp : chars) missing(cp);
        if (missing(chars[0])) {
            lend_from(0, false);
            pausable_sleep(unsettled(chars[0]), pause_check);
        } else if (missing_within_reach(0)) {
            lend_from(0, true);
        }
        // The rhythm is kept against the clock: when a character went out late (a
        // late wake-up, the checks around a guarded key), the gaps after it make up
        // for it, none shorter than the shortest delay asked for; a character later
        // than a whole gap (a pause, a stall, a keyboard map reload) starts the
        // rhythm afresh.
        double due = d.clock().now();  // when the character is due
        for (std::size_t i = 0; i < chars.size(); ++i) {
            if (pause_check)
                while (pause_check()) d.clock().sleep(0.1);
            double sent = d.clock().now();
            if (!t_input_target) {
                fail_safe::check(d);
                d.type_char(chars[i]);
            } else {
                // A keyboard map reloaded under the typing took the lent keys away:
                // they are lent again for the rest of the text, and the character
                // goes once the client has taken the new map.
                const auto type = [&](platform::WindowHandle w) {
                    fail_safe::check(d);
                    return d.type_char_to(w, chars[i]);
                };
                int reloads = 0;
                while (send_to_target(d, type) == platform::InputOutcome::KeymapChanged) {
                    if (++reloads > KEYMAP_RELOADS_PER_CHAR)
                        throw platform::InputError("the keyboard map keeps changing");
                    lent_at.clear();
                    needs.clear();
                    for (std::size_t j = i; j < chars.size(); ++j) missing(chars[j]);
                    lend_from(i, false);
                    pausable_sleep(std::max(unsettled(chars[i]), settle), pause_check);
                    sent = d.clock().now();
                }
            }
            if (sent - due > hi * speed_modifier) due = sent;
            due += random::uniform_real(lo, hi) * speed_modifier;
            double next = std::max(due, sent + lo * speed_modifier);
            // The stretch ahead is lent during the gap; the gap grows only when the
            // next character's key has not had the client's settle time by its end.
            if (i + 1 < chars.size()) {
                if (missing_within_reach(i + 1)) lend_from(i + 1, true);
                if (missing(chars[i + 1])) lend_from(i + 1, false);
                const double wait = unsettled(chars[i + 1]);
                if (wait > 0 && d.clock().now() + wait > next) next = due = d.clock().now() + wait;
            }
            pausable_sleep(std::max(0.0, next - d.clock().now()), pause_check);
        }
    } catch (...) {
        // Keys lent to characters go back even when typing stops halfway.
        try {
            d.end_typing();
        } catch (...) {
        }
        throw;
    }
    d.end_typing();
}

void ensure_english_layout(const PauseCheck& pause_check) {
    // Where the layout belongs to the whole keyboard, switching it would change
    // the user's keyboard; typing there is exact under any layout.
    try {
        if (!desk().layout_per_window()) return;
    } catch (const std::exception&) {
        return;
    }
    if (!is_chat_window_active()) return;
    bool requested = false;
    try {
        auto& d = desk();
        const auto window = d.active_window();
        if (!window) return;
        const auto layout = d.keyboard_layout(*window);
        if (!layout) return;
        if ((*layout & 0xFFFFFFFFu) != ENGLISH_LAYOUT) {
            requested = true;
            d.request_layout(*window, ENGLISH_LAYOUT);  // result ignored
        }
    } catch (const std::exception&) {
        return;
    }
    if (requested) pausable_sleep(0.3, pause_check);
}

InputGuard::InputGuard(platform::WindowHandle window)
    : previous_(t_input_target), previous_sent_(t_sent_any), previous_asleep_(t_asleep_at_start) {
    t_input_target = window;
    t_sent_any = false;
    try {
        t_asleep_at_start = desk().seconds_asleep();
    } catch (const std::exception&) {
        t_asleep_at_start = 0;
    }
}

InputGuard::~InputGuard() {
    t_input_target = previous_;
    t_sent_any = previous_sent_;
    t_asleep_at_start = previous_asleep_;
}

// --- macros ---------------------------------------------------------------------------

void smart_click(platform::MouseButton button) {
    const auto [x, y] = chat_client::refresh_offset(*chat_client::current(),
                                                    desk().screen_size().second, get_dpi_scale());
    click_window_relative(x, y, button);
}

namespace {
// The chat window of one macro: chosen and brought forward at its opening, checked
// before each of its inputs, forgotten when it ends.
class MacroTarget {
public:
    MacroTarget() {
        const auto w = find_chat_window();
        if (!w) return;
        window_ = w->handle;
        auto& d = desk();
        // Nothing is brought forward, let alone typed, while input is blocked.
        try {
            blocked_ = d.input_block() != platform::InputBlock::Clear;
        } catch (const std::exception&) {
            blocked_ = false;
        }
        if (blocked_) return;
        try {
            bring_to_front(d, w->handle);  // the check before the first input decides
        } catch (const std::exception&) {
        }
        guard_.emplace(w->handle);
    }
    MacroTarget(const MacroTarget&) = delete;
    MacroTarget& operator=(const MacroTarget&) = delete;
    explicit operator bool() const { return window_.has_value(); }
    bool blocked() const { return blocked_; }
    platform::WindowHandle window() const { return *window_; }

private:
    std::optional<platform::WindowHandle> window_;
    bool blocked_ = false;
    std::optional<InputGuard> guard_;
};

// Raised inside a macro when what it typed never showed in the chat window.
class TypingNotSeen : public std::runtime_error {
public:
    TypingNotSeen() : std::runtime_error("typing did not show in the chat window") {}
};

// Raised inside a macro when its last Enter left the text in the message box.
class EnterNotSeen : public std::runtime_error {
public:
    EnterNotSeen() : std::runtime_error("the Enter left the text in the message box") {}
};

// Characters (a Tab counted as one) typed into the message box since it was last
// seen to send: what a macro that stopped leaves behind for the next to take away.
std::atomic<std::size_t> g_left_in_box{0};
std::atomic<bool> g_check_off{false};

// BackSpaces beyond the characters left, for what the client made of a Tab (a
// command's parameter field).
constexpr std::size_t EXTRA_BACKSPACES = 4;
// After the last Enter, the band is looked at every poll until it shows the box
// empty, for at most the wait below.
constexpr double SENT_POLL_SEC = 0.3;
constexpr double SENT_WAIT_SEC = 3.0;
// After the click into the message box, before the first key.
constexpr double BOX_CLICK_SETTLE_SEC = 0.3;

double scaled_uniform(double a, double b, double speed) {
    return random::uniform_real(a, b) * speed;
}

// What one macro sees of its chat window's composer band, and the steps that make
// sure what it types arrives there.
class Delivery {
public:
    Delivery(platform::WindowHandle window, double speed, const PauseCheck& pause)
        : window_(window), client_(chat_client::current()), speed_(speed), pause_(pause) {}

    // Types text into the message box (counted as possibly left there).
    void type(std::string_view text) {
        std::size_t n = 0;
        text::for_each_code_point(text, [&](char32_t) { ++n; });
        g_left_in_box += n;
        human_type(text, speed_, pause_);
    }
    void key(platform::Key key) {
        if (key == platform::Key::Tab) ++g_left_in_box;
        send_key(key);
    }

    // The command ("/imagine"), then the wait its description gives; at its end the band
    // must show it, else the message box is clicked, emptied and the command typed
    // again. Throws TypingNotSeen when the second attempt shows nothing either.
    void type_command(const chat_client::Description::Command& command) {
        if (g_left_in_box > 0) empty_box();
        empty_ = band();
        for (int attempt = 0;; ++attempt) {
            type(command.text);
            pausable_sleep(scaled_uniform(command.settle_min_sec, command.settle_max_sec, speed_),
                           pause_);
            if (typing_seen()) return;
            if (attempt == 1) throw TypingNotSeen();
            take_keys();
        }
    }

    // Right before the last Enter: the band with the text in it.
    void before_send() {
        if (!off_) filled_ = band();
    }

    // After the last Enter: the band returns to its empty state, or EnterNotSeen.
    void confirm_sent() {
        if (off_ || !empty_ || !filled_) {
            done();
            return;
        }
        for (double waited = 0; waited < SENT_WAIT_SEC - 1e-9; waited += SENT_POLL_SEC) {
            pausable_sleep(SENT_POLL_SEC, pause_);
            const auto now = band();
            if (off_ || !now || now->width != empty_->width || now->height != empty_->height ||
                chat_client::emptied(*client_, *empty_, *filled_, *now)) {
                done();
                return;
            }
        }
        throw EnterNotSeen();
    }

    // Leaves nothing of an earlier macro in the box (a macro that types nothing).
    void empty_left_text() {
        if (g_left_in_box > 0) empty_box();
    }

    bool used() const { return used_; }
    bool off() const { return off_; }

private:
    void done() { g_left_in_box = 0; }

    std::optional<platform::WindowInfo> info() const {
        for (auto& w : desk().list_windows())
            if (w.handle == window_) return w;
        return std::nullopt;
    }

    // The composer band as the window itself shows it; nothing (and the check off)
    // when its pixels cannot be read.
    std::optional<platform::Capture> band() {
        used_ = true;
        if (off_) return std::nullopt;
        try {
            const auto w = info();
            if (w) {
                const auto r = chat_client::composer_band(*client_, chat_client::window_rect(*w),
                                                          get_dpi_scale());
                if (r.width > 0 && r.height > 0) {
                    auto c = desk().capture_window(window_, r.left, r.top, r.width, r.height);
                    if (chat_client::readable(c)) return c;
                }
            }
        } catch (const std::exception&) {
        }
        off_ = true;
        return std::nullopt;
    }

    bool typing_seen() {
        if (off_ || !empty_) return true;
        auto now = band();
        // A window that changed its size meanwhile cannot be compared: taken as seen.
        if (!now || now->width != empty_->width || now->height != empty_->height) return true;
        if (!chat_client::shows_typing(*client_, *empty_, *now)) return false;
        filled_ = std::move(now);
        return true;
    }

    // The client does not take the keys: a click into its message box (only where
    // that lies inside the window), then the box emptied and looked at afresh.
    void take_keys() {
        const auto w = info();
        if (!w) throw ChatNotInFront();
        const auto rect = chat_client::window_rect(*w);
        const auto [x, y] = chat_client::message_box_point(*client_, rect, get_dpi_scale());
        if (!rect.contains(x, y)) throw TypingNotSeen();
        auto& d = input_desk();
        if (t_input_target) {
            send_to_target(d, [&](platform::WindowHandle target) {
                fail_safe::check(d);
                return d.click_in(target, x, y, platform::MouseButton::Left);
            });
        } else {
            fail_safe::check(d);
            d.click(x, y, platform::MouseButton::Left);
        }
        pausable_sleep(BOX_CLICK_SETTLE_SEC * speed_, pause_);
        empty_box();
        empty_ = band();
    }

    // End, then a BackSpace for every character that may be in the box, at typing pace.
    // The count stays until the box is seen to send: a client that dropped these keys
    // still holds all of it when the retry empties the box again.
    void empty_box() {
        const std::size_t n = g_left_in_box + EXTRA_BACKSPACES;
        const double lo = config::TYPE_DELAY_MIN_MS / 1000.0;
        const double hi = config::TYPE_DELAY_MAX_MS / 1000.0;
        send_key(platform::Key::End);
        pausable_sleep(random::uniform_real(lo, hi) * speed_, pause_);
        for (std::size_t i = 0; i < n; ++i) {
            send_key(platform::Key::BackSpace);
            pausable_sleep(random::uniform_real(lo, hi) * speed_, pause_);
        }
    }

    platform::WindowHandle window_;
    std::shared_ptr<const chat_client::Description> client_;
    double speed_;
    const PauseCheck& pause_;
    std::optional<platform::Capture> empty_, filled_;
    bool off_ = false;
    bool used_ = false;
};

// Runs a macro's steps on its chat window.
template <class Steps>
MacroResult run_macro(double speed, const PauseCheck& pause, Steps&& steps) {
    MacroTarget target;
    if (!target) return MacroResult::NoWindow;
    if (target.blocked()) return MacroResult::InputBlocked;
    Delivery delivery(target.window(), speed, pause);
    MacroResult result = MacroResult::Done;
    try {
        steps(delivery);
    } catch (const ChatNotInFront&) {
        result = MacroResult::NotInFront;
    } catch (const ClickOutsideWindow&) {
        result = MacroResult::OutsideWindow;
    } catch (const InputHeld&) {
        result = MacroResult::InputBlocked;
    } catch (const TypingNotSeen&) {
        result = MacroResult::NotDelivered;
    } catch (const EnterNotSeen&) {
        result = MacroResult::NotSent;
    }
    if (delivery.used()) g_check_off = delivery.off();
    return result;
}
}  // namespace

bool delivery_check_off() { return g_check_off.load(); }

void reset_delivery_state() {
    g_left_in_box = 0;
    g_check_off = false;
}

bool click_refresh(double speed, const StatusCallback& on_status, const PauseCheck& pause,
                   MacroResult* result) {
    auto report = [&](const char* text) {
        if (on_status) on_status(text);
    };
    const MacroResult r = run_macro(speed, pause, [&](Delivery& delivery) {
        report("Executing: ClickRefresh()");
        pausable_sleep(3 * speed, pause);
        ensure_english_layout(pause);
        delivery.empty_left_text();
        smart_click(platform::MouseButton::Left);
        pausable_sleep(2 * speed, pause);
        send_key(platform::Key::Escape);
        pausable_sleep(0.5 * speed, pause);
        report("ClickRefresh() - DONE");
    });
    if (result) *result = r;
    return r == MacroResult::Done;
}

MacroResult send_info(double speed, const PauseCheck& pause) {
    return run_macro(speed, pause, [&](Delivery& delivery) {
        pausable_sleep(1 * speed, pause);
        ensure_english_layout(pause);
        delivery.type_command(chat_client::current()->info);
        // The first Enter picks the command, the second sends it; the box as the
        // command showed in it is what the second must take away.
        send_key(platform::Key::Enter);
        pausable_sleep(scaled_uniform(0.4, 0.6, speed), pause);
        send_key(platform::Key::Enter);
        delivery.confirm_sent();
    });
}

MacroResult send_suffix(double speed, std::string_view aspect_ratio, int chaos_min, int chaos_max,
                        const PauseCheck& pause) {
    return run_macro(speed, pause, [&](Delivery& delivery) {
        pausable_sleep(1 * speed, pause);
        ensure_english_layout(pause);
        const int chaos = random::uniform_int(std::min(chaos_min, chaos_max),
                                              std::max(chaos_min, chaos_max));
        delivery.type_command(chat_client::current()->suffix);
        delivery.key(platform::Key::Tab);
        pausable_sleep(scaled_uniform(0.4, 0.6, speed), pause);
        delivery.type("--c " + std::to_string(chaos) + " --ar " + std::string(aspect_ratio));
        pausable_sleep(scaled_uniform(0.5, 0.7, speed), pause);
        delivery.before_send();
        send_key(platform::Key::Enter);
        delivery.confirm_sent();
    });
}

MacroResult send_prompt(std::string_view prompt, double speed, const PauseCheck& pause) {
    return run_macro(speed, pause, [&](Delivery& delivery) {
        pausable_sleep(1 * speed, pause);
        ensure_english_layout(pause);
        delivery.type_command(chat_client::current()->imagine);
        delivery.key(platform::Key::Tab);
        pausable_sleep(scaled_uniform(0.8, 1.2, speed), pause);
        delivery.type(prompt);
        pausable_sleep(scaled_uniform(0.8, 1.5, speed), pause);
        delivery.before_send();
        send_key(platform::Key::Enter);
        delivery.confirm_sent();
    });
}

}  // namespace corvalen::automation
