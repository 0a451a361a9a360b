#include <algorithm>
#include <limits>

#include "simulate/quartz_objects.h"
#include "simulate/quartz_posting.h"

namespace inputsim::macos {
namespace {

// Wheel values arrive in 64 bits (the vertical one negated from a 32-bit amount); Quartz
// takes 32, so the one value beyond saturates instead of wrapping.
std::int32_t wheel_value(std::int64_t amount) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(amount, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void post_quartz_scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) {
    const CGScrollEventUnit quartz_unit = unit == ScrollUnit::Line ? kCGScrollEventUnitLine : kCGScrollEventUnitPixel;
    EventSource source = create_hid_source();
    if (!source) return;
    // Each axis is its own event, so a diagonal scroll reaches applications as two plain
    // single-axis scrolls. The first wheel is the vertical one: a horizontal scroll needs two.
    const std::int32_t value = wheel_value(amount);
    Event event(axis == ScrollAxis::Vertical
                    ? CGEventCreateScrollWheelEvent2(source.get(), quartz_unit, 1, value, 0, 0)
                    : CGEventCreateScrollWheelEvent2(source.get(), quartz_unit, 2, 0, value, 0));
    source.reset();
    if (event) post_at_hid_tap(std::move(event));
}

}  // namespace inputsim::macos
