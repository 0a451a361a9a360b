// Quartz's own key table: the virtual key code (the kVK constants) of each of our keys.
#pragma once

#include <cstdint>
#include <optional>

#include "inputsim/event.h"

namespace inputsim::macos {

// The virtual key code of a key, if it has one (letters, digits and punctuation by their
// position on the US ANSI layout). Unknown keys carry their code through when it fits in
// 16 bits.
std::optional<std::uint16_t> virtual_key_code(const KeyboardKey& key);

}  // namespace inputsim::macos
