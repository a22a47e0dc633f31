#include "platform/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/desktop.h"

namespace corvalen::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

int wrap_group(int group, int key_groups, unsigned char info) {
    if (group < key_groups) return group;
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return key_groups - 1;
        case XkbRedirectIntoRange: {
            const int g = XkbOutOfRangeGroupNumber(info);
            return g < key_groups ? g : 0;
        }
        default: return group % key_groups;
    }
}

// The level a key type gives for the modifier set `mods` (already within its mask).
int level_for(const XkbKeyTypeRec& type, unsigned int mods) {
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& e = type.map[i];
        if (e.active && e.mods.mask == mods) return e.level;
    }
    return 0;
}

std::string hex(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

Keyboard::Keyboard(Connection& c) : c_(c) {
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(c_.get(), &opcode, &xkb_event_base_, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XKB extension");
    int ev = 0, err = 0, maj = 0, min = 0;
    if (!XTestQueryExtension(c_.get(), &ev, &err, &maj, &min))
        throw std::runtime_error("the X server has no XTEST extension");
    const unsigned int mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(c_.get(), XkbUseCoreKbd, mask, mask);
    load_map();
}

Keyboard::~Keyboard() {
    try {
        give_back_spares(true);
    } catch (...) {
    }
    if (desc_) XkbFreeKeyboard(desc_, 0, True);
}

void Keyboard::load_map() {
    if (desc_) XkbFreeKeyboard(desc_, 0, True);
    desc_ = XkbGetMap(c_.get(), XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!desc_) throw InputError("cannot read the keyboard map");
    XkbGetControls(c_.get(), XkbAllControlsMask, desc_);
    XkbGetNames(c_.get(), XkbGroupNamesMask, desc_);
    map_dirty_ = false;
    if (!spares_.empty() && !rescan_spares_) return;
    rescan_spares_ = false;
    // Keycodes without symbols; they are borrowed for characters that no key
    // carries. After another client changed the map, a keycode lent before stays
    // lent only where it still holds its character; the others were taken by the
    // new map or emptied by it.
    std::vector<Spare> before;
    before.swap(spares_);
    for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
        if (static_cast<int>(spares_.size()) >= MAX_SPARE_KEYS) break;
        const Spare* was = nullptr;
        for (const auto& sp : before)
            if (sp.code == kc) was = &sp;
        const bool empty = XkbKeyNumGroups(desc_, kc) == 0;
        const bool still_lent = was && was->sym != NoSymbol && !empty &&
                                XkbKeySymEntry(desc_, kc, 0, 0) == was->sym;
        if (!empty && !still_lent) continue;
        Spare sp;
        sp.code = static_cast<KeyCode>(kc);
        if (was) {
            sp.tapped = was->tapped;
            if (still_lent) {
                sp.sym = was->sym;
                sp.last_use = was->last_use;
            }
        }
        spares_.push_back(sp);
    }
}

bool Keyboard::take_map_change() {
    refresh_map_if_needed();
    const bool changed = foreign_change_;
    foreign_change_ = false;
    return changed;
}

bool Keyboard::is_spare(int code) const {
    for (const auto& sp : spares_)
        if (sp.code == code) return true;
    return false;
}

void Keyboard::drain_events() {
    Display* d = c_.get();
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (take_ping_answer(ev)) continue;
        if (ev.type != xkb_event_base_ + XkbEventCode) continue;
        const auto* any = reinterpret_cast<XkbAnyEvent*>(&ev);
        bool foreign = false;
        if (any->xkb_type == XkbNewKeyboardNotify) {
            foreign = true;
        } else if (any->xkb_type == XkbMapNotify) {
            const auto* m = reinterpret_cast<XkbMapNotifyEvent*>(&ev);
            bool ours = m->num_key_syms > 0;
            for (int k = 0; ours && k < m->num_key_syms; ++k) ours = is_spare(m->first_key_sym + k);
            foreign = !ours;
        }
        if (foreign) {
            map_dirty_ = true;
            foreign_change_ = true;
            rescan_spares_ = true;
        }
    }
}

