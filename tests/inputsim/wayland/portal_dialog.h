// The portal's permission dialog on a headless mutter, answered as a person does: found in
// the monitor's picture and allowed with the keyboard and a click, through the test's hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "mutter_hand.h"

namespace corvane::test {

// evdev codes the hand types into the dialog.
constexpr std::uint32_t kKeyEscape = 1;
constexpr std::uint32_t kKeySpace = 57;

// Once the dialog is drawn, switches on "Allow remote interaction" (the row it focuses) with
// the space bar, then clicks "Share" once it can be pressed, each step waiting up to limit.
// False, with the step that failed in *error.
bool allow_in_portal_dialog(MutterHand& hand, std::chrono::milliseconds limit, std::string* error);

}  // namespace corvane::test
