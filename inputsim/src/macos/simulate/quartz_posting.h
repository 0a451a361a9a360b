// The Quartz backend's steps, one file each; quartz_backend.cpp ties them to the seam.
#pragma once

#include <cstdint>
#include <optional>

#include "inputsim/backend.h"

namespace inputsim::macos {

bool post_quartz_event(const SyntheticEvent& event);
void move_quartz_pointer_by(std::int32_t dx, std::int32_t dy);
void post_quartz_scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit);
std::optional<Point> quartz_pointer_location();

}  // namespace inputsim::macos