void Keyboard::refresh_map_if_needed() {
    drain_events();
    if (map_dirty_) load_map();
}

std::optional<Keyboard::Choice> Keyboard::find_key(KeySym sym, const XkbStateRec& state) {
    const unsigned int held = state.base_mods | state.latched_mods;
    const unsigned int locked = state.locked_mods;
    const int groups = std::max<int>(1, desc_->ctrls ? desc_->ctrls->num_groups : 1);
    const int current = state.group;
    std::optional<Choice> best;
    for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
        if (is_spare(kc)) continue;
        const int ng = XkbKeyNumGroups(desc_, kc);
        if (ng == 0) continue;
        const unsigned char info = XkbKeyGroupInfo(desc_, kc);
        bool keypad = false;
        for (int i = 0; i < XkbKeyNumSyms(desc_, kc); ++i)
            if (IsKeypadKey(XkbKeySymsPtr(desc_, kc)[i])) keypad = true;
        for (int g = 0; g < ng; ++g) {
            if (g >= groups && wrap_group(current, ng, info) != g) continue;
            const XkbKeyTypeRec& type = *XkbKeyKeyType(desc_, kc, g);
            for (int lvl = 0; lvl < type.num_levels; ++lvl) {
                if (XkbKeySymEntry(desc_, kc, lvl, g) != sym) continue;
                Choice ch;
                ch.code = static_cast<KeyCode>(kc);
                const bool same_group = wrap_group(current, ng, info) == g;
                ch.group = same_group ? current : g;
                ch.cost = same_group ? 0 : 4;
                if (keypad) ch.cost += 10;
                // Modifier sets within the type's mask that give this level and
                // that include what the user holds (held keys cannot be lifted).
                const unsigned int mask = type.mods.mask;
                const unsigned int must = held & mask;
                std::optional<unsigned int> mods;
                int mods_cost = 0;
                unsigned int sub = mask;
                while (true) {
                    if ((sub & must) == must && level_for(type, sub) == lvl) {
                        const int cost = std::popcount(((held | locked) & mask) ^ sub);
                        if (!mods || cost < mods_cost) {
                            mods = sub;
                            mods_cost = cost;
                        }
                    }
                    if (sub == 0) break;
                    sub = (sub - 1) & mask;
                }
                if (!mods) continue;
                // Lock is lifted unless the level wants it: Xlib turns an
                // unconsumed Lock into upper case.
                ch.mods = (locked & ~(mask | LockMask)) | (*mods & ~held);
                ch.cost += mods_cost;
                if (!best || ch.cost < best->cost) best = ch;
            }
        }
    }
    return best;
}

void Keyboard::tap(KeyCode code) {
    Display* d = c_.get();
    // The release goes whatever became of the press.
    const bool pressed = XTestFakeKeyEvent(d, code, True, CurrentTime);
    const bool released = XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (!pressed || !released) throw InputError("the X server refused a synthetic key event");
}

