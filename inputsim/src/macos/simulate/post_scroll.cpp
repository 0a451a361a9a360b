#include <limits>

#include "inputsim/pacing.h"
#include "inputsim/platform.h"
#include "simulate/quartz_objects.h"

namespace inputsim {
namespace {

// Quartz counts a positive vertical wheel value as scrolling up, the opposite of our
// amounts. The one value without a 32-bit negation saturates instead of overflowing.
std::int32_t negated(std::int32_t v) {
    if (v == std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::max();
    return -v;
}

void post_wheels(CGScrollEventUnit unit, std::uint32_t wheel_count, std::int32_t vertical,
                 std::int32_t horizontal) {
    wait_for_post_slot();
    macos::EventSource source = macos::create_hid_source();
    if (!source) return;
    macos::Event event(CGEventCreateScrollWheelEvent2(source.get(), unit, wheel_count, vertical, horizontal, 0));
    source.reset();
    if (event) macos::post_at_hid_tap(std::move(event));
}

}  // namespace

void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit) {
    const CGScrollEventUnit quartz_unit = unit == ScrollUnit::Line ? kCGScrollEventUnitLine : kCGScrollEventUnitPixel;
    // Each axis is its own paced event, so a diagonal scroll reaches applications as
    // two plain single-axis scrolls.
    if (h != 0) post_wheels(quartz_unit, 2, 0, h);
    if (v != 0) post_wheels(quartz_unit, 1, negated(v), 0);
}

}  // namespace inputsim
