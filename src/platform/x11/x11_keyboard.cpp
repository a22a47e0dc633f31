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
        case XkbClampIntoRange:
            return key_groups - 1;
        case XkbRedirectIntoRange: {
            const int g = XkbOutOfRangeGroupNumber(info);
            return g < key_groups ? g : 0;
        }
        default:
            return group % key_groups;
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
        end_typing();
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
    if (!spares_.empty()) return;
    // Keycodes without symbols, highest first; they are borrowed for characters
    // that no key carries.
    for (int kc = desc_->max_key_code; kc >= desc_->min_key_code; --kc) {
        if (static_cast<int>(spares_.size()) >= kMaxSpareKeys) break;
        if (XkbKeyNumGroups(desc_, kc) != 0) continue;
        Spare sp;
        sp.code = static_cast<KeyCode>(kc);
        spares_.push_back(sp);
    }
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
        if (ev.type != xkb_event_base_ + XkbEventCode) continue;
        const auto* any = reinterpret_cast<XkbAnyEvent*>(&ev);
        if (any->xkb_type == XkbNewKeyboardNotify) {
            map_dirty_ = true;
        } else if (any->xkb_type == XkbMapNotify) {
            const auto* m = reinterpret_cast<XkbMapNotifyEvent*>(&ev);
            const bool ours = m->num_key_syms == 1 && is_spare(m->first_key_sym);
            if (!ours) map_dirty_ = true;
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
    if (!XTestFakeKeyEvent(d, code, True, CurrentTime) || !XTestFakeKeyEvent(d, code, False, CurrentTime))
        throw InputError("the X server refused a synthetic key event");
}

void Keyboard::tap_with_state(KeyCode code, int group, unsigned int new_locked, const XkbStateRec& state) {
    Display* d = c_.get();
    const unsigned int changed = (new_locked ^ state.locked_mods) & 0xFF;
    const int groups = std::max<int>(1, desc_->ctrls ? desc_->ctrls->num_groups : 1);
    const bool group_change = group != state.group;
    if (changed) XkbLockModifiers(d, XkbUseCoreKbd, changed, new_locked & changed);
    if (group_change) {
        const int locked_group = ((state.locked_group + group - state.group) % groups + groups) % groups;
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned int>(locked_group));
        ++stats_.group_locks;
    }
    tap(code);
    if (group_change) XkbLockGroup(d, XkbUseCoreKbd, state.locked_group);
    if (changed) XkbLockModifiers(d, XkbUseCoreKbd, changed, state.locked_mods & changed);
}

void Keyboard::wait_hold(const Spare& s) {
    const auto until = std::max(s.released, s.changed) + std::chrono::milliseconds(kRemapHoldMs);
    const auto now = Clock::now();
    if (now < until) std::this_thread::sleep_for(until - now);
}

KeyCode Keyboard::spare_for(KeySym sym) {
    for (auto& s : spares_) {
        if (s.sym == sym) {
            s.last_use = ++use_counter_;
            return s.code;
        }
    }
    if (spares_.empty()) throw InputError("no spare keycode to type a character outside the layout");
    auto lru = std::min_element(spares_.begin(), spares_.end(),
                                [](const Spare& a, const Spare& b) { return a.last_use < b.last_use; });
    wait_hold(*lru);
    pace_remap();
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(c_.get(), lru->code, 2, syms, 1);
    lru->sym = sym;
    lru->last_use = ++use_counter_;
    ++stats_.remaps;
    return lru->code;
}

void Keyboard::type(char32_t code_point) {
    const KeySym sym = code_point == U'\n' ? XK_Return : xkb_utf32_to_keysym(code_point);
    if (sym == NoSymbol) throw InputError("cannot type " + hex(code_point));
    refresh_map_if_needed();
    Display* d = c_.get();
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) throw InputError("cannot read the keyboard state");

    bool cached = false;
    for (const auto& s : spares_) cached = cached || s.sym == sym;
    std::optional<Choice> choice;
    if (!cached) choice = find_key(sym, state);
    if (choice) {
        tap_with_state(choice->code, choice->group, choice->mods, state);
        XFlush(d);
    } else {
        const KeyCode code = spare_for(sym);
        tap_with_state(code, state.group, state.locked_mods & ~LockMask, state);
        XSync(d, False);
        for (auto& s : spares_)
            if (s.code == code) s.released = Clock::now();
    }
    ++stats_.taps;
}

void Keyboard::end_typing() {
    bool any = false;
    for (auto& sp : spares_) {
        if (sp.sym == NoSymbol) continue;
        wait_hold(sp);
        pace_remap();
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(c_.get(), sp.code, 2, none, 1);
        sp.sym = NoSymbol;
        sp.last_use = 0;
        sp.changed = Clock::now();
        ++stats_.restores;
        any = true;
    }
    if (any) XSync(c_.get(), False);
    window_manager_.reset();
}

void Keyboard::pace_remap() {
    // A window manager regrabs its key bindings on every mapping change, which
    // costs it tens of milliseconds; faster changes pile up and delay every
    // client's view of the map past the hold time.
    if (!window_manager_) window_manager_ = window_manager(c_).has_value();
    const auto interval = std::chrono::milliseconds(*window_manager_ ? kRemapIntervalWmMs : kRemapIntervalMs);
    const auto until = last_remap_ + interval;
    const auto now = Clock::now();
    if (now < until) std::this_thread::sleep_for(until - now);
    last_remap_ = Clock::now();
}

void Keyboard::key_event(KeySym keysym, bool press) {
    Display* d = c_.get();
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) throw InputError("no key for a named key");
    if (!XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime))
        throw InputError("the X server refused a synthetic key event");
    XFlush(d);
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