void Keyboard::tap_with_state(KeyCode code, int group, unsigned int new_locked,
                              const XkbStateRec& state) {
    Display* d = c_.get();
    const unsigned int changed = (new_locked ^ state.locked_mods) & 0xFF;
    const int groups = std::max<int>(1, desc_->ctrls ? desc_->ctrls->num_groups : 1);
    const bool group_change = group != state.group;
    if (changed) XkbLockModifiers(d, XkbUseCoreKbd, changed, new_locked & changed);
    if (group_change) {
        const int locked_group = ((state.locked_group + group - state.group) % groups + groups) %
                                 groups;
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned int>(locked_group));
        ++stats_.group_locks;
    }
    // The user's group and modifiers come back right after the tap, also when it failed.
    auto restore = [&] {
        if (group_change) XkbLockGroup(d, XkbUseCoreKbd, state.locked_group);
        if (changed) XkbLockModifiers(d, XkbUseCoreKbd, changed, state.locked_mods & changed);
    };
    try {
        tap(code);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

Keyboard::Spare* Keyboard::spare_holding(KeySym sym) {
    for (auto& s : spares_)
        if (s.sym == sym) return &s;
    return nullptr;
}

void Keyboard::write_spares(const std::vector<KeyCode>& changed) {
    if (changed.empty()) return;
    // A press the client may not have read yet keeps its keycode's meaning until
    // the client has caught up.
    Clock::time_point unread{};
    for (const auto& sp : spares_)
        if (sp.tapped > caught_up_ &&
            std::find(changed.begin(), changed.end(), sp.code) != changed.end())
            unread = std::max(unread, sp.tapped);
    if (unread > caught_up_) wait_client_caught_up(unread);
    pace_remap();
    Display* d = c_.get();
    std::size_t i = 0;
    while (i < spares_.size()) {
        // A run of spares with neighbouring keycodes, written whole when any of
        // them changed.
        std::size_t j = i + 1;
        while (j < spares_.size() && spares_[j].code == spares_[j - 1].code + 1) ++j;
        bool any = false;
        for (std::size_t k = i; k < j && !any; ++k)
            any = std::find(changed.begin(), changed.end(), spares_[k].code) != changed.end();
        if (any) {
            // Only the changed part of the run: its first to its last changed keycode.
            std::size_t a = j, b = i;
            for (std::size_t k = i; k < j; ++k) {
                if (std::find(changed.begin(), changed.end(), spares_[k].code) == changed.end())
                    continue;
                a = std::min(a, k);
                b = std::max(b, k);
            }
            std::vector<KeySym> syms;
            for (std::size_t k = a; k <= b; ++k) {
                syms.push_back(spares_[k].sym);
                syms.push_back(spares_[k].sym);
            }
            XChangeKeyboardMapping(d, spares_[a].code, 2, syms.data(), static_cast<int>(b - a + 1));
        }
        i = j;
    }
    XSync(d, False);
    last_remap_ = Clock::now();
}

bool Keyboard::needs_lent_key(char32_t code_point) {
    const KeySym sym = code_point == U'\n' ? XK_Return : xkb_utf32_to_keysym(code_point);
    if (sym == NoSymbol) return false;  // typing it fails either way
    refresh_map_if_needed();
    XkbStateRec state{};
    if (XkbGetState(c_.get(), XkbUseCoreKbd, &state) != Success) return true;
    return !find_key(sym, state).has_value();
}

std::size_t Keyboard::lend_keys(std::u32string_view chars) { return lend(chars, true); }

std::u32string Keyboard::lend_keys_ahead(std::u32string_view chars) {
    lend(chars, false);
    std::u32string lent;
    for (const char32_t cp : chars)
        if (const KeySym sym = xkb_utf32_to_keysym(cp); sym != NoSymbol && spare_holding(sym))
            lent += cp;
    return lent;
}

std::size_t Keyboard::lend(std::u32string_view chars, bool wait) {
    // Lending ahead asks the client to catch up with the presses it has not
    // answered for; answers to earlier asks come in with the other events.
    if (!wait) ping_ahead();
    refresh_map_if_needed();
    if (spares_.empty())
        throw InputError("no spare keycode to type a character outside the layout");
    std::vector<KeySym> want;
    for (const char32_t cp : chars) {
        if (want.size() >= spares_.size()) break;
        const KeySym sym = xkb_utf32_to_keysym(cp);
        if (sym == NoSymbol) break;
        want.push_back(sym);
    }
    // Keycodes that already carry a wanted character keep it; the others take
    // the rest, least recently used first.
    std::vector<bool> keep(spares_.size(), false);
    std::vector<KeySym> to_place;
    for (const KeySym sym : want) {
        bool found = false;
        for (std::size_t k = 0; k < spares_.size() && !found; ++k) {
            if (spares_[k].sym == sym) {
                keep[k] = true;
                found = true;
            }
        }
        if (!found) to_place.push_back(sym);
    }
    // Keycodes pressed lately keep their meaning until the client has surely
    // handled the press: it answered a ping sent after it, or (waiting, or for a
    // client that answers no ping) the hold is over. Waiting, when no other is
    // free, the oldest of them is waited for.
    const auto hold = std::chrono::milliseconds(KEY_REUSE_HOLD_MS);
    std::vector<std::size_t> free;
    for (std::size_t k = 0; k < spares_.size(); ++k)
        if (!keep[k]) free.push_back(k);
    std::stable_sort(free.begin(), free.end(), [&](std::size_t a, std::size_t b) {
        return spares_[a].last_use < spares_[b].last_use;
    });
    if (!to_place.empty() && !free.empty()) {
        auto now = Clock::now();
        bool held_over = wait;
        if (!wait) {
            held_over = ping_target() == None;
            // The map changes no faster than the pacing allows.
            if (now < last_remap_ + remap_interval()) free.clear();
        }
        const auto settled = [&](std::size_t k) {
            return spares_[k].tapped <= caught_up_ ||
                   (held_over && now - spares_[k].tapped >= hold);
        };
        if (wait && std::none_of(free.begin(), free.end(), settled)) {
            auto oldest = spares_[free.front()].tapped;
            for (const std::size_t k : free) oldest = std::min(oldest, spares_[k].tapped);
            if (!wait_client_caught_up(oldest)) std::this_thread::sleep_until(oldest + hold);
            now = Clock::now();
        }
        free.erase(
            std::remove_if(free.begin(), free.end(), [&](std::size_t k) { return !settled(k); }),
            free.end());
    }
    std::vector<KeyCode> changed;
    std::size_t placed = 0;
    for (; placed < to_place.size() && placed < free.size(); ++placed) {
        Spare& sp = spares_[free[placed]];
        sp.sym = to_place[placed];
        sp.last_use = ++use_counter_;
        changed.push_back(sp.code);
    }
    // The characters lent: the wanted ones up to the first that found no keycode.
    std::size_t lent = want.size();
    if (placed < to_place.size()) {
        const KeySym first_left = to_place[placed];
        lent = static_cast<std::size_t>(std::find(want.begin(), want.end(), first_left) -
                                        want.begin());
    }
    if (!changed.empty()) {
        write_spares(changed);
        stats_.remaps += static_cast<long>(changed.size());
        ++stats_.map_changes;
    }
    return lent;
}

void Keyboard::type(char32_t code_point) {
    const KeySym sym = code_point == U'\n' ? XK_Return : xkb_utf32_to_keysym(code_point);
    if (sym == NoSymbol) throw InputError("cannot type " + hex(code_point));
    refresh_map_if_needed();
    Display* d = c_.get();
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
        throw InputError("cannot read the keyboard state");

    Spare* lent = spare_holding(sym);
    std::optional<Choice> choice;
    if (!lent) choice = find_key(sym, state);
    if (choice) {
        tap_with_state(choice->code, choice->group, choice->mods, state);
        XFlush(d);
    } else {
        if (!lent) {
            // Nothing was lent for it ahead: a key of its own, and the client's time
            // to take it.
            lend_keys(std::u32string_view(&code_point, 1));
            lent = spare_holding(sym);
            if (!lent) throw InputError("cannot type " + hex(code_point));
            std::this_thread::sleep_for(std::chrono::milliseconds(KEYMAP_SETTLE_MS));
            if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
                throw InputError("cannot read the keyboard state");
        }
        lent->last_use = ++use_counter_;
        lent->tapped = Clock::now();
        tap_with_state(lent->code, state.group, state.locked_mods & ~LockMask, state);
        XFlush(d);
    }
    ++stats_.taps;
}

void Keyboard::prepare(char32_t code_point) {
    const KeySym sym = code_point == U'\n' ? XK_Return : xkb_utf32_to_keysym(code_point);
    if (sym == NoSymbol) throw InputError("cannot type " + hex(code_point));
    refresh_map_if_needed();
    if (spare_holding(sym)) return;
    XkbStateRec state{};
    if (XkbGetState(c_.get(), XkbUseCoreKbd, &state) != Success)
        throw InputError("cannot read the keyboard state");
    if (find_key(sym, state)) return;
    lend_keys(std::u32string_view(&code_point, 1));
    if (!spare_holding(sym)) throw InputError("cannot type " + hex(code_point));
    std::this_thread::sleep_for(std::chrono::milliseconds(KEYMAP_SETTLE_MS));
}

void Keyboard::end_typing() { give_back_spares(false); }

void Keyboard::give_back_spares(bool wait) {
    drain_events();
    std::vector<KeyCode> changed;
    const auto hold = std::chrono::milliseconds(KEY_REUSE_HOLD_MS);
    for (auto& sp : spares_) {
        if (sp.sym == NoSymbol) continue;
        // The client handles the last presses before the keys change back. A key
        // pressed lately keeps its lent meaning (it is on no physical key) until a
        // later text gives it back or lends it anew, so the end of a text costs
        // no wait.
        if (sp.tapped > caught_up_ && Clock::now() < sp.tapped + hold) {
            if (!wait) continue;
            std::this_thread::sleep_until(sp.tapped + hold);
        }
        sp.sym = NoSymbol;
        sp.last_use = 0;
        changed.push_back(sp.code);
        ++stats_.restores;
    }
    write_spares(changed);
    // The group and modifiers of the last tap are back once this returns.
    XSync(c_.get(), False);
    window_manager_.reset();
    ping_client_.reset();
}

Window Keyboard::ping_target() {
    Display* d = c_.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (ping_client_ && ping_client_->first == focus) return ping_client_->second;
    // The focused window or the ancestor that speaks the ping protocol.
    const Atom ping = c_.atom("_NET_WM_PING");
    Window client = None;
    for (Window cur = focus;
         client == None && cur != None && cur != PointerRoot && cur != c_.root();) {
        Atom* protocols = nullptr;
        int n = 0;
        if (XGetWMProtocols(d, cur, &protocols, &n)) {
            for (int i = 0; i < n; ++i)
                if (protocols[i] == ping) client = cur;
            XFree(protocols);
        }
        Window root = None, parent = None;
        Window* kids = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, cur, &root, &parent, &kids, &count)) break;
        if (kids) XFree(kids);
        cur = parent;
    }
    c_.sync_and_take_error();
    ping_client_ = std::make_pair(focus, client);
    return client;
}

