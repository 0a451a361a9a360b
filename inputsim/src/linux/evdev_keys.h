// Physical key positions as Linux evdev codes, shared by every Linux backend, and the
// XKB keycodes (evdev + 8) that X servers and Wayland keymaps built on the evdev rules use.
#pragma once

#include <cstdint>
#include <optional>

#include "inputsim/event.h"

namespace inputsim::linux_keys {

// XKB (and so X) reserves keycodes 0..7: every evdev code is shifted by 8.
inline constexpr std::uint32_t kEvdevToXkb = 8;

// The evdev code of a named key (linux/input-event-codes.h numbering).
int evdev_code(Key key);

// The XKB keycode of a key: evdev + 8 for named keys; an UnknownKey carries its XKB
// keycode as is. None below 8 (no key there).
std::optional<std::uint32_t> xkb_keycode(const KeyboardKey& key);

}  // namespace inputsim::linux_keys
