/*
 * Turns line and pixel amounts into signed click counts, and click counts into presses of X wheel
 * buttons. Line amounts are only capped, while pixel amounts pass through a remainder kept per
 * axis for the whole process, each under its own lock. Posting works on the caller's Display and
 * leaves the remainders alone.
 */
#include "wheel.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <mutex>

namespace inputsim::x11 {
namespace {

struct PixelCarry {
    std::mutex lock;
    std::int64_t pixels = 0;
};

PixelCarry& carry(WheelAxis axis) {
    static PixelCarry vertical;
    static PixelCarry horizontal;
    return axis == WheelAxis::Vertical ? vertical : horizontal;
}

std::int64_t capped(std::int64_t clicks) { return std::clamp(clicks, -kMaxClicksPerCall, kMaxClicksPerCall); }

unsigned button_for(WheelAxis axis, bool positive) {
    if (axis == WheelAxis::Vertical) return positive ? 4 : 5;
    return positive ? 6 : 7;
}

}  // namespace

std::int64_t clicks_from_lines(std::int64_t lines) { return capped(lines); }

std::int64_t clicks_from_pixels(WheelAxis axis, std::int64_t pixels) {
    auto& c = carry(axis);
    std::lock_guard guard(c.lock);
    // Callers pass 32-bit amounts and the carry stays below one click, so no overflow.
    const std::int64_t total = c.pixels + pixels;
    // With 30 carried, 55 more make 85: two clicks result and 5 stay.
    c.pixels = total % kPixelsPerClick;  // truncation keeps the sign of the total
    // The cap follows the carry update, so excess clicks are dropped, not carried: 8000 pixels
    // from zero yield 100, not 200.
    return capped(total / kPixelsPerClick);
}

void post_wheel_clicks(Display* display, WheelAxis axis, std::int64_t clicks) {
    const unsigned button = button_for(axis, clicks > 0);
    // Zero clicks skip the loop, so the button chosen for them is never sent.
    for (std::int64_t i = 0; i < std::min(clicks < 0 ? -clicks : clicks, kMaxClicksPerCall); ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
}

void reset_pixel_carries() {
    for (auto axis : {WheelAxis::Vertical, WheelAxis::Horizontal}) {
        auto& c = carry(axis);
        std::lock_guard guard(c.lock);
        c.pixels = 0;
    }
}

}  // namespace inputsim::x11
