// Stands in for the Objective-C shim over NSEvent.pressedMouseButtons and doubleClickInterval.
#include "quartz/standin_state.h"
#include "simulate/pressed_buttons.h"

namespace inputsim::macos {

std::uint64_t pressed_mouse_buttons() {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    return s.pressed_buttons;
}

double double_click_interval_seconds() {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    return s.double_click_interval;
}

}  // namespace inputsim::macos