void Keyboard::send_ping() {
    const Window client = ping_target();
    if (client == None) return;
    Display* d = c_.get();
    // The answer goes to the root window, to those who listen for its children.
    if (!ping_) {
        XWindowAttributes root_attrs{};
        XGetWindowAttributes(d, c_.root(), &root_attrs);
        root_mask_ = root_attrs.your_event_mask;
        XSelectInput(d, c_.root(), root_mask_ | SubstructureNotifyMask);
    }
    const Atom ping = c_.atom("_NET_WM_PING");
    const long stamp = 0x40000000L | (++ping_serial_ & 0x3FFFFFFFL);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = client;
    ev.xclient.message_type = c_.atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(client);
    const auto sent = Clock::now();
    XSendEvent(d, client, False, NoEventMask, &ev);
    XFlush(d);
    ping_ = Ping{stamp, sent};
}

void Keyboard::ping_ahead() {
    if (ping_ && Clock::now() - ping_->sent < std::chrono::milliseconds(CLIENT_CATCH_UP_MS)) return;
    for (const auto& sp : spares_)
        if (sp.tapped > caught_up_) {
            send_ping();
            return;
        }
}

bool Keyboard::take_ping_answer(const XEvent& ev) {
    if (ev.type != ClientMessage || ev.xclient.format != 32 ||
        static_cast<Atom>(ev.xclient.data.l[0]) != c_.atom("_NET_WM_PING"))
        return false;
    if (ping_ && ev.xclient.data.l[1] == ping_->stamp) {
        caught_up_ = std::max(caught_up_, ping_->sent);
        end_ping();
    }
    return true;
}

