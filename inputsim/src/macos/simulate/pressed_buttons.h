// NSEvent.pressedMouseButtons is an Objective-C class property; this plain function is
// the only door to it, so the posting code stays C++.
#pragma once

#include <cstdint>

namespace inputsim::macos {

// Bit 0: left button held, bit 1: right button held. 0 when AppKit cannot tell.
std::uint64_t pressed_mouse_buttons();

// NSEvent.doubleClickInterval: the user's double-click setting, in seconds.
double double_click_interval_seconds();

}  // namespace inputsim::macos
