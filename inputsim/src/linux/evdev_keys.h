// Physical key positions as Linux evdev codes, and the X keycodes that servers using the
// evdev keymap (Xorg with libinput or evdev, Xwayland, Xvfb) assign to them.
#pragma once

#include <cstdint>
#include <optional>

#include "inputsim/event.h"

namespace inputsim::x11 {

// X keycodes are one byte and the server reserves 0..7, so a key exists only in 8..255.
inline constexpr unsigned kMinKeycode = 8;
inline constexpr unsigned kMaxKeycode = 255;

// The evdev code of a named key (linux/input-event-codes.h numbering).
int evdev_code(Key key);

// The X keycode to post for a key: evdev + 8 for named keys, the raw code for an
// UnknownKey. None when the keycode falls outside what X can carry.
std::optional<std::uint8_t> x_keycode(const KeyboardKey& key);

}  // namespace inputsim::x11
