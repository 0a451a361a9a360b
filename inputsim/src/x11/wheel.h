// X11 has no wheel amounts, only wheel buttons: 4 up, 5 down, 6 left, 7 right, one
// press and release per click. This turns line and pixel amounts into clicks.
#pragma once

#include <cstdint>

struct _XDisplay;  // Xlib's Display; its header's macros stay out of our event names

namespace inputsim::x11 {

// A desktop wheel notch scrolls about three lines of 13 to 15 px; 40 px per click keeps
// a phone's pixel swipe moving content at roughly the distance the finger travelled.
inline constexpr std::int64_t kPixelsPerClick = 40;

// A hostile amount (2^31 lines) must not keep the connection lock for minutes: one call
// posts at most this many clicks per axis and drops the rest.
inline constexpr std::int64_t kMaxClicksPerCall = 100;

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
