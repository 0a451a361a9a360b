// Posting synthetic input through the backend in use (backend.h); every function may be
// called from any thread, and does nothing (or returns false / none) while no backend is.
#pragma once

#include <cstdint>
#include <optional>

#include "inputsim/backend.h"
#include "inputsim/event.h"

namespace inputsim {

// Posts one event at once (not logged). False when the backend cannot
// express or post it.
bool post_event(const SyntheticEvent& event);

// Relative pointer motion by whole points from wherever the pointer is now.
void move_pointer_by(std::int32_t dx, std::int32_t dy);

// Fractional scrolling: whole amounts are posted (horizontal and vertical as separate
// posts), fractions are carried to the next call. Lines and pixels keep
// separate carries.
void scroll_lines(double dx, double dy);
void scroll_pixels(double dx, double dy);

std::optional<Point> pointer_location();

}  // namespace inputsim
