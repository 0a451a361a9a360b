// What a platform implementation provides beyond the public posting functions.
#pragma once

#include <cstdint>

namespace inputsim {

enum class ScrollUnit { Pixel, Line };

// Posts whole scroll amounts: horizontal h first (when non-zero), then vertical v
// (when non-zero), each after its own wait_for_post_slot. Signs follow the Quartz
// convention: the vertical wheel value posted is -v (positive = up), the horizontal
// one is h (positive = left).
void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit);

}  // namespace inputsim
