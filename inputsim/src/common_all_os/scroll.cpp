#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "inputsim/saturate.h"
#include "inputsim/simulate.h"
#include "post_scroll.h"

namespace inputsim {
namespace {

struct Carry {
    std::mutex lock;
    double value = 0.0;
};

struct ScrollRemainder {
    Carry x;
    Carry y;
};

ScrollRemainder& LINE_SCROLL_REMAINDER() {
    static ScrollRemainder slot;
    return slot;
}

ScrollRemainder& PIXEL_SCROLL_REMAINDER() {
    static ScrollRemainder slot;
    return slot;
}

// Adds amount to the carry and returns the total; the carry keeps the fractional part
// with the sign of the total. A non-finite total (an absurd amount) would leave NaN in
// the carry and silence scrolling for good, so the carry restarts from zero then.
double add_to_carry(Carry& carry, double amount) {
    std::lock_guard guard(carry.lock);
    const double total = amount + carry.value;
    carry.value = std::fmod(total, 1.0);
    if (!std::isfinite(carry.value)) carry.value = 0.0;
    return total;
}

void scroll_with(ScrollRemainder& remainder, ScrollUnit unit, double dx, double dy) {
    const double ax = add_to_carry(remainder.x, dx);
    const double ay = add_to_carry(remainder.y, dy);
    const std::int32_t h = saturate_to_i32(ax);
    const std::int32_t v = saturate_to_i32(ay);
    if (h != 0 || v != 0) post_scroll(h, v, unit);
}

}  // namespace

void scroll_lines(double dx, double dy) { scroll_with(LINE_SCROLL_REMAINDER(), ScrollUnit::Line, dx, dy); }

void scroll_pixels(double dx, double dy) { scroll_with(PIXEL_SCROLL_REMAINDER(), ScrollUnit::Pixel, dx, dy); }

}  // namespace inputsim
