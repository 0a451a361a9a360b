// Stands in for the Objective-C shim over NSEvent.pressedMouseButtons.
#include "quartz/standin_state.h"
#include "simulate/pressed_buttons.h"

namespace inputsim::macos {

std::uint64_t pressed_mouse_buttons() {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    return s.pressed_buttons;
}

}  // namespace inputsim::macos
