#include "simulate/pressed_buttons.h"
#include "simulate/quartz_objects.h"
#include "simulate/quartz_posting.h"

namespace inputsim::macos {
namespace {

// Motion with a button held must be a drag, or applications see the button released
// the moment the pointer moves. Left wins when both are held.
CGEventType motion_type(std::uint64_t pressed_buttons) {
    if (pressed_buttons & 0x1) return kCGEventLeftMouseDragged;
    if (pressed_buttons & 0x2) return kCGEventRightMouseDragged;
    return kCGEventMouseMoved;
}

}  // namespace

void move_quartz_pointer_by(std::int32_t dx, std::int32_t dy) {
    EventSource source = create_hid_source();
    if (!source) return;
    // Without a readable location the move still happens, from the display origin,
    // rather than being dropped.
    const Point from = location_from(source.get()).value_or(Point{0, 0});
    const CGEventType type = motion_type(pressed_mouse_buttons());
    // Positions are not clamped: the window server keeps the pointer on a display.
    // The button number only matters for other-button events, so left serves all.
    Event event(CGEventCreateMouseEvent(source.get(), type, CGPointMake(from.x + dx, from.y + dy),
                                               kCGMouseButtonLeft));
    source.reset();
    if (event) post_at_hid_tap(std::move(event));
}

}  // namespace inputsim::macos
