// Buttons, wheel, keys and paste: the browser's vocabulary (DOM button numbers, W3C key
// codes, wheel deltas) turned into synthetic input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "inputsim/event.h"
#include "remote_input/held_inputs.h"
#include "remote_input/key_presses.h"
#include "remote_input/records.h"

namespace corvane::remote_input {

// Each returns the event it posted, if any.
std::optional<inputsim::SyntheticEvent> handle_mouse_down(std::int32_t button);
std::optional<inputsim::SyntheticEvent> handle_mouse_up(std::int32_t button);

// mode 0 counts pixels, every other mode lines; at the browser's speed and direction.
void handle_wheel(const BrowserSettings& settings, std::int32_t mode, double dx, double dy);

// A key whose value is one character types that character through the desktop's layout,
// or through the clipboard when the layout lacks it and no Ctrl, Alt or Meta is held;
// named keys (Enter, Shift, F5...) go by their code, the physical position. The character is
// never logged, only the code. presses pairs each release with its press; a press that first
// lets go of another key notes that release in held.
std::optional<inputsim::SyntheticEvent> handle_key_down(KeyPresses& presses, HeldInputs& held,
                                                        std::string_view code, std::string_view key);
std::optional<inputsim::SyntheticEvent> handle_key_up(KeyPresses& presses, std::string_view code,
                                                      std::string_view key);

// Puts text on the clipboard and types the platform's paste chord; false when the clipboard
// could not be set (the chord is not typed then).
bool handle_paste(std::string_view text);

// The tables: DOM button number -> button, W3C `code` -> key.
std::optional<inputsim::PointerButton> mouse_button(std::int32_t number);
std::optional<inputsim::KeyboardKey> key_for_code(std::string_view code);

// Posts the event and logs when the platform cannot; the event when it was posted.
std::optional<inputsim::SyntheticEvent> post_or_log(const inputsim::SyntheticEvent& event);

}  // namespace corvane::remote_input
