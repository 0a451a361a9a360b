// From the scroll carries to the backend in use.
#pragma once

#include <cstdint>

#include "inputsim/backend.h"

namespace inputsim {

// Posts whole scroll amounts: horizontal h first (when non-zero), then vertical v (when
// non-zero), each as its own post. h and v count the way the content moves (v
// positive = down); the backend gets wheel values (vertical positive = up).
void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit);

}  // namespace inputsim
