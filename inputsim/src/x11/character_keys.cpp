#include "character_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bit>

namespace inputsim::x11 {
namespace {

constexpr unsigned kXkbEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
// Of the state, only what a key posted by position does not tell us: the group (a layout
// switch) and the locks. Modifiers held and let go come with our own posts, and reading a
// report of each would double the cost of a shifted character.
constexpr unsigned long kStateDetails = XkbGroupStateMask | XkbModifierLockMask;

void fake_key(Display* display, KeyCode keycode, bool press) {
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
}

}  // namespace

bool CharacterKeys::attach(Display* display) {
    if (display == display_) return xkb_event_ >= 0;
    // A new connection (the server came back, or another one): nothing cached holds.
    display_ = display;
    xkb_event_ = -1;
    spares_.clear();
    held_.clear();
    map_stale_ = true;
    state_known_ = false;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return false;
    if (!XkbSelectEvents(display, XkbUseCoreKbd, kXkbEvents, kXkbEvents) ||
        !XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, kStateDetails))
        return false;
    xkb_event_ = event;
    return true;
}

bool CharacterKeys::own_change(unsigned long serial, int first, int count) const {
    if (count == 0) return true;  // nothing of that part changed
    if (spares_.empty()) return false;
    const auto [low, high] = std::minmax_element(spares_.begin(), spares_.end(),
                                                 [](const Spare& a, const Spare& b) { return a.keycode < b.keycode; });
    if (first < low->keycode || first + count - 1 > high->keycode) return false;
    return std::any_of(own_changes_.begin(), own_changes_.end(),
                       [&](const auto& range) { return serial >= range.first && serial <= range.second; });
}

void CharacterKeys::read_events(Display* display) {
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            const XMappingEvent& m = event.xmapping;
            // Our own bindings of spare keys change nothing else.
            if (m.request != MappingKeyboard || !own_change(m.serial, m.first_keycode, m.count)) map_stale_ = true;
            continue;
        }
        if (event.type != xkb_event_) continue;
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        switch (xkb.any.xkb_type) {
        case XkbStateNotify:
            if (xkb.any.serial > known_serial_) {
                mods_ = xkb.state.mods;
                locked_ = xkb.state.locked_mods;
                group_ = xkb.state.group;
            }
            break;
        case XkbMapNotify: {
            const XkbMapNotifyEvent& m = xkb.map;
            const unsigned long serial = m.serial;
            const auto mine = [&](int first, int count) { return own_change(serial, first, count); };
            const bool ours = (m.changed & XkbKeyTypesMask) == 0 && mine(m.first_key_sym, m.num_key_syms) &&
                              mine(m.first_key_act, m.num_key_acts) &&
                              mine(m.first_key_behavior, m.num_key_behaviors) &&
                              mine(m.first_key_explicit, m.num_key_explicit) &&
                              mine(m.first_modmap_key, m.num_modmap_keys) &&
                              mine(m.first_vmodmap_key, m.num_vmodmap_keys);
            if (!ours) map_stale_ = true;
            break;
        }
        case XkbNewKeyboardNotify: map_stale_ = true; break;
        default: break;
        }
    }
    // Every report of our earlier changes has been read.
    const unsigned long read_up_to = LastKnownRequestProcessed(display);
    std::erase_if(own_changes_, [&](const auto& range) { return range.second < read_up_to; });
}

bool CharacterKeys::read_state(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    mods_ = state.mods;
    locked_ = state.locked_mods;
    group_ = state.group;
    known_serial_ = LastKnownRequestProcessed(display);
    state_known_ = true;
    return true;
}

void CharacterKeys::reload(Display* display) {
    map_stale_ = false;
    keymap_.load(display, group_);
    // A new layout replaces every key, ours too: a spare still carrying our symbol stays
    // ours (to be given back), the others are the layout's now.
    std::vector<Spare> kept;
    for (const Spare& spare : spares_) {
        const auto* keys = spare.bound ? keymap_.keys_for(spare.bound) : nullptr;
        if (keys && std::any_of(keys->begin(), keys->end(),
                                [&](const KeyLevel& k) { return k.keycode == spare.keycode; })) {
            keymap_.note_bound(spare.keycode, spare.bound);
            kept.push_back(spare);
        }
    }
    spares_ = std::move(kept);
    for (const KeyCode keycode : keymap_.unbound_keycodes()) spares_.push_back(Spare{keycode});
}

CharacterKeys::Spare* CharacterKeys::spare_of(KeyCode keycode) {
    const auto it = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.keycode == keycode; });
    return it == spares_.end() ? nullptr : &*it;
}

std::optional<KeyCode> CharacterKeys::bind_spare(Display* display, char32_t c) {
    const KeySym keysym = keysym_for(c);
    if (keysym == NoSymbol) return std::nullopt;
    // A free one first, else the one idle longest; never one held down.
    Spare* chosen = nullptr;
    for (Spare& spare : spares_) {
        if (spare.held > 0) continue;
        if (spare.bound == 0) {
            chosen = &spare;
            break;
        }
        if (chosen == nullptr || spare.last_used < chosen->last_used) chosen = &spare;
    }
    if (chosen == nullptr) return std::nullopt;
    if (chosen->bound != 0) keymap_.set_symbol(chosen->keycode, NoSymbol, 0);
    keymap_.set_symbol(chosen->keycode, keysym, c);
    if (!send_spare(display, chosen->keycode)) {
        keymap_.set_symbol(chosen->keycode, NoSymbol, 0);
        chosen->bound = 0;
        return std::nullopt;
    }
    chosen->bound = c;
    return chosen->keycode;
}