void Keyboard::end_ping() {
    if (!ping_) return;
    ping_.reset();
    XSelectInput(c_.get(), c_.root(), root_mask_);
    XFlush(c_.get());
}

bool Keyboard::wait_client_caught_up(Clock::time_point needed) {
    if (server_grabbed_) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(CLIENT_CATCH_UP_MS);
    drain_events();
    while (caught_up_ < needed) {
        // A ping sent before the press cannot answer for it.
        if (!ping_ || ping_->sent < needed) send_ping();
        if (!ping_) return false;
        while (ping_ && Clock::now() < deadline) {
            drain_events();
            if (ping_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ping_) {
            end_ping();
            return false;
        }
    }
    return true;
}

std::chrono::milliseconds Keyboard::remap_interval() {
    // A window manager regrabs its key bindings on every mapping change, which
    // costs it tens of milliseconds; faster changes pile up and delay every
    // client's view of the map.
    if (!window_manager_) window_manager_ = window_manager(c_).has_value();
    return std::chrono::milliseconds(*window_manager_ ? REMAP_INTERVAL_WM_MS : REMAP_INTERVAL_MS);
}

void Keyboard::pace_remap() {
    const auto until = last_remap_ + remap_interval();
    const auto now = Clock::now();
    if (now < until) std::this_thread::sleep_for(until - now);
}

void Keyboard::key_event(KeySym keysym, bool press) {
    Display* d = c_.get();
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) throw InputError("no key for a named key");
    if (press) {
        // The key reaches the client alone: modifier keys held down are released
        // for it (and pressed again with its release).
        refresh_map_if_needed();
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) == Success &&
            (state.base_mods & ~LockMask) != 0) {
            char keys[32];
            XQueryKeymap(d, keys);
            std::vector<KeyCode> down;
            for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
                const bool is_down = (keys[kc / 8] >> (kc % 8)) & 1;
                const unsigned int mods = desc_->map && desc_->map->modmap ? desc_->map->modmap[kc]
                                                                           : 0;
                if (is_down && (mods & state.base_mods & ~LockMask) != 0)
                    down.push_back(static_cast<KeyCode>(kc));
            }
            for (const KeyCode kc : down) XTestFakeKeyEvent(d, kc, False, CurrentTime);
            XSync(d, False);
            // Only keys that really went up are pressed again later: one the server
            // keeps down for another device must not end up held twice.
            XQueryKeymap(d, keys);
            for (const KeyCode kc : down)
                if (!((keys[kc / 8] >> (kc % 8)) & 1)) lifted_.push_back(kc);
        }
        if (!XTestFakeKeyEvent(d, code, True, CurrentTime)) {
            for (const KeyCode kc : lifted_) XTestFakeKeyEvent(d, kc, True, CurrentTime);
            lifted_.clear();
            XSync(d, False);
            throw InputError("the X server refused a synthetic key event");
        }
        XFlush(d);
        return;
    }
    const bool ok = XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (const KeyCode kc : lifted_) XTestFakeKeyEvent(d, kc, True, CurrentTime);
    // Once this returns, the keyboard is as the user left it.
    const bool restored = !lifted_.empty();
    lifted_.clear();
    if (restored)
        XSync(d, False);
    else
        XFlush(d);
    if (!ok) throw InputError("the X server refused a synthetic key event");
}

std::vector<std::string> Keyboard::group_names() {
    refresh_map_if_needed();
    std::vector<std::string> out;
    const int groups = desc_->ctrls ? desc_->ctrls->num_groups : 0;
    for (int g = 0; g < groups && g < XkbNumKbdGroups; ++g) {
        const Atom a = desc_->names ? desc_->names->groups[g] : None;
        std::string name;
        if (a != None) {
            if (char* s = XGetAtomName(c_.get(), a)) {
                name = s;
                XFree(s);
            }
        }
        out.push_back(name);
    }
    return out;
}

int Keyboard::current_group() {
    XkbStateRec state{};
    if (XkbGetState(c_.get(), XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

bool Keyboard::lock_group(int group) {
    if (!XkbLockGroup(c_.get(), XkbUseCoreKbd, static_cast<unsigned int>(group))) return false;
    return c_.sync_and_take_error() == 0;
}

}  // namespace corvalen::platform::x11
