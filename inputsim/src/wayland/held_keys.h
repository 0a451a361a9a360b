// What one input device of ours holds on a compositor that reads its keys through the
// keymap it gives its clients (KWin's fake input, the RemoteDesktop portal's key codes): the
// keys pressed by code, the locks they toggled, the keys characters went out on; and the
// key changes that type a character among them.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout_keys.h"

namespace inputsim::wayland {

struct KeyChange {
    std::uint32_t xkb_keycode;
    bool pressed;
    bool operator==(const KeyChange&) const = default;
};

class HeldKeys {
public:
    // A key posted by code (keys: the keymap, if known, to follow the locks it toggles).
    void key(std::uint32_t xkb_keycode, bool pressed, const LayoutKeys* keys);

    // The key changes that type c in layout, in order: the held Shift or level keys the
    // character must not have let go, the ones it needs pressed, its key, then the
    // modifiers back as held. locked: the compositor's locks where it reported them, else
    // those our own keys toggled. With Control, Alt or Meta held the character is a
    // shortcut's and its key goes alone whatever the locks, as a person presses it (Ctrl+z
    // under Caps Lock is undo, not Ctrl+Shift+z). A repeat releases the earlier key first.
    // None when the layout has no key for c.
    std::optional<std::vector<KeyChange>> press_character(char32_t c, const LayoutKeys& keys, std::uint32_t layout,
                                                          std::optional<std::uint32_t> locked);
    // The key to release for c, if it is held.
    std::optional<std::uint32_t> release_character(char32_t c);

    // A new device holds nothing.
    void clear();

private:
    bool holds_shortcut_modifier(const LayoutKeys& keys) const;

    std::unordered_set<std::uint32_t> by_code_;
    std::unordered_map<char32_t, std::uint32_t> characters_;
    std::uint32_t locked_ = 0;
};

}  // namespace inputsim::wayland
