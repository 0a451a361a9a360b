// The X server's keyboard layout as XKB describes it: for the active group, which key and
// which level type each character, and which modifiers select that level. Applications
// read keys through this same keymap, so a character pressed this way arrives as itself
// whatever the layout (de, fr, dvorak, ru...).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace inputsim::x11 {

// One key that types a character in the active group: its keycode and the level.
struct KeyLevel {
    KeyCode keycode = 0;
    unsigned level = 0;
    bool operator==(const KeyLevel&) const = default;
};

// The modifiers a stroke presses and releases around its key, as real modifier masks.
struct ModifierChange {
    unsigned set = 0;
    unsigned clear = 0;
    bool operator==(const ModifierChange&) const = default;
};

class XkbKeymap {
public:
    XkbKeymap() = default;
    ~XkbKeymap();
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // Reads the server's keymap (types, symbols, modifier map) and indexes group. False
    // when the server gave none; the keymap is then empty.
    bool load(Display* display, int group);
    bool loaded() const { return xkb_ != nullptr; }
    // Indexes another active group of the loaded keymap.
    void use_group(int group);
    int group() const { return group_; }

    // The keys that type c in the active group, best first (main keys before the keypad,
    // lower levels first).
    const std::vector<KeyLevel>* keys_for(char32_t c) const;

    // The modifiers to change, from current (the effective real modifiers), so that key
    // gives its level: only Shift and the level-three and level-five modifiers are changed,
    // every other one (Control, Alt, Super, the locks) stays as it is. None when no such
    // change reaches the level.
    std::optional<ModifierChange> change_for(const KeyLevel& key, unsigned current) const;
    // The character an application reads from keycode under the effective modifiers
    // mods: the level the key's type selects, upper-cased where Lock is on and the type
    // leaves it unconsumed (as Xlib's XLookupString and libxkbcommon both do). 0 for none.
    char32_t character_under(KeyCode keycode, unsigned mods) const;

    // A key whose press sets the real modifier bit (Shift_L for Shift, the level-three
    // key for its modifier...) in the active group.
    std::optional<KeyCode> key_setting(unsigned modifier_bit) const;
    // The real modifiers that a key carries in the modifier map.
    unsigned modifiers_of(KeyCode keycode) const;

    // Keycodes in the server's range that no group of the keymap gives a symbol.
    std::vector<KeyCode> unbound_keycodes() const;
    // A spare key now types c at its first level with no modifier (or no longer does).
    void note_bound(KeyCode keycode, char32_t c);
    void note_unbound(KeyCode keycode);

    // Gives keycode, in our copy of the keymap, keysym on both levels of one group, or no
    // symbol at all for NoSymbol; note_bound / note_unbound follow.
    void set_symbol(KeyCode keycode, KeySym keysym, char32_t c);
    // Sends our copy's symbols of the keys first..last to the server in one change (with
    // their key type as we set it, where the core request would guess one).
    bool send_symbols(Display* display, KeyCode first, KeyCode last);

    // The modifiers change_for may press or release: Shift plus the real modifiers of the
    // level-three and level-five shift keys, where the layout has them.
    unsigned adjustable() const { return adjustable_; }

private:
    int key_group(KeyCode keycode, int group) const;
    void index();

    XkbDescPtr xkb_ = nullptr;
    int group_ = 0;
    unsigned adjustable_ = ShiftMask;
    std::unordered_map<char32_t, std::vector<KeyLevel>> keys_;
    std::unordered_map<unsigned, KeyCode> modifier_keys_;  // real modifier bit -> key
    std::unordered_map<KeyCode, char32_t> bound_;           // spare keys bound since load
};

// The character a keysym types, or 0 for none (dead keys, function keys, control codes).
char32_t printable_character(KeySym keysym);
// The keysym for a character, for binding a spare key to it.
KeySym keysym_for(char32_t c);

}  // namespace inputsim::x11
