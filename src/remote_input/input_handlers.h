// Buttons, wheel, keys and paste: the browser's vocabulary (DOM button numbers, W3C key
// codes, wheel deltas) turned into synthetic input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "inputsim/event.h"
#include "remote_input/records.h"

namespace corvane::remote_input {

// Each returns the event it posted, if any.
std::optional<inputsim::SyntheticEvent> handle_mouse_down(std::int32_t button);
std::optional<inputsim::SyntheticEvent> handle_mouse_up(std::int32_t button);

// mode 0 counts pixels, every other mode lines; at the browser's speed and direction.
void handle_wheel(const BrowserSettings& settings, std::int32_t mode, double dx, double dy);

// Keys go by their code (the physical position); the character typed is never used or logged.
std::optional<inputsim::SyntheticEvent> handle_key_down(std::string_view code);
std::optional<inputsim::SyntheticEvent> handle_key_up(std::string_view code);

// Puts text on the clipboard and types the platform's paste chord.
void handle_paste(std::string_view text);

// The tables: DOM button number -> button, W3C `code` -> key.
std::optional<inputsim::PointerButton> mouse_button(std::int32_t number);
std::optional<inputsim::KeyboardKey> key_for_code(std::string_view code);

// Posts the event and logs when the platform cannot; the event when it was posted.
std::optional<inputsim::SyntheticEvent> post_or_log(const inputsim::SyntheticEvent& event);

}  // namespace corvane::remote_input
