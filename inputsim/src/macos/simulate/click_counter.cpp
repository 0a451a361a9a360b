/*
 * Counts quick, close presses of one button, so that a press and its release carry the same click
 * number.
 */
#include "simulate/click_counter.h"

#include <cmath>

namespace inputsim::macos {

std::int64_t ClickCounter::press(std::uint32_t button, CGPoint at, Clock::time_point now, double interval_seconds) {
    const auto interval = std::chrono::duration<double>(interval_seconds);
    const bool continues = pressed_before_ && button == button_ && now >= when_ && now - when_ <= interval &&
                           std::hypot(at.x - at_.x, at.y - at_.y) <= kDoubleClickDistance;
    // Each press becomes the new reference, so three quick clicks count 1, 2, 3 without an upper
    // limit.
    count_ = continues ? count_ + 1 : 1;
    pressed_before_ = true;
    button_ = button;
    at_ = at;
    when_ = now;
    return count_;
}

std::int64_t ClickCounter::release(std::uint32_t button) const {
    return pressed_before_ && button == button_ ? count_ : 1;
}

}  // namespace inputsim::macos