void CharacterKeys::unbind(Display* display, Spare& spare) {
    keymap_.set_symbol(spare.keycode, NoSymbol, 0);
    spare.bound = 0;
    send_spare(display, spare.keycode);
}

bool CharacterKeys::send_spare(Display* display, KeyCode keycode) {
    const unsigned long first = NextRequest(display);
    const bool sent = keymap_.send_symbols(display, keycode, keycode);
    own_changes_.emplace_back(first, NextRequest(display) - 1);
    return sent;
}

void CharacterKeys::post_modifiers(Display* display, const ModifierChange& change, bool undo) {
    if (!undo) {
        lifted_.clear();
        if (change.clear != 0) {
            // Whatever holds a modifier this level must not have (a Shift the page holds
            // for a character that needs none) is lifted for the stroke.
            char keys[32] = {};
            XQueryKeymap(display, keys);
            for (int code = 8; code < 256; ++code) {
                const bool down = (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
                const auto keycode = static_cast<KeyCode>(code);
                if (down && (keymap_.modifiers_of(keycode) & change.clear)) lifted_.push_back(keycode);
            }
        }
        for (const KeyCode keycode : lifted_) fake_key(display, keycode, false);
    }
    for (unsigned bits = change.set; bits != 0; bits &= bits - 1) {
        const auto key = keymap_.key_setting(1u << std::countr_zero(bits));
        if (key) fake_key(display, *key, !undo);
    }
    if (undo) {
        for (const KeyCode keycode : lifted_) fake_key(display, keycode, true);
        lifted_.clear();
    }
}

std::optional<CharacterKeys::Stroke> CharacterKeys::stroke_for(char32_t c) const {
    const auto* keys = keymap_.keys_for(c);
    if (keys == nullptr) return std::nullopt;
    const unsigned caps_locked = locked_ & LockMask;
    const unsigned without_caps = mods_ & ~caps_locked;
    const auto first_reachable = [&](unsigned current, bool unlock_caps) -> std::optional<Stroke> {
        for (const KeyLevel& k : *keys)
            if (const auto change = keymap_.change_for(k, current)) return Stroke{k, *change, unlock_caps};
        return std::nullopt;
    };
    if (caps_locked == 0) return first_reachable(mods_, false);
    // A shortcut (Control, Alt or Super held) is its key as a person presses it under
    // Caps Lock, without Shift against the lock: Ctrl+z stays undo, never Ctrl+Shift+z.
    if ((without_caps & ~keymap_.adjustable() & ~locked_) != 0) return first_reachable(without_caps, false);
    // Text: as a person types under Caps Lock (Shift for a lowercase letter, none for a
    // capital), where the key's type then gives the page's character. Where the lock would
    // still change it (é on fr, whose key leaves Lock to upper-case it), the lock is let
    // go for that one key press.
    for (const KeyLevel& k : *keys) {
        const auto change = keymap_.change_for(k, mods_);
        if (change && keymap_.character_under(k.keycode, (mods_ | change->set) & ~change->clear) == c)
            return Stroke{k, *change, false};
    }
    return first_reachable(without_caps, true);
}

bool CharacterKeys::press(Display* display, char32_t c) {
    if (!attach(display)) return false;
    if (const auto it = held_.find(c); it != held_.end()) {
        fake_key(display, it->second, true);  // a repeat: the same key, whatever changed since
        return true;
    }
    read_events(display);
    if (map_stale_ || !state_known_) {
        if (!read_state(display)) return false;
        if (map_stale_) reload(display);
    }
    if (!keymap_.loaded()) return false;
    if (keymap_.group() != group_) keymap_.use_group(group_);

    auto stroke = stroke_for(c);
    if (!stroke) {
        if (!bind_spare(display, c)) return false;
        stroke = stroke_for(c);
        if (!stroke) return false;
    }
    const KeyLevel key = stroke->key;
    if (stroke->unlock_caps) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    post_modifiers(display, stroke->change, false);
    fake_key(display, key.keycode, true);
    post_modifiers(display, stroke->change, true);
    if (stroke->unlock_caps) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    // What the stroke changed it has put back: the state we knew still holds.
    if (state_known_) known_serial_ = NextRequest(display) - 1;

    held_[c] = key.keycode;
    if (Spare* spare = spare_of(key.keycode)) {
        spare->held = 1;
        spare->last_used = Clock::now();
    }
    return true;
}

bool CharacterKeys::release(Display* display, char32_t c) {
    const auto it = held_.find(c);
    if (it == held_.end() || display != display_) return true;
    const KeyCode keycode = it->second;
    held_.erase(it);
    fake_key(display, keycode, false);
    if (Spare* spare = spare_of(keycode)) {
        spare->held = 0;
        spare->last_used = Clock::now();
    }
    return true;
}

std::optional<CharacterKeys::Clock::time_point> CharacterKeys::restore_idle(Display* display,
                                                                           Clock::time_point now) {
    if (display != display_) return std::nullopt;
    std::optional<Clock::time_point> next;
    for (Spare& spare : spares_) {
        if (spare.bound == 0) continue;
        const auto due = spare.last_used + kSpareKeptFor;
        if (spare.held == 0 && due <= now) {
            unbind(display, spare);
            continue;
        }
        const auto when = spare.held > 0 ? now + kSpareKeptFor : due;
        if (!next || when < *next) next = when;
    }
    return next;
}

void CharacterKeys::restore_all(Display* display) {
    if (display != display_) return;
    for (Spare& spare : spares_)
        if (spare.bound != 0 && spare.held == 0) unbind(display, spare);
}

std::size_t CharacterKeys::spares_bound() const {
    return static_cast<std::size_t>(
        std::count_if(spares_.begin(), spares_.end(), [](const Spare& s) { return s.bound != 0; }));
}

}  // namespace inputsim::x11
