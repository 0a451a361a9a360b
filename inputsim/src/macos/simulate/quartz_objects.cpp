/*
 * Wraps Quartz's create calls in owning pointers; a location is read from a short-lived probe
 * event, and posting releases its event when the parameter dies.
 */
#include "simulate/quartz_objects.h"

namespace inputsim::macos {

EventSource create_hid_source() { return EventSource(CGEventSourceCreate(kCGEventSourceStateHIDSystemState)); }

std::optional<Point> location_from(CGEventSourceRef source) {
    const Event probe(CGEventCreate(source));
    if (!probe) return std::nullopt;
    const CGPoint at = CGEventGetLocation(probe.get());
    return Point{at.x, at.y};
}

void post_at_hid_tap(Event event) { CGEventPost(kCGHIDEventTap, event.get()); }

}  // namespace inputsim::macos
