// X11 has no wheel amounts, only wheel buttons: 4 up, 5 down, 6 left, 7 right, one
// press and release per click. This turns line and pixel amounts into clicks.
#pragma once

#include <cstdint>

#include "tunables.h"

struct _XDisplay;  // Xlib's Display; its header's macros stay out of our event names

namespace inputsim::x11 {

inline constexpr std::int64_t kPixelsPerClick = tunables::kX11PixelsPerClick;
inline constexpr std::int64_t kMaxClicksPerCall = tunables::kX11MaxClicksPerCall;

enum class WheelAxis { Vertical, Horizontal };

// Wheel values follow the Quartz convention: vertical positive = up, horizontal
// positive = left. Both return signed click counts, capped to kMaxClicksPerCall.
std::int64_t clicks_from_lines(std::int64_t lines);
// Carries the pixels short of a whole click per axis (sign kept) into the next call.
std::int64_t clicks_from_pixels(WheelAxis axis, std::int64_t pixels);

// Posts the clicks (press + release each) and does not flush.
void post_wheel_clicks(_XDisplay* display, WheelAxis axis, std::int64_t clicks);

// Tests start from an empty carry.
void reset_pixel_carries();

}  // namespace inputsim::x11
